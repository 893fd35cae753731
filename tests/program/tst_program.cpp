// The launcher as a player meets it: the real program (built with loopback addresses) started as
// a process of its own in an empty folder with the substitute Steam library, against the test
// backend and a mosquitto broker, on the offscreen platform. Only what shows from outside is
// checked: the lines of log.txt and what the backend received.

#include "broker.h"
#include "portlock.h"
#include "testbackend.h"

#include <QDebug>
#include <QFile>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Upper bound in milliseconds for every QTRY wait on the log or the backend, so a whole start-up,
// from launch to its last display state, has to fit in it.
constexpr int roadTimeout = 30000;
// Handed to the launcher through MORVZARN_STEAM_ID; roadReachesTheStatusPanel expects the backend
// to receive this same number as base-16 text.
constexpr quint64 steamId = 76561198000000123ULL;
const QString persona = u"Zoé la Testeuse"_s;
// initTestCase registers these credentials with the broker, and every Login reply carries them
// back. The tests then check that the password text never shows up in log.txt.
const QString mqttUser = u"player-e2e"_s;
const QString mqttPassword = u"pw-6f1c9a-never-logged"_s;

// Gives the text QDebug prints for the value with nospace, quotes and escapes included. An
// expected log line built from it matches a qDebug of the same value; for example, a QString comes
// back wrapped in quotes.
template <typename T> QString debugForm(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

// Escaping makes every regex character literal, and anchoring stops a longer line from matching.
// The line has to be exactly this text.
QRegularExpression exactLine(const QString &line)
{
    return QRegularExpression(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(line)));
}

// Anchored, so the pattern has to cover the entire line, not only a part of it.
QRegularExpression patternLine(const QString &pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

// Allows one or more spaces after the colon and any number of scope prefixes before the state. So
// "D: display: Loading" and "D: display:  A::B::Loading" both match displayLine("Loading").
QRegularExpression displayLine(const char *state)
{
    return patternLine(u"D: display: +(\\w+::)*"_s + QLatin1String(state));
}

// The start-up lines of one run, in order.
QList<QRegularExpression> startUpLines()
{
    // Only the first pattern is loose: it asks for the loopback address somewhere in the printed
    // address list. The other values are computed in this test process, so they match only when
    // the launcher reports the same TLS library and the same machine.
    return {
        patternLine(u"D: QList\\(QHostAddress\\(.*\"127\\.0\\.0\\.1\".*\\)\\)"_s),
        exactLine(u"D: "_s + debugForm(QSslSocket::sslLibraryVersionString())),
        exactLine(u"D: "_s + debugForm(QSysInfo::prettyProductName())),
        exactLine(u"D: "_s + debugForm(QSysInfo::productType())),
        exactLine(u"D: "_s + debugForm(QSysInfo::productVersion())),
        exactLine(u"D: "_s + debugForm(QSysInfo::machineUniqueId())),
        exactLine(u"D: "_s + debugForm(QSysInfo::kernelVersion())),
        exactLine(u"D: "_s + debugForm(QSysInfo::kernelType())),
    };
}

// Index after the last of the patterns, found in order from line `from`; -1 if one is missing.
int matchInOrder(const QStringList &lines, const QList<QRegularExpression> &patterns, int from = 0)
{
    // Each pattern scans forward from just past the previous match, so other lines may sit in
    // between but order is enforced. Over lines [A, x, B], patterns A then B give 3; over [B, A]
    // they give -1. An empty pattern list gives back `from` unchanged.
    int at = from;
    for (const QRegularExpression &pattern : patterns) {
        while (at < lines.size() && !pattern.match(lines.at(at)).hasMatch())
            ++at;
        if (at == lines.size())
            return -1;
        ++at;
    }
    return at;
}

// One launcher in a folder of its own, with a settings folder of its own.
class Launcher
{
public:
    // With withSteam false the folder gets no substitute library, which
    // missingSteamEndsInTheLoadersText depends on. Config and home point into the temporary
    // folder, so runs never share settings. The Steam identity and persona reach the program only
    // through the two variables.
    explicit Launcher(bool withSteam = true)
    {
        if (withSteam)
            QFile::copy(QStringLiteral(MORVZARN_STEAM_COMPLETE),
                        folder.filePath(u"steam_api64.dll"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, folder.filePath(u"config"_s));
        environment.insert(u"HOME"_s, folder.filePath(u"home"_s));
        environment.insert(u"MORVZARN_STEAM_ID"_s, QString::number(steamId));
        environment.insert(u"MORVZARN_STEAM_PERSONA"_s, persona);
        // Both streams go to the null device because the tests read only log.txt, so nothing piles
        // up in pipes that nobody reads.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    // A failed QVERIFY returns early from the test, and this destructor still ends the process.
    ~Launcher() { stop(); }

    // Writes the one stored value of the per-user settings before the launcher starts.
    bool storeIdentifier(const QString &identifier)
    {
        // This is the same config folder that XDG_CONFIG_HOME names in the constructor. False
        // means the folder could not be made, the file not opened, or nothing written.
        QDir config(folder.filePath(u"config"_s));
        if (!config.mkpath(u"Morvessa"_s))
            return false;
        QFile file(config.filePath(u"Morvessa/morvzarn.conf"_s));
        return file.open(QIODevice::WriteOnly) &&
               file.write("[General]\nidentifier=" + identifier.toUtf8() + "\n") > 0;
    }

    bool start()
    {
        // The temporary folder is where the library was copied and where logText looks for
        // log.txt.
        process.setWorkingDirectory(folder.path());
        process.setProcessEnvironment(environment);
        // The environment is applied just before starting. Anything added to `environment` after
        // start never reaches the running process, which is why
        // silentBackendEndsInTheConnectionMessage inserts its variable first.
        process.start(QStringLiteral(MORVZARN_LOCAL_PROGRAM), {});
        return process.waitForStarted(10000);
    }

    void kill()
    {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(10000);
    }

    // The NotRunning check lets stop run twice, as it does when a test stops the launcher and the
    // destructor stops it again. A process still alive ten seconds after terminate is killed.
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            kill();
    }

    QString logText() const
    {
        QFile file(folder.filePath(u"log.txt"_s));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QStringList logLines() const
    {
        // The trailing newline is dropped first so the split does not yield an empty last line. A
        // missing or empty log gives an empty list, not one empty string.
        QString text = logText();
        if (text.endsWith(u'\n'))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    bool logHas(const QList<QRegularExpression> &patterns, int from = 0) const
    {
        // The test is greater than zero, not just not -1, so an empty pattern list at the default
        // `from` of 0 counts as not found.
        return matchInOrder(logLines(), patterns, from) > 0;
    }

    // Members are destroyed in reverse order, so the process member is gone before the folder is
    // removed.
    QTemporaryDir folder;
    // Starts from the test's own environment so everything it runs with carries over; the
    // constructor only overrides a few keys.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QProcess process;
};

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void killedRunsKeepTheirLinesAndAppend();
    void roadReachesTheStatusPanel();
    void storedIdentifierAsksForItsSettings();
    void missingSteamEndsInTheLoadersText();
    void backendVerdictEndsInItsState_data();
    void backendVerdictEndsInItsState();
    void silentBackendEndsInTheConnectionMessage();

private:
    bool answerLogin(const QString &verdict);
    QList<TestBackend::Request> requestsSinceStart(const QString &method) const;

    // Declared before broker and backend, so it is constructed before them and destroyed after
    // them.
    PortLock backendPort{"backend", localBackendPort};
    Broker broker;
    TestBackend backend;
    // The size of the backend's request list when the current test began. requestsSinceStart reads
    // only from this index on.
    qsizetype requestsBefore = 0;
    // Set by a test that stops the backend to take over its port; cleanup restarts the backend and
    // clears the flag.
    bool backendStopped = false;
};

void TestProgram::initTestCase()
{
    // Other build trees use the same fixed ports: take turns.
    QVERIFY2(backendPort.acquire(), qPrintable(backendPort.path()));
    broker.addUser(mqttUser, mqttPassword);
    QVERIFY2(broker.start(localBrokerPort), qPrintable(broker.errorString()));
    QVERIFY(backend.start(u"server"_s, localBackendPort));
}

void TestProgram::init()
{
    // The last test's requests may still be on their way from the backend's output; its
    // acknowledgement of this expectation comes after them, so counting from here leaves them out.
    QVERIFY(answerLogin(u"SUCCESS"_s));
    requestsBefore = backend.requests().size();
}

void TestProgram::cleanup()
{
    // A test that took the backend's port gives it back to the backend.
    if (std::exchange(backendStopped, false))
        QVERIFY(backend.start(u"server"_s, localBackendPort));
}

bool TestProgram::answerLogin(const QString &verdict)
{
    // The tests look for clientId and username in a "D: c: ... u: ..." line, and look for the
    // password nowhere in the log.
    const QJsonObject mqtt{
        {"clientId"_L1, u"client-e2e"_s}, {"username"_L1, mqttUser}, {"password"_L1, mqttPassword}};
    // init calls this with SUCCESS before every test. A verdict set by one data row therefore
    // never carries over into the next test.
    return backend.expect(u"Login"_s,
                          {{"keep"_L1, true},
                           {"reply"_L1, QJsonObject{{"status"_L1, verdict},
                                                    {"mqtt"_L1, mqtt},
                                                    {"fivemServer"_L1, u"fivem://e2e"_s},
                                                    {"tsServer"_L1, u"ts3server://e2e"_s}}}});
}

QList<TestBackend::Request> TestProgram::requestsSinceStart(const QString &method) const
{
    QList<TestBackend::Request> found;
    const QList<TestBackend::Request> all = backend.requests();
    // Skips everything earlier tests caused and keeps, in arrival order, only the requests for
    // this method.
    for (qsizetype i = requestsBefore; i < all.size(); ++i) {
        if (all.at(i).method == method)
            found.append(all.at(i));
    }
    return found;
}

void TestProgram::killedRunsKeepTheirLinesAndAppend()
{
    Launcher launcher;
    // Both runs use the same launcher and folder, so the second run starts beside the first run's
    // log. Waiting for two start-ups in a row on the second run checks that the log is appended
    // to, not replaced.
    for (int run = 0; run < 2; ++run) {
        QVERIFY(launcher.start());
        // Its start-up is in the log while it still runs; then it is killed without warning.
        const QList<QRegularExpression> expected =
            run == 0 ? startUpLines() : startUpLines() + startUpLines();
        QTRY_VERIFY_WITH_TIMEOUT(launcher.logHas(expected), roadTimeout);
        launcher.kill();
        // CrashExit is how QProcess reports a process ended by a signal.
        QCOMPARE(launcher.process.exitStatus(), QProcess::CrashExit);
    }
    const QStringList lines = launcher.logLines();
    // After both kills, the file still has to hold two full start-ups. The second is searched for
    // from just after the end of the first.
    const int first = matchInOrder(lines, startUpLines());
    QVERIFY2(first > 0, qPrintable(lines.join(u'\n')));
    QVERIFY2(matchInOrder(lines, startUpLines(), first) > 0, qPrintable(lines.join(u'\n')));
}

void TestProgram::roadReachesTheStatusPanel()
{
    Launcher launcher;
    QVERIFY(launcher.start());
    // The whole road in order: Steam status 0, loading, the library loaded, status 1 then 7, the
    // login's client line, and finally the Display state. Other lines may come between them.
    const QList<QRegularExpression> road =
        startUpLines() + QList<QRegularExpression>{
                             patternLine(u"D: steam_status: +0"_s),
                             displayLine("Loading"),
                             exactLine(u"D: DLLLoading"_s),
                             patternLine(u"D: steam_status: +1"_s),
                             patternLine(u"D: steam_status: +7"_s),
                             exactLine(u"D: OK"_s),
                             exactLine(u"D: DLLLoaded"_s),
                             patternLine(u"D: c: +\"client-e2e\" +u: +\"player-e2e\""_s),
                             displayLine("Display"),
                         };
    QTRY_VERIFY_WITH_TIMEOUT(launcher.logHas(road), roadTimeout);

    // The backend saw the substitute's identity and the version text.
    const QList<TestBackend::Request> logins = requestsSinceStart(u"Login"_s);
    // Exactly one Login since this test began, so a repeated login fails here.
    QCOMPARE(logins.size(), 1);
    const QJsonObject &login = logins.first().fields;
    // The backend gets the Steam id as base-16 text; for example, 255 would arrive as "ff".
    QCOMPARE(login.value("steamId"_L1).toString(), QString::number(steamId, 16));
    QCOMPARE(login.value("steamName"_L1).toString(), persona);
    QCOMPARE(login.value("version"_L1).toString(), u"3.4.0-beta.57"_s);
    // The launcher is stopped before the log is read, so lines written during shutdown are also
    // searched for the password.
    launcher.stop();
    QVERIFY(!launcher.logText().contains(mqttPassword));
}

void TestProgram::storedIdentifierAsksForItsSettings()
{
    Launcher launcher;
    // The identifier has to be on disk before start, since it is written into the launcher's own
    // config folder.
    QVERIFY(launcher.storeIdentifier(u"e2e-identifier-7"_s));
    QVERIFY(launcher.start());
    // Waits for at least one GetSettings request, then requires exactly one, carrying the stored
    // identifier as its uid.
    QTRY_VERIFY_WITH_TIMEOUT(!requestsSinceStart(u"GetSettings"_s).isEmpty(), roadTimeout);
    const QList<TestBackend::Request> asked = requestsSinceStart(u"GetSettings"_s);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().fields.value("uid"_L1).toString(), u"e2e-identifier-7"_s);
}

void TestProgram::missingSteamEndsInTheLoadersText()
{
    Launcher launcher(false);
    // The loader's own text for this file name, as the program's working folder gives it.
    const QString before = QDir::currentPath();
    // The test briefly moves into the launcher's folder so the relative path resolves as it does
    // for the program, and the loader's error names the same file. The old directory is restored
    // at once so later tests are unaffected.
    QVERIFY(QDir::setCurrent(launcher.folder.path()));
    QLibrary library(u"./steam_api64.dll"_s);
    // Loading has to fail, because nothing was copied into that folder.
    QVERIFY(!library.load());
    const QString loaderText = library.errorString();
    QVERIFY(QDir::setCurrent(before));

    QVERIFY(launcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(
        launcher.logHas({patternLine(u"D: steam_status: +2"_s), displayLine("Error"),
                         exactLine(u"D: "_s + debugForm(loaderText))}),
        roadTimeout);
    // When the library is missing, no Login reaches the backend.
    QVERIFY(requestsSinceStart(u"Login"_s).isEmpty());
}

void TestProgram::backendVerdictEndsInItsState_data()
{
    // Each row pairs a Login status the backend answers with and the display state the launcher
    // has to end in.
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("state");
    QTest::newRow("a banned player") << u"BANNED"_s << u"Banned"_s;
    QTest::newRow("a launcher out of date") << u"OUT_OF_DATE"_s << u"Update"_s;
    QTest::newRow("a player off the whitelist") << u"NOT_WHITELIST"_s << u"Whitelist"_s;
}

void TestProgram::backendVerdictEndsInItsState()
{
    QFETCH(QString, verdict);
    QFETCH(QString, state);
    // Set before the launcher starts, so its first Login already gets this verdict.
    QVERIFY(answerLogin(verdict));
    Launcher launcher;
    QVERIFY(launcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(
        launcher.logHas({patternLine(u"D: c: +\"client-e2e\" +u: +\"player-e2e\""_s),
                         displayLine(qPrintable(state))}),
        roadTimeout);
    QVERIFY(!launcher.logText().contains(mqttPassword));
    // None of these verdicts may lead to the normal Display state.
    QVERIFY(!launcher.logHas({displayLine("Display")}));
}

void TestProgram::silentBackendEndsInTheConnectionMessage()
{
    // The backend's address takes the connection and never says a word.
    backend.stop();
    backendStopped = true;
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, localBackendPort));
    Launcher launcher;
    // A short connect timeout brings the failure well within roadTimeout.
    launcher.environment.insert(u"MORVZARN_GRPC_CONNECT_TIMEOUT_MS"_s, u"1500"_s);
    QVERIFY(launcher.start());
    QTRY_VERIFY_WITH_TIMEOUT(
        launcher.logHas(
            {exactLine(u"D: DLLLoaded"_s),
             patternLine(u"D: app::LoginRequest QGrpcStatus::Unavailable "
                         "\"Connection to localhost:%1 timed out: .*\""_s.arg(localBackendPort)),
             displayLine("Error")}),
        roadTimeout);
    // No "c:" line, because no Login reply ever arrived.
    QVERIFY(!launcher.logHas({patternLine(u"D: c: .*"_s)}));
    // A pending connection shows that the launcher did reach the silent port rather than failing
    // before connecting.
    QVERIFY(silent.hasPendingConnections());
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
