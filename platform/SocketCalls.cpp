/*
 * Small helpers for sockets: one ends a connection while leaving its descriptor open, the other
 * delivers a block of bytes to a local socket within a time limit. The sender works on a
 * non-blocking socket and polls whenever connecting or sending can't proceed, carrying one error
 * value through to the close at the end.
 */
#include "platform/SocketCalls.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrove::SocketCalls {

void shutdownBoth(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

int sendToLocalSocket(const QByteArray& path, const QByteArray& data, int timeoutMs) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte of sun_path stays free for the terminating zero, which the zeroed address already
    // holds.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path)) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    // The deadline is fixed once, so repeated waits and interrupted polls share the same time
    // budget instead of each starting anew.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto waitFor = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ETIMEDOUT;
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, int(left.count()));
            if (n > 0) return 0;
            if (n < 0 && errno != EINTR) return errno;
        }
    };
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EAGAIN) {
            error = waitFor(POLLOUT);
            if (error == 0) {
                // Writability only says that the attempt has finished; SO_ERROR tells how, with 0
                // for connected.
                socklen_t length = sizeof(error);
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            }
        }
    }
    for (qsizetype written = 0; error == 0 && written < data.size();) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process.
        const ssize_t n = ::send(fd, data.constData() + written, size_t(data.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            error = waitFor(POLLOUT);
        } else if (n < 0 && errno != EINTR) {
            error = errno;
        }
    }
    ::close(fd);
    return error;
}

} // namespace kestrove::SocketCalls
