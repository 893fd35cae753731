#include "log.h"

#include <QMutex>
#include <QString>

QFile logFile(QStringLiteral("log.txt"));

namespace {
// Trivially constructed and destroyed, so it is usable from any thread at any time.
QBasicMutex logLock;
bool logFileDestroyed = false;

// Destroyed just before logFile: a message from a later static destructor or a Qt thread still
// running must not reach a destroyed QFile.
struct LogFileCloser
{
    ~LogFileCloser()
    {
        const QMutexLocker lock(&logLock);
        logFile.close();
        logFileDestroyed = true;
    }
} logFileCloser;
} // namespace

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QMutexLocker lock(&logLock);
    QString line;
    switch (type) {
    case QtDebugMsg:
        line = QStringLiteral("D: %1\n").arg(message);
        break;
    case QtWarningMsg:
        line = QStringLiteral("W: %1\n").arg(message);
        break;
    case QtCriticalMsg:
        line = QStringLiteral("C: %1\n").arg(message);
        break;
    case QtFatalMsg:
        line = QStringLiteral("F: %1\n").arg(message);
        break;
    case QtInfoMsg:
        line = QStringLiteral("I: %1\n").arg(message);
        break;
    }
    // A log that could not be opened takes nothing, silently (QIODevice would warn otherwise).
    if (line.isEmpty() || logFileDestroyed || !logFile.isOpen())
        return;
    logFile.write(line.toUtf8());
    // Each line reaches the system before the handler returns, so that a run ended by a signal
    // or a crash keeps the lines it wrote: those are the ones read after a failure.
    logFile.flush();
}
