#pragma once

#include <QString>

// Addresses fixed when the program is built (CMake cache variables, see app/CMakeLists.txt).
namespace Builtin {
QString organizationDomain();    // bare host name, decides nothing but Qt's settings location
QString backendAddress();        // HTTPS URL of the backend: scheme and host
QString brokerHostName();        // host of the TLS MQTT broker
QString downloadAddress();       // HTTPS URL of the download archive
QString chatInvitationAddress(); // HTTPS URL of the community chat invitation
} // namespace Builtin
