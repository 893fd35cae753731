/*
 * On Windows, the desktop shell opens an address with its handler.
 */
#include "shell.h"

QString shellProgram()
{
    return QStringLiteral("Explorer.exe");
}
