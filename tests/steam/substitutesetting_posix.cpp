/*
 * Puts the value into the process environment byte for byte.
 */
#include "substitutesetting.h"

#include <QtGlobal>

void setSubstituteSetting(const QByteArray &name, const QByteArray &value)
{
    qputenv(name.constData(), value);
}
