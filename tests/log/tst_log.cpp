// The log handler in this process: one line per message, its prefix, UTF-8, no time stamp.
// (Appending across runs, a read-only log and threads are in tests/startup, in real processes.)
#include "log.h"
#include "startup.h"

#include <QDebug>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Each test reads only what the handler appended since the previous call of written(). The handler
// is installed once for the whole suite, in initTestCase.
class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void logFileIsLogTxtOpenedForAppending();
    void oneLinePerMessage_data();
    void oneLinePerMessage();
    void qDebugGoesThroughTheHandler();
    void closedLogTakesNothing();

private:
    QByteArray written(); // what the handler wrote since the last call

    // Made the current folder before openLog runs, so the relative name log.txt is created inside
    // it and is removed with it when the suite ends.
    QTemporaryDir folder;
    // Restored in cleanupTestCase, so nothing later runs inside a folder that QTemporaryDir
    // deletes.
    QString previousFolder;
    // Byte offset in log.txt up to which written() has already returned text; at 0 the first call
    // returns the whole file.
    qint64 readUpTo = 0;
};

void TestLog::initTestCase()
{
    QVERIFY(folder.isValid());
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    // Closed here, so the open log that the next test checks was opened by openLog itself.
    QVERIFY(!logFile.isOpen());
    openLog(); // opens log.txt here and installs the handler
}

void TestLog::cleanupTestCase()
{
    // Removed before the file closes, so messages sent during QtTest's teardown go to Qt's default
    // handler and not to the closed file.
    qInstallMessageHandler(nullptr);
    logFile.close();
    QDir::setCurrent(previousFolder);
}

QByteArray TestLog::written()
{
    // Flushed first, because the separate QFile below sees only bytes that logFile has passed on.
    logFile.flush();
    QFile file(folder.filePath(QStringLiteral("log.txt")));
    // With no file to read, nothing is returned and readUpTo is left unchanged.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    // Only the bytes past the offset count. With 10 bytes read before and 25 in the file now, the
    // last 15 are returned and readUpTo becomes 25.
    QByteArray fresh = all.mid(readUpTo);
    readUpTo = all.size();
    return fresh;
}

void TestLog::logFileIsLogTxtOpenedForAppending()
{
    QCOMPARE(logFile.fileName(), QStringLiteral("log.txt"));
    QVERIFY(logFile.isOpen());
    // Append mode keeps the lines of earlier runs and adds new ones after them.
    QCOMPARE(logFile.openMode(), QIODevice::WriteOnly | QIODevice::Append);
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("log.txt"))));
}

void TestLog::oneLinePerMessage_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("debug") << int(QtDebugMsg) << "ready" << QByteArray("D: ready\n");
    QTest::newRow("warning") << int(QtWarningMsg) << "careful" << QByteArray("W: careful\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << "broken" << QByteArray("C: broken\n");
    // Called directly by oneLinePerMessage, not through qFatal: the row expects the handler to
    // write the line and return.
    QTest::newRow("fatal") << int(QtFatalMsg) << "the end" << QByteArray("F: the end\n");
    QTest::newRow("info") << int(QtInfoMsg) << "by the way" << QByteArray("I: by the way\n");
    QTest::newRow("accented French text is UTF-8")
        << int(QtDebugMsg) << QStringLiteral("Déjà connecté à l'élévation")
        << QByteArray("D: D\xc3\xa9j\xc3\xa0 connect\xc3\xa9 \xc3\xa0 l'\xc3\xa9l\xc3\xa9vation\n");
    QTest::newRow("other scripts and symbols are UTF-8")
        << int(QtWarningMsg) << QStringLiteral("€ 日本 🎮")
        << QByteArray("W: \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xae\n");
    QTest::newRow("a message with line breaks keeps them") << int(QtDebugMsg) << "first\nsecond\n"
                                                           << QByteArray("D: first\nsecond\n\n");
    QTest::newRow("an empty message is a bare prefix")
        << int(QtInfoMsg) << "" << QByteArray("I: \n");
    QTest::newRow("percent signs in the message stay as they are")
        << int(QtDebugMsg) << "100% %1 %2" << QByteArray("D: 100% %1 %2\n");
    // These three rows pass values outside the five QtMsgType values used above, and each expects
    // the log to stay unchanged.
    QTest::newRow("a type above 4 writes nothing") << 5 << "lost" << QByteArray();
    QTest::newRow("a negative type writes nothing") << -1 << "lost" << QByteArray();
    QTest::newRow("a large type writes nothing") << 1000 << "lost" << QByteArray();
}

void TestLog::oneLinePerMessage()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QByteArray, line);
    // Discards what earlier rows or tests left, so the comparison sees only this call's output.
    written();
    // The expected lines carry no file, line, function or category, so none of these context
    // values may show in the output.
    const QMessageLogContext context("file.cpp", 12, "function", "category");
    messageHandler(QtMsgType(type), context, message);
    QCOMPARE(written(), line);
}

void TestLog::qDebugGoesThroughTheHandler()
{
    written();
    // QDebug's stream puts spaces between items and quotes QString and QByteArray values; the
    // expected text keeps that form, prefixed by the handler.
    qDebug() << "text" << QStringLiteral("quoted") << 42;
    qWarning("plain %d", 7);
    qInfo() << QByteArray("bytes");
    QCOMPARE(written(), QByteArray("D: text \"quoted\" 42\nW: plain 7\nI: \"bytes\"\n"));
}

void TestLog::closedLogTakesNothing()
{
    written();
    logFile.close();
    messageHandler(QtWarningMsg, QMessageLogContext(), QStringLiteral("nowhere to go"));
    qDebug() << "neither";
    // Reopened in the same mode, so cleanupTestCase and written() find the log as before; the
    // empty result shows that neither message got through while the log was closed.
    QVERIFY(logFile.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(written(), QByteArray());
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
