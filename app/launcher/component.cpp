#include "component.h"

#include "app_client.grpc.qpb.h"
#include "builtin.h"
#include "button.h"
#include "replyends.h"
#include "shell.h"
#include "version.h"

#include <QtAwesome.h>

#include <QColor>
#include <QDebug>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGrpcCallOptions>
#include <QGrpcCallReply>
#include <QGrpcStatus>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QUrl>

namespace {

const QString connectionProblem = QStringLiteral(
    "Un probleme de connexion est survenu, veuillez relancer la zarn ou cliquer sur actualiser");
const QString alreadyOpen = QStringLiteral("Une autre instance de l'application est ouverte");
const QString outOfDate =
    QStringLiteral("L'application n'est pas a jour merci de télécharger la nouvelle version");
const QString notWhitelisted =
    QStringLiteral("Vous n'êtes pas dans la whitelist du serveur. Connectez-vous sur discord");
const QString banned = QStringLiteral("Mieux vaut tard que jamais mais parfois mieux vaut jamais "
                                      "que tard\nTu es surement banni");

const int steamLoadDelay = 1000;

// The bridge lives until the process ends, like the Steam library and API it holds: nothing
// deletes it. (The sanitizer build's leak suppressions name it: cmake/sanitizer/defaults.c.)
Steam *steamForTheProcess()
{
    return new Steam();
}

} // namespace

Component::Component(app::AppService::Client *backendClient, QWidget *parent)
    : QWidget(parent), client(backendClient)
{
    steam = steamForTheProcess();
    connect(steam, &Steam::status, this, &Component::steamStatus);
    state = Loading;

    auto *awesome = new fa::QtAwesome(this);
    awesome->initFontAwesome();
    awesome->setDefaultOption(QStringLiteral("color"), QColor(Qt::white));

    layout = new QGridLayout(this);

    iconLabel = new QLabel();
    iconLabel->setPixmap(awesome->icon(fa::fa_solid, 0xf252).pixmap(50, 50));
    iconLabel->setAlignment(Qt::AlignCenter);

    // Steam's loader texts come from the system: shown as typed, never laid out as markup.
    messageLabel = new QLabel();
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setMargin(10);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->hide();

    button = new Button();
    button->setText(QStringLiteral("ACTUALISER"));
    button->setFixedSize(170, 50);
    button->setEnabled(false);
    button->hide();
    connect(button, &QAbstractButton::clicked, this, &Component::actionClicked);

    statusPanel = new Status(this);
    statusPanel->hide();
    connect(statusPanel, &Status::status, this, &Component::mqttStatus);
    connect(statusPanel, &Status::action, this, &Component::roadAction);

    layout->addWidget(iconLabel, 0, 1);
    layout->addWidget(messageLabel, 1, 0, 1, 3);
    layout->addWidget(button, 2, 1);
    layout->addWidget(statusPanel, 3, 1);
    for (int column = 0; column < 3; ++column)
        layout->setColumnStretch(column, 1);

    // The display already is that of Loading; setState would only add its log line.
    QTimer::singleShot(steamLoadDelay, steam, &Steam::load);
}

// Deleting the client drops its channel, and with it every pending reply, silently.
Component::~Component()
{
    delete layout;
    delete iconLabel;
    delete messageLabel;
    delete button;
    delete client;
}

void Component::setState(InternalState s)
{
    qDebug() << "display:" << s;
    button->setEnabled(false);
    state = s;
    if (s == Loading) {
        iconLabel->show();
        messageLabel->hide();
        button->hide();
        statusPanel->hide();
        return;
    }
    if (s == Display) {
        messageLabel->hide();
        iconLabel->hide();
        button->hide();
        statusPanel->show();
        return;
    }

    emit playSound(commons::Song::ERROR);
    button->setEnabled(true);
    iconLabel->hide();
    statusPanel->hide();
    messageLabel->show();
    button->show();
    switch (s) {
    case Error:
        button->setText(QStringLiteral("ACTUALISER"));
        break;
    case Banned:
        button->hide();
        break;
    case Update:
        button->setText(QStringLiteral("Télécharger"));
        break;
    case Whitelist:
        button->setText(QStringLiteral("Discord"));
        break;
    default:
        break;
    }
}

void Component::actionClicked()
{
    switch (state) {
    case Error:
        // The only way back from a failure: the whole road again, from the Steam load.
        button->setEnabled(false);
        setState(Loading);
        QTimer::singleShot(steamLoadDelay, steam, &Steam::load);
        break;
    case Update:
        QDesktopServices::openUrl(QUrl(Builtin::downloadAddress()));
        break;
    case Whitelist:
        QDesktopServices::openUrl(QUrl(Builtin::chatInvitationAddress()));
        break;
    default:
        break;
    }
}

void Component::steamStatus(SteamStatus st, QString cause)
{
    qDebug() << "steam_status: " << int(st);
    switch (st) {
    case DLLLoading:
        setState(Loading);
        qDebug() << "DLLLoading";
        break;
    case DLLLoaded:
        // The bridge reports the outcome of init at once, so its lines come before this one.
        steam->init();
        qDebug() << "DLLLoaded";
        break;
    case OK:
        qDebug() << "OK";
        login();
        break;
    default:
        button->setText(QStringLiteral("ACTUALISER"));
        messageLabel->setText(cause);
        setState(Error);
        break;
    }
}

void Component::mqttStatus(Status::Event ev, QString cause)
{
    if (ev == Status::Success) {
        setState(Display);
        return;
    }
    qDebug() << "mqtt error" << cause;
    showConnectionProblem();
}

void Component::roadAction(Status::Action action)
{
    switch (action) {
    case Status::ACT_ROAD:
        putQueue();
        break;
    case Status::ACT_PLAY:
        // Neither result is looked at: the handlers registered on the desktop take over.
        QDesktopServices::openUrl(QUrl(tsServer, QUrl::TolerantMode));
        QProcess::startDetached(shellProgram(), {fivemServer});
        break;
    case Status::ACT_NOTIFICATION:
        emit playSound(commons::Song::NOTIFICATION);
        break;
    }
}

void Component::login()
{
    app::LoginRequest request;
    request.setSteamId(steam->steamId());
    request.setSteamName(steam->personaName());
    request.setVersion(versionString());
    bindReply(client->Login(request, QGrpcCallOptions()), &Component::onLoginFinished,
              &Component::onLoginError);
}

void Component::putQueue()
{
    app::PutQueueRequest request;
    request.setSteamId(steam->steamId());
    bindReply(client->PutQueue(request, QGrpcCallOptions()), &Component::onPutQueueFinished,
              &Component::onPutQueueError);
}

// The handlers act for this reply alone; Qt GRPC keeps the reply until it has ended. A failed
// call also ends with `finished`: its error handler has then said all there is to say. A reply
// that does not parse reports that from the finished handler's read, which then goes on with
// what was parsed.
void Component::bindReply(const std::shared_ptr<QGrpcCallReply> &reply, FinishedHandler onFinished,
                          ErrorHandler onError)
{
    QGrpcCallReply *call = reply.get();
    if (!call) // no channel: the client has reported it on its own signal
        return;
    connectReplyEnds(
        call, [this, onError](const QGrpcStatus &status) { (this->*onError)(status); },
        [this, call, onFinished](const bool &) { (this->*onFinished)(call); });
}

void Component::onLoginFinished(QGrpcCallReply *reply)
{
    const auto response = reply->read<app::LoginResponse>();
    const commons::Mqtt &mqtt = response.mqtt();
    qDebug() << "c:" << mqtt.clientId() << " u:" << mqtt.username();
    switch (int(response.status())) {
    case app::AppStatusGadget::UNKNOWN:
        showConnectionProblem();
        break;
    case app::AppStatusGadget::SUCCESS:
        // The state stays Loading until the panel reports its broker connection.
        tsServer = response.tsServer();
        fivemServer = response.fivemServer();
        statusPanel->connectToBroker(mqtt.clientId(), mqtt.username(), mqtt.password());
        break;
    case app::AppStatusGadget::APP_ALREADY_OPEN:
        messageLabel->setText(alreadyOpen);
        setState(Error);
        break;
    default:
        showRefusal(response.status());
        break;
    }
}

void Component::onLoginError(const QGrpcStatus &status)
{
    qDebug() << "app::LoginRequest" << status.code() << status.message();
    showConnectionProblem();
}

void Component::onPutQueueFinished(QGrpcCallReply *reply)
{
    const auto response = reply->read<app::PutQueueResponse>();
    qDebug() << "c:" << response.onQueue();
    // Any other verdict, success included, changes nothing: the position comes over MQTT.
    showRefusal(response.status());
}

void Component::onPutQueueError(const QGrpcStatus &status)
{
    qDebug() << "app::PutQueueResponse" << status.code() << status.message();
    showConnectionProblem();
}

// The backend's verdicts that end the road for this run; any other status changes nothing.
void Component::showRefusal(int status)
{
    switch (status) {
    case app::AppStatusGadget::OUT_OF_DATE:
    case app::AppStatusGadget::INVALID_VERSION:
        messageLabel->setText(outOfDate);
        setState(Update);
        break;
    case app::AppStatusGadget::NOT_WHITELIST:
        messageLabel->setText(notWhitelisted);
        setState(Whitelist);
        break;
    case app::AppStatusGadget::BANNED:
        messageLabel->setText(banned);
        setState(Banned);
        break;
    default:
        break;
    }
}

void Component::showConnectionProblem()
{
    messageLabel->setText(connectionProblem);
    setState(Error);
}
