#include "FileOps/Sync/Duplicates.h"

#include "FileCore/DirectoryLister.h"
#include "FileOps/Sync/Hashing.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrove::Duplicates {

namespace {

constexpr int64_t quickSize = 4 * 1024;
constexpr int64_t bufferSize = 64 * 1024; // hashed while still in the processor's cache
constexpr int maxThreads = 8;
constexpr int64_t progressEvery = 2000;

struct Candidate {
    FileItem item;
    uint64_t device = 0;
    QString quickKey;
    Facts facts; // as the file was when its contents were last read
};

Facts factsOf(const struct ::stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Which file a candidate is: its file system and inode.
struct Identity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const Identity&) const = default;
};
size_t qHash(const Identity& id, size_t seed = 0) noexcept {
    return qHashMulti(seed, id.device, id.inode);
}

// Opens a file for reading without following a link or waiting on a FIFO. A
// path too long for one call is opened through the folder that holds it.
FileCalls::Descriptor openForReading(const QByteArray& path) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    FileCalls::Descriptor fd(::open(path.constData(), flags));
    if (fd.isOpen() || errno != ENAMETOOLONG) return fd;
    QByteArray name;
    const FileCalls::Descriptor parent(FileCalls::openParent(path, &name));
    if (!parent.isOpen()) return fd;
    return FileCalls::Descriptor(::openat(parent.get(), name.constData(), flags));
}

// The status of the item at a path of any length.
std::optional<FileStatus> statusOf(const QByteArray& path, bool follow) {
    if (auto status = FileStatus::read(path, follow)) return status;
    if (errno != ENAMETOOLONG) return std::nullopt;
    QByteArray name;
    const FileCalls::Descriptor parent(FileCalls::openParent(path, &name));
    if (!parent.isOpen()) return std::nullopt;
    return FileStatus::read(parent.get(), name.constData(), follow);
}

// Opens a listed file for reading and checks it is still the regular file of
// that size and identity; its state then goes into the candidate's facts.
FileCalls::Descriptor openChecked(Candidate& c) {
    FileCalls::Descriptor fd = openForReading(c.item.path());
    if (!fd.isOpen()) return fd;
    struct ::stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != c.item.size ||
        uint64_t(st.st_ino) != c.item.id || uint64_t(st.st_dev) != c.device)
        return FileCalls::Descriptor();
    c.facts = factsOf(st);
    return fd;
}

// What one reading thread reuses from file to file.
struct Reader {
    std::unique_ptr<char[]> buffer{new char[bufferSize]};
    Hashing::Sha256 digest;
};

ssize_t readAt(int fd, char* buffer, int64_t size, int64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size_t(size), offset);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// SHA-256 of the first 4 KiB: for a small file, of all of it.
std::optional<QString> quickKey(Candidate& c, Reader& reader) {
    const FileCalls::Descriptor fd = openChecked(c);
    if (!fd.isOpen()) return std::nullopt;
    char* const buffer = reader.buffer.get();
    Hashing::Sha256& digest = reader.digest;
    if (!digest.start()) return std::nullopt;
    const int64_t want = std::min(c.item.size, quickSize);
    const ssize_t first = readAt(fd.get(), buffer, want, 0);
    if (first != want || !digest.update(buffer, size_t(first))) return std::nullopt;
    return digest.hex();
}

// SHA-256 of the whole file, which must still hold the bytes it was listed
// with (a file that shrank or grew while it was read has no key).
std::optional<QString> fullKey(Candidate& c) {
    if (c.item.size <= quickSize) return c.quickKey; // the quick key covered it all
    const FileCalls::Descriptor fd = openChecked(c);
    if (!fd.isOpen()) return std::nullopt;
    int64_t read = 0;
    const std::optional<QString> key = Hashing::sha256OfDescriptor(fd.get(), {}, &read);
    if (!key || read != c.item.size) return std::nullopt;
    return key;
}

// The groups among candidates of one size, in the order they were listed.
QList<Group> groupsOfOneSize(int64_t size, std::vector<Candidate>& list, Reader& reader,
                             const std::atomic<bool>& stop) {
    QList<Group> groups;
    QHash<QString, std::vector<Candidate*>> byQuick;
    QStringList quickOrder;
    for (Candidate& c : list) {
        if (stop.load(std::memory_order_relaxed)) return {};
        const auto key = quickKey(c, reader);
        if (!key) continue;
        c.quickKey = *key;
        auto& bucket = byQuick[*key];
        if (bucket.empty()) quickOrder.append(*key);
        bucket.push_back(&c);
    }
    for (const QString& quick : quickOrder) {
        const std::vector<Candidate*>& same = byQuick[quick];
        if (same.size() < 2) continue;
        QHash<QString, QList<const Candidate*>> byFull;
        QStringList fullOrder;
        for (Candidate* c : same) {
            if (stop.load(std::memory_order_relaxed)) return {};
            const auto key = fullKey(*c);
            if (!key) continue;
            auto& bucket = byFull[*key];
            if (bucket.isEmpty()) fullOrder.append(*key);
            bucket.append(c);
        }
        for (const QString& full : fullOrder) {
            const QList<const Candidate*> members = byFull.value(full);
            if (members.size() < 2) continue;
            Group group{full, size, {}, {}};
            for (const Candidate* c : members) {
                group.files.append(c->item);
                group.facts.insert(c->item.path(), c->facts);
            }
            std::stable_sort(group.files.begin(), group.files.end(),
                             [](const FileItem& a, const FileItem& b) { return a.created < b.created; });
            groups.append(std::move(group));
        }
    }
    return groups;
}

bool isHiddenItem(const FileItem& item) {
    return item.name.startsWith(QLatin1Char('.')) || (item.flags & FileItem::hiddenFlag);
}

// Whether the file is still a copy of the group's contents: the file the
// search read, in the state it was read in; or, when anything of that
// differs (or was not noted), a file whose contents, read again in full, are
// the group's and did not change while they were read.
bool isUnchanged(const FileItem& item, const Group& group) {
    const FileCalls::Descriptor fd = openForReading(item.path());
    if (!fd.isOpen()) return false;
    struct ::stat before;
    if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_size != group.size)
        return false;
    const auto seen = group.facts.constFind(item.path());
    if (seen != group.facts.cend() && *seen == factsOf(before)) return true;
    if (Hashing::sha256OfDescriptor(fd.get()) != group.hash) return false;
    struct ::stat after;
    return ::fstat(fd.get(), &after) == 0 && factsOf(after) == factsOf(before);
}

// A folder to list and the file system it is on.
struct Place {
    QUrl folder;
    uint64_t device = 0;
};

// What one folder gave: its files that may be duplicates, and its folders.
struct Listed {
    std::vector<Candidate> files;
    std::vector<Place> folders;
};

Listed listFolder(const Place& place, int64_t minSize, bool includeHidden) {
    Listed out;
    QList<FileItem> items;
    try {
        items = DirectoryLister::list(place.folder);
    } catch (const std::exception&) {
        return out;
    }
    for (FileItem& item : items) {
        if (!includeHidden && isHiddenItem(item)) continue;
        if (item.kind == FileItem::Kind::folder) {
            // A folder may be another file system's root.
            const auto status = statusOf(item.path(), false);
            if (status && status->isDirectory()) out.folders.push_back({item.url(), status->device});
            continue;
        }
        if (item.kind != FileItem::Kind::file || item.size < minSize ||
            (item.flags & (FileItem::datalessFlag | FileItem::statusUnavailableFlag)))
            continue;
        if (!item.id) continue;
        out.files.push_back({std::move(item), place.device, {}, {}});
    }
    return out;
}

// Runs work(i) for every i below n on a few threads (on this one alone for
// little work), each with a reader of its own. Only this thread asks
// `cancelled`; once it answers true, `stop` is set, no more work starts and
// true is returned.
bool shareOut(size_t n, const std::function<bool()>& cancelled,
              const std::function<void(size_t, Reader*)>& work, std::atomic<bool>* stopFlag = nullptr) {
    std::atomic<bool> ownStop{false};
    std::atomic<bool>& stop = stopFlag ? *stopFlag : ownStop;
    if (cancelled()) return true;
    std::atomic<size_t> next{0};
    const auto drain = [&] {
        std::unique_ptr<Reader> reader;
        for (size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < n;) {
            if (!reader) reader = std::make_unique<Reader>();
            work(i, reader.get());
        }
    };
    const size_t threads = std::min({size_t(std::clamp(WorkPools::cpuThreads(), 1, maxThreads)), n});
    if (threads <= 1) {
        drain();
        return cancelled();
    }
    std::mutex mutex;
    std::condition_variable finished;
    size_t running = 0;
    std::vector<std::thread> crew;
    for (size_t t = 0; t < threads; ++t) {
        {
            const std::lock_guard lock(mutex);
            ++running;
        }
        try {
            crew.emplace_back([&] {
                drain();
                const std::lock_guard lock(mutex);
                --running;
                finished.notify_all();
            });
        } catch (const std::system_error&) {
            const std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    if (crew.empty()) drain();
    {
        std::unique_lock lock(mutex);
        while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; }))
            if (cancelled()) stop = true;
    }
    for (std::thread& t : crew)
        t.join();
    return stop || cancelled();
}

QString quoted(const FileItem& item) {
    return QStringLiteral("\u201C%1\u201D").arg(FileName::displayText(item.name));
}

} // namespace

OperationRecordPtr trash(const QList<Group>& groups, const QSet<QByteArray>& ticked,
                         const TrashCan& trashCan) {
    auto record = OperationRecord::make(OperationRecord::Kind::trash);
    const auto leave = [&](const FileItem& file, const QString& why) {
        record->fail(file.url(), QStringLiteral("%1 was left where it is: %2").arg(quoted(file), why));
    };
    for (const Group& group : groups) {
        QList<FileItem> chosen;
        QList<FileItem> kept;
        for (const FileItem& file : group.files)
            (ticked.contains(file.path()) ? chosen : kept).append(file);
        if (chosen.isEmpty()) continue;
        if (kept.isEmpty()) kept.append(chosen.takeFirst());
        // A copy of the group stays, checked before any of the others goes.
        const bool keepsOne = std::any_of(kept.begin(), kept.end(),
                                          [&](const FileItem& file) { return isUnchanged(file, group); });
        for (const FileItem& file : chosen) {
            if (!keepsOne) {
                leave(file, QStringLiteral("the copy kept in its place changed since the search."));
                continue;
            }
            // Each copy is checked again right before it goes.
            if (!isUnchanged(file, group)) {
                leave(file, QStringLiteral("it changed since the search."));
                continue;
            }
            const OperationRecordPtr sent = BasicOperations::trash({file.url()}, trashCan);
            for (const OperationRecord::Step& step : sent->steps())
                record->add(step);
            for (const OperationRecord::Failure& failure : sent->failures())
                record->fail(failure.url, failure.reason, failure.cause);
        }
    }
    return record;
}

QList<Group> find(const QList<QUrl>& folders, int64_t minSize, bool includeHidden,
                  const CancelTest& isCancelled, const Progress& progress) {
    const auto cancelled = [&] { return isCancelled && isCancelled(); };

    // Stage 1: candidates by size; each file counted once. Each root is
    // walked a level at a time, the folders of a level listed on several
    // threads and taken in a fixed order.
    std::map<int64_t, std::vector<Candidate>> bySize;
    QSet<Identity> seen;
    int64_t candidates = 0;
    for (const QUrl& root : folders) {
        const auto rootStatus = statusOf(FileUrl::path(root), true);
        if (!rootStatus || !rootStatus->isDirectory()) continue;
        std::vector<Place> level{{root, rootStatus->device}};
        while (!level.empty()) {
            std::vector<Listed> listed(level.size());
            const bool stopped = shareOut(level.size(), cancelled, [&](size_t i, Reader*) {
                listed[i] = listFolder(level[i], minSize, includeHidden);
            });
            if (stopped) return {};
            std::vector<Place> below;
            for (Listed& folder : listed) {
                for (Place& place : folder.folders)
                    below.push_back(std::move(place));
                for (Candidate& c : folder.files) {
                    const Identity id{c.device, c.item.id};
                    if (seen.contains(id)) continue;
                    seen.insert(id);
                    const int64_t size = c.item.size;
                    bySize[size].push_back(std::move(c));
                    if (++candidates % progressEvery == 0 && progress) progress(candidates);
                }
            }
            level = std::move(below);
        }
    }

    // Stages 2 and 3: quick key, then full key, within each size.
    std::vector<std::pair<int64_t, std::vector<Candidate>*>> sizes;
    for (auto& [size, list] : bySize)
        if (list.size() >= 2) sizes.emplace_back(size, &list);
    std::vector<QList<Group>> found(sizes.size());
    std::atomic<bool> stop{false};
    if (shareOut(sizes.size(), cancelled, [&](size_t i, Reader* reader) {
            found[i] = groupsOfOneSize(sizes[i].first, *sizes[i].second, *reader, stop);
        }, &stop))
        return {};
    QList<Group> groups;
    for (QList<Group>& some : found)
        groups += std::move(some);
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.wasted() != b.wasted()) return a.wasted() > b.wasted();
        return a.hash < b.hash;
    });
    return groups;
}

} // namespace kestrove::Duplicates
