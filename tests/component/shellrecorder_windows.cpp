#include "shellrecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

// The recorder, tests/fixtures/windows/explorer.c, is copied beside the test program when it is
// built; it appends the arguments of each call on one line to MORVZARN_EXPLORER_RECORD.
bool installShellRecorder(const QString &, const QString &record)
{
    if (!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/Explorer.exe")))
        return false;
    qputenv("MORVZARN_EXPLORER_RECORD", QDir::toNativeSeparators(record).toUtf8());
    return true;
}

void removeShellRecorder()
{
    qunsetenv("MORVZARN_EXPLORER_RECORD");
}

QString recordedCall(const QStringList &arguments)
{
    return arguments.join(QLatin1Char(' ')) + QLatin1Char('\n');
}
