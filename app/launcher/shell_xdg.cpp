/*
 * On freedesktop desktops, xdg-open opens an address with its handler.
 */
#include "shell.h"

QString shellProgram()
{
    return QStringLiteral("xdg-open");
}
