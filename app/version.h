#pragma once

#include <QString>

// The version text sent to the backend at login: 3.4.0-beta.57
QString versionString();

// The text the main window shows: v3.4.0-beta.57 (1b6e08a)
QString displayVersion();
