#include "FileCore/FolderSizer.h"

#include "platform/DirectoryScan.h"
#include "platform/FileCalls.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrove::FolderSizer {

namespace {

// How the walk works: every thread walks its share depth first with an
// explicit stack of open folders, reading each folder with one reused buffer
// and reading the status of its entries relative to the folder (no paths).
// A thread that runs out of work takes a folder that another thread hands off
// from the shallowest level of its stack. Files with one link are summed at
// once; files with several links are collected and counted once per inode at
// the end. Should the walk meet a second mount of its own file system inside
// the tree (a bind mount, where a file with one link can be reached twice),
// it starts again collecting every file.

constexpr long kBufferSize = 256 * 1024;
constexpr size_t kMaxOpenPerThread = 64; // deeper frames are closed and reopened through ".."
constexpr int kFoldersBeforeHelpers = 24;
constexpr int kMaxThreads = 8;

struct Linked {
    uint64_t inode;
    int64_t size;
    int64_t allocated;
};

struct Task {
    int fd;
    uint64_t inode;
    uint64_t device;
};

struct Shared {
    uint64_t device = 0;
    bool trackAll = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> restart{false};
    std::atomic<int> hungry{0};

    std::mutex lock;
    std::condition_variable wake;
    std::vector<Task> tasks; // open folders handed off, taken last in first out
    int active = 0;          // threads walking a task
    bool finished = false;
};

struct Frame {
    int fd;
    uint64_t inode; // to check a reopened folder
    uint64_t device;
    size_t next; // offset of the next child in the name arena
    size_t end;
    size_t begin;
};

class Walker {
public:
    Walker(Shared& shared, const CancelTest* isCancelled) : m_shared(shared), m_isCancelled(isCancelled) {
        m_buffer.reset(new char[kBufferSize]);
    }

    Result counts;
    std::vector<Linked> linked;
    int foldersRead = 0;
    std::function<void()> onFolder; // after each folder read (the caller's walker starts helpers here)

    // Walks the tree below an open folder (taking ownership of `fd`).
    void walk(int fd, uint64_t inode, uint64_t device) {
        m_frames.clear();
        m_arena.clear();
        m_open = 0;
        if (!enter(fd, inode, device)) return;
        while (!m_frames.empty()) {
            if (m_shared.stop.load(std::memory_order_relaxed)) break;
            Frame& top = m_frames.back();
            if (top.next >= top.end) {
                pop();
                continue;
            }
            if (m_shared.hungry.load(std::memory_order_relaxed) > 0 && handOff()) continue;
            const char* name = m_arena.data() + top.next + 2 * sizeof(uint64_t);
            uint64_t childInode, childDevice;
            std::memcpy(&childInode, m_arena.data() + top.next, sizeof childInode);
            std::memcpy(&childDevice, m_arena.data() + top.next + sizeof childInode, sizeof childDevice);
            top.next += 2 * sizeof(uint64_t) + std::strlen(name) + 1;
            if (!beforeFolder()) break;
            const int child = DirectoryScan::openChild(top.fd, name);
            if (child < 0) continue; // unreadable: counted by its parent, nothing inside
            enter(child, childInode, childDevice);
            if (onFolder) onFolder();
        }
        while (!m_frames.empty()) {
            DirectoryScan::close(m_frames.back().fd);
            m_frames.pop_back();
        }
    }

    // The cancellation test before reading a folder: the caller's own test on
    // the caller's thread, the shared flag elsewhere.
    bool beforeFolder() {
        if (m_shared.stop.load(std::memory_order_relaxed)) return false;
        if (m_isCancelled && *m_isCancelled && (*m_isCancelled)()) {
            m_shared.stop = true;
            return false;
        }
        return true;
    }

private:
    // Reads an open folder; on success pushes its frame with the subfolders
    // to visit. A folder whose reading fails midway contributes nothing.
    bool enter(int fd, uint64_t inode, uint64_t device) {
        ++foldersRead;
        const Result before = counts;
        const size_t linkedBefore = linked.size();
        const size_t begin = m_arena.size();
        DirectoryScan scan(fd, m_buffer.get(), kBufferSize);
        DirectoryScan::Entry entry;
        while (scan.next(entry)) {
            unsigned char type = entry.type;
            std::optional<FileStatus> status;
            const char* name = entry.name.data(); // NUL-terminated in the scan buffer
            if (type == DT_UNKNOWN) {
                status = FileStatus::read(fd, name);
                if (!status) continue; // an entry with its own error is skipped
                type = status->isDirectory() ? DT_DIR : status->isRegular() ? DT_REG : DT_LNK;
            }
            if (type == DT_REG) {
                if (!status) status = FileStatus::read(fd, name);
                if (!status) continue;
                if (!status->isRegular()) { // replaced since the listing
                    if (status->isDirectory()) continue;
                    ++counts.files;
                    continue;
                }
                const int64_t allocated = status->blocks * 512;
                if (status->links > 1 || m_shared.trackAll) {
                    linked.push_back({status->inode, status->size, allocated});
                } else {
                    counts.bytes += status->size;
                    counts.allocated += allocated;
                    ++counts.files;
                }
            } else if (type == DT_DIR) {
                ++counts.folders;
                if (!status) status = FileStatus::read(fd, name);
                uint64_t childInode = 0, childDevice = m_shared.device;
                if (status) {
                    if (status->device != m_shared.device) continue; // another volume: counted, not entered
                    childInode = status->inode;
                    childDevice = status->device;
                    if ((status->attributes & STATX_ATTR_MOUNT_ROOT) && !m_shared.trackAll) {
                        m_shared.restart = true;
                        m_shared.stop = true;
                    }
                }
                const size_t at = m_arena.size();
                m_arena.resize(at + 2 * sizeof(uint64_t));
                std::memcpy(m_arena.data() + at, &childInode, sizeof childInode);
                std::memcpy(m_arena.data() + at + sizeof childInode, &childDevice, sizeof childDevice);
                m_arena.append(name, entry.name.size() + 1);
            } else {
                // A symbolic link, a pipe, a socket or a device counts as one
                // item and adds nothing to the byte counts; links are never followed.
                ++counts.files;
            }
        }
        if (scan.error()) {
            counts = before;
            linked.resize(linkedBefore);
            m_arena.resize(begin);
            DirectoryScan::close(fd);
            return false;
        }
        if (m_arena.size() == begin) { // no subfolders: nothing to keep open
            DirectoryScan::close(fd);
            return true;
        }
        m_frames.push_back({fd, inode, device, begin, m_arena.size(), begin});
        if (++m_open > kMaxOpenPerThread) closeOldest();
        return true;
    }

    void closeOldest() {
        for (Frame& f : m_frames) {
            if (f.fd >= 0 && &f != &m_frames.back()) {
                DirectoryScan::close(f.fd);
                f.fd = -1;
                --m_open;
                return;
            }
        }
    }

    void pop() {
        Frame done = m_frames.back();
        m_frames.pop_back();
        m_arena.resize(done.begin);
        if (!m_frames.empty() && m_frames.back().fd < 0 && done.fd >= 0) {
            Frame& parent = m_frames.back();
            const int above = DirectoryScan::openAbove(done.fd);
            uint64_t inode = 0, device = 0;
            if (above >= 0 && DirectoryScan::identify(above, &inode, &device) && inode == parent.inode &&
                device == parent.device && parent.inode != 0) {
                parent.fd = above;
                ++m_open;
            } else {
                // The tree moved meanwhile: the rest of this folder can't be reached safely.
                DirectoryScan::close(above);
                parent.next = parent.end;
            }
        }
        if (done.fd >= 0) {
            DirectoryScan::close(done.fd);
            --m_open;
        }
        // A closed folder with no open child to climb back from can't be read further.
        if (!m_frames.empty() && m_frames.back().fd < 0) m_frames.back().next = m_frames.back().end;
    }

    // Hands one subfolder from the shallowest level that has some to a thread
    // waiting for work.
    bool handOff() {
        {
            std::lock_guard guard(m_shared.lock);
            if (int(m_shared.tasks.size()) >= m_shared.hungry.load()) return false;
        }
        for (Frame& f : m_frames) {
            if (f.fd < 0 || f.next >= f.end) continue;
            const char* name = m_arena.data() + f.next + 2 * sizeof(uint64_t);
            uint64_t childInode, childDevice;
            std::memcpy(&childInode, m_arena.data() + f.next, sizeof childInode);
            std::memcpy(&childDevice, m_arena.data() + f.next + sizeof childInode, sizeof childDevice);
            f.next += 2 * sizeof(uint64_t) + std::strlen(name) + 1;
            const int child = DirectoryScan::openChild(f.fd, name);
            if (child < 0) return true;
            {
                std::lock_guard guard(m_shared.lock);
                m_shared.tasks.push_back({child, childInode, childDevice});
            }
            m_shared.wake.notify_one();
            return true;
        }
        return false;
    }

private:
    Shared& m_shared;
    const CancelTest* m_isCancelled;
    std::unique_ptr<char[]> m_buffer;
    std::vector<Frame> m_frames;
    std::string m_arena; // per child: inode, device, name, NUL
    size_t m_open = 0;
};

// One thread's loop: take handed-off folders until every thread is idle with
// nothing left, or the walk stops.
void serve(Shared& shared, Walker& walker, bool isCaller) {
    for (;;) {
        Task task{-1, 0, 0};
        {
            std::unique_lock guard(shared.lock);
            for (;;) {
                if (shared.finished || shared.stop) return;
                if (!shared.tasks.empty()) {
                    task = shared.tasks.back();
                    shared.tasks.pop_back();
                    ++shared.active;
                    break;
                }
                ++shared.hungry;
                if (isCaller) {
                    // The caller keeps asking its cancellation test while it waits.
                    shared.wake.wait_for(guard, std::chrono::milliseconds(5));
                    --shared.hungry;
                    if (shared.finished || !shared.tasks.empty()) continue;
                    guard.unlock();
                    const bool cancelled = !walker.beforeFolder();
                    guard.lock();
                    if (cancelled) {
                        shared.wake.notify_all();
                        return;
                    }
                } else {
                    shared.wake.wait(guard);
                    --shared.hungry;
                }
            }
        }
        if (isCaller ? walker.beforeFolder() : !shared.stop.load()) {
            walker.walk(task.fd, task.inode, task.device);
        } else {
            DirectoryScan::close(task.fd);
        }
        std::lock_guard guard(shared.lock);
        if (--shared.active == 0 && shared.tasks.empty()) shared.finished = true;
        if (shared.finished || shared.stop) shared.wake.notify_all();
    }
}

struct Outcome {
    std::optional<Result> result;
    bool restart = false;
};

Outcome run(int rootFd, const FileStatus& root, bool trackAll, const CancelTest& isCancelled, int threads) {
    Shared shared;
    shared.device = root.device;
    shared.trackAll = trackAll;
    std::vector<std::unique_ptr<Walker>> walkers;
    walkers.push_back(std::make_unique<Walker>(shared, &isCancelled));
    Walker& caller = *walkers.front();
    std::vector<std::thread> helpers;

    shared.active = 1;
    if (caller.beforeFolder()) {
        // The caller starts alone; helpers join once the tree proves big enough.
        bool started = false;
        caller.onFolder = [&] {
            if (started || threads <= 1 || caller.foldersRead < kFoldersBeforeHelpers) return;
            started = true;
            for (int i = 1; i < threads; ++i) {
                walkers.push_back(std::make_unique<Walker>(shared, nullptr));
                Walker* w = walkers.back().get();
                try {
                    helpers.emplace_back([&shared, w] { serve(shared, *w, false); });
                } catch (const std::system_error&) {
                    walkers.pop_back(); // no more threads to be had: walk with those there are
                    break;
                }
            }
        };
        uint64_t inode = 0, device = 0;
        DirectoryScan::identify(rootFd, &inode, &device);
        caller.walk(rootFd, inode, device);
        caller.onFolder = nullptr;
    } else {
        DirectoryScan::close(rootFd);
    }
    {
        std::lock_guard guard(shared.lock);
        if (--shared.active == 0 && shared.tasks.empty()) shared.finished = true;
        shared.wake.notify_all();
    }
    serve(shared, caller, true);
    {
        std::lock_guard guard(shared.lock);
        shared.stop = shared.stop || !shared.finished;
        shared.wake.notify_all();
    }
    for (std::thread& t : helpers)
        t.join();
    for (const Task& t : shared.tasks)
        DirectoryScan::close(t.fd);

    Outcome outcome;
    if (shared.restart && !trackAll) {
        outcome.restart = true;
        return outcome;
    }
    if (shared.stop) return outcome; // cancelled: no partial result

    Result total;
    std::vector<Linked> linked;
    for (const auto& w : walkers) {
        total.bytes += w->counts.bytes;
        total.allocated += w->counts.allocated;
        total.files += w->counts.files;
        total.folders += w->counts.folders;
        linked.insert(linked.end(), w->linked.begin(), w->linked.end());
    }
    std::sort(linked.begin(), linked.end(),
              [](const Linked& a, const Linked& b) { return a.inode < b.inode; });
    for (size_t i = 0; i < linked.size(); ++i) {
        if (i > 0 && linked[i].inode == linked[i - 1].inode) continue;
        total.bytes += linked[i].size;
        total.allocated += linked[i].allocated;
        ++total.files;
    }
    outcome.result = total;
    return outcome;
}

// Opens the root folder without following a final symbolic link (also when
// the path is longer than PATH_MAX); -1 with errno set.
int openRoot(const QByteArray& path) {
    QByteArray name;
    FileCalls::Descriptor parent(FileCalls::openParent(path, &name));
    if (!parent.isOpen()) return errno == EINVAL ? FileCalls::openFolder(path) : -1; // "/" has no parent
    int fd;
    do {
        fd = ::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether anything is at the path (a final link not followed).
bool exists(const QByteArray& path) {
    if (FileStatus::read(path)) return true;
    if (errno != ENAMETOOLONG) return false;
    QByteArray name;
    FileCalls::Descriptor parent(FileCalls::openParent(path, &name));
    return parent.isOpen() && FileStatus::read(parent.get(), name.constData());
}

} // namespace

std::optional<Result> measure(const QByteArray& path, const CancelTest& isCancelled, int threads) {
    if (threads <= 0) threads = std::clamp(WorkPools::cpuThreads(), 1, kMaxThreads);
    bool trackAll = false;
    for (;;) {
        // The folder is examined through the descriptor that is walked. A root
        // that is not a folder (a file, a link) or can't be opened measures to zeros.
        const int fd = openRoot(path);
        if (fd < 0) {
            if (!exists(path)) return std::nullopt;
            if (isCancelled && isCancelled()) return std::nullopt;
            return Result{};
        }
        struct ::stat st {};
        if (::fstat(fd, &st) != 0) {
            DirectoryScan::close(fd);
            return std::nullopt;
        }
        FileStatus root;
        root.mode = st.st_mode;
        root.inode = st.st_ino;
        root.device = st.st_dev;
        Outcome outcome = run(fd, root, trackAll, isCancelled, threads);
        if (!outcome.restart) return outcome.result;
        trackAll = true;
    }
}

std::optional<Result> measure(const QUrl& folder, const CancelTest& isCancelled) {
    if (!folder.isLocalFile()) return std::nullopt;
    return measure(FileUrl::path(folder), isCancelled, 0);
}

} // namespace kestrove::FolderSizer
