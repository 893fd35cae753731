/*
 * Builds the status panel's grid of labels, state glyphs and one action button, and runs an MQTT
 * 3.1.1 client over TLS 1.3 against the build-time broker host. The owner calls connectToBroker.
 * Once the client reports Connected, the panel emits Success and subscribes to the server topics
 * and the player's own topics. Each message goes through a suffix table to one handler: counter
 * handlers store the text and redraw the labels, and state messages become an IconName that swaps
 * an icon and resets the button. Button clicks leave as action signals for the owner.
 */
#include "status.h"

#include "builtin.h"
#include "button.h"
#include "scaledpixmap.h"

#include <QtAwesome.h>

#include <QColor>
#include <QDebug>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMetaEnum>
#include <QMqttSubscription>
#include <QMqttTopicFilter>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

namespace {

// The broker's TLS port; the host name comes from Builtin when the client is set up.
const quint16 brokerPort = 60236;
// Both subscription filters start with this root, for the server topics and for the per-user
// topics.
const QString topicRoot = QStringLiteral("morvstaging");

// Glyphs without one of these colours use the white default set on the icon kit.
const QColor green(25, 135, 84);
const QColor red(220, 53, 69);
const QColor orange(253, 126, 20);

// A state payload is exactly an enumerator's name or a decimal number that fits an int (a leading
// minus, ASCII digits, nothing else); any other text is NOTHING. Qt's own conversion would also
// take blanks, a plus sign, scoped names, combinations with '|' and numbers cut to 32 bits.
int stateValue(const QString &payload)
{
    // Names are tried first, so "ROAD" gives 4 before any digit check runs.
    const QMetaEnum names = QMetaEnum::fromType<Status::IconName>();
    for (int i = 0; i < names.keyCount(); ++i) {
        if (payload == QLatin1String(names.key(i)))
            return names.value(i);
    }
    // A single leading minus is skipped: "-5" is checked from index 1, "5" from index 0.
    const qsizetype firstDigit = payload.startsWith(QLatin1Char('-')) ? 1 : 0;
    // An empty payload or a lone "-" has no digits and is NOTHING.
    if (payload.size() == firstDigit)
        return Status::NOTHING;
    // Any character outside '0' to '9' after the sign, as in " 4" or "4.0", rejects the whole
    // payload.
    for (qsizetype i = firstDigit; i < payload.size(); ++i) {
        if (payload.at(i) < QLatin1Char('0') || payload.at(i) > QLatin1Char('9'))
            return Status::NOTHING;
    }
    // toInt fails on overflow, so "9999999999" passes the digit check but still ends as NOTHING.
    bool fits = false;
    const int value = payload.toInt(&fits, 10);
    return fits ? value : int(Status::NOTHING);
}

// Texts from the broker are data: shown as typed, never laid out as markup.
QLabel *plainLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The counters start as "0" text, so the first redraw shows "0/0". The two states start as OFFLINE
// and IDLE, matching the icons set below.
Status::Status(QWidget *parent)
    : QWidget(parent), onlinePlayers(QStringLiteral("0")), onlineLimit(QStringLiteral("0")),
      roadPlayers(QStringLiteral("0")), roadPosition(QStringLiteral("0")), serverState(OFFLINE),
      userState(IDLE)
{
    auto *awesome = new fa::QtAwesome(this);
    awesome->initFontAwesome();
    awesome->setDefaultOption(QStringLiteral("color"), QColor(255, 255, 255));

    // One row per drawable state: the font character and the options it is drawn with.
    struct Glyph
    {
        IconName state;
        int character;
        QVariantMap options; // empty: the kit's default colour
    };
    const auto colour = [](const QColor &c) { return QVariantMap{{QStringLiteral("color"), c}}; };
    const Glyph glyphs[] = {
        {OFFLINE, 0xF05E, colour(red)},
        {ONLINE, 0xF00C, colour(green)},
        {IDLE, 0xF236, {}},
        {ROAD, 0xF018, {}},
        {CAN_CONNECT, 0xF1E6, colour(orange)},
        {SPAWN, 0xE55B, colour(orange)},
        {CONNECTED, 0xE55C, colour(green)},
        {DISCONNECTED, 0xE560, colour(red)},
    };
    // Each pixmap is drawn once here at 50x50 in Normal and Off mode; state messages later only
    // look them up by IconName.
    for (const Glyph &glyph : glyphs) {
        icons.insert(glyph.state, awesome->icon(0, glyph.character, glyph.options)
                                      .pixmap(QSize(50, 50), QIcon::Normal, QIcon::Off));
    }

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const Qt::Alignment valueAlignment = Qt::AlignRight | Qt::AlignVCenter;

    grid->addWidget(new QLabel(QStringLiteral("Serveur")), 1, 1);
    serverIcon = new ScaledPixmap();
    // Starts on the OFFLINE glyph, the same value as serverState.
    setPictureBeforeLayout(serverIcon, icons.value(OFFLINE));
    serverIcon->setAlignment(valueAlignment);
    grid->addWidget(serverIcon, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Joueur")), 2, 1);
    // Shows "online/limit"; refreshCounters rewrites it from the stored strings.
    playersLabel = plainLabel(QStringLiteral("0/0"));
    playersLabel->setAlignment(valueAlignment);
    grid->addWidget(playersLabel, 2, 2);

    grid->addWidget(new QLabel(QStringLiteral("Zarn")), 3, 1);
    // Shows the road player count, or "position/count" once a position other than "0" is known.
    queueLabel = plainLabel(QStringLiteral("0"));
    queueLabel->setAlignment(valueAlignment);
    grid->addWidget(queueLabel, 3, 2);

    grid->addWidget(new QLabel(QStringLiteral("Status")), 4, 1);
    userIcon = new ScaledPixmap();
    setPictureBeforeLayout(userIcon, icons.value(IDLE));
    userIcon->setAlignment(valueAlignment);
    grid->addWidget(userIcon, 4, 2);

    // Filled by the connect/remaining topic and empty until then.
    infoLabel = plainLabel(QString());
    infoLabel->setAlignment(Qt::AlignCenter);
    grid->addWidget(infoLabel, 5, 1, 1, 2);

    actionButton = new Button();
    actionButton->setText(QStringLiteral("REJOINDRE"));
    grid->addWidget(actionButton, 6, 1, 1, 2);
    connect(actionButton, &Button::clicked, this, &Status::btnClicked);

    // Content sits in rows 1 to 6 and columns 1 and 2; the empty outer rows and columns act as
    // stretchable margins.
    const int rowStretch[] = {3, 2, 2, 2, 2, 3, 3, 2};
    for (int row = 0; row < 8; ++row)
        grid->setRowStretch(row, rowStretch[row]);
    const int columnStretch[] = {2, 7, 7, 2};
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, columnStretch[column]);

    // The client is a child of the panel. Port, protocol and host are set once and reused by every
    // connectToBroker.
    mqttClient = new QMqttClient(this);
    mqttClient->setProtocolVersion(QMqttClient::MQTT_3_1_1);
    mqttClient->setPort(brokerPort);
    mqttClient->setHostname(Builtin::brokerHostName());
    connect(mqttClient, &QMqttClient::errorChanged, this, &Status::errorChanged);
    connect(mqttClient, &QMqttClient::stateChanged, this, &Status::stateChanged);
    // TLS 1.3 as both the lowest and the highest version; CAs and verification stay Qt's.
    sslConfiguration.setProtocol(QSsl::TlsV1_3);
}

Status::~Status() = default;

void Status::connectToBroker(QString clientId, QString user, QString password)
{
    // The client ignores a connection request while it is connecting or connected, and no status
    // would ever follow: drop that connection, so that a fresh one reports.
    if (mqttClient->state() != QMqttClient::Disconnected)
        mqttClient->disconnectFromHost();
    // A new road owes nothing to the last one's queue request: a join clicked in IDLE waits for a
    // state message of its own road, and after a new login none will ever come.
    if (userState == IDLE)
        actionButton->setEnabled(true);
    // Kept for subscribeTopics, which puts it into the per-user filter once the connection stands.
    username = user;
    mqttClient->setClientId(clientId);
    mqttClient->setUsername(user);
    mqttClient->setPassword(password);
    // The outcome arrives through stateChanged or errorChanged, not from this call.
    mqttClient->connectToHostEncrypted(sslConfiguration);
}

void Status::stateChanged(QMqttClient::ClientState state)
{
    qDebug() << "Status::stateChanged" << state;
    // Success goes out before the subscriptions, so the owner shows the panel with its default
    // counters until the first messages come.
    if (state == QMqttClient::Connected) {
        emit status(Success, QString());
        subscribeTopics();
    }
}

void Status::errorChanged(QMqttClient::ClientError error)
{
    qDebug() << "errorChanged" << error;
    // Any error other than NoError is passed on with its ClientError number as text; the owner
    // then shows its connection message.
    if (error != QMqttClient::NoError)
        emit status(Error, QString::number(int(error)));
}

void Status::subscribeTopics()
{
    // With username "u1", the filters are "<root>/server/#" and "<root>/users/u1/#".
    const QString serverFilter = topicRoot + QStringLiteral("/server/#");
    const QString userFilter =
        topicRoot + QStringLiteral("/users/") + username + QStringLiteral("/#");
    for (const QString &filter : {serverFilter, userFilter}) {
        // QoS 2. A null subscription is skipped with no report, and its topics then never reach a
        // handler.
        if (QMqttSubscription *subscription = mqttClient->subscribe(QMqttTopicFilter(filter), 2))
            connect(subscription, &QMqttSubscription::messageReceived, this,
                    &Status::messageReceived);
    }
}

void Status::messageReceived(QMqttMessage msg)
{
    qDebug() << int(msg.qos()) << msg.topic() << msg.payload();
    // Every row is tried; no topic ends with two of the suffixes.
    static const struct
    {
        QByteArray suffix;
        Handler handler;
    } rows[] = {
        {QByteArrayLiteral("/server/online/limit"), &Status::onOnlineLimit},
        {QByteArrayLiteral("/server/online/players"), &Status::onOnlinePlayers},
        {QByteArrayLiteral("/server/road/players"), &Status::onRoadPlayers},
        {QByteArrayLiteral("/server/status"), &Status::onStateTopic},
        {QByteArrayLiteral("/state"), &Status::onStateTopic},
        {QByteArrayLiteral("/road/position"), &Status::onRoadPosition},
        {QByteArrayLiteral("/connect/remaining"), &Status::onConnectRemaining},
    };
    // Examples: "<root>/users/u1/state" matches only the "/state" row, and "<root>/server/status"
    // matches only its own row.
    for (const auto &row : rows)
        dispatchTopic(row.suffix, row.handler, msg);
}

void Status::dispatchTopic(const QByteArray &suffix, Handler handler, const QMqttMessage &msg)
{
    // The topic is compared as UTF-8 bytes, and the payload is decoded from UTF-8 before the
    // handler gets it.
    if (msg.topic().name().toUtf8().endsWith(suffix))
        (this->*handler)(QString::fromUtf8(msg.payload()));
}

void Status::onOnlineLimit(QString payload)
{
    // Stored as sent, with no check that it is a number.
    onlineLimit = payload;
    refreshCounters();
}

void Status::onOnlinePlayers(QString payload)
{
    onlinePlayers = payload;
    refreshCounters();
}

void Status::onRoadPlayers(QString payload)
{
    roadPlayers = payload;
    refreshCounters();
}

void Status::onRoadPosition(QString payload)
{
    // "-" means no place in the queue. It is stored as "0", which refreshCounters reads as no
    // position.
    roadPosition = payload == QLatin1String("-") ? QStringLiteral("0") : payload;
    refreshCounters();
}

void Status::onConnectRemaining(QString payload)
{
    // Any text other than "-" is shown as sent; "-" clears the line.
    infoLabel->setText(payload);
    if (payload == QLatin1String("-"))
        infoLabel->setText(QString());
}

void Status::refreshCounters()
{
    playersLabel->setText(onlinePlayers + QLatin1Char('/') + onlineLimit);
    // Position "3" with "12" on the road shows "3/12"; position "0" shows just "12".
    if (roadPosition != QLatin1String("0"))
        queueLabel->setText(roadPosition + QLatin1Char('/') + roadPlayers);
    else
        queueLabel->setText(roadPlayers);
}

void Status::onStateTopic(QString payload)
{
    const int value = stateValue(payload);
    // A server state changes only the server icon, and IDLE to DISCONNECTED only the player's. Any
    // other value changes no icon, but the button is still refreshed from the stored userState.
    if (value == ONLINE || value == OFFLINE) {
        serverState = value;
        serverIcon->setPixmap(icons.value(IconName(value)));
    } else if (value >= IDLE && value <= DISCONNECTED) {
        userState = value;
        userIcon->setPixmap(icons.value(IconName(value)));
    }
    updateButton();
}

void Status::updateButton()
{
    // IDLE changes only the text. The enabled flag stays where btnClicked or connectToBroker left
    // it.
    switch (userState) {
    case IDLE:
        actionButton->setText(QStringLiteral("REJOINDRE"));
        break;
    case ROAD:
        actionButton->setText(QStringLiteral("PATIENTEZ..."));
        actionButton->setEnabled(false);
        break;
    case CAN_CONNECT:
    case DISCONNECTED:
        actionButton->setText(QStringLiteral("Connexion a Morv"));
        actionButton->setEnabled(true);
        break;
    case CONNECTED:
        actionButton->setText(QStringLiteral("Connecté"));
        actionButton->setEnabled(false);
        break;
    default: // SPAWN changes nothing
        break;
    }
    // Runs on every refresh while the player is CAN_CONNECT, so a server-state message in that
    // state plays the notification again.
    if (userState == CAN_CONNECT)
        emit action(ACT_NOTIFICATION);
}

void Status::btnClicked()
{
    // IDLE asks for a queue place once; the button stays disabled until a state message or a new
    // connectToBroker changes it.
    switch (userState) {
    case IDLE:
        actionButton->setEnabled(false);
        emit action(ACT_ROAD);
        break;
    case CAN_CONNECT:
    case DISCONNECTED:
        actionButton->setEnabled(false);
        emit action(ACT_PLAY);
        // Re-enabled after one second, so the game can be started again. A state message that
        // comes sooner sets the button first.
        QTimer::singleShot(1000, this, &Status::enableActionBtn);
        break;
    default:
        break;
    }
}

void Status::sslErrorOccurred(QAbstractSocket::SocketError error)
{
    // Only logs the socket error; no status is emitted.
    qDebug() << "ssl" << error;
}

void Status::enableActionBtn()
{
    // Enables the button whatever userState is by then.
    actionButton->setEnabled(true);
}
