#pragma once

#include <QtGlobal>

// A look at a socket that does not wait. The platforms tell a peer's close in different ways:
// one file each.
namespace SocketProbe {

struct Look
{
    bool failed = false;   // an error, a hang-up, a refused connection or the peer's close
    bool writable = false; // a connection under way has been made
};

Look look(qintptr socket);
// Bytes wait to be read.
bool readable(qintptr socket);

} // namespace SocketProbe
