#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace kestrove {

// An inotify instance (non-blocking, close-on-exec) with its watches, for a
// worker thread that waits on it together with a WakeSignal.
class Inotify {
public:
    struct Event {
        int wd = -1; // -1 for a queue overflow
        uint32_t mask = 0;
        QByteArray name; // the entry concerned; empty for the watched item itself
    };

    Inotify();
    ~Inotify();
    Inotify(const Inotify&) = delete;
    Inotify& operator=(const Inotify&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Why the instance could not be made (EMFILE: the per-user limit of
    // instances); 0 when it is open.
    int openError() const { return m_openError; }

    // inotify_add_watch with IN_MASK_ADD (masks of one item add up); the watch
    // descriptor, or -1 with errno set.
    int addWatch(const QByteArray& path, uint32_t mask);
    void removeWatch(int wd);
    // Appends the events that are ready; false when the instance failed.
    bool read(std::vector<Event>& events);

private:
    int m_fd = -1;
    int m_openError = 0;
};

// An eventfd that wakes a waiting thread.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;
    int fd() const { return m_fd; }
    void signal();
    void drain();

private:
    int m_fd = -1;
};

// Waits until one of the descriptors (-1 entries are ignored) is readable or
// `timeoutMs` passes (-1: no limit). Bit i of the result is set when fds[i]
// is readable; 0 on timeout.
unsigned waitReadable(const std::vector<int>& fds, int timeoutMs);

// realpath of `path`, or the path unchanged when it can't be resolved.
QByteArray resolvedPath(const QByteArray& path);

// Names the calling thread (the system keeps the first 15 bytes).
void nameThisThread(const char* name);

} // namespace kestrove
