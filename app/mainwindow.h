#pragma once

#include "songsound.h"

#include <QMainWindow>
#include <QScopedPointer>

class Component;
namespace Ui {
class MainWindow;
}
class Song;
namespace app::AppService {
class Client;
}

// The program's only window: fixed 800 by 450, background picture, logo, gear button, version
// text and sponsor picture around the launcher's central widget.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void onSettingsClicked();
    void onComponentPlaySound(commons::Song::Sound snd);

private:
    QScopedPointer<Ui::MainWindow> ui;
    Component *component;
    Song *song;                      // the sound and settings overlay, over the central widget
    app::AppService::Client *client; // made here; Component deletes it
};
