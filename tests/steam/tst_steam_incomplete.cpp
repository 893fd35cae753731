#include "steam.h"
#include "steamharness.h"

#include <QtTest>

// A process of its own: once it holds the library without SteamAPI_SteamUser_v023, no later load
// in it can find a complete one.
class TestSteamIncomplete : public QObject
{
    Q_OBJECT

private slots:
    void missingEntryPoint();
};

void TestSteamIncomplete::missingEntryPoint()
{
    SteamHarness harness;
    QVERIFY(harness.isReady());
    QVERIFY(harness.putLibrary(MORVZARN_STEAM_INCOMPLETE));
    harness.setAnswer("MORVZARN_STEAM_ID", "255");
    harness.setAnswer("MORVZARN_STEAM_PERSONA", "Zoe");
    Steam steam;
    harness.watch(steam);
    const QList<Report> missing = {{DLLLoading, QString()},
                                   {FunctionMissing, "SteamAPI_SteamUser_v023"}};

    steam.load();
    QCOMPARE(harness.takeReports(), missing);
    QCOMPARE(harness.takeLog(), QStringList({"false", "SteamAPI_InitFlat function loaded",
                                             "SteamAPI_IsSteamRunning function loaded"}));

    // The retry makes a new library object, which finds the library held, and looks up only
    // what is still missing: the two found before log nothing again.
    steam.load();
    QCOMPARE(harness.takeReports(), missing);
    QCOMPARE(harness.takeLog(), QStringList{"true"});

    // An init on the partly loaded bridge calls none of the entry points it lacks.
    steam.init();
    QCOMPARE(harness.takeReports(), QList<Report>({{OK, QString()}}));
    QCOMPARE(steam.steamId(), QString());
    QCOMPARE(steam.personaName(), QString());
}

QTEST_GUILESS_MAIN(TestSteamIncomplete)
#include "tst_steam_incomplete.moc"
