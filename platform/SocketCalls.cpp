#include "platform/SocketCalls.h"

#include <sys/socket.h>

namespace kestrove::SocketCalls {

void shutdownBoth(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

} // namespace kestrove::SocketCalls
