#include "platform/DirectoryScan.h"
#include "platform/FileCalls.h"
#include "platform/WorkPools.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrove::FileCalls {

namespace {

// The most folders held open at once; below them a folder is emptied on the
// thread that found it, one descriptor per level at most a few levels deep.
constexpr int kOpenFolders = 256;
constexpr unsigned kMostThreads = 8;
constexpr long kScanBuffer = 32 * 1024;

// One folder being emptied: open until it and every folder found in it are
// empty, then removed from its parent.
struct Folder {
    int fd = -1;
    Folder* parent = nullptr;
    QByteArray name; // in its parent
    // This folder's own reading, and each of its subfolders still being emptied.
    std::atomic<int> unfinished{1};
};

class Removal {
public:
    Removal(int dir, unsigned threads) : m_dir(dir), m_threads(threads) {}

    // Empties and removes the open folder `fd` (called `name` in the folder
    // this removal was made for); 0 or the first errno.
    int run(int fd, const char* name) {
        auto root = std::make_unique<Folder>();
        root->fd = fd;
        root->name = name;
        m_open = 1;
        schedule(root.release());
        std::vector<std::thread> workers;
        try {
            for (unsigned i = 1; i < m_threads; ++i)
                workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for: those there are do the work.
        }
        work();
        for (std::thread& t : workers)
            t.join();
        return m_error.load();
    }

private:
    void fail(int error) {
        int none = 0;
        m_error.compare_exchange_strong(none, error);
    }

    void schedule(Folder* folder) {
        std::lock_guard lock(m_lock);
        m_queue.push_back(folder);
        m_ready.notify_one();
    }

    // Takes folders off the queue until the whole tree is gone.
    void work() {
        for (;;) {
            Folder* folder = nullptr;
            {
                std::unique_lock lock(m_lock);
                m_ready.wait(lock, [&] { return m_done || !m_queue.empty(); });
                if (m_queue.empty()) return;
                folder = m_queue.front();
                m_queue.pop_front();
            }
            empty(folder);
        }
    }

    // Removes what `folder` holds: other items at once, subfolders queued
    // while descriptors last, else emptied here one after the other.
    void empty(Folder* folder) {
        // The names are read first: removing while reading can make getdents
        // skip entries on some file systems.
        std::unique_ptr<char[]> buffer(new char[kScanBuffer]);
        std::vector<std::pair<QByteArray, unsigned char>> entries;
        {
            DirectoryScan scan(folder->fd, buffer.get(), kScanBuffer);
            DirectoryScan::Entry entry;
            while (scan.next(entry))
                entries.emplace_back(QByteArray(entry.name.data(), qsizetype(entry.name.size())), entry.type);
            if (scan.error()) fail(scan.error());
        }
        buffer.reset();
        for (auto& [name, type] : entries) {
            if (type == DT_UNKNOWN) {
                struct ::stat st {};
                if (statAt(folder->fd, name.constData(), &st) < 0) {
                    if (errno != ENOENT) fail(errno);
                    continue;
                }
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type != DT_DIR) {
                if (unlinkAt(folder->fd, name.constData()) == 0 || errno == ENOENT) continue;
                if (errno != EISDIR) {
                    fail(errno);
                    continue;
                }
                // A folder now stands there.
            }
            // Never through a link: a link put in the folder's place fails
            // to open (ELOOP, ENOTDIR) and is removed as what it is.
            const int fd = DirectoryScan::openChild(folder->fd, name.constData());
            if (fd < 0) {
                if (errno == ENOTDIR || errno == ELOOP) {
                    if (unlinkAt(folder->fd, name.constData()) < 0 && errno != ENOENT) fail(errno);
                } else if (errno == EMFILE || errno == ENFILE) {
                    // Out of descriptors: the one-at-a-time way needs only a few.
                    if (removeTree(folder->fd, name.constData()) < 0 && errno != ENOENT) fail(errno);
                } else if (errno != ENOENT) {
                    fail(errno);
                }
                continue;
            }
            if (m_open.fetch_add(1) >= kOpenFolders) {
                // Enough open: this one is emptied here, a level at a time.
                m_open.fetch_sub(1);
                ::close(fd);
                if (removeTree(folder->fd, name.constData()) < 0 && errno != ENOENT) fail(errno);
                continue;
            }
            auto child = std::make_unique<Folder>();
            child->fd = fd;
            child->parent = folder;
            child->name = std::move(name);
            folder->unfinished.fetch_add(1);
            schedule(child.release());
        }
        finish(folder);
    }

    // One piece of `folder` is done; the last one removes it, and so on up.
    void finish(Folder* folder) {
        while (folder && folder->unfinished.fetch_sub(1) == 1) {
            ::close(folder->fd);
            m_open.fetch_sub(1);
            Folder* parent = folder->parent;
            const int parentFd = parent ? parent->fd : m_dir;
            if (unlinkAt(parentFd, folder->name.constData(), AT_REMOVEDIR) < 0) fail(errno);
            delete folder;
            if (!parent) {
                std::lock_guard lock(m_lock);
                m_done = true;
                m_ready.notify_all();
            }
            folder = parent;
        }
    }

    const int m_dir;
    const unsigned m_threads;
    std::atomic<int> m_open{0};
    std::atomic<int> m_error{0};
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Folder*> m_queue;
    bool m_done = false;
};

} // namespace

int removeTreeInParallel(int dir, const char* name) {
    struct ::stat st {};
    if (statAt(dir, name, &st) < 0) return -1;
    if (!S_ISDIR(st.st_mode)) return unlinkAt(dir, name);
    const int fd = DirectoryScan::openChild(dir, name);
    if (fd < 0) {
        // Changed since it was looked at: removed as whatever it is now.
        return removeTree(dir, name);
    }
    struct ::stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        return removeTree(dir, name);
    }
    const unsigned threads = std::clamp(unsigned(WorkPools::cpuThreads()), 1u, kMostThreads);
    if (const int error = Removal(dir, threads).run(fd, name)) {
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace kestrove::FileCalls
