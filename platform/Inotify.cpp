/*
 * Wraps an inotify instance and an eventfd for a thread that sleeps in poll on both. waitReadable
 * tells which descriptors have something; the thread then has to empty them, with read or drain,
 * because poll reports a descriptor as ready for as long as data is left in it. Another thread
 * ends the wait by calling signal.
 */
#include "platform/Inotify.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestrove {

Inotify::Inotify() {
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) m_openError = errno;
}

Inotify::~Inotify() {
    if (m_fd >= 0) ::close(m_fd);
}

int Inotify::addWatch(const QByteArray& path, uint32_t mask) {
    if (m_fd < 0) {
        // No system call runs on this path, so errno has to be set by hand.
        errno = EBADF;
        return -1;
    }
    return ::inotify_add_watch(m_fd, path.constData(), mask | IN_MASK_ADD);
}

void Inotify::removeWatch(int wd) {
    if (m_fd >= 0 && wd >= 0) ::inotify_rm_watch(m_fd, wd);
}

bool Inotify::read(std::vector<Event>& events) {
    if (m_fd < 0) return false;
    alignas(struct inotify_event) char buffer[64 * 1024];
    // Reads until the queue is empty: EAGAIN is the normal end and counts as success. Events
    // appended before a failure stay in the list.
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0) return true;
        for (ssize_t pos = 0; pos < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + pos);
            Event event;
            event.wd = e->wd;
            event.mask = e->mask;
            // len counts the NUL padding after the name, so the real length is measured: "a.txt"
            // with a len of 16 gives 5 bytes.
            if (e->len > 0) event.name = QByteArray(e->name, qsizetype(::strnlen(e->name, e->len)));
            events.push_back(std::move(event));
            pos += ssize_t(sizeof(struct inotify_event) + e->len);
        }
    }
}

WakeSignal::WakeSignal() {
    m_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

WakeSignal::~WakeSignal() {
    if (m_fd >= 0) ::close(m_fd);
}

// Signals add up in the eventfd's counter and one read sets it back to zero, so several before a
// drain cause a single wakeup.
void WakeSignal::signal() {
    const uint64_t one = 1;
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeSignal::drain() {
    uint64_t value;
    while (::read(m_fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

unsigned waitReadable(const std::vector<int>& fds, int timeoutMs) {
    std::vector<pollfd> polls;
    polls.reserve(fds.size());
    for (int fd : fds)
        polls.push_back({fd, POLLIN, 0});
    int rc;
    do {
        rc = ::poll(polls.data(), polls.size(), timeoutMs);
    } while (rc < 0 && errno == EINTR);
    unsigned ready = 0;
    if (rc <= 0) return 0;
    // Errors and hang-ups count as ready, so that the caller's read meets them. With fds {5, 7}
    // and only 7 ready, the result is 2.
    for (size_t i = 0; i < polls.size(); ++i)
        if (polls[i].fd >= 0 && (polls[i].revents & (POLLIN | POLLERR | POLLHUP))) ready |= 1u << i;
    return ready;
}

QByteArray resolvedPath(const QByteArray& path) {
    char* real = ::realpath(path.constData(), nullptr);
    if (!real) return path;
    QByteArray result(real);
    std::free(real);
    return result;
}

void nameThisThread(const char* name) {
    // pthread_setname_np refuses a longer name outright, so it is cut here; the last byte stays
    // zero and ends it.
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof shortName - 1);
    ::pthread_setname_np(::pthread_self(), shortName);
}

} // namespace kestrove
