#pragma once

#include <QString>
#include <QStringList>

// Stands in for the desktop's shell, which the launcher asks to open the game's address: each
// call is written down in `record`. shellrecorder_posix.cpp puts an xdg-open first on PATH;
// shellrecorder_windows.cpp has Explorer.exe beside the test program, where the launcher's own
// search finds it first.
bool installShellRecorder(const QString &folder, const QString &record);
void removeShellRecorder();
// What the record holds after one call with these arguments.
QString recordedCall(const QStringList &arguments);
