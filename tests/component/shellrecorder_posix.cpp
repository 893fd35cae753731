/*
 * Installs a shell script named xdg-open in folder/bin and puts that folder first on PATH, so the
 * launcher's call to xdg-open runs the script instead. recordedCall builds the text the script
 * writes, for comparison. removeShellRecorder puts back the PATH saved at install.
 */
#include "shellrecorder.h"

#include <QDir>
#include <QFile>

namespace {
QByteArray savedPath;
}

bool installShellRecorder(const QString &folder, const QString &record)
{
    const QString bin = folder + QStringLiteral("/bin");
    if (!QDir().mkpath(bin))
        return false;
    // The arguments one a line after their count.
    QFile script(bin + QStringLiteral("/xdg-open"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // The script writes to a .tmp file beside itself and then moves it onto the record, so the
    // record is written in one step rather than line by line.
    script.write("#!/bin/sh\n"
                 "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"$0.tmp\"\n"
                 "mv \"$0.tmp\" '" +
                 record.toUtf8() + "'\n");
    script.close();
    if (!script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    savedPath = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ':' + savedPath);
    return true;
}

void removeShellRecorder()
{
    qputenv("PATH", savedPath);
}

QString recordedCall(const QStringList &arguments)
{
    return QString::number(arguments.size()) + QLatin1Char('\n') +
           arguments.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
