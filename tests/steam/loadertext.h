#pragma once

#include <QString>

// What the system's loader says, in its own words, when the library cannot be loaded.
enum class LoadFailure { Missing, EmptyFile, NotALibrary };
QString loaderText(LoadFailure failure);
