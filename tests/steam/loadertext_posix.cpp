/*
 * Gives the loader's own wording on POSIX systems for each load failure, so tests can look for it
 * inside a reported cause.
 */
#include "loadertext.h"

QString loaderText(LoadFailure failure)
{
    switch (failure) {
    case LoadFailure::Missing:
        return QStringLiteral("No such file or directory");
    case LoadFailure::EmptyFile:
        return QStringLiteral("file too short");
    case LoadFailure::NotALibrary:
        break;
    }
    return QStringLiteral("invalid ELF header");
}
