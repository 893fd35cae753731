#pragma once

#include <QString>

// The version text sent to the backend at login: the project's version, "-beta." and the build
// number.
QString versionString();

// The text the main window shows: "v", the version text and the source revision in brackets.
QString displayVersion();
