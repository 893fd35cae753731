/*
 * Probes a socket through poll() with a zero timeout, so neither call ever waits.
 */
#include "socketprobe.h"

#include <poll.h>

namespace SocketProbe {

Look look(qintptr socket)
{
    // POLLRDHUP reports the peer's close even while unread bytes remain; a failed poll() yields
    // both flags false.
    pollfd descriptor{int(socket), POLLIN | POLLOUT | POLLRDHUP, 0};
    if (::poll(&descriptor, 1, 0) < 0)
        return {};
    return {(descriptor.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) != 0,
            (descriptor.revents & POLLOUT) != 0};
}

bool readable(qintptr socket)
{
    pollfd descriptor{int(socket), POLLIN, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & POLLIN);
}

} // namespace SocketProbe
