#pragma once

#include <QByteArray>

// Sets what the substitute library answers (one of its MORVZARN_STEAM_* variables). On Windows
// the substitute reads the UTF-16 environment, so the value goes there as UTF-8 text, not in the
// ANSI code page; bytes that are not UTF-8 arrive as U+FFFD.
void setSubstituteSetting(const QByteArray &name, const QByteArray &value);
