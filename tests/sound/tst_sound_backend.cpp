// The overlay's volumes on the grpc++ test backend: the load under the stored identifier, the
// save, their failures, and the identifier in the real INI file of the per-user settings.

#include "app_client.grpc.qpb.h"
#include "audioserver.h"
#include "button.h"
#include "debuglines.h"
#include "settings.h"
#include "song.h"
#include "soundsloaded.h"
#include "testbackend.h"

#include <QGrpcChannelOptions>
#include <QGrpcHttp2Channel>
#include <QSettings>
#include <QSlider>
#include <QSoundEffect>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Milliseconds each QTRY_ wait may take before the test fails.
constexpr int timeout = 10000;

// Log lines carry text after the part the tests know, such as a status and message, so only the
// start is matched; an empty list gives false.
bool anyStartsWith(const QStringList &lines, const QString &start)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString &line) { return line.startsWith(start); });
}

// What the sliders' volume plays at.
double linear(int volume)
{
    // The slider value is mapped onto the curve -log(1 - x) / log(100); for example 60 gives x =
    // 0.6 and -ln(0.4) / ln(100) ≈ 0.9163 / 4.6052 ≈ 0.199.
    const double x = volume / 100.0;
    // At 99 the formula already gives -ln(0.01) / ln(100) = 1.0, so above 0.99 it returns 1.0
    // directly and log(0) at 100 is never taken; 0 gives 0.
    return x > 0.99 ? 1.0 : -std::log(1 - x) / std::log(100.0);
}

} // namespace

class TestSoundBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void withoutIdentifierNothingIsLoadedAndTheFirstSaveStoresOne();
    void storedIdentifierLoadsTheVolumes_data();
    void storedIdentifierLoadsTheVolumes();
    void loadReplyThatDoesNotParseGivesWhatWasRead();
    void saveSendsBothVolumesAndTheMachineAndCloses();
    void failedLoadKeepsTheVolumes_data();
    void failedLoadKeepsTheVolumes();
    void failedSaveKeepsTheOverlayOpen_data();
    void failedSaveKeepsTheOverlayOpen();
    void ofTwoSavesTheLaterReplyDecides();
    void saveReplyThatDoesNotParseKeepsTheIdentifier();

private:
    void store(const QString &identifier);
    QString identifierInFile() const;
    Song *makeSong();
    QSlider *slider(bool error) const;
    void clickApply();
    void checkPlayedVolume(commons::Song::Sound snd, int volume);

    QTemporaryDir config;
    AudioServer audio;
    bool audible = false;
    TestBackend *backend = nullptr;
    app::AppService::Client *client = nullptr;
    QWidget *parent = nullptr;
    Song *song = nullptr;
};

void TestSoundBackend::initTestCase()
{
    // The per-user settings: the real INI file, in a folder of this test's own.
    QVERIFY(config.isValid());
    // QSettings on this platform puts the per-user INI file under XDG_CONFIG_HOME, so this must be
    // set before any QSettings is made; with the organization and application names below it
    // yields the path that identifierInFile reads.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(u"Morvessa"_s);
    QCoreApplication::setApplicationName(u"morvzarn"_s);
    // When no audio server starts, audible stays false and checkPlayedVolume returns at once, so
    // the rest of each test still runs.
    audible = audio.start();
    if (!audible)
        qWarning("no audio server, played volumes are not checked: %s", qPrintable(audio.error()));
    // From here on, debug output is kept in debugLines, which init clears and the tests count to
    // prove that exactly one failure was logged.
    qInstallMessageHandler(keepDebugLines);
}

void TestSoundBackend::init()
{
    debugLines.clear();
    // Every test starts with no stored identifier; only tests that call store give one.
    QSettings().remove(u"identifier"_s);
    QSettings().sync();
    // A fresh backend per test, so the expectations and recorded requests of one test never reach
    // the next.
    backend = new TestBackend(this);
    QVERIFY(backend->start());
    client = new app::AppService::Client;
    // The client reaches this test's backend over HTTPS with the test SSL configuration;
    // failedLoadKeepsTheVolumes replaces this channel.
    client->attachChannel(std::make_shared<QGrpcHttp2Channel>(
        QGrpcChannelOptions(backend->url())
            .withSslConfiguration(TestBackend::clientConfiguration())));
}

void TestSoundBackend::cleanup()
{
    // parent is null in a test that stopped before makeSong, so the wait only happens once a song
    // exists.
    if (parent)
        waitForSoundsLoaded(*parent);
    delete parent;
    parent = nullptr;
    song = nullptr;
    delete client;
    client = nullptr;
    delete backend;
    backend = nullptr;
}

void TestSoundBackend::store(const QString &identifier)
{
    QSettings settings;
    // sync writes the value to disk now, so the check below can read it back from the file.
    settings.setValue(u"identifier"_s, identifier);
    settings.sync();
    // Proves the value reached the INI file itself, not just this process's settings object.
    QCOMPARE(identifierInFile(), identifier);
}

// Read from the file itself, not through the settings object of this process.
QString TestSoundBackend::identifierInFile() const
{
    // The organization and application names from initTestCase, under the config folder, give this
    // path.
    QFile file(config.filePath(u"Morvessa/morvzarn.conf"_s));
    if (!file.open(QIODevice::ReadOnly))
        return u"(no file)"_s;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("identifier="))
            return QString::fromUtf8(line.mid(11).trimmed());
    return u"(none)"_s;
}

Song *TestSoundBackend::makeSong()
{
    // The widget is kept in parent so that cleanup can wait on it and delete it.
    parent = new QWidget;
    parent->resize(800, 450);
    song = new Song(QSize(800, 450), client, parent);
    parent->show();
    return song;
}

QSlider *TestSoundBackend::slider(bool error) const
{
    // The notification column comes first.
    const QList<QSlider *> sliders = song->findChildren<QSlider *>();
    // QList::value returns a null pointer when fewer sliders exist instead of reading past the
    // list.
    return sliders.value(error ? 1 : 0);
}

void TestSoundBackend::clickApply()
{
    // Every button with that text is clicked; none found means nothing is clicked.
    for (Button *button : song->findChildren<Button *>())
        if (button->text() == u"APPLIQUER"_s)
            QTest::mouseClick(button, Qt::LeftButton);
}

// Song::play gives both effects the volume, and plays the one asked for.
void TestSoundBackend::checkPlayedVolume(commons::Song::Sound snd, int volume)
{
    if (!audible)
        return;
    song->play(snd);
    const QString file = snd == commons::Song::ERROR ? u"alert.wav"_s : u"hallelujah.wav"_s;
    // Since play sets the volume on both effects, every effect must match, not only the one that
    // plays.
    for (QSoundEffect *effect : parent->findChildren<QSoundEffect *>()) {
        // A tolerance of 1e-4 allows for floating-point rounding in the effect's stored volume;
        // the message shows the file and the volume actually found.
        QVERIFY2(std::abs(effect->volume() - linear(volume)) < 1e-4,
                 qPrintable(file + u": "_s + QString::number(effect->volume())));
        // Only the effect that was asked to play is stopped, so it does not carry on into later
        // checks.
        if (effect->source().fileName() == file)
            effect->stop();
    }
}

void TestSoundBackend::withoutIdentifierNothingIsLoadedAndTheFirstSaveStoresOne()
{
    // Only SetSettings is expected, because with no identifier nothing should be loaded.
    QVERIFY(backend->expect(u"SetSettings"_s, {{"reply"_L1, QJsonObject{{"uid"_L1, "issued-1"}}}}));
    makeSong();
    // 60 is the volume the sliders start at when nothing was loaded.
    QCOMPARE(slider(false)->value(), 60);
    QCOMPARE(slider(true)->value(), 60);
    song->show();
    clickApply();
    QTRY_VERIFY_WITH_TIMEOUT(song->isHidden(), timeout);
    // Only the save reached the backend, with an empty identifier.
    QCOMPARE(backend->requests().size(), 1);
    const TestBackend::Request request = backend->requests().first();
    QCOMPARE(request.method, u"SetSettings"_s);
    // With no stored identifier, the save sends an empty uid; the uid in the reply is then written
    // to the file.
    QCOMPARE(request.fields.value("uid"_L1).toString(), QString());
    QCOMPARE(request.fields.value("alert"_L1).toString(), u"60"_s);
    QCOMPARE(request.fields.value("error"_L1).toString(), u"60"_s);
    QCOMPARE(identifierInFile(), u"issued-1"_s);
    checkPlayedVolume(commons::Song::ERROR, 60);
}

void TestSoundBackend::storedIdentifierLoadsTheVolumes_data()
{
    QTest::addColumn<QString>("alert");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("notificationVolume");
    QTest::addColumn<int>("errorVolume");
    QTest::newRow("the backend's volumes go to the sliders") << u"80"_s << u"30"_s << 80 << 30;
    // 4294967376 is 2^32 + 80 and 8589934622 is 2 * 2^32 + 30, so cutting to the low 32 bits
    // leaves 80 and 30.
    QTest::newRow("volumes over 32 bits keep their low 32 bits")
        << u"4294967376"_s << u"8589934622"_s << 80 << 30;
}

void TestSoundBackend::storedIdentifierLoadsTheVolumes()
{
    QFETCH(QString, alert);
    QFETCH(QString, error);
    QFETCH(int, notificationVolume);
    QFETCH(int, errorVolume);
    store(u"stored-7"_s);
    QVERIFY(backend->expect(u"GetSettings"_s,
                            {{"reply"_L1, QJsonObject{{"alert"_L1, alert}, {"error"_L1, error}}}}));
    makeSong();
    // The first slider changing is the sign that the asynchronous load has arrived; after that the
    // second can be compared at once.
    QTRY_COMPARE_WITH_TIMEOUT(slider(false)->value(), notificationVolume, timeout);
    QCOMPARE(slider(true)->value(), errorVolume);
    QCOMPARE(backend->requests().size(), 1);
    QCOMPARE(backend->requests().first().method, u"GetSettings"_s);
    QCOMPARE(backend->requests().first().fields.value("uid"_L1).toString(), u"stored-7"_s);
    // A successful load logs nothing.
    QVERIFY(debugLines.isEmpty());
    checkPlayedVolume(commons::Song::ERROR, errorVolume);
    checkPlayedVolume(commons::Song::NOTIFICATION, notificationVolume);
}

void TestSoundBackend::loadReplyThatDoesNotParseGivesWhatWasRead()
{
    store(u"stored-7"_s);
    // alert = 80, then the error field cut off inside its number.
    QVERIFY(backend->expectRaw(u"GetSettings"_s, QByteArray("\x38\x50\x40\x80", 4)));
    makeSong();
    // Waiting on the log line is the only sign that the parse failed, since the first slider may
    // already show its value.
    QTRY_VERIFY_WITH_TIMEOUT(anyStartsWith(debugLines, u"commons::ApplicationSettings get "_s),
                             timeout);
    QCOMPARE(debugLines.size(), 1);
    QCOMPARE(slider(false)->value(), 80);
    // A volume of 0 shows as the slider's minimum and plays silent.
    QCOMPARE(slider(true)->value(), 1);
    // linear(0) is 0, so the error effect must play silent even though its slider shows 1.
    checkPlayedVolume(commons::Song::ERROR, 0);
    checkPlayedVolume(commons::Song::NOTIFICATION, 80);
}

void TestSoundBackend::saveSendsBothVolumesAndTheMachineAndCloses()
{
    store(u"stored-7"_s);
    QVERIFY(backend->expect(u"GetSettings"_s,
                            {{"reply"_L1, QJsonObject{{"alert"_L1, "0"}, {"error"_L1, "0"}}}}));
    QVERIFY(backend->expect(u"SetSettings"_s, {{"reply"_L1, QJsonObject{{"uid"_L1, "stored-8"}}}}));
    makeSong();
    QTRY_COMPARE_WITH_TIMEOUT(slider(false)->value(), 1, timeout);
    song->show();
    slider(false)->setValue(80);
    slider(true)->setValue(30);
    clickApply();
    QTRY_VERIFY_WITH_TIMEOUT(song->isHidden(), timeout);
    // Request 0 is the load and request 1 the save.
    QCOMPARE(backend->requests().size(), 2);
    const QJsonObject sent = backend->requests().at(1).fields;
    QCOMPARE(backend->requests().at(1).method, u"SetSettings"_s);
    QCOMPARE(sent.value("uid"_L1).toString(), u"stored-7"_s);
    QCOMPARE(sent.value("product"_L1).toString(), QSysInfo::prettyProductName());
    QCOMPARE(sent.value("kernel"_L1).toString(), QSysInfo::kernelVersion());
    QCOMPARE(sent.value("uuid"_L1).toString(), QString::fromUtf8(QSysInfo::machineUniqueId()));
    // Without this, an empty machine id on both sides would still pass the comparison above.
    QVERIFY(!sent.value("uuid"_L1).toString().isEmpty());
    QCOMPARE(sent.value("alert"_L1).toString(), u"80"_s);
    QCOMPARE(sent.value("error"_L1).toString(), u"30"_s);
    // The identifier in the save reply replaces the one that was sent.
    QCOMPARE(identifierInFile(), u"stored-8"_s);
    QCOMPARE(slider(false)->value(), 80);
    QCOMPARE(slider(true)->value(), 30);
    QVERIFY(debugLines.isEmpty());
    checkPlayedVolume(commons::Song::ERROR, 30);
    checkPlayedVolume(commons::Song::NOTIFICATION, 80);
}

void TestSoundBackend::failedLoadKeepsTheVolumes_data()
{
    // An empty object sends the load to a TCP server that listens but never answers, instead of to
    // the backend.
    QTest::addColumn<QJsonObject>("behaviour"); // of the backend; empty: an address that is silent
    QTest::addColumn<QString>("logLine");
    QTest::newRow("an error status with a French message")
        << QJsonObject{{"status"_L1, 14}, {"message"_L1, u"serveur arrêté"_s}}
        << u"commons::ApplicationSettings get QGrpcStatus::Unavailable \"serveur arrêté\""_s;
    QTest::newRow("an identifier that the backend does not know")
        << QJsonObject{{"status"_L1, 5}, {"message"_L1, "unknown"}}
        << u"commons::ApplicationSettings get QGrpcStatus::NotFound \"unknown\""_s;
    QTest::newRow("a dropped connection")
        << QJsonObject{{"close"_L1, true}} << u"commons::ApplicationSettings get "_s;
    QTest::newRow("an address that accepts the connection and never answers")
        << QJsonObject() << u"commons::ApplicationSettings get QGrpcStatus::Unavailable "_s;
}

void TestSoundBackend::failedLoadKeepsTheVolumes()
{
    QFETCH(QJsonObject, behaviour);
    QFETCH(QString, logLine);
    constexpr int bound = 1500;
    // The guard clears the variable even when a QVERIFY returns from the test early, so later rows
    // and tests use the default connect timeout.
    const auto unset = qScopeGuard([] { qunsetenv("MORVZARN_GRPC_CONNECT_TIMEOUT_MS"); });
    QTcpServer silent;
    store(u"stored-7"_s);
    if (behaviour.isEmpty()) {
        // Shortens the connect wait to 1500 ms so the silent address fails within bound + timeout.
        qputenv("MORVZARN_GRPC_CONNECT_TIMEOUT_MS", QByteArray::number(bound));
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Replaces the channel from init with one to the silent server's port, so this row never
        // reaches the backend.
        client->attachChannel(std::make_shared<QGrpcHttp2Channel>(
            QGrpcChannelOptions(QUrl(u"https://localhost:%1"_s.arg(silent.serverPort())))
                .withSslConfiguration(TestBackend::clientConfiguration())));
    } else {
        QVERIFY(backend->expect(u"GetSettings"_s, behaviour));
    }
    makeSong();
    QTRY_VERIFY_WITH_TIMEOUT(anyStartsWith(debugLines, logLine), bound + timeout);
    QCOMPARE(debugLines.size(), 1);
    // On each kind of failure the default 60 stays, and the stored identifier is left as it was.
    QCOMPARE(slider(false)->value(), 60);
    QCOMPARE(slider(true)->value(), 60);
    QCOMPARE(identifierInFile(), u"stored-7"_s);
    checkPlayedVolume(commons::Song::ERROR, 60);
}

void TestSoundBackend::failedSaveKeepsTheOverlayOpen_data()
{
    QTest::addColumn<QJsonObject>("behaviour");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("an error status with a French message")
        << QJsonObject{{"status"_L1, 13}, {"message"_L1, u"réglages refusés"_s}}
        << u"commons::ApplicationSettings set QGrpcStatus::Internal \"réglages refusés\""_s;
    QTest::newRow("a dropped connection")
        << QJsonObject{{"close"_L1, true}} << u"commons::ApplicationSettings set "_s;
}

void TestSoundBackend::failedSaveKeepsTheOverlayOpen()
{
    QFETCH(QJsonObject, behaviour);
    QFETCH(QString, logLine);
    store(u"stored-7"_s);
    QVERIFY(backend->expect(u"GetSettings"_s,
                            {{"reply"_L1, QJsonObject{{"alert"_L1, "50"}, {"error"_L1, "40"}}}}));
    // The load succeeds with 50 and 40; only the save takes the row's behaviour.
    QVERIFY(backend->expect(u"SetSettings"_s, behaviour));
    makeSong();
    QTRY_COMPARE_WITH_TIMEOUT(slider(false)->value(), 50, timeout);
    song->show();
    slider(false)->setValue(80);
    slider(true)->setValue(30);
    clickApply();
    QTRY_VERIFY_WITH_TIMEOUT(anyStartsWith(debugLines, logLine), timeout);
    QCOMPARE(debugLines.size(), 1);
    // Nothing saved: open, the sliders as the player left them, the old identifier and volumes.
    QVERIFY(song->isVisible());
    QCOMPARE(slider(false)->value(), 80);
    QCOMPARE(slider(true)->value(), 30);
    QCOMPARE(identifierInFile(), u"stored-7"_s);
    // The played volumes are still the loaded 40 and 50, not the 30 and 80 on the sliders, since
    // nothing was saved.
    checkPlayedVolume(commons::Song::ERROR, 40);
    checkPlayedVolume(commons::Song::NOTIFICATION, 50);

    // "APPLIQUER" may be pressed again.
    QVERIFY(backend->expect(u"SetSettings"_s, {{"reply"_L1, QJsonObject{{"uid"_L1, "stored-9"}}}}));
    clickApply();
    QTRY_VERIFY_WITH_TIMEOUT(song->isHidden(), timeout);
    QCOMPARE(identifierInFile(), u"stored-9"_s);
}

void TestSoundBackend::ofTwoSavesTheLaterReplyDecides()
{
    // The first save is answered after the second.
    QVERIFY(backend->expect(u"SetSettings"_s,
                            {{"reply"_L1, QJsonObject{{"uid"_L1, "first"}}}, {"delayMs"_L1, 800}}));
    QVERIFY(backend->expect(u"SetSettings"_s, {{"reply"_L1, QJsonObject{{"uid"_L1, "second"}}}}));
    makeSong();
    song->show();
    slider(false)->setValue(80);
    slider(true)->setValue(30);
    clickApply();
    // Waiting until the first request has arrived makes sure it takes the delayed expectation and
    // the second click takes the immediate one.
    QTRY_COMPARE_WITH_TIMEOUT(backend->requests().size(), 1, timeout);
    slider(false)->setValue(20);
    slider(true)->setValue(90);
    clickApply();
    // The second reply comes first and writes its identifier while the sliders still show 20.
    QTRY_COMPARE_WITH_TIMEOUT(identifierInFile(), u"second"_s, timeout);
    QCOMPARE(slider(false)->value(), 20);
    // Then the delayed first reply lands and overwrites it, so the later reply decides.
    QTRY_COMPARE_WITH_TIMEOUT(identifierInFile(), u"first"_s, timeout);
    QCOMPARE(backend->requests().size(), 2);
    QCOMPARE(backend->requests().at(1).fields.value("alert"_L1).toString(), u"20"_s);
    QVERIFY(song->isHidden());
    // The sliders and the played volume end up at the first save's 80 and 30, the values of the
    // reply that came last.
    QCOMPARE(slider(false)->value(), 80);
    QCOMPARE(slider(true)->value(), 30);
    checkPlayedVolume(commons::Song::ERROR, 30);
}

void TestSoundBackend::saveReplyThatDoesNotParseKeepsTheIdentifier()
{
    // A distinct identifier, so a stray overwrite from the broken reply would show.
    store(u"kept-3"_s);
    QVERIFY(backend->expect(u"GetSettings"_s,
                            {{"reply"_L1, QJsonObject{{"alert"_L1, "50"}, {"error"_L1, "40"}}}}));
    // An identifier of five bytes of which two came.
    QVERIFY(backend->expectRaw(u"SetSettings"_s, QByteArray("\x0a\x05"
                                                            "ab",
                                                            4)));
    makeSong();
    QTRY_COMPARE_WITH_TIMEOUT(slider(false)->value(), 50, timeout);
    song->show();
    slider(false)->setValue(80);
    slider(true)->setValue(30);
    clickApply();
    QTRY_VERIFY_WITH_TIMEOUT(anyStartsWith(debugLines, u"commons::ApplicationSettings set "_s),
                             timeout);
    // The broken reply is logged once, yet the overlay still closes and the stored identifier
    // stays.
    QCOMPARE(debugLines.size(), 1);
    // The backend took the volumes; only the identifier it gave back could not be read.
    QTRY_VERIFY_WITH_TIMEOUT(song->isHidden(), timeout);
    QCOMPARE(identifierInFile(), u"kept-3"_s);
    QCOMPARE(slider(false)->value(), 80);
    QCOMPARE(slider(true)->value(), 30);
    checkPlayedVolume(commons::Song::ERROR, 30);
}

QTEST_MAIN(TestSoundBackend)
#include "tst_sound_backend.moc"
