/*
 * Runs each test inside a temporary folder that is made current, where the library file can be
 * written, copied in or moved aside. Construction enters the folder and installs a message handler
 * that keeps debug lines in a file-wide list and passes other message types to the handler it
 * replaced. Destruction restores that handler, unsets each variable set through setAnswer and
 * returns to the former folder. Reports from watched bridges pile up until takeReports hands them
 * over.
 */
#include "steamharness.h"

#include "steam.h"
#include "substitutesetting.h"

#include <QDir>
#include <QFile>

namespace {
// File-wide because the handler is a plain function with no harness to reach; the constructor
// empties it and takeLog drains it.
QStringList debugLines;
QtMessageHandler previousHandler = nullptr;

void recordDebugLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg)
        debugLines.append(message);
    else if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

SteamHarness::SteamHarness() : previousFolder(QDir::currentPath())
{
    // Stays false if the temporary folder could not be made or entered; callers check isReady
    // before relying on the folder.
    entered = folder.isValid() && QDir::setCurrent(folder.path());
    debugLines.clear();
    previousHandler = qInstallMessageHandler(recordDebugLine);
}

SteamHarness::~SteamHarness()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    // Each recorded name is unset, repeats included, so no answer reaches a later test through the
    // environment.
    for (const QByteArray &variable : std::as_const(answers))
        qunsetenv(variable.constData());
    QDir::setCurrent(previousFolder);
}

bool SteamHarness::isReady() const
{
    return entered;
}

bool SteamHarness::putLibrary(const QString &source) const
{
    return QFile::copy(source, libraryPath());
}

bool SteamHarness::putFile(const QByteArray &contents) const
{
    QFile file(libraryPath());
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// Moved out of the way rather than deleted: Windows refuses to delete a DLL that a process has
// loaded, but lets it be renamed.
bool SteamHarness::removeLibrary() const
{
    return QFile::rename(libraryPath(), libraryPath() + QStringLiteral(".gone"));
}

void SteamHarness::setAnswer(const QByteArray &variable, const QByteArray &value)
{
    setSubstituteSetting(variable, value);
    answers.append(variable);
}

void SteamHarness::watch(Steam &steam)
{
    QObject::connect(&steam, &Steam::status, &steam,
                     [this](SteamStatus value, const QString &cause) {
                         reports.append({int(value), cause});
                     });
}

QList<Report> SteamHarness::takeReports()
{
    // Leaves the list empty, so each take sees only what arrived since the previous take.
    return std::exchange(reports, {});
}

QStringList SteamHarness::takeLog()
{
    return std::exchange(debugLines, {});
}

QString SteamHarness::libraryPath() const
{
    return folder.filePath(QStringLiteral("steam_api64.dll"));
}
