#pragma once

#include "songsound.h"

#include <QWidget>

class QMouseEvent;
class QSlider;

// The panel in the middle of the sound overlay: a volume slider and a play button for each of
// the two sounds, and "APPLIQUER". It keeps no volume beyond its sliders; the overlay plays,
// saves and puts the sliders back.
class Settings : public QWidget
{
    Q_OBJECT

public:
    explicit Settings(QWidget *parent = nullptr);
    ~Settings() override;

    // Values outside 1 to 100 go to the nearer bound.
    void setErrorVolume(int volume);
    void setNotificationVolume(int volume);

signals:
    void playSound(commons::Song::Sound snd, int volume);
    void handleSave(int notification, int error);

private slots:
    void onClickPlaySoundError();
    void onClickPlaySoundNotification();
    void onClickSave();

protected:
    // Releases inside the panel stop here: the overlay behind it closes on a release.
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QSlider *errorSlider;
    QSlider *notificationSlider;
};
