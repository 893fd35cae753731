/*
 * Returns each build-time address as a QString made from a macro the build defines, so nothing
 * here is read or changed at run time.
 */
#include "builtin.h"

namespace Builtin {
QString organizationDomain()
{
    return QStringLiteral(MORVZARN_ORGANIZATION_DOMAIN);
}
QString backendAddress()
{
    return QStringLiteral(MORVZARN_BACKEND_ADDRESS);
}
QString brokerHostName()
{
    return QStringLiteral(MORVZARN_BROKER_HOST);
}
QString downloadAddress()
{
    return QStringLiteral(MORVZARN_DOWNLOAD_ADDRESS);
}
QString chatInvitationAddress()
{
    return QStringLiteral(MORVZARN_CHAT_INVITATION_ADDRESS);
}
} // namespace Builtin
