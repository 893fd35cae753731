#include "version.h"

namespace {
const int buildNumber = 57;
} // namespace

QString versionString()
{
    return QStringLiteral("3.4.0") + QStringLiteral("-beta.") + QString::number(buildNumber);
}

QString displayVersion()
{
    return QStringLiteral("v") + versionString() + QStringLiteral(" (") +
           QStringLiteral("1b6e08a") + QStringLiteral(")");
}
