#include "FileOps/FolderSync.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/NameArena.h"
#include "FileOps/ModeChanges.h"
#include "FileOps/OperationError.h"
#include "FileOps/TransferEngine.h"
#include "FileOps/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/MountTable.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <numeric>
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
    return std::min(7u, std::max(1u, std::thread::hardware_concurrency()) - 1);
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

const std::array<QString, 8>& rawValues() {
    static const std::array<QString, 8> raws = {
        QStringLiteral("onlyLeft"),   QStringLiteral("onlyRight"),         QStringLiteral("leftNewer"),
        QStringLiteral("rightNewer"), QStringLiteral("differentContents"), QStringLiteral("same"),
        QStringLiteral("unknown"),    QStringLiteral("differentMode"),
    };
    return raws;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

std::optional<FolderSync::Direction> sourceSide(Difference difference, Direction direction) {
    using D = Direction;
    switch (difference) {
    case Difference::onlyLeft:
    case Difference::leftNewer:
        if (direction != D::rightToLeft) return D::leftToRight;
        return std::nullopt;
    case Difference::onlyRight:
    case Difference::rightNewer:
        if (direction != D::leftToRight) return D::rightToLeft;
        return std::nullopt;
    case Difference::differentContents:
    case Difference::differentMode:
        if (direction == D::both) return std::nullopt;
        return direction;
    case Difference::same:
    case Difference::unknown:
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether the path is one of the folders or lies inside one ("" stands for
// the whole tree).
bool isWithin(const QString& path, const QSet<QString>& folders) {
    return !folders.isEmpty() &&
           (folders.contains(QString()) || folders.contains(path) || detail::isInside(path, folders));
}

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

QString toString(Difference difference) {
    return rawValues()[size_t(difference)];
}

std::optional<Difference> differenceFromString(const QString& raw) {
    const auto& raws = rawValues();
    for (size_t i = 0; i < raws.size(); ++i)
        if (raws[i] == raw) return Difference(i);
    return std::nullopt;
}

QUrl urlOf(const QUrl& root, const QString& path, bool isDirectory) {
    if (path.isEmpty()) return FileUrl::asDirectory(root, true);
    return FileUrl::fromPath(FileUrl::joinPath(FileUrl::path(root), FileName::encode(path)), isDirectory);
}

QHash<QString, FileItem> walk(const QUrl& root, const CancelTest& isCancelled, QSet<QString>* unreadable) {
    QHash<QString, FileItem> listing;
    struct Pending {
        QUrl url;
        QString prefix;
    };
    std::vector<Pending> stack{{FileUrl::asDirectory(root, true), QString()}};
    while (!stack.empty()) {
        Pending folder = std::move(stack.back());
        stack.pop_back();
        if (isCancelled && isCancelled()) break;
        QList<FileItem> items;
        try {
            items = DirectoryLister::list(folder.url);
        } catch (const std::exception&) {
            if (unreadable) unreadable->insert(folder.prefix);
            continue;
        }
        for (FileItem& item : items) {
            if (item.name == u".DS_Store") continue;
            // Made at its exact length: a path grown by appending keeps room to
            // spare, and there is one per item.
            QString path;
            if (folder.prefix.isEmpty()) {
                path = item.name;
            } else {
                path.reserve(folder.prefix.size() + 1 + item.name.size());
                path.append(folder.prefix).append(QLatin1Char('/')).append(item.name);
            }
            if (item.isDirectoryLike()) stack.push_back({item.url(), path});
            listing.insert(std::move(path), std::move(item));
        }
    }
    return listing;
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

// Each row's difference, worked out on a few threads: reading the status
// of both sides of a pair of files is most of a comparison's time. What is
// read is used at once, not kept for all rows.
void classifyAll(QList<Row>& rows, const QSet<QString>& unreadable, bool byContents, bool coarseTimes) {
    Row* const data = rows.data();
    const qsizetype count = rows.size();
    std::atomic<qsizetype> next{0};
    constexpr qsizetype chunk = 256;
    const auto work = [&] {
        for (qsizetype start = next.fetch_add(chunk); start < count; start = next.fetch_add(chunk))
            for (qsizetype i = start; i < std::min(count, start + chunk); ++i) {
                Row& row = data[i];
                if (isWithin(row.path, unreadable)) {
                    row.difference = Difference::unknown;
                    continue;
                }
                const std::optional<FileItem> left = row.left, right = row.right;
                std::optional<SyncDetail> leftDetail, rightDetail;
                if (needsDetail(left, right)) {
                    leftDetail = detailOf(*left);
                    rightDetail = detailOf(*right);
                }
                row.difference = classifyRead(left, right, byContents, coarseTimes, leftDetail, rightDetail);
            }
    };
    runShared(work, count < 4 * chunk ? 0 : sharingHelpers());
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

// The items of one listed folder, in a list of their own exactly as long.
// Each item's name is the end of its relative path, which comes ahead of it
// in the same text.
struct Chunk {
    qsizetype prefixSize = 0; // characters of the folder's path and "/" ahead of each name
    std::vector<SideItem> items;
    // Items whose name isn't kept after their path (not expected): the path.
    QHash<size_t, QString> otherPaths;

    QStringView pathView(size_t i) const {
        if (!otherPaths.isEmpty())
            if (const auto it = otherPaths.constFind(i); it != otherPaths.cend()) return *it;
        return items[i].withTextBeforeView(prefixSize);
    }
    QString path(size_t i) const {
        if (!otherPaths.isEmpty())
            if (const auto it = otherPaths.constFind(i); it != otherPaths.cend()) return *it;
        return items[i].withTextBefore(prefixSize);
    }
};

// The text of `text` from `from` on, sharing its characters (a copy would
// make a second allocation, or take room in a block).
QString tailOf(const QString& text, qsizetype from) {
    QString::DataPointer whole = text.data_ptr(); // a reference of its own
    if (!whole.d_ptr()) return text.sliced(from);
    whole.d_ptr()->ref(); // … and one for the tail
    return QString(
        QString::DataPointer(whole.d_ptr(), const_cast<char16_t*>(whole.data()) + from, whole.size - from));
}

// Characters in each block of the right side's paths: 64 KiB.
constexpr qsizetype rightBlockChars = 32 * 1024;

// Both trees walked at once, folders listed on a few threads. Each side's
// items come back a folder's chunk at a time, unordered; the relative paths
// of folders that can't be listed go into `unreadable`. `isCancelled` is
// asked once per folder before it is listed, one question at a time, the two
// roots first (left, then right); after a stop no further folder is listed.
void walkBoth(const QUrl& left, const QUrl& right, const CancelTest& isCancelled,
              std::array<std::vector<Chunk>, 2>& sides, QSet<QString>& unreadable) {
    struct Pending {
        int side; // 0 left, 1 right
        QUrl url;
        QString prefix;
    };
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Pending> stack;
    int busy = 0;
    bool stopped = false;
    const auto askStop = [&] {
        // Under `lock`.
        if (!stopped && isCancelled && isCancelled()) stopped = true;
        return stopped;
    };
    {
        const std::lock_guard<std::mutex> guard(lock);
        // The roots in order, so that a stop asked for at the second question
        // leaves the left root listed and nothing else.
        if (!askStop()) stack.push_back({0, FileUrl::asDirectory(left, true), QString()});
        if (!askStop()) stack.push_back({1, FileUrl::asDirectory(right, true), QString()});
        // The left root is taken first.
        std::reverse(stack.begin(), stack.end());
    }
    const auto work = [&] {
        // Paths and names are kept in blocks of this thread's own: one
        // allocation per item each would cost more than the text. Each side
        // has its own, so that the right side's blocks can go once the rows
        // share the left side's text; they are small, so that they go as
        // the rows are made (in another order than the folders were listed).
        std::array<NameArena, 2> texts{NameArena(), NameArena(rightBlockChars)};
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return !stack.empty() || busy == 0; });
            if (stack.empty()) {
                wake.notify_all();
                return;
            }
            Pending folder = std::move(stack.back());
            stack.pop_back();
            // A root was asked for before it was put on the stack; after a
            // stop, every other folder is left out.
            if (!folder.prefix.isEmpty() && askStop()) continue;
            ++busy;
            guard.unlock();
            QList<FileItem> items;
            bool listed = true;
            try {
                items = DirectoryLister::list(folder.url);
            } catch (const std::exception&) {
                listed = false;
            }
            std::vector<Pending> below;
            Chunk chunk;
            const qsizetype prefixSize = folder.prefix.isEmpty() ? 0 : folder.prefix.size() + 1;
            chunk.prefixSize = prefixSize;
            chunk.items.reserve(size_t(items.size()));
            for (FileItem& item : items) {
                if (item.name == u".DS_Store") continue;
                QString path;
                char16_t* at = texts[size_t(folder.side)].allocate(prefixSize + item.name.size(), path);
                if (prefixSize > 0) {
                    std::copy_n(reinterpret_cast<const char16_t*>(folder.prefix.constData()),
                                folder.prefix.size(), at);
                    at[prefixSize - 1] = u'/';
                }
                std::copy_n(reinterpret_cast<const char16_t*>(item.name.constData()), item.name.size(),
                            at + prefixSize);
                // The name is the end of the path and shares its text, so
                // that the listing's larger blocks are let go.
                item.name = tailOf(path, prefixSize);
                if (item.isDirectoryLike()) below.push_back({folder.side, item.url(), path});
                chunk.items.emplace_back(std::move(item));
                if (chunk.items.back().withTextBeforeView(prefixSize).utf16() !=
                    reinterpret_cast<const char16_t*>(path.constData()))
                    chunk.otherPaths.insert(chunk.items.size() - 1, path);
            }
            items = {};
            guard.lock();
            --busy;
            if (!listed) unreadable.insert(folder.prefix);
            if (!chunk.items.empty()) sides[size_t(folder.side)].push_back(std::move(chunk));
            for (Pending& next : below)
                stack.push_back(std::move(next));
            wake.notify_all();
        }
    };
    runShared(work, sharingHelpers());
}

// The key of a path in plain text order: the scalars of its composed form,
// which is the byte order of its UTF-8. None (empty) for a path of ASCII
// alone, whose characters are its key.
QByteArray keyOf(QStringView path) {
    for (QChar c : path)
        if (c.unicode() >= 0x80) return path.toString().normalized(QString::NormalizationForm_C).toUtf8();
    return {};
}

// The order of an ASCII path against another path's key.
int compareAscii(QStringView ascii, const QByteArray& key) {
    const qsizetype common = std::min(ascii.size(), key.size());
    for (qsizetype i = 0; i < common; ++i) {
        const uchar x = uchar(ascii[i].unicode()), y = uchar(key[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return ascii.size() == key.size() ? 0 : (ascii.size() < key.size() ? -1 : 1);
}

// Paths by their keys (see `keyOf`), then canonically equivalent ones by
// their own text.
int comparePaths(const QByteArray& a, QStringView pathA, const QByteArray& b, QStringView pathB) {
    if (a.isEmpty() && b.isEmpty()) return pathA.compare(pathB);
    int order = 0;
    if (a.isEmpty()) {
        order = compareAscii(pathA, b);
    } else if (b.isEmpty()) {
        order = -compareAscii(pathB, a);
    } else {
        order = std::memcmp(a.constData(), b.constData(), size_t(std::min(a.size(), b.size())));
        if (order == 0 && a.size() != b.size()) order = a.size() < b.size() ? -1 : 1;
    }
    if (order != 0) return order;
    // Canonically equivalent but different names (an ASCII one among them
    // too: the Kelvin sign's composed form is "K").
    return pathA < pathB ? -1 : (pathB < pathA ? 1 : 0);
}

// Where an item lies: its folder's chunk and its place there.
struct Place {
    uint32_t chunk;
    uint32_t index;
};

// A side's items in plain text order of their paths, each with the key it
// has, if any (most paths are ASCII alone and have none).
struct Ordered {
    struct Item {
        Place place;
        int32_t key; // the index in `keys`, or -1 for none
    };
    std::vector<Item> items;
    std::vector<QByteArray> keys;
    const QByteArray& keyOf(size_t k) const {
        static const QByteArray none;
        return items[k].key < 0 ? none : keys[size_t(items[k].key)];
    }
};

Ordered ordered(const std::vector<Chunk>& chunks) {
    Ordered result;
    size_t count = 0;
    for (const Chunk& chunk : chunks)
        count += chunk.items.size();
    result.items.reserve(count);
    for (size_t c = 0; c < chunks.size(); ++c)
        for (size_t i = 0; i < chunks[c].items.size(); ++i) {
            int32_t at = -1;
            if (QByteArray key = keyOf(chunks[c].pathView(i)); !key.isEmpty()) {
                at = int32_t(result.keys.size());
                result.keys.push_back(std::move(key));
            }
            result.items.push_back({{uint32_t(c), uint32_t(i)}, at});
        }
    static const QByteArray none;
    const auto key = [&](const Ordered::Item& item) -> const QByteArray& {
        return item.key < 0 ? none : result.keys[size_t(item.key)];
    };
    const auto path = [&](const Ordered::Item& item) {
        return chunks[item.place.chunk].pathView(item.place.index);
    };
    std::sort(result.items.begin(), result.items.end(), [&](const Ordered::Item& a, const Ordered::Item& b) {
        return comparePaths(key(a), path(a), key(b), path(b)) < 0;
    });
    return result;
}

} // namespace

QList<Row> compare(const QUrl& left, const QUrl& right, bool byContents, const CancelTest& isCancelled) {
    QSet<QString> unreadable;
    const bool coarseTimes = keepsCoarseTimes(left) || keepsCoarseTimes(right);
    std::array<std::vector<Chunk>, 2> sides;
    walkBoth(left, right, isCancelled, sides, unreadable);
    // What the listings used and let go on the walking threads is handed
    // back before the sides are sorted beside their items.
    ::malloc_trim(0);

    const std::array<Ordered, 2> sorted = {ordered(sides[0]), ordered(sides[1])};
    const auto pathOf = [&](size_t side, size_t at) {
        const Place place = sorted[side].items[at].place;
        return sides[side][place.chunk].pathView(place.index);
    };
    // Both sides merged, each path once: `visit(l, r)` for each row, with
    // the places of its items in `sorted` (none: -1).
    const auto merge = [&](const auto& visit) {
        const size_t lefts = sorted[0].items.size(), rights = sorted[1].items.size();
        size_t l = 0, r = 0;
        while (l < lefts || r < rights) {
            int order = 0;
            if (l == lefts)
                order = 1;
            else if (r == rights)
                order = -1;
            else
                order = comparePaths(sorted[0].keyOf(l), pathOf(0, l), sorted[1].keyOf(r), pathOf(1, r));
            visit(order <= 0 ? int64_t(l++) : -1, order >= 0 ? int64_t(r++) : -1);
        }
    };

    // Each folder's chunk is let go once its last item has moved into a row.
    std::array<std::vector<uint32_t>, 2> remaining;
    for (size_t side = 0; side < 2; ++side) {
        remaining[side].resize(sides[side].size());
        for (size_t c = 0; c < sides[side].size(); ++c)
            remaining[side][c] = uint32_t(sides[side][c].items.size());
    }
    const auto placeOf = [&](size_t side, int64_t at) { return sorted[side].items[size_t(at)].place; };
    // The chunks were made on the walking threads, whose heaps keep what is
    // freed: it is handed back as it goes, rather than held beside the rows.
    size_t freed = 0;
    const auto taken = [&](size_t side, int64_t at) {
        const Place place = sorted[side].items[size_t(at)].place;
        if (--remaining[side][place.chunk] != 0) return;
        freed += sides[side][place.chunk].items.capacity() * sizeof(SideItem);
        std::vector<SideItem>().swap(sides[side][place.chunk].items);
        sides[side][place.chunk].otherPaths = {};
        if (freed >= 1024 * 1024) {
            ::malloc_trim(0);
            freed = 0;
        }
    };
    // Counted first, so that the rows are made in a list exactly as long.
    qsizetype count = 0;
    merge([&](int64_t, int64_t) { ++count; });
    QList<Row> rows;
    rows.reserve(count);
    // A row's path and the names of both its sides are one text: the left
    // side's path, or a copy of the right side's where the left has none,
    // so that the right side's blocks of text are let go with its chunks.
    NameArena rightOnly;
    merge([&](int64_t l, int64_t r) {
        Row row;
        if (l >= 0) {
            const Place place = placeOf(0, l);
            Chunk& chunk = sides[0][place.chunk];
            row.path = chunk.path(place.index);
            row.left = std::move(chunk.items[place.index]);
            row.left.shareName(row.path);
            taken(0, l);
        }
        if (r >= 0) {
            const Place place = placeOf(1, r);
            Chunk& chunk = sides[1][place.chunk];
            if (l < 0) {
                const QStringView path = chunk.pathView(place.index);
                char16_t* at = rightOnly.allocate(path.size(), row.path);
                std::copy_n(path.utf16(), path.size(), at);
            }
            row.right = std::move(chunk.items[place.index]);
            row.right.shareName(row.path);
            taken(1, r);
        }
        rows.append(std::move(row));
    });
    ::malloc_trim(0);
    classifyAll(rows, unreadable, byContents, coarseTimes);
    return rows;
}

OperationRecordPtr sync(const QList<Row>& rows, const QUrl& left, const QUrl& right, Direction direction,
                        const TrashCan& trash) {
    auto record = OperationRecord::make(OperationRecord::Kind::copy);
    TransferEngine engine(trash);
    // Folders copied whole or replaced whole: nothing inside them is a row of its own.
    QSet<QString> copiedFolders;
    for (const Row& row : rows) {
        if (detail::isInside(row.path, copiedFolders)) continue;
        const auto from = sourceSide(row.difference, direction);
        if (!from) continue;
        const bool fromLeft = *from == Direction::leftToRight;
        const std::optional<FileItem>& item = fromLeft ? row.left : row.right;
        if (!item) continue;
        const QUrl& sourceRoot = fromLeft ? left : right;
        const QUrl& destinationRoot = fromLeft ? right : left;
        const bool isFolder = detail::isTree(item);
        if (isFolder || detail::isTree(fromLeft ? row.right : row.left)) copiedFolders.insert(row.path);
        if (!detail::unchanged(left, row.path, row.left) || !detail::unchanged(right, row.path, row.right)) {
            record->fail(urlOf(sourceRoot, row.path, isFolder), detail::changedText(row.path));
            continue;
        }
        if (row.difference == Difference::differentMode) {
            detail::copyMode(urlOf(sourceRoot, row.path), urlOf(destinationRoot, row.path), *record);
            continue;
        }
        const QUrl into = urlOf(destinationRoot, parentOf(row.path), true);
        // A folder that can't be made lets the run fail, which adds nothing.
        detail::makeDestination(destinationRoot, into, *record);
        try {
            detail::copyReplacing(engine, {urlOf(sourceRoot, row.path, isFolder)}, into, *record);
        } catch (const std::exception&) {
        }
    }
    return record;
}

namespace detail {

bool isTree(const std::optional<FileItem>& item) {
    return item && item->isDirectoryLike();
}

bool isTree(const SideItem& item) {
    return item.isDirectoryLike();
}

bool unchanged(const QUrl& root, const QString& path, const std::optional<FileItem>& seen) {
    const std::optional<FileItem> now = FileItem::make(urlOf(root, path));
    if (!seen || !now) return !seen && !now;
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
