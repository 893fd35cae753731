// Start-up and the log in real processes (the program's own main, closed once its window is up),
// and the application settings that start-up makes, in this process.
#include "pictures.h"
#include "startup.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QFont>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPixmap>
#include <QPixmapCache>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

struct Run
{
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

Run run(const QString &program, const QStringList &arguments, const QString &folder,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(10000))
        return result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.exitCode = process.exitCode();
    result.status = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

template <typename T> QString debugForm(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text;
}

QStringList logLines(const QString &folder)
{
    QFile file(folder + QStringLiteral("/log.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

// The lines one run of the driver writes, in order (Qt may add warnings of its own between them).
QList<QRegularExpression> runLines(const QString &name)
{
    const auto exact = [](const QString &line) {
        return QRegularExpression(
            QRegularExpression::anchoredPattern(QRegularExpression::escape(line)));
    };
    return {
        // The host look-up of the organisation domain ("localhost" in this build).
        QRegularExpression(
            QStringLiteral("^D: QList\\(QHostAddress\\(.*\"127\\.0\\.0\\.1\".*\\)\\)$")),
        exact(QStringLiteral("D: ") + debugForm(QSslSocket::sslLibraryVersionString())),
        exact(QStringLiteral("D: ") + debugForm(QSysInfo::prettyProductName())),
        exact(QStringLiteral("D: ") + debugForm(QSysInfo::productType())),
        exact(QStringLiteral("D: ") + debugForm(QSysInfo::productVersion())),
        exact(QStringLiteral("D: ") + debugForm(QSysInfo::machineUniqueId())),
        exact(QStringLiteral("D: ") + debugForm(QSysInfo::kernelVersion())),
        exact(QStringLiteral("D: ") + debugForm(QSysInfo::kernelType())),
        exact(QStringLiteral("D: driver: run \"%1\"").arg(name)),
        exact(QStringLiteral("D: driver: application proxy NoProxy")),
        exact(QStringLiteral("D: driver: proxy for the backend NoProxy")),
        exact(QStringLiteral("D: driver: visible windows 1")),
        // Our pictures are read as PNG: no image-format plugin was asked whether it reads them.
        exact(QStringLiteral("D: driver: image-format plugins loaded 0")),
    };
}

// Finds the patterns in order from line `from`; returns the index after the last match or -1.
int matchInOrder(const QStringList &lines, const QList<QRegularExpression> &patterns, int from)
{
    int at = from;
    for (const QRegularExpression &pattern : patterns) {
        while (at < lines.size() && !pattern.match(lines.at(at)).hasMatch())
            ++at;
        if (at == lines.size()) {
            qWarning() << "no line matches" << pattern.pattern() << "after line" << from;
            return -1;
        }
        ++at;
    }
    return at;
}

QProcessEnvironment withProxyVariables()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"})
        environment.insert(QString::fromLatin1(name), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("QT_USE_SYSTEM_PROXIES"), QStringLiteral("1"));
    return environment;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void twoRunsAppendToOneLog();
    void readOnlyLogLetsTheProgramRun();
    void linesFromSeveralThreadsNeverInterleave();
    void proxyStaysOffWithAProxyInTheEnvironment();
    void setUpApplicationNamesFontsAndProxy();
    void picturesAreFoundAsQtWouldReadThem();
};

void TestStartup::twoRunsAppendToOneLog()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    {
        QFile before(folder.filePath(QStringLiteral("log.txt")));
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write("X: a line from before\n");
    }
    for (const QString &name : {QStringLiteral("first"), QStringLiteral("second")}) {
        const Run r = run(QStringLiteral(MORVZARN_DRIVER), {name}, folder.path());
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("driver: window closed\n"));
    }
    const QStringList lines = logLines(folder.path());
    QCOMPARE(lines.value(0), QStringLiteral("X: a line from before"));
    const int afterFirst = matchInOrder(lines, runLines(QStringLiteral("first")), 1);
    QVERIFY2(afterFirst > 0, qPrintable(lines.join('\n')));
    const int afterSecond = matchInOrder(lines, runLines(QStringLiteral("second")), afterFirst);
    QVERIFY2(afterSecond > 0, qPrintable(lines.join('\n')));
    // Nothing of the first run comes after the second run's lines began.
    QVERIFY(!lines.mid(afterFirst).contains(QStringLiteral("D: driver: run \"first\"")));
    // Every line is one message with its type prefix.
    const QRegularExpression shape(QStringLiteral("^[XDWCFI]: "));
    for (const QString &line : lines)
        QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
}

void TestStartup::readOnlyLogLetsTheProgramRun()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("log.txt"));
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("X: kept as it is\n");
    }
    QVERIFY(QFile::setPermissions(log, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    QString program = QStringLiteral(MORVZARN_DRIVER);
    QStringList arguments{QStringLiteral("read-only")};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (geteuid() == 0) {
        // Root may write any file: run as "nobody", for whom the file really is read-only.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther | QFile::ReadGroup |
                                                         QFile::ExeGroup));
        const QString home = folder.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkdir(home));
        QVERIFY(QFile::setPermissions(home, QFile::Permissions(0x7777)));
        // Owned by the user who runs there, as a home and runtime folder are: the audio library
        // complains on stderr about a runtime folder of another user.
        QVERIFY(::chown(QFile::encodeName(home).constData(), 65534, 65534) == 0);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        // The build tree may lie where "nobody" cannot enter: run a copy from the open folder.
        const QString copy = folder.filePath(QStringLiteral("morvzarn_driver"));
        QVERIFY(QFile::copy(program, copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                QFile::ExeGroup | QFile::ReadOther |
                                                QFile::ExeOther));
        program = copy;
        arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"), program} +
                    arguments;
        program = QStringLiteral("setpriv");
        // Nor may the run need the tree it was built from, which may lie under a folder that
        // "nobody" cannot enter: where the system lets this test make a mount namespace, the source
        // and build folders are out of sight for the run.
        const Run mount =
            run(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("mount"), QStringLiteral("-t"),
                 QStringLiteral("tmpfs"), QStringLiteral("probe"), folder.path()},
                folder.path());
        if (mount.status == QProcess::NormalExit && mount.exitCode == 0) {
            arguments = QStringList{QStringLiteral("--mount"),
                                    QStringLiteral("sh"),
                                    QStringLiteral("-c"),
                                    QStringLiteral("mount -t tmpfs hidden \"$1\" && "
                                                   "mount -t tmpfs hidden \"$2\" && "
                                                   "shift 2 && exec \"$@\""),
                                    QStringLiteral("sh"),
                                    QStringLiteral(MORVZARN_BINARY_DIR),
                                    QStringLiteral(MORVZARN_SOURCE_DIR),
                                    program} +
                        arguments;
            program = QStringLiteral("unshare");
        } else {
            qInfo("the tree stays in sight: no mount namespace here (%s)", mount.err.constData());
        }
        // The test itself must not be able to write as nobody either.
        const Run probe = run(QStringLiteral("setpriv"),
                              {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral("sh"),
                               QStringLiteral("-c"), QStringLiteral("echo x >> log.txt")},
                              folder.path());
        QVERIFY2(probe.exitCode != 0, "log.txt is writable for nobody");
    }
    const Run r = run(program, arguments, folder.path(), environment);
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 0);
    // It got as far as closing its window, and said nothing anywhere a player could see.
    QCOMPARE(r.out, QByteArray("driver: window closed\n"));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(logLines(folder.path()), QStringList{QStringLiteral("X: kept as it is")});
}

void TestStartup::linesFromSeveralThreadsNeverInterleave()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const int threads = 8;
    const int messages = 3000;
    const Run r = run(QStringLiteral(LOG_THREADS),
                      {QString::number(threads), QString::number(messages)}, folder.path());
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 0);

    const QStringList lines = logLines(folder.path());
    QCOMPARE(lines.size(), threads * messages);
    const QString payload = QString(QStringLiteral("éàü€ ")).repeated(60);
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("([DWI]): thread (\\d+) message (\\d+) ") +
        QRegularExpression::escape(payload)));
    QList<int> next(threads, 0);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = shape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line.left(120)));
        const int thread = match.captured(2).toInt();
        const int message = match.captured(3).toInt();
        QVERIFY(thread >= 0 && thread < threads);
        // Each thread's lines arrive whole and in its own order.
        QCOMPARE(message, next[thread]);
        ++next[thread];
        const QChar expected = QStringLiteral("DWI").at(message % 3);
        QCOMPARE(match.captured(1).at(0), expected);
    }
    QCOMPARE(next, QList<int>(threads, messages));
}

void TestStartup::proxyStaysOffWithAProxyInTheEnvironment()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const Run r = run(QStringLiteral(MORVZARN_DRIVER), {QStringLiteral("proxy")}, folder.path(),
                      withProxyVariables());
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = logLines(folder.path());
    QVERIFY2(matchInOrder(lines, runLines(QStringLiteral("proxy")), 0) > 0,
             qPrintable(lines.join('\n')));
}

void TestStartup::setUpApplicationNamesFontsAndProxy()
{
    // Make the environment's proxy count, as a system proxy setting would.
    const QProcessEnvironment environment = withProxyVariables();
    for (const QString &name : environment.keys())
        qputenv(name.toLocal8Bit(), environment.value(name).toLocal8Bit());
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    const QNetworkProxyQuery query(QUrl(QStringLiteral("https://backend.example:443")));
    QCOMPARE(QNetworkProxyFactory::proxyForQuery(query).value(0).type(), QNetworkProxy::HttpProxy);

    setUpApplication();

    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QString());
    QCOMPARE(QNetworkProxy::applicationProxy().port(), quint16(0));
    QCOMPARE(QNetworkProxyFactory::proxyForQuery(query).value(0).type(), QNetworkProxy::NoProxy);

    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Morvessa"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("localhost"));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("morvzarn"));
    QVERIFY(!QGuiApplication::windowIcon().isNull());
    QCOMPARE(QGuiApplication::windowIcon().pixmap(319, 319).size(), QSize(319, 319));

    const QFont font = QApplication::font();
    QCOMPARE(font.family(), QStringLiteral("Roboto"));
    QCOMPARE(font.weight(), QFont::Medium);
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Roboto"));
}

void TestStartup::picturesAreFoundAsQtWouldReadThem()
{
    const QString paths[] = {QStringLiteral(":/icons/logo.png"),
                             QStringLiteral(":/layout/background.png"),
                             QStringLiteral(":/images/ovh.png")};
    // Qt's own reading files each picture under the key we put ours under.
    QHash<QString, QImage> expected;
    for (const QString &path : paths) {
        QPixmapCache::clear();
        const QPixmap read(path);
        QVERIFY(!read.isNull());
        QPixmap cached;
        QVERIFY2(QPixmapCache::find(Pictures::cacheKey(path), &cached), qPrintable(path));
        QCOMPARE(cached.cacheKey(), read.cacheKey());
        expected.insert(path, read.toImage());
    }

    // Ours are the ones QPixmap(path) then finds, and they are Qt's pictures.
    QPixmapCache::clear();
    for (const QString &path : paths)
        Pictures::install(path);
    for (const QString &path : paths) {
        QPixmap installed;
        QVERIFY2(QPixmapCache::find(Pictures::cacheKey(path), &installed), qPrintable(path));
        const QPixmap found(path);
        QCOMPARE(found.cacheKey(), installed.cacheKey());
        QCOMPARE(found.hasAlphaChannel(), expected.value(path).hasAlphaChannel());
        QCOMPARE(found.toImage(), expected.value(path));
    }
    QPixmapCache::clear();
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
