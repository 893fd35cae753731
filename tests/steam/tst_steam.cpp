/*
 * Tests the Steam bridge against a substitute library whose answers come from environment
 * variables, checking the status reports it emits, the debug lines it logs, and the ID and persona
 * name it keeps. Each test builds a harness first and then a watched bridge, so the bridge and its
 * connection to the harness are destroyed before the harness. Data-driven rows pair one set of
 * answers with the single report, log and texts that one init should produce.
 */
#include "freshprocess.h"
#include "loadertext.h"
#include "steam.h"
#include "steamharness.h"

#include <QLibrary>
#include <QMap>
#include <QtTest>

using Answers = QMap<QByteArray, QByteArray>;

namespace {
// Exact causes the bridge gives with SteamNotRunning and SteamNotInit.
const QString restartSteam = QStringLiteral(
    "Steam ne s'est pas initialisé correctement, veuillez redémarrer steam, et appuyer sur le "
    "bouton ci-dessous ou fermer et relancer l'application");
const QString steamNotDetected = QStringLiteral(
    "Steam n'a pas été détecté sur votre ordinateur, veuillez démarrer steam et appuyer sur le "
    "bouton ci-dessous ou fermer et relancer l'application");
// Debug lines of a successful load, one per looked-up entry point, in this order, after the line
// "false".
const QStringList allFunctionsLoaded = {
    "SteamAPI_InitFlat function loaded",
    "SteamAPI_IsSteamRunning function loaded",
    "SteamAPI_SteamUser_v023 function loaded",
    "SteamAPI_ISteamUser_GetSteamID function loaded",
    "SteamAPI_SteamFriends_v017 function loaded",
    "SteamAPI_ISteamFriends_GetPersonaName function loaded",
};
// A successful load reports DLLLoading then DLLLoaded, each with an empty cause.
const QList<Report> loadedReports = {{DLLLoading, QString()}, {DLLLoaded, QString()}};

// Puts the complete substitute into the harness's folder and loads it into a watched bridge.
void loadComplete(SteamHarness &harness, Steam &steam)
{
    // A failed check returns only from this helper, so each caller tests currentTestFailed
    // afterwards.
    QVERIFY(harness.isReady());
    // Copied into the folder under the name steam_api64.dll.
    QVERIFY(harness.putLibrary(MORVZARN_STEAM_COMPLETE));
    harness.watch(steam);
    steam.load();
    QCOMPARE(harness.takeReports(), loadedReports);
}

} // namespace

class TestSteam : public QObject
{
    Q_OBJECT

private slots:
    void failedLoad_data();
    void failedLoad();
    void loadSucceedsOnceTheLibraryIsThere();
    void initBeforeLoad();
    void initReports_data();
    void initReports();
    void textsAcrossInits();
    void secondLoadAfterSuccess();
};

void TestSteam::failedLoad_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("loaderSays");

    // Not present: nothing is written, so the folder holds no library at all.
    QTest::newRow("no library in the working folder")
        << false << QByteArray() << loaderText(LoadFailure::Missing);
    QTest::newRow("an empty file is no library")
        << true << QByteArray() << loaderText(LoadFailure::EmptyFile);
    QTest::newRow("a text file is no library")
        << true
        << QByteArray("This is a text file that only carries the name of a library, and a few more "
                      "words.\n")
        << loaderText(LoadFailure::NotALibrary);
}

void TestSteam::failedLoad()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, contents);
    QFETCH(QString, loaderSays);

    // The body runs only when ranInFreshProcess() returns false.
    if (ranInFreshProcess())
        return;
    SteamHarness harness;
    QVERIFY(harness.isReady());
    if (present)
        QVERIFY(harness.putFile(contents));
    Steam steam;
    harness.watch(steam);

    // A second load tries again rather than repeating the first verdict.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        steam.load();
        const QList<Report> reports = harness.takeReports();
        // Exactly two reports per attempt: DLLLoading, then DLLLoadFailed carrying the cause.
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.at(0), Report(DLLLoading, QString()));
        QCOMPARE(reports.at(1).first, int(DLLLoadFailed));
        const QString cause = reports.at(1).second;
        // Only containment is checked, so other text around the file name and the loader's wording
        // is allowed.
        QVERIFY2(cause.contains("steam_api64.dll") && cause.contains(loaderSays),
                 qPrintable(cause));
        // The debug line quotes the text as QDebug does: a Windows path's backslashes doubled.
        QString quoted;
        // QDebug wraps the string in quotes and adds a trailing space, which trimmed() removes.
        QDebug(&quoted) << cause;
        // Each attempt logs "false" and then the quoted cause, nothing more.
        QCOMPARE(harness.takeLog(), QStringList({"false", quoted.trimmed()}));
    }
}

void TestSteam::loadSucceedsOnceTheLibraryIsThere()
{
    if (ranInFreshProcess())
        return;
    SteamHarness harness;
    QVERIFY(harness.isReady());
    Steam steam;
    harness.watch(steam);

    steam.load();
    // value(1) yields an empty Report when fewer than two reports came, so the comparison fails
    // instead of reading out of range.
    QCOMPARE(harness.takeReports().value(1).first, int(DLLLoadFailed));
    // Drops the failed attempt's lines so the next comparison sees only the second load.
    harness.takeLog();

    QVERIFY(harness.putLibrary(MORVZARN_STEAM_COMPLETE));
    steam.load();
    QCOMPARE(harness.takeReports(), loadedReports);
    // The second load logs "false" and then the six look-ups.
    QCOMPARE(harness.takeLog(), QStringList{"false"} + allFunctionsLoaded);
    // Before any init, both texts are empty.
    QCOMPARE(steam.steamId(), QString());
    QCOMPARE(steam.personaName(), QString());
}

void TestSteam::initBeforeLoad()
{
    SteamHarness harness;
    Steam steam;
    harness.watch(steam);

    steam.init();
    // Init without a loaded library gives FunctionNotLoaded with an empty cause and logs that
    // name.
    QCOMPARE(harness.takeReports(), QList<Report>({{FunctionNotLoaded, QString()}}));
    QCOMPARE(harness.takeLog(), QStringList{"FunctionNotLoaded"});
}

void TestSteam::initReports_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<Report>("report");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("steamId");
    QTest::addColumn<QString>("personaName");

    const Report ok(OK, QString());
    // Sixteen characters repeated 64 times make exactly 1024 bytes, the whole message the bridge
    // should keep when the substitute fills the buffer.
    const QByteArray wholeBuffer = QByteArray("0123456789abcdef").repeated(64);

    // The ID answer is set, yet steamId stays empty, because an init that fails reads no ID.
    QTest::newRow("a closed Steam client asks for a restart")
        << Answers{{"MORVZARN_STEAM_RUNNING", "0"}, {"MORVZARN_STEAM_ID", "255"}}
        << Report(SteamNotRunning, restartSteam) << QStringList{"SteamNotRunning"} << QString()
        << QString();
    // The API's message is logged with the "steam msg " prefix before the status name.
    QTest::newRow("a refused init logs the API's message first")
        << Answers{{"MORVZARN_STEAM_INIT_RESULT", "1"},
                   {"MORVZARN_STEAM_INIT_MESSAGE", "No Steam client found"}}
        << Report(SteamNotInit, steamNotDetected)
        << QStringList{"steam msg No Steam client found", "SteamNotInit"} << QString() << QString();
    QTest::newRow("a refused init without a message logs an empty one")
        << Answers{{"MORVZARN_STEAM_INIT_RESULT", "-1"}} << Report(SteamNotInit, steamNotDetected)
        << QStringList{"steam msg ", "SteamNotInit"} << QString() << QString();
    QTest::newRow("a message that fills the buffer without a NUL is cut at 1024 bytes")
        << Answers{{"MORVZARN_STEAM_INIT_RESULT", "2"},
                   {"MORVZARN_STEAM_INIT_MESSAGE", "0123456789abcdef"},
                   {"MORVZARN_STEAM_INIT_FILL", "1"}}
        << Report(SteamNotInit, steamNotDetected)
        << QStringList{"steam msg " + QString::fromLatin1(wholeBuffer), "SteamNotInit"} << QString()
        << QString();
    // Decimal 255 becomes "ff": hex, lower case.
    QTest::newRow("the ID 255 reads ff")
        << Answers{{"MORVZARN_STEAM_ID", "255"}, {"MORVZARN_STEAM_PERSONA", "Zoe"}} << ok
        << QStringList() << "ff"
        << "Zoe";
    // 0x0110000100ABCDEF loses its leading zero and is lowered, giving "110000100abcdef".
    QTest::newRow("an ID reads in lower-case hex without leading zeros")
        << Answers{{"MORVZARN_STEAM_ID", "0x0110000100ABCDEF"}, {"MORVZARN_STEAM_PERSONA", "Zoe"}}
        << ok << QStringList() << "110000100abcdef"
        << "Zoe";
    // 2^64 - 1 reads as sixteen f's, so the ID is kept unsigned at full 64-bit width.
    QTest::newRow("the largest ID reads as sixteen digits")
        << Answers{{"MORVZARN_STEAM_ID", "18446744073709551615"}} << ok << QStringList()
        << "ffffffffffffffff" << QString();
    QTest::newRow("an accented persona name arrives intact")
        << Answers{{"MORVZARN_STEAM_ID", "1"}, {"MORVZARN_STEAM_PERSONA", "Zoé Ñúñez Čapek 日本"}}
        << ok << QStringList() << "1" << QString::fromUtf8("Zoé Ñúñez Čapek 日本");
    // The bytes EF BB BF decode to U+FEFF, which stays at the front of the name.
    QTest::newRow("a persona name that starts with a byte-order mark keeps it")
        << Answers{{"MORVZARN_STEAM_ID", "1"}, {"MORVZARN_STEAM_PERSONA", "\xef\xbb\xbfZoe"}} << ok
        << QStringList() << "1" << QChar(0xFEFF) + QStringLiteral("Zoe");
    // No persona variable is set, so the name comes out as a null QString.
    QTest::newRow("a null persona name leaves it empty")
        << Answers{{"MORVZARN_STEAM_ID", "1"}} << ok << QStringList() << "1" << QString();
    // 0xFF and 0xFE each become one U+FFFD, and the lone 0xC3 at the end, a cut-off sequence,
    // becomes a third.
    QTest::newRow("a persona name that is not UTF-8 gets replacement characters")
        << Answers{{"MORVZARN_STEAM_ID", "1"}, {"MORVZARN_STEAM_PERSONA", "Zo\xff\xfe!\xc3"}} << ok
        << QStringList() << "1" << QString::fromUtf16(u"Zo\uFFFD\uFFFD!\uFFFD");
}

void TestSteam::initReports()
{
    QFETCH(Answers, answers);
    QFETCH(Report, report);
    QFETCH(QStringList, log);
    QFETCH(QString, steamId);
    QFETCH(QString, personaName);

    SteamHarness harness;
    Steam steam;
    loadComplete(harness, steam);
    // Stops here if loadComplete failed, since its checks return only from the helper.
    if (QTest::currentTestFailed())
        return;
    // Drops the load's lines so that only init's are compared.
    harness.takeLog();
    // Answers are set after the load; the substitute is expected to read them when init calls it.
    for (auto answer = answers.cbegin(); answer != answers.cend(); ++answer)
        harness.setAnswer(answer.key(), answer.value());

    steam.init();
    // One init emits exactly one report.
    QCOMPARE(harness.takeReports(), QList<Report>{report});
    QCOMPARE(harness.takeLog(), log);
    QCOMPARE(steam.steamId(), steamId);
    QCOMPARE(steam.personaName(), personaName);
}

void TestSteam::textsAcrossInits()
{
    SteamHarness harness;
    Steam steam;
    loadComplete(harness, steam);
    if (QTest::currentTestFailed())
        return;

    harness.setAnswer("MORVZARN_STEAM_ID", "255");
    harness.setAnswer("MORVZARN_STEAM_PERSONA", "Zoé");
    steam.init();
    QCOMPARE(harness.takeReports(), QList<Report>({{OK, QString()}}));

    // Failed inits keep what the last successful one read.
    harness.setAnswer("MORVZARN_STEAM_RUNNING", "0");
    // A stopped client yields SteamNotRunning; the next init, with the client back, gets a refused
    // init instead.
    steam.init();
    harness.setAnswer("MORVZARN_STEAM_RUNNING", "1");
    harness.setAnswer("MORVZARN_STEAM_INIT_RESULT", "1");
    steam.init();
    QCOMPARE(harness.takeReports(),
             QList<Report>({{SteamNotRunning, restartSteam}, {SteamNotInit, steamNotDetected}}));
    // Still the hex of 255 from the successful init.
    QCOMPARE(steam.steamId(), "ff");
    QCOMPARE(steam.personaName(), QString::fromUtf8("Zoé"));

    // Every successful init reads both afresh; a null name empties the one before.
    harness.setAnswer("MORVZARN_STEAM_INIT_RESULT", "0");
    harness.setAnswer("MORVZARN_STEAM_ID", "16");
    // Removed directly, so the substitute sees no persona at all, as in the null-name row.
    qunsetenv("MORVZARN_STEAM_PERSONA");
    steam.init();
    QCOMPARE(harness.takeReports(), QList<Report>({{OK, QString()}}));
    // Decimal 16 reads as hex "10".
    QCOMPARE(steam.steamId(), "10");
    QCOMPARE(steam.personaName(), QString());
}

void TestSteam::secondLoadAfterSuccess()
{
    SteamHarness harness;
    Steam steam;
    loadComplete(harness, steam);
    if (QTest::currentTestFailed())
        return;
    harness.takeLog();

    // No library object and no look-up: not even the file is needed any more.
    QVERIFY(harness.removeLibrary());
    // The file is moved aside, yet the load still reports success.
    steam.load();
    QCOMPARE(harness.takeReports(), loadedReports);
    // A load after a success logs nothing, not even "false".
    QCOMPARE(harness.takeLog(), QStringList());
}

QTEST_GUILESS_MAIN(TestSteam)
#include "tst_steam.moc"
