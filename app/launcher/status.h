#pragma once

#include <QAbstractSocket>
#include <QMap>
#include <QMqttClient>
#include <QMqttMessage>
#include <QPixmap>
#include <QSslConfiguration>
#include <QString>
#include <QWidget>

class Button;
class QLabel;
class ScaledPixmap;

// The live status panel: the game server's state, the players online, the queue, the player's
// own state and the action button, fed by the broker's server and player topics over TLS.
class Status : public QWidget
{
    Q_OBJECT

public:
    enum Event { Error = 0, Success = 1 };
    Q_ENUM(Event)

    // 1 and 2 are states of the game server, 3 to 8 states of the player. Held as an int, so
    // that any number a state message converts to is a value of the type.
    enum IconName : int {
        NOTHING = 0,
        ONLINE = 1,
        OFFLINE = 2,
        IDLE = 3,
        ROAD = 4,
        SPAWN = 5,
        CAN_CONNECT = 6,
        CONNECTED = 7,
        DISCONNECTED = 8
    };
    Q_ENUM(IconName)

    enum Action { ACT_ROAD = 0, ACT_PLAY = 1, ACT_NOTIFICATION = 2 };
    Q_ENUM(Action)

    explicit Status(QWidget *parent);
    ~Status() override;

    void connectToBroker(QString clientId, QString user, QString password);

signals:
    void status(Event st, QString msg);
    void action(Action action);

private slots:
    void stateChanged(QMqttClient::ClientState state);
    void errorChanged(QMqttClient::ClientError);
    void messageReceived(QMqttMessage msg);
    void btnClicked();
    void sslErrorOccurred(QAbstractSocket::SocketError);
    void enableActionBtn();

private:
    using Handler = void (Status::*)(QString);

    void subscribeTopics();
    void dispatchTopic(const QByteArray &suffix, Handler handler, const QMqttMessage &msg);
    void onOnlineLimit(QString payload);
    void onOnlinePlayers(QString payload);
    void onRoadPlayers(QString payload);
    void onRoadPosition(QString payload);
    void onConnectRemaining(QString payload);
    void onStateTopic(QString payload);
    void refreshCounters();
    void updateButton();

    ScaledPixmap *serverIcon;
    QLabel *playersLabel;
    QLabel *queueLabel;
    ScaledPixmap *userIcon;
    QLabel *infoLabel;
    Button *actionButton;
    QString username;
    QMqttClient *mqttClient;
    QSslConfiguration sslConfiguration;
    QString onlinePlayers;
    QString onlineLimit;
    QString roadPlayers;
    QString roadPosition;
    QMap<IconName, QPixmap> icons;
    qint32 serverState;
    qint32 userState;
};
