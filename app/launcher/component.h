#pragma once

#include "songsound.h"
#include "status.h"
#include "steam.h"

#include <QString>
#include <QWidget>

#include <memory>

class Button;
class QGrpcCallReply;
class QGrpcStatus;
class QGridLayout;
class QLabel;
namespace app::AppService {
class Client;
}

// The launcher's state machine and the widget in the middle of the window: loads Steam, logs in,
// shows the live status panel once the broker connection stands, and shows a message with at
// most one action button whenever something fails or the backend refuses the player.
class Component : public QWidget
{
    Q_OBJECT

public:
    enum InternalState {
        Loading = 0,
        Display = 1,
        Error = 2,
        Banned = 3,
        Update = 4,
        Whitelist = 5
    };
    Q_ENUM(InternalState)

    // Takes the client over: it is deleted with the Component.
    Component(app::AppService::Client *backendClient, QWidget *parent);
    ~Component() override;

signals:
    void playSound(commons::Song::Sound snd);

private slots:
    void actionClicked();
    void steamStatus(SteamStatus st, QString cause);
    void mqttStatus(Status::Event ev, QString cause);
    void roadAction(Status::Action action);

private:
    using FinishedHandler = void (Component::*)(QGrpcCallReply *);
    using ErrorHandler = void (Component::*)(const QGrpcStatus &);

    void setState(InternalState s);
    void login();
    void putQueue();
    void bindReply(const std::shared_ptr<QGrpcCallReply> &reply, FinishedHandler onFinished,
                   ErrorHandler onError);
    void onLoginFinished(QGrpcCallReply *reply);
    void onLoginError(const QGrpcStatus &status);
    void onPutQueueFinished(QGrpcCallReply *reply);
    void onPutQueueError(const QGrpcStatus &status);
    void showRefusal(int status);
    void showConnectionProblem();

    QGridLayout *layout;
    Steam *steam;
    QLabel *iconLabel;
    QLabel *messageLabel;
    Button *button;
    Status *statusPanel;
    int state;
    app::AppService::Client *client;
    QString fivemServer;
    QString tsServer;
};
