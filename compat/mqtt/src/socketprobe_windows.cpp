#include "socketprobe.h"

#include <winsock2.h>

// Winsock has no POLLRDHUP, and WSAPoll does not report a refused connection on every version:
// select() shows a failed connect in its exception set, and a peek that reads nothing from a
// readable socket is the peer's close.
namespace SocketProbe {

namespace {

struct Sets
{
    bool read = false;
    bool write = false;
    bool except = false;
    bool ok = false;
};

Sets selectNow(SOCKET s, bool withWrite)
{
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(s, &readSet);
    FD_SET(s, &exceptSet);
    if (withWrite)
        FD_SET(s, &writeSet);
    timeval now{0, 0};
    if (::select(0, &readSet, withWrite ? &writeSet : nullptr, &exceptSet, &now) == SOCKET_ERROR)
        return {};
    return {FD_ISSET(s, &readSet) != 0, withWrite && FD_ISSET(s, &writeSet) != 0,
            FD_ISSET(s, &exceptSet) != 0, true};
}

bool closedByPeer(SOCKET s)
{
    char byte;
    const int got = ::recv(s, &byte, 1, MSG_PEEK);
    return got == 0 || (got == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

} // namespace

Look look(qintptr socket)
{
    const auto s = SOCKET(socket);
    const Sets sets = selectNow(s, true);
    if (!sets.ok)
        return {};
    int error = 0;
    int length = sizeof error;
    const bool pending =
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length) == 0 &&
        error != 0;
    const bool failed = sets.except || pending || (sets.read && closedByPeer(s));
    return {failed, sets.write};
}

bool readable(qintptr socket)
{
    const Sets sets = selectNow(SOCKET(socket), false);
    return sets.ok && sets.read;
}

} // namespace SocketProbe
