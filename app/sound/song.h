#pragma once

#include "songsound.h"

#include <QWidget>

#include <memory>

class QGrpcCallReply;
class QGrpcStatus;
class QMouseEvent;
class QSize;
class QSoundEffect;
class Settings;
namespace app::AppService {
class Client;
}

// The launcher's two sounds at the player's volumes, and the translucent veil over the main
// window that holds the settings panel. The volumes are kept on the backend under the identifier
// that the per-user settings store.
class Song : public QWidget
{
    Q_OBJECT

public:
    Song(const QSize &overlaySize, app::AppService::Client *backend, QWidget *parent);
    ~Song() override;

    // Plays the sound at its saved volume.
    void play(commons::Song::Sound snd);

private slots:
    void handleSoundEvent(commons::Song::Sound snd, int volume);
    void handleSaveEvent(int notification, int error);

protected:
    // A release on the veil outside the panel closes the overlay without saving.
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void loadSettings();
    void onGetSettingsFinished(const QGrpcCallReply &reply);
    void onGetSettingsError(const QGrpcStatus &status);
    void onSetSettingsFinished(const QGrpcCallReply &reply, const bool &failed, int notification,
                               int error);
    void onSetSettingsError(const QGrpcStatus &status);
    void stopSounds();
    void showSavedVolumes();

    app::AppService::Client *client; // not owned
    Settings *settingsPanel;
    QSoundEffect *alertEffect;        // the error sound
    QSoundEffect *notificationEffect; // the notification sound
    int errorVolume = 60;
    int notificationVolume = 60;
};
