// The two version texts.
#include "version.h"

#include <QtTest>

class TestVersion : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
};

// Each row pairs a text computed when the row is added with the exact text it must equal; texts()
// only compares the two.
void TestVersion::texts_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the version sent to the backend") << versionString() << "3.4.0-beta.57";
    QTest::newRow("the version the window shows") << displayVersion() << "v3.4.0-beta.57 (1b6e08a)";
    // Joining two results gives two whole copies, so a second call still returns the full text.
    QTest::newRow("made afresh on every call")
        << versionString() + versionString() << "3.4.0-beta.573.4.0-beta.57";
}

void TestVersion::texts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"
