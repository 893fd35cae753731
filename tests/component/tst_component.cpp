// The launcher's state machine against real peers: the grpc++ test backend, a mosquitto broker on
// the panel's fixed port and the substitute Steam library. Every line logged goes to a log.txt of
// the suite, as the program's own handler writes it.

#include "app_client.grpc.qpb.h"
#include "broker.h"
#include "builtin.h"
#include "component.h"
#include "freshprocess.h"
#include "log.h"
#include "mainwindow.h"
#include "plainrendering.h"
#include "portlock.h"
#include "publisher.h"
#include "shellrecorder.h"
#include "substitutesetting.h"
#include "testbackend.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QGrpcChannelOptions>
#include <QGrpcHttp2Channel>
#include <QLabel>
#include <QLibrary>
#include <QMqttClient>
#include <QMqttSubscription>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Milliseconds that each wait allows before its check fails. Waits that also cover the gRPC
// connect bound add that bound on top.
constexpr int timeout = 10000;
// Fixed port of the suite's broker. restartPeers and logNeverCarriesThePassword restart the broker
// on this same port.
constexpr quint16 brokerPort = 60236;
// Port taken from the build for the backend that the MainWindow's own Component reaches in
// wholeRoadInTheWindow. Other build trees share it, so that test holds a PortLock while using it.
constexpr quint16 windowBackendPort = MORVZARN_COMPONENT_BACKEND_PORT;

// The texts the Component shows. verifyDisplay compares them exactly, so they keep the program's
// spelling as it stands.
const QString connectionProblem = u"Un probleme de connexion est survenu, veuillez relancer la "
                                  "zarn ou cliquer sur actualiser"_s;
const QString alreadyOpen = u"Une autre instance de l'application est ouverte"_s;
const QString outOfDate =
    u"L'application n'est pas a jour merci de télécharger la nouvelle version"_s;
const QString notWhitelisted =
    u"Vous n'êtes pas dans la whitelist du serveur. Connectez-vous sur discord"_s;
// Two lines: verdicts checks that the label holds exactly one newline.
const QString banned =
    u"Mieux vaut tard que jamais mais parfois mieux vaut jamais que tard\nTu es surement banni"_s;
const QString steamNotRunning =
    u"Steam ne s'est pas initialisé correctement, veuillez redémarrer steam, et appuyer sur le "
    "bouton ci-dessous ou fermer et relancer l'application"_s;
const QString steamNotInit =
    u"Steam n'a pas été détecté sur votre ordinateur, veuillez démarrer steam et appuyer sur le "
    "bouton ci-dessous ou fermer et relancer l'application"_s;

// The player as the substitute Steam library gives them, and their MQTT account.
const QByteArray steamIdSetting = "0x110000100abcdef";
// The Steam id as the login request carries it: the setting's value without its 0x prefix.
const QString steamIdText = u"110000100abcdef"_s;
// Non-ASCII, so comparing the login's steamName checks that the name reaches the backend
// unchanged.
const QString persona = u"Zoé Ærø"_s;
const QString mqttClientId = u"launcher-7f3a"_s;
const QString bob = u"bob"_s;
const QString bobPassword = u"pw-bob-9d81"_s;
// Opened through the shell, so the recorder's file receives it. tsServer, a voice: URL, goes
// instead to the UrlRecorder registered for that scheme.
const QString fivemServer = u"morv://connect/127.0.0.1:30120"_s;
// Holds a space, which is why the join check parses the expected URL in TolerantMode.
const QString tsServer = u"voice://127.0.0.1:9987?nickname=Zoé Morv"_s;

// Every message since the suite began; also written to log.txt by the program's own handler.
QStringList logLines;
// QtTest's handler, returned when capture is installed and restored in cleanupTestCase.
QtMessageHandler testHandler = nullptr;

// The program's handler runs first, so log.txt matches what the program would write on its own.
// The line is then kept in logLines for the search helpers below.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    messageHandler(type, context, text);
    logLines.append(text);
    if (type != QtDebugMsg) // QtTest's own handler still sees warnings and failures
        testHandler(type, context, text);
}

// Index of the first exact match at or after from, or -1. from is normally the log size taken when
// the Component was made, so lines from earlier tests never match.
int findLine(const QString &line, int from)
{
    return logLines.indexOf(line, from);
}

// Spins the event loop until the line appears at or after from, for up to timeout milliseconds.
// Returns false if it never does.
bool waitForLine(const QString &line, int from)
{
    return QTest::qWaitFor([&] { return findLine(line, from) >= 0; }, timeout);
}

// Waits until the broker has acknowledged the panel's subscription of bob's topics: from then on
// what is published to them reaches the panel.
bool waitForPlayerTopics(const QObject &root)
{
    // Subscriptions are looked up among all of root's descendants, so root may be either the
    // Component or its panel.
    return QTest::qWaitFor(
        [&] {
            for (const QMqttSubscription *each : root.findChildren<QMqttSubscription *>()) {
                if (each->topic().filter() == u"morvstaging/users/bob/#"_s &&
                    each->state() == QMqttSubscription::Subscribed)
                    return true;
            }
            return false;
        },
        timeout);
}

// Prefix search from index from. It is used where the rest of the line varies, such as a gRPC
// error's message or a Steam status.
int findLineStarting(const QString &start, int from)
{
    for (int i = from; i < logLines.size(); ++i) {
        if (logLines.at(i).startsWith(start))
            return i;
    }
    return -1;
}

// Counts exact matches from index from to the end. grpcFailures uses it to tie the number of Error
// displays to the number of error sounds.
int countLines(const QString &line, int from)
{
    return int(std::count(logLines.cbegin() + from, logLines.cend(), line));
}

// The state the Component last displayed since `from`, by its log line.
QString lastState(int from)
{
    // The search runs backwards so the latest display line wins. For example, "display:
    // Component::Loading" followed by "display: Component::Error" gives "Error". The result is
    // empty when nothing was displayed since from.
    const QString prefix = u"display: Component::"_s;
    for (int i = logLines.size() - 1; i >= from; --i) {
        if (logLines.at(i).startsWith(prefix))
            return logLines.at(i).mid(prefix.size());
    }
    return {};
}

QJsonObject mqttAccount(const QString &password)
{
    return {{"clientId"_L1, mqttClientId}, {"username"_L1, bob}, {"password"_L1, password}};
}

// The full successful login reply. Tests replace its status or mqtt field, or pass a wrong
// password so the broker refuses the account.
QJsonObject loginSuccess(const QString &password = bobPassword)
{
    return {{"status"_L1, "SUCCESS"_L1},
            {"mqtt"_L1, mqttAccount(password)},
            {"fivemServer"_L1, fivemServer},
            {"tsServer"_L1, tsServer}};
}

// The client as the main window makes it, to the given backend.
app::AppService::Client *makeClient(const QUrl &backend)
{
    // The client is returned unowned; the Component it is handed deletes it, as
    // componentDeletesTheClient checks. The default SSL configuration is copied at call time, so
    // it already trusts the test authority added in initTestCase.
    auto *client = new app::AppService::Client();
    QGrpcChannelOptions options(backend);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2);
    ssl.setAllowedNextProtocols({QByteArrayLiteral("h2")});
    options.withSslConfiguration(ssl);
    client->attachChannel(std::make_shared<QGrpcHttp2Channel>(options));
    return client;
}

// The Component's four widgets, by their place in its grid.
struct View
{
    // Each pointer stays null when the grid has no widget of that type at its cell: icon at row 0
    // column 1, message at row 1 column 0, button at row 2 column 1, panel at row 3 column 1.
    QLabel *icon = nullptr;
    QLabel *message = nullptr;
    QPushButton *button = nullptr;
    Status *panel = nullptr;
};

View viewOf(Component &component)
{
    // The call is qualified with QWidget::, so any member named layout declared in Component is
    // not the one called.
    auto *grid = qobject_cast<QGridLayout *>(component.QWidget::layout());
    // With no grid layout every field stays null. The callers' QVERIFY on the pointers then fails
    // the test instead of crashing it.
    if (!grid)
        return {};
    const auto at = [grid](int row, int column) {
        QLayoutItem *item = grid->itemAtPosition(row, column);
        return item ? item->widget() : nullptr;
    };
    return {qobject_cast<QLabel *>(at(0, 1)), qobject_cast<QLabel *>(at(1, 0)),
            qobject_cast<QPushButton *>(at(2, 1)), qobject_cast<Status *>(at(3, 1))};
}

// The panel's own grid holds its join button at row 6, column 1. The result is null at any missing
// step, starting from a null panel.
QPushButton *panelButton(Status *panel)
{
    auto *grid = panel ? qobject_cast<QGridLayout *>(panel->layout()) : nullptr;
    QLayoutItem *item = grid ? grid->itemAtPosition(6, 1) : nullptr;
    return item ? qobject_cast<QPushButton *>(item->widget()) : nullptr;
}

// Converts each recorded playSound emission to its Sound as an int, in emission order, so whole
// lists can be compared with QCOMPARE.
QList<int> soundsOf(const QSignalSpy &spy)
{
    QList<int> sounds;
    for (const QList<QVariant> &arguments : spy)
        sounds << int(arguments.at(0).value<commons::Song::Sound>());
    return sounds;
}

// Expected sound lists: no sound, one error sound, or two error sounds.
const QList<int> noSound;
const QList<int> errorSound{commons::Song::ERROR};
const QList<int> twoErrorSounds{commons::Song::ERROR, commons::Song::ERROR};

} // namespace

// Takes the URLs that the desktop services would open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // URLs in the order the handler received them. init clears the list for each test.
    QList<QUrl> opened;
public slots:
    // initTestCase registers this slot by the name "open" with QDesktopServices::setUrlHandler, so
    // the name must not change.
    void open(const QUrl &url) { opened << url; }
};

class TestComponent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void steamFailures_data();
    void steamFailures();
    void wholeRoadInTheWindow();
    void verdicts_data();
    void verdicts();
    void successWithoutMqttConnectsWithEmptyStrings();
    void grpcFailures_data();
    void grpcFailures();
    void silentBackendEndsInTheConnectionMessageAndActualiserTriesAgain();
    void actualiserAfterAFailedJoinOffersTheJoinAgain();
    void brokerFailures_data();
    void brokerFailures();
    void bannedShowsNoButtonAndStays();
    void updateAndWhitelistButtonsOpenTheirAddresses_data();
    void updateAndWhitelistButtonsOpenTheirAddresses();
    void lateReplyChangesTheStateFromWhereItIs();
    void componentDeletesTheClient();
    void logNeverCarriesThePassword();

private:
    void createComponent(const QUrl &backendUrl);
    void reachDisplay();
    QPushButton *joinFromThePanel();
    void verifyDisplay(const QString &state, const QString &message, const QString &caption);
    void restartPeers();

    // suiteFolder is the current folder for the whole suite and holds log.txt and the shell
    // recorder. workFolder is a fresh current folder for each test and holds that test's Steam
    // library copy.
    std::unique_ptr<QTemporaryDir> suiteFolder;
    std::unique_ptr<QTemporaryDir> workFolder;
    QString previousFolder;
    QString openedPath;
    // The process default before the test authority was added, restored in cleanupTestCase.
    QSslConfiguration savedDefault;
    std::unique_ptr<TestBackend> backend;
    Broker broker;
    std::unique_ptr<Publisher> publisher;
    UrlRecorder urls;
    // Names of the substitute's settings. cleanup unsets each one as an environment variable, so
    // one case's answer never reaches the next test.
    QList<QByteArray> steamAnswers;

    // The Component of the running test, its sounds, and where its log lines begin.
    std::unique_ptr<Component> component;
    // cleanup resets the spy before the Component it watches.
    std::unique_ptr<QSignalSpy> sounds;
    // Index in logLines where the current Component's lines begin. createComponent sets it, and
    // wholeRoadInTheWindow sets it by hand.
    int from = 0;
};

void TestComponent::initTestCase()
{
    // Saved so the suite can return to it at the very end.
    previousFolder = QDir::currentPath();
    suiteFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(suiteFolder->isValid());
    // The log file is opened relative to the current folder, so the folder is set first;
    // logNeverCarriesThePassword later reads log.txt from suiteFolder.
    QVERIFY(QDir::setCurrent(suiteFolder->path()));
    logFile.open(QIODevice::WriteOnly | QIODevice::Append);
    QVERIFY(logFile.isOpen());
    // From here on every message passes through capture. The returned handler is kept for
    // capture's forwarding of non-debug messages and for the restore at the end.
    testHandler = qInstallMessageHandler(capture);

    // Both peers' certificates come from the test authority, which the process trusts.
    savedDefault = QSslConfiguration::defaultConfiguration();
    // The default is changed before any client exists, because makeClient copies the default
    // configuration at the moment it is called.
    QSslConfiguration trusting = savedDefault;
    trusting.addCaCertificate(TestBackend::testAuthority());
    QSslConfiguration::setDefaultConfiguration(trusting);

    // The account is added before start; logNeverCarriesThePassword restarts the broker after
    // adding a user of its own.
    broker.addUser(bob, bobPassword);
    QVERIFY2(broker.start(brokerPort), qPrintable(broker.errorString()));
    // The test's own MQTT connection, logged in as bob. It publishes the player's state messages
    // that the panel receives.
    publisher = std::make_unique<Publisher>();
    QVERIFY2(publisher->connectTo(brokerPort, bob, bobPassword),
             qPrintable(publisher->errorString()));

    // The desktop's handlers: the URLs are recorded, and so is what the shell is asked to open.
    for (const char *scheme : {"https", "voice"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &urls, "open");
    // Where the shell recorder writes each call it receives. wholeRoadInTheWindow removes the file
    // first and then polls for it.
    openedPath = suiteFolder->filePath(u"opened.txt"_s);
    QVERIFY(installShellRecorder(suiteFolder->path(), openedPath));
}

void TestComponent::init()
{
    // Each test runs in a fresh temporary folder, so files it copies or removes never reach
    // another test.
    workFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(workFolder->isValid());
    QVERIFY(QDir::setCurrent(workFolder->path()));
    // The complete substitute library, placed under the name the launcher loads from its current
    // folder. steamFailures removes or replaces it for its loading cases.
    QVERIFY(QFile::copy(QStringLiteral(MORVZARN_STEAM_COMPLETE),
                        workFolder->filePath(u"steam_api64.dll"_s)));
    steamAnswers = {"MORVZARN_STEAM_ID", "MORVZARN_STEAM_PERSONA", "MORVZARN_STEAM_RUNNING",
                    "MORVZARN_STEAM_INIT_RESULT", "MORVZARN_STEAM_INIT_MESSAGE"};
    // Default answers are the player's id and name only. The running and init settings stay unset
    // unless a case sets them.
    setSubstituteSetting("MORVZARN_STEAM_ID", steamIdSetting);
    setSubstituteSetting("MORVZARN_STEAM_PERSONA", persona.toUtf8());
    urls.opened.clear();
    // A backend of its own for each test: its answers and its record of requests.
    backend = std::make_unique<TestBackend>();
    // Each test gets a new backend, so expected replies and recorded requests never carry over
    // between tests.
    QVERIFY(backend->start());
}

void TestComponent::cleanup()
{
    // The spy goes before the Component it watches, and the Component goes before its folder and
    // backend, so nothing still in use is torn down under it.
    sounds.reset();
    component.reset();
    for (const QByteArray &variable : std::as_const(steamAnswers))
        qunsetenv(variable.constData());
    // The current folder leaves workFolder before that temporary folder is removed.
    QDir::setCurrent(suiteFolder->path());
    workFolder.reset();
    backend.reset();
    // Brings the broker back when a test stopped it.
    restartPeers();
}

void TestComponent::cleanupTestCase()
{
    // Undoes initTestCase in reverse order: the URL handlers, the shell recorder, the broker and
    // its publisher, the SSL default, the message handler and the folder.
    for (const char *scheme : {"https", "voice"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    removeShellRecorder();
    publisher.reset();
    broker.stop();
    QSslConfiguration::setDefaultConfiguration(savedDefault);
    // QtTest's handler is put back before the log file closes, so no later message goes through
    // capture to a closed file.
    qInstallMessageHandler(testHandler);
    logFile.close();
    QDir::setCurrent(previousFolder);
}

// A test that stopped the broker gets it back for the next one.
void TestComponent::restartPeers()
{
    // Stopping the broker ends the publisher's connection, so a new Publisher logs in again as
    // bob.
    if (!broker.isRunning()) {
        QVERIFY2(broker.start(brokerPort), qPrintable(broker.errorString()));
        publisher = std::make_unique<Publisher>();
        QVERIFY(publisher->connectTo(brokerPort, bob, bobPassword));
    }
}

void TestComponent::createComponent(const QUrl &backendUrl)
{
    // from is taken before construction, so lines the Component logs while being built count as
    // its own.
    from = logLines.size();
    // Each Component gets a new client of its own to the given backend URL.
    component = std::make_unique<Component>(makeClient(backendUrl), nullptr);
    // The spy is attached after construction, so a sound emitted inside the constructor would not
    // be recorded.
    sounds = std::make_unique<QSignalSpy>(component.get(), &Component::playSound);
}

// From Steam through a successful login to the live panel, with the player's topics subscribed.
void TestComponent::reachDisplay()
{
    // Display comes only after Steam and the login succeed. The panel's subscription may come even
    // later, and anything published before it would be missed.
    QVERIFY(waitForLine(u"display: Component::Display"_s, from));
    QVERIFY(waitForPlayerTopics(*component));
}

// Once the road has reached the live panel, its join button, clicked; null if it has not.
QPushButton *TestComponent::joinFromThePanel()
{
    // After a failed wait the returned pointer is null, so the caller's QVERIFY(join) stops the
    // test.
    reachDisplay();
    QPushButton *join =
        QTest::currentTestFailed() ? nullptr : panelButton(viewOf(*component).panel);
    if (join)
        join->click();
    return join;
}

// What each state shows: the message, the button with its caption, the hourglass or the panel.
void TestComponent::verifyDisplay(const QString &state, const QString &message,
                                  const QString &caption)
{
    const View view = viewOf(*component);
    QVERIFY(view.icon && view.message && view.button && view.panel);
    // The logged state must match the widgets. For Error, the icon and panel are hidden and the
    // message shows; for Loading, only the icon shows.
    QCOMPARE(lastState(from), state);
    QCOMPARE(view.icon->isHidden(), state != u"Loading"_s);
    QCOMPARE(view.panel->isHidden(), state != u"Display"_s);
    // Every state other than Loading and Display counts as a failure, which must show its message
    // as plain text.
    const bool failure = state != u"Loading"_s && state != u"Display"_s;
    QCOMPARE(view.message->isHidden(), !failure);
    if (failure) {
        QCOMPARE(view.message->text(), message);
        QCOMPARE(view.message->textFormat(), Qt::PlainText);
    }
    // An empty caption requires a hidden button. The button must be enabled in every failure
    // state, including Banned where it is hidden, and disabled otherwise.
    QCOMPARE(view.button->isHidden(), caption.isEmpty());
    QCOMPARE(view.button->isEnabled(), failure);
    if (!caption.isEmpty())
        QCOMPARE(view.button->text(), caption);
}

void TestComponent::steamFailures_data()
{
    // code is the Steam status the log reports. Rows 3 and 4 are sent straight into the Component,
    // while the others come from its own Steam load.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("answer"); // what the substitute is told, "" for nothing
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("cause");   // "" with code 2: the loader's own text
    QTest::addColumn<QString>("library"); // with code 2, what lies in the folder ("" nothing)

    QTest::newRow("a missing library shows the loader's error text")
        << 2 << QByteArray() << QByteArray() << QString() << QString();
#ifdef MORVZARN_STEAM_MARKUP // a build that only the Linux loader refuses by a dependency's name
    // This row exists only where the build defines a library that the loader refuses; its error
    // text then carries markup.
    QTest::newRow("a loader's text naming a library with markup shows as typed")
        << 2 << QByteArray() << QByteArray() << QString() << QStringLiteral(MORVZARN_STEAM_MARKUP);
#endif
    QTest::newRow("Steam not running shows the restart message")
        << 5 << QByteArray("MORVZARN_STEAM_RUNNING") << QByteArray("0") << steamNotRunning
        << QString();
    QTest::newRow("Steam refusing to initialise shows the not-detected message")
        << 6 << QByteArray("MORVZARN_STEAM_INIT_RESULT") << QByteArray("1") << steamNotInit
        << QString();
    // The bridge reports these two from inside its own steps; here they come as it sends them.
    QTest::newRow("a missing entry point shows its name")
        << 3 << QByteArray() << QByteArray() << u"SteamAPI_SteamUser_v023"_s << QString();
    QTest::newRow("a missing running check shows an empty message")
        << 4 << QByteArray() << QByteArray() << QString() << QString();
}

// A Steam failure shows its message, one error sound and an ACTUALISER button. A click then
// reloads Steam about a second later and, for codes 2, 5 and 6, goes on to the login.
void TestComponent::steamFailures()
{
    QFETCH(int, code);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, value);
    QFETCH(QString, cause);
    QFETCH(QString, library);

    // The substitute does not produce codes 3 and 4, so the test calls the Component's steamStatus
    // slot with them itself.
    const bool reported = code == 3 || code == 4;
    if (code == 2) {
        // A library loaded by an earlier case answers for every folder. The fresh process
        // starts a broker of its own on the fixed port; cleanup takes it back.
        if (ranInFreshProcess([this] {
                // The fixed port and the broker's lock are freed for the fresh process's broker. A
                // true result means the case ran there, and this run stops.
                publisher.reset();
                broker.stopAndUnlock();
            }))
            return;
        // init's copy is removed so that loading fails. With library set, a library whose
        // dependency cannot load takes its place.
        QVERIFY(QFile::remove(u"steam_api64.dll"_s));
        if (!library.isEmpty())
            QVERIFY(QFile::copy(library, u"steam_api64.dll"_s));
        // The test's own load of the same file yields the loader's exact error text, which the
        // Component is expected to show.
        QLibrary probe(u"./steam_api64.dll"_s);
        QVERIFY(!probe.isLoaded());
        QVERIFY(!probe.load());
        cause = probe.errorString();
        if (!library.isEmpty()) // the name the substitute asks for, in the loader's own words
            QVERIFY2(cause.contains(u"<b>steam_markup</b>.so"_s), qPrintable(cause));
    }
    if (!answer.isEmpty())
        setSubstituteSetting(answer, value);

    // The Component starts its own Steam load, which picks up the settings and the library in the
    // current folder.
    createComponent(backend->url());
    if (reported) {
        // The code and cause are sent as the bridge would send them.
        QVERIFY(QMetaObject::invokeMethod(component.get(), "steamStatus",
                                          Q_ARG(SteamStatus, SteamStatus(code)),
                                          Q_ARG(QString, cause)));
    } else {
        // Codes 2, 5 and 6 come from the Component's own load, so the test waits for its Error
        // display.
        QVERIFY(waitForLine(u"display: Component::Error"_s, from));
    }
    // The log line has two spaces after the colon, as in "steam_status:  5".
    QVERIFY(findLine(u"steam_status:  %1"_s.arg(code), from) >= 0);
    verifyDisplay(u"Error"_s, cause, u"ACTUALISER"_s);
    QCOMPARE(soundsOf(*sounds), errorSound);
    // Shown at a fixed size so the label's real rendering can be compared with the rendering of
    // its text as plain text.
    component->resize(800, 300);
    component->show();
    QVERIFY(QTest::qWaitForWindowExposed(component.get()));
    QLabel *message = viewOf(*component).message;
    // The label must render as plain text, so markup in a loader's message shows as typed.
    QCOMPARE(rendering(*message), plainRendering(*message));

    // "ACTUALISER": at once the hourglass and a disabled button, a second later the load again.
    if (code == 2) {
        // The complete library goes back and the case's answer is unset, so the load after the
        // click succeeds.
        QFile::remove(u"steam_api64.dll"_s);
        QVERIFY(QFile::copy(QStringLiteral(MORVZARN_STEAM_COMPLETE), u"steam_api64.dll"_s));
    }
    if (!answer.isEmpty())
        qunsetenv(answer.constData());
    // The login count before the click, so the test can check for exactly one more after it.
    const int logins = backend->requests().size();
    const int beforeClick = logLines.size();
    QElapsedTimer clock;
    clock.start();
    QPushButton *refresh = viewOf(*component).button;
    QVERIFY(refresh);
    refresh->click();
    // Right after the click the state is Loading with the button hidden, and no new sound has
    // played.
    verifyDisplay(u"Loading"_s, QString(), QString());
    QCOMPARE(soundsOf(*sounds), errorSound);
    if (reported)
        return; // the Component's own first load is still due and would run first
    // At the instant of the click there is no Steam status yet. Status 0 follows only after at
    // least about 950 ms.
    QCOMPARE(findLineStarting(u"steam_status:"_s, beforeClick), -1);
    QVERIFY(waitForLine(u"steam_status:  0"_s, beforeClick));
    QVERIFY2(clock.elapsed() >= 950, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), logins + 1, timeout);
    // The completed reload goes on to a Login request.
    QCOMPARE(backend->requests().last().method, u"Login"_s);
}

void TestComponent::wholeRoadInTheWindow()
{
    // Suites of other build trees on this machine use the same fixed port: take turns.
    PortLock lock("backend", windowBackendPort);
    // On failure the message shows the lock file's path.
    QVERIFY2(lock.acquire(), qPrintable(lock.path()));
    TestBackend windowBackend;
    // A backend named server on the fixed port that the window's Component is built against.
    QVERIFY(windowBackend.start(u"server"_s, windowBackendPort));
    // Two expected calls in order: first the login reply, then the queue's success.
    QVERIFY(windowBackend.expect(u"Login"_s, {{"reply"_L1, loginSuccess()}}));
    QVERIFY(windowBackend.expect(
        u"PutQueue"_s,
        {{"reply"_L1, QJsonObject{{"status"_L1, "SUCCESS"_L1}, {"onQueue"_L1, true}}}}));
    // The old record is removed, so the wait below sees only this test's shell call.
    QFile::remove(openedPath);

    // from is set by hand, because the window creates the Component itself.
    from = logLines.size();
    QElapsedTimer clock;
    clock.start();
    MainWindow window;
    auto *grid = window.findChild<QGridLayout *>(u"gridLayout"_s);
    QVERIFY(grid);
    // component holds the window's Component only so the helpers can reach it. The guard releases
    // it before the window is destroyed, so it is not deleted twice.
    component.reset(window.findChild<Component *>());
    const auto release = qScopeGuard([this] { (void)component.release(); }); // the window's
    QVERIFY(component);
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(grid->indexOf(component.get()), &row, &column, &rowSpan, &columnSpan);
    // The Component occupies row 1, column 0 of the window's grid, spanning two rows and three
    // columns.
    QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}), QList<int>({1, 0, 2, 3}));
    QCOMPARE(component->parentWidget(), window.centralWidget());
    QSignalSpy windowSounds(component.get(), &Component::playSound);
    window.show();

    // Only the hourglass, and nothing logged, until the Steam load a second later.
    const View view = viewOf(*component);
    QVERIFY(view.icon && view.message && view.button && view.panel);
    QVERIFY(!view.icon->pixmap().isNull());
    QCOMPARE(view.icon->alignment(), Qt::AlignCenter);
    QVERIFY(view.icon->isVisible());
    QVERIFY(!view.message->isVisible() && !view.button->isVisible() && !view.panel->isVisible());
    QVERIFY(!view.button->isEnabled());
    QCOMPARE(view.button->size(), QSize(170, 50));
    // Nothing about Steam is logged right after show. The load is timed to come about a second
    // later.
    QCOMPARE(findLineStarting(u"steam_status:"_s, from), -1);
    QVERIFY(waitForLine(u"steam_status:  0"_s, from));
    QVERIFY2(clock.elapsed() >= 950, qPrintable(QString::number(clock.elapsed())));
    const int loading = findLine(u"steam_status:  0"_s, from);
    // Right after status 0 come the Loading display and DLLLoading, in that order.
    QCOMPARE(
        logLines.mid(loading, 3),
        QStringList({u"steam_status:  0"_s, u"display: Component::Loading"_s, u"DLLLoading"_s}));
    // The outcome of init is reported inside the DLLLoaded step, and the login starts there.
    const int loaded = findLine(u"steam_status:  1"_s, loading);
    // Searched from the loading line onwards. It must be followed by statuses 1 and 7, OK and
    // DLLLoaded, in that order.
    QVERIFY(loaded > 0);
    QCOMPARE(logLines.mid(loaded, 4),
             QStringList({u"steam_status:  1"_s, u"steam_status:  7"_s, u"OK"_s, u"DLLLoaded"_s}));

    QTRY_COMPARE_WITH_TIMEOUT(windowBackend.requests().size(), 1, timeout);
    const TestBackend::Request login = windowBackend.requests().at(0);
    QCOMPARE(login.method, u"Login"_s);
    // The request carries the Steam id without its 0x prefix, the non-ASCII persona, and the
    // program's own version string.
    QCOMPARE(login.fields.value("steamId"_L1).toString(), steamIdText);
    QCOMPARE(login.fields.value("steamName"_L1).toString(), persona);
    QCOMPARE(login.fields.value("version"_L1).toString(), u"3.4.0-beta.57"_s);

    // The panel gets exactly the reply's three strings; its connection moves on to Display.
    QVERIFY(waitForLine(u"display: Component::Display"_s, from));
    // The panel's MQTT client holds the reply's clientId, username and password unchanged.
    auto *mqtt = view.panel->findChild<QMqttClient *>();
    QVERIFY(mqtt);
    QCOMPARE(QStringList({mqtt->clientId(), mqtt->username(), mqtt->password()}),
             QStringList({mqttClientId, bob, bobPassword}));
    QVERIFY(view.panel->isVisible());
    QVERIFY(!view.icon->isVisible() && !view.message->isVisible() && !view.button->isVisible());
    // The broker's log shows the connection under the reply's client id.
    QVERIFY(broker.log().contains(u"as %1"_s.arg(mqttClientId)));
    QVERIFY(waitForPlayerTopics(*view.panel));

    // Joining the queue.
    QPushButton *join = panelButton(view.panel);
    QVERIFY(join);
    QCOMPARE(join->text(), u"REJOINDRE"_s);
    join->click();
    // The join's PutQueue is the second request, and it carries the same Steam id as the login.
    QTRY_COMPARE_WITH_TIMEOUT(windowBackend.requests().size(), 2, timeout);
    const TestBackend::Request queue = windowBackend.requests().at(1);
    QCOMPARE(queue.method, u"PutQueue"_s);
    QCOMPARE(queue.fields.value("steamId"_L1).toString(), steamIdText);
    // "c: true" is logged once the queue reply is handled, and the state stays Display.
    QVERIFY(waitForLine(u"c: true"_s, from));
    QCOMPARE(lastState(from), u"Display"_s);

    // Allowed to connect: the notification sound, then the game and the voice chat.
    QVERIFY(publisher->publish(u"morvstaging/users/bob/state"_s, "CAN_CONNECT", 2));
    QVERIFY(windowSounds.wait(timeout));
    QCOMPARE(soundsOf(windowSounds), QList<int>{commons::Song::NOTIFICATION});
    QCOMPARE(join->text(), u"Connexion a Morv"_s);
    // The second click opens the voice URL through the voice: handler. It also hands the game's
    // URL to the shell, whose recorder writes the call to openedPath.
    join->click();
    QCOMPARE(urls.opened, QList<QUrl>{QUrl(tsServer, QUrl::TolerantMode)});
    // The recorder writes its file from a separate process, so the test polls for it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(openedPath), timeout);
    QFile opened(openedPath);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(opened.readAll()), recordedCall({fivemServer}));
    // The join itself plays no further sound.
    QCOMPARE(soundsOf(windowSounds), QList<int>{commons::Song::NOTIFICATION});
}

void TestComponent::verdicts_data()
{
    // call names the reply that carries the status: Login, or PutQueue after a successful login.
    // requested is the list of sounds expected.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QJsonValue>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("caption"); // "" when no button shows
    QTest::addColumn<QList<int>>("requested");

    const QString login = u"Login"_s, queue = u"PutQueue"_s;
    QTest::newRow("an unknown login verdict is a connection problem")
        << login << QJsonValue(u"UNKNOWN"_s) << connectionProblem << u"Error"_s << u"ACTUALISER"_s
        << errorSound;
    QTest::newRow("another open instance is an error")
        << login << QJsonValue(u"APP_ALREADY_OPEN"_s) << alreadyOpen << u"Error"_s
        << u"ACTUALISER"_s << errorSound;
    // Numeric statuses such as 3 and 42 check values given by number rather than by name.
    QTest::newRow("status 3 leaves the hourglass with no message")
        << login << QJsonValue(3) << QString() << u"Loading"_s << QString() << noSound;
    QTest::newRow("an out-of-date login asks for the download")
        << login << QJsonValue(u"OUT_OF_DATE"_s) << outOfDate << u"Update"_s << u"Télécharger"_s
        << errorSound;
    QTest::newRow("an invalid version reads as out of date")
        << login << QJsonValue(u"INVALID_VERSION"_s) << outOfDate << u"Update"_s << u"Télécharger"_s
        << errorSound;
    QTest::newRow("a player off the whitelist is sent to the chat")
        << login << QJsonValue(u"NOT_WHITELIST"_s) << notWhitelisted << u"Whitelist"_s
        << u"Discord"_s << errorSound;
    QTest::newRow("a banned player gets two lines and no button")
        << login << QJsonValue(u"BANNED"_s) << banned << u"Banned"_s << QString() << errorSound;
    QTest::newRow("an undeclared login status changes nothing")
        << login << QJsonValue(42) << QString() << u"Loading"_s << QString() << noSound;

    QTest::newRow("an unknown queue verdict changes nothing")
        << queue << QJsonValue(u"UNKNOWN"_s) << QString() << u"Display"_s << QString() << noSound;
    QTest::newRow("a queue success changes nothing on screen")
        << queue << QJsonValue(u"SUCCESS"_s) << QString() << u"Display"_s << QString() << noSound;
    QTest::newRow("another open instance on the queue changes nothing")
        << queue << QJsonValue(u"APP_ALREADY_OPEN"_s) << QString() << u"Display"_s << QString()
        << noSound;
    QTest::newRow("status 3 on the queue changes nothing")
        << queue << QJsonValue(3) << QString() << u"Display"_s << QString() << noSound;
    QTest::newRow("an out-of-date queue request asks for the download")
        << queue << QJsonValue(u"OUT_OF_DATE"_s) << outOfDate << u"Update"_s << u"Télécharger"_s
        << errorSound;
    QTest::newRow("an invalid version on the queue reads as out of date")
        << queue << QJsonValue(u"INVALID_VERSION"_s) << outOfDate << u"Update"_s << u"Télécharger"_s
        << errorSound;
    QTest::newRow("the queue refuses a player off the whitelist")
        << queue << QJsonValue(u"NOT_WHITELIST"_s) << notWhitelisted << u"Whitelist"_s
        << u"Discord"_s << errorSound;
    QTest::newRow("the queue refuses a banned player")
        << queue << QJsonValue(u"BANNED"_s) << banned << u"Banned"_s << QString() << errorSound;
    QTest::newRow("an undeclared queue status changes nothing")
        << queue << QJsonValue(42) << QString() << u"Display"_s << QString() << noSound;
}

void TestComponent::verdicts()
{
    QFETCH(QString, call);
    QFETCH(QJsonValue, status);
    QFETCH(QString, message);
    QFETCH(QString, state);
    QFETCH(QString, caption);
    QFETCH(QList<int>, requested);

    if (call == u"Login"_s) {
        // A full success reply with only its status replaced, so the MQTT account is still passed
        // on.
        QJsonObject reply = loginSuccess();
        reply.insert("status"_L1, status);
        QVERIFY(backend->expect(call, {{"reply"_L1, reply}}));
        createComponent(backend->url());
        // The login line carries the MQTT client id and user but not the password. Each login case
        // waits for it before checking the display.
        QVERIFY(waitForLine(u"c: \"%1\"  u: \"%2\""_s.arg(mqttClientId, bob), from));
    } else {
        QVERIFY(backend->expect(u"Login"_s, {{"reply"_L1, loginSuccess()}}));
        QVERIFY(backend->expect(
            call, {{"reply"_L1, QJsonObject{{"status"_L1, status}, {"onQueue"_L1, true}}}}));
        createComponent(backend->url());
        // Queue cases need the live panel first; the panel's join is what sends PutQueue.
        QVERIFY(joinFromThePanel());
        // "c: true" shows the queue reply was handled; the reply's onQueue is true here.
        QVERIFY(waitForLine(u"c: true"_s, from));
    }
    verifyDisplay(state, message, caption);
    QCOMPARE(soundsOf(*sounds), requested);
    if (message == banned) {
        const QLabel *label = viewOf(*component).message;
        QVERIFY(label);
        QCOMPARE(label->text().count(u'\n'), 1);
    }
}

void TestComponent::successWithoutMqttConnectsWithEmptyStrings()
{
    // A SUCCESS reply with no mqtt object, no fivemServer and no tsServer.
    QVERIFY(backend->expect(u"Login"_s, {{"reply"_L1, QJsonObject{{"status"_L1, "SUCCESS"_L1}}}}));
    createComponent(backend->url());
    // The empty client id and user are logged as "".
    QVERIFY(waitForLine(u"c: \"\"  u: \"\""_s, from));
    Status *panel = viewOf(*component).panel;
    QVERIFY(panel);
    auto *mqtt = panel->findChild<QMqttClient *>();
    QVERIFY(mqtt);
    QCOMPARE(QStringList({mqtt->clientId(), mqtt->username(), mqtt->password()}),
             QStringList({QString(), QString(), QString()}));
    // Still Loading, because Display waits for the panel's broker connection.
    QCOMPARE(lastState(from), u"Loading"_s);
    // No anonymous access: the broker turns the empty account down.
    QVERIFY(waitForLine(u"display: Component::Error"_s, from));
    // The broker's refusal reaches the log as an mqtt error line.
    QVERIFY(findLineStarting(u"mqtt error \""_s, from) >= 0);
    verifyDisplay(u"Error"_s, connectionProblem, u"ACTUALISER"_s);
    QCOMPARE(soundsOf(*sounds), errorSound);
}

void TestComponent::grpcFailures_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("failure");
    // logLine is matched as a prefix, since the end of the message varies.
    QTest::addColumn<QString>("logLine");    // the error line, or its start
    QTest::addColumn<QString>("parsedLine"); // the finished handler's line after it, if any
    QTest::addColumn<QList<int>>("requested");

    // Non-ASCII text, so the log and the check must carry the server's message unchanged.
    const QString nonAscii = u"Accès refusé : ça ne passe pas ✓"_s;
    QTest::newRow("login: the backend is down")
        << u"Login"_s << u"down"_s << u"app::LoginRequest QGrpcStatus::Unavailable \""_s
        << QString() << errorSound;
    QTest::newRow("login: an untrusted certificate is refused")
        << u"Login"_s << u"untrusted"_s << u"app::LoginRequest QGrpcStatus::Unavailable \""_s
        << QString() << errorSound;
    QTest::newRow("login: an error status with a non-ASCII message")
        << u"Login"_s << u"status"_s
        << u"app::LoginRequest QGrpcStatus::PermissionDenied \"%1\""_s.arg(nonAscii) << QString()
        << errorSound;
    // The parse failure is logged as an error, and the handler then goes on with empty fields. The
    // login therefore shows Error twice and plays two sounds.
    QTest::newRow("login: a reply that does not parse errs, then reads as unknown")
        << u"Login"_s << u"unparseable"_s << u"app::LoginRequest QGrpcStatus::"_s
        << u"c: \"\"  u: \"\""_s << twoErrorSounds;
    QTest::newRow("queue: the backend is down")
        << u"PutQueue"_s << u"down"_s << u"app::PutQueueResponse QGrpcStatus::Unavailable \""_s
        << QString() << errorSound;
    QTest::newRow("queue: an error status with a non-ASCII message")
        << u"PutQueue"_s << u"status"_s
        << u"app::PutQueueResponse QGrpcStatus::PermissionDenied \"%1\""_s.arg(nonAscii)
        << QString() << errorSound;
    // For the queue only the parse error plays a sound; the handler's "c: false" that follows
    // changes nothing.
    QTest::newRow("queue: a reply that does not parse errs, then changes nothing")
        << u"PutQueue"_s << u"unparseable"_s << u"app::PutQueueResponse QGrpcStatus::"_s
        << u"c: false"_s << errorSound;
}

void TestComponent::grpcFailures()
{
    QFETCH(QString, call);
    QFETCH(QString, failure);
    QFETCH(QString, logLine);
    QFETCH(QString, parsedLine);
    QFETCH(QList<int>, requested);

    // A tsServer record whose length runs past the end of the reply.
    const QByteArray unparseable = QByteArray::fromHex("22106162");
    // gRPC code 7, which the log shows as PermissionDenied, with a non-ASCII message that must
    // reach the log intact.
    const QJsonObject refusal{{"status"_L1, 7},
                              {"message"_L1, u"Accès refusé : ça ne passe pas ✓"_s}};
    // Declared outside the branch, so it outlives the Component that connects to it.
    TestBackend untrusted;
    QUrl url = backend->url();
    if (call == u"Login"_s) {
        if (failure == u"down"_s) {
            QTcpServer probe; // a port that nothing listens on once the probe is gone
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            // The probe closes at the end of its block, leaving the port with no listener.
            url.setPort(probe.serverPort());
        } else if (failure == u"untrusted"_s) {
            // A backend whose certificate does not come from the trusted authority, so the TLS
            // handshake fails.
            QVERIFY(untrusted.start(u"untrusted"_s));
            url = untrusted.url();
        } else if (failure == u"status"_s) {
            QVERIFY(backend->expect(call, refusal));
        } else {
            QVERIFY(backend->expectRaw(call, unparseable));
        }
        createComponent(url);
    } else {
        QVERIFY(backend->expect(u"Login"_s, {{"reply"_L1, loginSuccess()}}));
        createComponent(url);
        // Queue cases fail on the join, which needs the live panel first.
        reachDisplay();
        if (QTest::currentTestFailed())
            return;
        if (failure == u"down"_s)
            backend->stop(); // every test gets a backend of its own
        else if (failure == u"status"_s)
            QVERIFY(backend->expect(call, refusal));
        else
            QVERIFY(backend->expectRaw(call, unparseable));
        // The join sends PutQueue to a stopped backend, a refusing one, or one whose reply does
        // not parse.
        QPushButton *join = panelButton(viewOf(*component).panel);
        QVERIFY(join);
        join->click();
    }

    // Waits for the error line by its start, since the connection errors' messages vary.
    QVERIFY(QTest::qWaitFor([&] { return findLineStarting(logLine, from) >= 0; }, timeout));
    const int error = findLineStarting(logLine, from);
    if (!parsedLine.isEmpty()) {
        // error + 2 skips the error line and the Error display line that follows it, landing on
        // the handler's line.
        QCOMPARE(logLines.value(error + 2), parsedLine); // after the error's "display:" line
    } else {
        // For the other failures no "c:" line follows, because the finished handler logs nothing
        // more.
        QCOMPARE(findLineStarting(u"c:"_s, error), -1);
    }
    verifyDisplay(u"Error"_s, connectionProblem, u"ACTUALISER"_s);
    QCOMPARE(soundsOf(*sounds), requested);
    // One Error display for each error sound.
    QCOMPARE(countLines(u"display: Component::Error"_s, from), requested.size());
}

void TestComponent::silentBackendEndsInTheConnectionMessageAndActualiserTriesAgain()
{
    // Connect bound for the gRPC channel in milliseconds, passed through the environment and unset
    // when the test ends.
    constexpr int bound = 1500;
    qputenv("MORVZARN_GRPC_CONNECT_TIMEOUT_MS", QByteArray::number(bound));
    const auto unset = qScopeGuard([] { qunsetenv("MORVZARN_GRPC_CONNECT_TIMEOUT_MS"); });
    QTcpServer silent; // takes the login's connection and never says a word
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QSignalSpy accepted(&silent, &QTcpServer::newConnection);
    // Only the start of the log line is fixed; the rest of it varies.
    const QString timedOut = u"app::LoginRequest QGrpcStatus::Unavailable \"Connection to "
                             "localhost:%1 timed out: "_s.arg(silent.serverPort());

    createComponent(QUrl(u"https://localhost:%1"_s.arg(silent.serverPort())));
    QVERIFY(
        QTest::qWaitFor([&] { return findLineStarting(timedOut, from) >= 0; }, bound + timeout));
    verifyDisplay(u"Error"_s, connectionProblem, u"ACTUALISER"_s);
    QCOMPARE(soundsOf(*sounds), errorSound);
    // Exactly one connection accepted: the login reached the silent server once.
    QCOMPARE(accepted.size(), 1);

    // "ACTUALISER" makes a new attempt, which ends the same way.
    const int beforeClick = logLines.size();
    QPushButton *refresh = viewOf(*component).button;
    QVERIFY(refresh);
    refresh->click();
    verifyDisplay(u"Loading"_s, QString(), QString());
    // The new attempt opens a second connection.
    QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 2, timeout);
    QVERIFY(QTest::qWaitFor([&] { return findLineStarting(timedOut, beforeClick) >= 0; },
                            bound + timeout));
    verifyDisplay(u"Error"_s, connectionProblem, u"ACTUALISER"_s);
    QCOMPARE(soundsOf(*sounds), twoErrorSounds);
}

void TestComponent::actualiserAfterAFailedJoinOffersTheJoinAgain()
{
    // keep lets the single Login expectation answer both logins. The two PutQueue answers are used
    // one each: first a failure, then a success.
    QVERIFY(backend->expect(u"Login"_s, {{"reply"_L1, loginSuccess()}, {"keep"_L1, true}}));
    // gRPC code 14, which the log shows as Unavailable, together with its message.
    QVERIFY(backend->expect(u"PutQueue"_s, {{"status"_L1, 14}, {"message"_L1, u"queue down"_s}}));
    QVERIFY(backend->expect(u"PutQueue"_s, {{"reply"_L1, QJsonObject{{"status"_L1, "SUCCESS"_L1},
                                                                     {"onQueue"_L1, true}}}}));
    // Counts the PutQueue requests the backend has received.
    const auto joins = [this] {
        int count = 0;
        for (const TestBackend::Request &request : backend->requests())
            count += request.method == u"PutQueue"_s ? 1 : 0;
        return count;
    };
    createComponent(backend->url());
    QPushButton *join = joinFromThePanel();
    QVERIFY(join);
    QVERIFY(waitForLine(u"app::PutQueueResponse QGrpcStatus::Unavailable \"queue down\""_s, from));
    verifyDisplay(u"Error"_s, connectionProblem, u"ACTUALISER"_s);
    // The panel's join button stays disabled while the state is Error.
    QVERIFY(!join->isEnabled());

    // The whole road again: the panel comes back with the join on offer, and it reaches the
    // backend.
    const int beforeClick = logLines.size();
    QPushButton *refresh = viewOf(*component).button;
    QVERIFY(refresh);
    refresh->click();
    // The whole road again, from Steam through the login to the live panel.
    QVERIFY(waitForLine(u"display: Component::Display"_s, beforeClick));
    verifyDisplay(u"Display"_s, QString(), QString());
    QCOMPARE(join->text(), u"REJOINDRE"_s);
    QVERIFY(join->isEnabled());
    join->click();
    // Disabled again once clicked, until the reply arrives.
    QVERIFY(!join->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(joins(), 2, timeout);
    QVERIFY(waitForLine(u"c: true"_s, beforeClick));
    QCOMPARE(lastState(from), u"Display"_s);
    // Only the first failure's error sound plays in the whole test.
    QCOMPARE(soundsOf(*sounds), errorSound);
}

void TestComponent::brokerFailures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("logLine");

    // mosquitto answers a bad password on MQTT 3.1.1 with CONNACK code 5.
    QTest::newRow("the broker refuses the credentials")
        << u"wrong"_s << false << u"mqtt error \"5\""_s;
    QTest::newRow("the broker drops the connection")
        << bobPassword << true << u"mqtt error \"256\""_s;
}

void TestComponent::brokerFailures()
{
    QFETCH(QString, password);
    QFETCH(bool, drop);
    QFETCH(QString, logLine);

    QVERIFY(backend->expect(u"Login"_s, {{"reply"_L1, loginSuccess(password)}}));
    createComponent(backend->url());
    // For the drop case the panel must be live before the broker goes away.
    if (drop) {
        reachDisplay();
        if (QTest::currentTestFailed())
            return;
        broker.stop(); // cleanup starts it again
    }
    // On failure the message lists every line logged since from.
    QVERIFY2(waitForLine(logLine, from), qPrintable(logLines.mid(from).join(u'\n')));
    verifyDisplay(u"Error"_s, connectionProblem, u"ACTUALISER"_s);
    QCOMPARE(soundsOf(*sounds), errorSound);

    // A second failure report while in Error: the sound again, the same message.
    Status *panel = viewOf(*component).panel;
    QVERIFY(panel);
    // The panel's status signal is emitted by hand, as a second failure report.
    emit panel->status(Status::Error, u"256"_s);
    verifyDisplay(u"Error"_s, connectionProblem, u"ACTUALISER"_s);
    QCOMPARE(soundsOf(*sounds), twoErrorSounds);
}

void TestComponent::bannedShowsNoButtonAndStays()
{
    QVERIFY(backend->expect(u"Login"_s, {{"reply"_L1, QJsonObject{{"status"_L1, "BANNED"_L1}}}}));
    createComponent(backend->url());
    QVERIFY(waitForLine(u"display: Component::Banned"_s, from));
    verifyDisplay(u"Banned"_s, banned, QString());
    const int before = logLines.size();
    QPushButton *hidden = viewOf(*component).button;
    QVERIFY(hidden);
    hidden->click(); // only a program could click it
    verifyDisplay(u"Banned"_s, banned, QString());
    // No display line follows the click, and nothing is opened.
    QCOMPARE(findLineStarting(u"display:"_s, before), -1);
    QCOMPARE(urls.opened, QList<QUrl>());
    QCOMPARE(soundsOf(*sounds), errorSound);
}

void TestComponent::updateAndWhitelistButtonsOpenTheirAddresses_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("address");

    QTest::newRow("Télécharger opens the download archive")
        << u"OUT_OF_DATE"_s << u"Update"_s << Builtin::downloadAddress();
    QTest::newRow("Discord opens the chat invitation")
        << u"NOT_WHITELIST"_s << u"Whitelist"_s << Builtin::chatInvitationAddress();
}

void TestComponent::updateAndWhitelistButtonsOpenTheirAddresses()
{
    QFETCH(QString, status);
    QFETCH(QString, state);
    QFETCH(QString, address);

    QVERIFY(backend->expect(u"Login"_s, {{"reply"_L1, QJsonObject{{"status"_L1, status}}}}));
    createComponent(backend->url());
    QVERIFY(waitForLine(u"display: Component::"_s + state, from));
    QPushButton *button = viewOf(*component).button;
    QVERIFY(button);
    // Two clicks open the address twice and leave the state and the button as they were. Update or
    // Whitelist is displayed only once.
    button->click();
    button->click();
    QCOMPARE(urls.opened, QList<QUrl>({QUrl(address), QUrl(address)}));
    QVERIFY(button->isEnabled() && !button->isHidden());
    QCOMPARE(lastState(from), state);
    QCOMPARE(countLines(u"display: Component::"_s + state, from), 1);
}

void TestComponent::lateReplyChangesTheStateFromWhereItIs()
{
    QVERIFY(backend->expect(u"Login"_s, {{"reply"_L1, loginSuccess()}}));
    // The backend holds the queue reply for 3000 ms, leaving time to stop the broker before it
    // arrives.
    QVERIFY(
        backend->expect(u"PutQueue"_s, {{"reply"_L1, QJsonObject{{"status"_L1, "OUT_OF_DATE"_L1}}},
                                        {"delayMs"_L1, 3000}}));
    createComponent(backend->url());
    QVERIFY(joinFromThePanel());
    // The broker goes while the queue reply is on its way: Error first, then the reply's verdict.
    broker.stop();
    QVERIFY(waitForLine(u"display: Component::Error"_s, from));
    // The queue reply, if already logged, must come after Error.
    const int queueReply = findLine(u"c: false"_s, from);
    QVERIFY2(queueReply < 0 || queueReply > findLine(u"display: Component::Error"_s, from),
             "the queue reply came before the broker was gone");
    // The late verdict then moves the state from Error to Update.
    QVERIFY(waitForLine(u"display: Component::Update"_s, from));
    verifyDisplay(u"Update"_s, outOfDate, u"Télécharger"_s);
    // Two error sounds: one for the broker's failure and one for the out-of-date verdict.
    QCOMPARE(soundsOf(*sounds), twoErrorSounds);
}

void TestComponent::componentDeletesTheClient()
{
    app::AppService::Client *client = makeClient(backend->url());
    // The QPointer turns null once the client object is destroyed.
    QPointer<QObject> watched(client);
    {
        // Leaving this block destroys the Component, and with it the client.
        Component owner(client, nullptr);
    }
    QVERIFY(watched.isNull());
}

void TestComponent::logNeverCarriesThePassword()
{
    // Its own road, so that it means something when it runs alone; then the whole suite's log.
    const QString password = u"pw-never-logged-4e1c"_s;
    // The new user takes effect only after a broker restart, and the publisher then needs a new
    // connection.
    broker.addUser(u"carol"_s, password);
    broker.stop();
    QVERIFY(broker.start(brokerPort));
    publisher = std::make_unique<Publisher>();
    QVERIFY(publisher->connectTo(brokerPort, bob, bobPassword));
    // mqtt is replaced by carol's account with the new password, so the panel logs in with that
    // password.
    QJsonObject reply = loginSuccess(password);
    reply.insert("mqtt"_L1, QJsonObject{{"clientId"_L1, mqttClientId},
                                        {"username"_L1, u"carol"_s},
                                        {"password"_L1, password}});
    QVERIFY(backend->expect(u"Login"_s, {{"reply"_L1, reply}}));
    createComponent(backend->url());
    QVERIFY(waitForLine(u"c: \"%1\"  u: \"carol\""_s.arg(mqttClientId), from));
    QVERIFY(waitForLine(u"display: Component::Display"_s, from));

    // Flushed so the file holds every line written so far.
    QVERIFY(logFile.flush());
    QFile log(suiteFolder->filePath(u"log.txt"_s));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    // The "D: " line shows the file holds this test's own lines, as the handler writes them.
    QVERIFY(written.contains("D: display: Component::Display\n"));
    // Neither this test's password nor bob's, which the whole suite uses, may appear in log.txt or
    // in logLines.
    for (const QString &secret : {password, bobPassword}) {
        QVERIFY2(!written.contains(secret.toUtf8()), qPrintable(secret));
        QVERIFY2(!logLines.join(u'\n').contains(secret), qPrintable(secret));
    }
}

// With QtWidgets included, QTEST_MAIN creates a QApplication, which the Component's widgets need.
QTEST_MAIN(TestComponent)
#include "tst_component.moc"
