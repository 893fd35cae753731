#pragma once

#include <QString>

// The program that hands an address to the handler the desktop has registered for it. One
// implementation file per platform, chosen by CMake.
QString shellProgram();
