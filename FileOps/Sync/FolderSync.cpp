#include "FileOps/Sync/FolderSync.h"

#include "FileOps/Sync/FolderSyncRows.h"

#include "FileCore/DirectoryLister.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/ModeChanges.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/MountTable.h"
#include "platform/WorkPools.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrove::FolderSync {

namespace {

// How many threads help the calling one with work it shares out: one fewer
// than the processors, seven at most.
unsigned sharingHelpers() {
    return std::min(7u, unsigned(WorkPools::cpuThreads()) - 1);
}

// Runs `work` on the calling thread and on `helpers` threads beside it, and
// returns once every one has finished (each takes its share until none is left).
template <typename Work>
void runShared(const Work& work, unsigned helpers) {
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (unsigned k = 0; k < helpers; ++k)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
}

constexpr double nearSeconds = 2.0;

// What a comparison reads of a non-folder beyond its listing.
struct SyncDetail {
    int64_t modifiedNs = 0;
    uint32_t mode = 0;
    QByteArray linkTarget;
};

std::optional<SyncDetail> detailOf(const FileItem& item) {
    const QByteArray path = item.path();
    struct ::stat st {};
    if (::lstat(path.constData(), &st) != 0) return std::nullopt;
    SyncDetail detail;
    detail.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    detail.mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(qsizetype(st.st_size) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n >= target.size()) return std::nullopt;
        target.truncate(qsizetype(n));
        detail.linkTarget = target;
    }
    return detail;
}

} // namespace

QUrl urlOf(const QUrl& root, const QString& path, bool isDirectory) {
    if (path.isEmpty()) return FileUrl::asDirectory(root, true);
    return FileUrl::fromPath(FileUrl::joinPath(FileUrl::path(root), FileName::encode(path)), isDirectory);
}

namespace {

// Reads up to `size` bytes, fewer only at the end of the file; -1 on an error.
ssize_t readUpTo(int fd, char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Whether two files hold the same bytes, read side by side in 64 KiB chunks
// until the first difference. A file that can't be opened or read stands
// for nothing: two of them are equal, one beside a readable file is not.
bool sameContents(const QByteArray& left, const QByteArray& right) {
    struct File {
        int fd;
        ~File() {
            if (fd >= 0) ::close(fd);
        }
    };
    const File a{::open(left.constData(), O_RDONLY | O_CLOEXEC)};
    const File b{::open(right.constData(), O_RDONLY | O_CLOEXEC)};
    if (a.fd < 0 || b.fd < 0) return a.fd < 0 && b.fd < 0;
    ::posix_fadvise(a.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(b.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr size_t chunk = 64 * 1024;
    const std::unique_ptr<char[]> buffer(new char[2 * chunk]);
    char* const x = buffer.get();
    char* const y = x + chunk;
    for (;;) {
        const ssize_t n = readUpTo(a.fd, x, chunk);
        const ssize_t m = readUpTo(b.fd, y, chunk);
        if (n < 0 || m < 0) return n < 0 && m < 0;
        if (n != m || std::memcmp(x, y, size_t(n)) != 0) return false;
        if (n == 0) return true;
    }
}

bool unreadableItem(const std::optional<FileItem>& item) {
    return item && (item->flags & FileItem::statusUnavailableFlag);
}

// Whether `classify` reads the pair's status again: two readable non-folders.
bool needsDetail(const std::optional<FileItem>& left, const std::optional<FileItem>& right) {
    return left && right && !unreadableItem(left) && !unreadableItem(right) && !detail::isTree(left) &&
           !detail::isTree(right);
}

// `classify` with the pair's status already read (none where it couldn't be).
Difference classifyRead(const std::optional<FileItem>& left, const std::optional<FileItem>& right,
                        bool byContents, bool coarseTimes, const std::optional<SyncDetail>& leftDetail,
                        const std::optional<SyncDetail>& rightDetail) {
    if (unreadableItem(left) || unreadableItem(right)) return Difference::unknown;
    if (!right) return Difference::onlyLeft;
    if (!left) return Difference::onlyRight;
    const bool leftTree = detail::isTree(left);
    const bool rightTree = detail::isTree(right);
    if (leftTree && rightTree) return Difference::same;
    const bool detailed = leftDetail && rightDetail;
    // The same time: to the nanosecond where both volumes keep it.
    const bool sameTime = detailed && !coarseTimes
                              ? leftDetail->modifiedNs == rightDetail->modifiedNs
                              : std::fabs(left->modified.secondsSince(right->modified)) < nearSeconds;
    const bool leftLater = detailed && !coarseTimes ? leftDetail->modifiedNs > rightDetail->modifiedNs
                                                    : left->modified > right->modified;
    if (leftTree == rightTree && left->kind == right->kind && left->size == right->size) {
        // Links of one length may lead to different places.
        const bool sameTarget = !detailed || leftDetail->linkTarget == rightDetail->linkTarget;
        // A link's own permission bits mean nothing.
        const bool sameMode = !detailed || left->kind == FileItem::Kind::symlink ||
                              (leftDetail->mode & 07777) == (rightDetail->mode & 07777);
        const Difference equal = sameMode ? Difference::same : Difference::differentMode;
        if (sameTarget && sameTime) return equal;
        // Two unreadable files (both none) count as equal; one unreadable
        // side leaves the decision to the dates. Only plain files are read:
        // a FIFO would block and a link could lead to a device without end.
        const bool plain = left->kind == FileItem::Kind::file && right->kind == FileItem::Kind::file;
        if (byContents && plain && !sameTime && sameContents(left->path(), right->path())) return equal;
    }
    if (sameTime) return Difference::differentContents;
    return leftLater ? Difference::leftNewer : Difference::rightNewer;
}

} // namespace

Difference classify(const std::optional<FileItem>& left, const std::optional<FileItem>& right,
                    bool byContents, bool coarseTimes) {
    std::optional<SyncDetail> leftDetail;
    std::optional<SyncDetail> rightDetail;
    if (needsDetail(left, right)) {
        leftDetail = detailOf(*left);
        rightDetail = detailOf(*right);
    }
    return classifyRead(left, right, byContents, coarseTimes, leftDetail, rightDetail);
}

bool keepsCoarseTimes(const QByteArray& fsType) {
    static const char* const coarse[] = {
        "vfat", "msdos", "fat",        "exfat", "fuse.exfat",  "hfsplus",     "hfs",       "smbfs",
        "cifs", "smb3",  "fuse.sshfs", "davfs", "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "fuse.gvfsd-fuse"};
    for (const char* type : coarse)
        if (fsType == type) return true;
    return false;
}

bool keepsCoarseTimes(const QUrl& folder) {
    const std::optional<MountEntry> mount = MountTable::entryFor(FileUrl::path(folder));
    return mount && keepsCoarseTimes(mount->fsType);
}

namespace {

using Store = Rows::Store;

// A folder to list on both sides: its relative path, whether each side has
// it, and its own row (in the block of the folder above it; none for the top).
struct Job {
    QString folder;
    std::array<bool, 2> present{};
    bool unknown = false; // the folder lies in one that couldn't be listed on a side
    Store::Block* above = nullptr;
    uint32_t place = 0;
};

// What a comparison keeps of an item: no dates but its modification time,
// no allocated size or entry count (see `Rows`).
void trimmed(FileItem& item) {
    item.allocatedSize = 0;
    item.created = Date();
    item.added.reset();
    item.entryCount.reset();
}

// One folder of both trees: both sides listed, their items paired by name
// and classified, and made into a block. A side that can't be listed makes
// the folder's row and all below it unknown. `ask` asks whether to stop
// before each side is listed. The folders below to compare go into `below`.
std::unique_ptr<Store::Block> compareFolder(const QUrl& leftRoot, const QUrl& rightRoot, Job& job,
                                            bool byContents, bool coarseTimes,
                                            const std::function<bool()>& ask, std::vector<Job>& below) {
    std::array<QList<FileItem>, 2> listed;
    for (int side = 0; side < 2; ++side) {
        if (!job.present[size_t(side)] || ask()) continue;
        try {
            listed[size_t(side)] =
                DirectoryLister::list(urlOf(side == 0 ? leftRoot : rightRoot, job.folder, true));
        } catch (const std::exception&) {
            job.unknown = true;
            if (job.above) job.above->entries[job.place].difference = uint8_t(Difference::unknown);
        }
    }
    std::array<QUrl, 2> parents;
    for (size_t side = 0; side < 2; ++side) {
        QList<FileItem>& items = listed[side];
        items.removeIf([](const FileItem& item) { return item.name == u".DS_Store"; });
        std::sort(items.begin(), items.end(),
                  [](const FileItem& a, const FileItem& b) { return a.name < b.name; });
        if (!items.isEmpty()) parents[side] = items.front().parent;
    }
    // Each pair's place on each side (-1: none) and its difference.
    struct Paired {
        std::array<int32_t, 2> at;
        Difference difference;
    };
    std::vector<Paired> pairs;
    pairs.reserve(size_t(std::max(listed[0].size(), listed[1].size())));
    qsizetype l = 0, r = 0;
    while (l < listed[0].size() || r < listed[1].size()) {
        int order = 0;
        if (l == listed[0].size())
            order = 1;
        else if (r == listed[1].size())
            order = -1;
        else
            order = listed[0][l].name.compare(listed[1][r].name);
        Paired pair{{order <= 0 ? int32_t(l++) : -1, order >= 0 ? int32_t(r++) : -1}, Difference::unknown};
        std::optional<FileItem> sides[2];
        for (size_t side = 0; side < 2; ++side)
            if (pair.at[side] >= 0) sides[side] = listed[side][pair.at[side]];
        if (!job.unknown) {
            std::optional<SyncDetail> leftDetail, rightDetail;
            if (needsDetail(sides[0], sides[1])) {
                leftDetail = detailOf(*sides[0]);
                rightDetail = detailOf(*sides[1]);
            }
            pair.difference =
                classifyRead(sides[0], sides[1], byContents, coarseTimes, leftDetail, rightDetail);
        }
        const bool trees[2] = {detail::isTree(sides[0]), detail::isTree(sides[1])};
        if (trees[0] || trees[1]) {
            const QString& name = (sides[0] ? sides[0] : sides[1])->name;
            below.push_back({job.folder.isEmpty() ? name : job.folder + QLatin1Char('/') + name,
                             {trees[0], trees[1]},
                             job.unknown,
                             nullptr,
                             uint32_t(pairs.size())});
        }
        pairs.push_back(pair);
    }
    for (QList<FileItem>& items : listed)
        for (FileItem& item : items)
            trimmed(item);
    const auto pairAt = [&](size_t k) {
        const Paired& pair = pairs[k];
        const FileItem* left = pair.at[0] >= 0 ? &listed[0][pair.at[0]] : nullptr;
        const FileItem* right = pair.at[1] >= 0 ? &listed[1][pair.at[1]] : nullptr;
        return Store::Pair{&(left ? left : right)->name, {left, right}, pair.difference};
    };
    return Store::makeBlock(job.folder, std::move(parents), pairs.size(), pairAt);
}

// Both trees walked folder by folder on a few threads, each folder's rows
// made into a block of `store` as soon as both its sides are listed.
void walkBoth(const QUrl& left, const QUrl& right, bool byContents, bool coarseTimes,
              const CancelTest& isCancelled, Store& store) {
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Job> stack{{QString(), {true, true}}};
    int busy = 0;
    bool stopped = false;
    // One question at a time; none after a stop.
    const auto ask = [&] {
        const std::lock_guard<std::mutex> guard(lock);
        if (!stopped && isCancelled && isCancelled()) stopped = true;
        return stopped;
    };
    const auto work = [&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return !stack.empty() || busy == 0; });
            if (stack.empty()) {
                wake.notify_all();
                return;
            }
            Job job = std::move(stack.back());
            stack.pop_back();
            ++busy;
            guard.unlock();
            std::vector<Job> below;
            std::unique_ptr<Store::Block> block =
                compareFolder(left, right, job, byContents, coarseTimes, ask, below);
            for (Job& next : below)
                next.above = block.get();
            guard.lock();
            --busy;
            store.add(std::move(block));
            for (Job& next : below)
                stack.push_back(std::move(next));
            wake.notify_all();
        }
    };
    runShared(work, sharingHelpers());
}

// The key of a name in plain text order: the UTF-8 of its composed form
// (for ASCII, its characters).
QByteArray sortKey(const QString& name) {
    for (QChar c : name)
        if (c.unicode() >= 0x80) return name.normalized(QString::NormalizationForm_C).toUtf8();
    return name.toLatin1();
}

// The store's rows in plain text order of their paths. A folder's contents
// all begin with its name and "/", so they come together, in the place that
// text takes among the folder's siblings.
std::vector<uint32_t> plainTextOrder(const Store& store) {
    std::vector<uint32_t> result;
    result.reserve(store.count);
    if (store.blocks.empty()) return result;
    QHash<QString, size_t> blockOf;
    for (size_t b = 0; b < store.blocks.size(); ++b)
        blockOf.insert(store.blocks[b]->folder, b);
    std::vector<std::vector<size_t>> below(store.blocks.size());
    for (size_t b = 0; b < store.blocks.size(); ++b) {
        const QString& folder = store.blocks[b]->folder;
        if (folder.isEmpty()) continue;
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        if (const auto it = blockOf.constFind(slash < 0 ? QString() : folder.left(slash));
            it != blockOf.cend())
            below[*it].push_back(b);
    }
    // A block's rows and the blocks inside it, sorted: (key, name, row or block).
    struct Item {
        QByteArray key;
        QString name;
        int64_t row;   // a store index, or -1
        size_t inside; // the block, for -1
    };
    const auto sortedItems = [&](size_t b) {
        const Store::Block& block = *store.blocks[b];
        std::vector<Item> items;
        items.reserve(block.entries.size() + below[b].size());
        for (uint32_t place = 0; place < uint32_t(block.entries.size()); ++place) {
            QString name = block.entries[place].nameSize == 0
                               ? (block.item(place, 0) ? block.item(place, 0) : block.item(place, 1))->name
                               : block.name(place);
            items.push_back({sortKey(name), std::move(name), int64_t(block.first + place), 0});
        }
        for (size_t inside : below[b]) {
            const QString& folder = store.blocks[inside]->folder;
            QString name = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1) + QLatin1Char('/');
            items.push_back({sortKey(name), std::move(name), -1, inside});
        }
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            if (const int order = std::memcmp(a.key.constData(), b.key.constData(),
                                              size_t(std::min(a.key.size(), b.key.size()))))
                return order < 0;
            if (a.key.size() != b.key.size()) return a.key.size() < b.key.size();
            // Canonically equivalent but different names, by their own text.
            return a.name < b.name;
        });
        std::vector<std::pair<int64_t, size_t>> out;
        out.reserve(items.size());
        for (const Item& item : items)
            out.emplace_back(item.row, item.inside);
        return out;
    };
    const auto top = blockOf.constFind(QString());
    if (top == blockOf.cend()) return result;
    // Depth first, without recursion.
    std::vector<std::pair<std::vector<std::pair<int64_t, size_t>>, size_t>> open;
    open.emplace_back(sortedItems(*top), 0);
    while (!open.empty()) {
        auto& [items, next] = open.back();
        if (next == items.size()) {
            open.pop_back();
            continue;
        }
        const auto [row, inside] = items[next++];
        if (row >= 0)
            result.push_back(uint32_t(row));
        else
            open.emplace_back(sortedItems(inside), 0);
    }
    return result;
}

} // namespace

Rows compare(const QUrl& left, const QUrl& right, bool byContents, const CancelTest& isCancelled) {
    const bool coarseTimes = keepsCoarseTimes(left) || keepsCoarseTimes(right);
    auto store = std::make_shared<Store>();
    walkBoth(left, right, byContents, coarseTimes, isCancelled, *store);
    // What the listings used and let go on the walking threads is handed back.
    ::malloc_trim(0);
    std::vector<uint32_t> order = plainTextOrder(*store);
    return Rows(std::move(store), std::move(order));
}

namespace detail {

bool isTree(const std::optional<FileItem>& item) {
    return item && item->isDirectoryLike();
}

bool unchanged(const QUrl& root, const QString& path, const std::optional<FileItem>& seen) {
    // Only the status is read: what is compared is in it (not the custom
    // icon or the folder's list of hidden names, which FileItem::make reads).
    const QByteArray at = FileUrl::path(urlOf(root, path));
    const std::optional<FileStatus> status = FileStatus::read(at);
    if (!seen || !status) return !seen && !status;
    const std::optional<FileItem> now =
        FileItem::fromStatus(FileUrl::fromPath(FileUrl::parentPath(at), true),
                             FileName::decode(FileUrl::lastPathComponent(at)), *status, false);
    return now->kind == seen->kind && now->id == seen->id && now->modified == seen->modified &&
           (now->isDirectoryLike() || now->size == seen->size);
}

QString changedText(const QString& path) {
    return QStringLiteral(
               "“%1” changed after the comparison, so it was left alone. Compare again to include it.")
        .arg(FileName::displayText(path));
}

bool isInside(const QString& path, const QSet<QString>& folders) {
    if (folders.isEmpty()) return false;
    for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
         slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (folders.contains(path.left(slash))) return true;
    }
    return false;
}

void append(OperationRecord& into, const OperationRecord& from) {
    for (const OperationRecord::Step& step : from.steps()) {
        into.add(step);
        for (const QUrl* url : {&step.first, &step.second})
            if (!url->isEmpty())
                if (const auto identity = from.identity(*url)) into.noteIdentity(*url, *identity);
    }
    for (const OperationRecord::Failure& failure : from.failures())
        into.fail(failure.url, failure.reason);
}

int makeDestination(const QUrl& root, const QUrl& folder, OperationRecord& record,
                    const std::function<void(const QUrl&)>& before) {
    const QByteArray rootPath = FileUrl::path(root);
    QList<QByteArray> missing;
    for (QByteArray path = FileUrl::path(folder);
         path.size() > rootPath.size() && path.startsWith(rootPath) && !FileStatus::read(path, true);
         path = FileUrl::parentPath(path))
        missing.prepend(path);
    for (const QByteArray& path : missing) {
        if (before) before(FileUrl::fromPath(path, true));
        if (const int error = LocalFolder::makeRealFolder(path)) return error;
        record.add(OperationRecord::Step::madeFolder(FileUrl::fromPath(path, true)));
    }
    return 0;
}

void copyReplacing(TransferEngine& engine, const QList<QUrl>& sources, const QUrl& into,
                   OperationRecord& record) {
    const OperationRecordPtr run = engine.run(TransferEngine::Mode::copy, sources, into, [](const Conflict&) {
        return ConflictAnswer{ConflictChoice::replace, false};
    });
    if (run) append(record, *run);
}

void copyMode(const QUrl& source, const QUrl& target, OperationRecord& record) {
    struct ::stat st {};
    int error = ::lstat(FileUrl::path(source).constData(), &st) == 0 ? 0 : errno;
    if (!error) error = ModeChanges::setMode(FileUrl::path(target), uint16_t(st.st_mode & 07777));
    if (error)
        record.fail(target, QStringLiteral("The permissions of “%1” couldn't be set: %2.")
                                .arg(FileName::displayText(FileUrl::lastComponent(target)),
                                     OperationError::messageFor(error)));
}

} // namespace detail

} // namespace kestrove::FolderSync
