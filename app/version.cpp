#include "version.h"

// MORVZARN_VERSION, MORVZARN_BUILD_NUMBER and MORVZARN_REVISION come from the build
// (app/CMakeLists.txt).

QString versionString()
{
    return QStringLiteral(MORVZARN_VERSION) + QStringLiteral("-beta.") +
           QString::number(MORVZARN_BUILD_NUMBER);
}

QString displayVersion()
{
    return QStringLiteral("v") + versionString() + QStringLiteral(" (") +
           QStringLiteral(MORVZARN_REVISION) + QStringLiteral(")");
}
