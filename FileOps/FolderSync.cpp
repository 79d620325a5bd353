#include "FileOps/FolderSync.h"

#include "FileCore/DirectoryLister.h"
#include "FileOps/Hashing.h"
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
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrove::FolderSync {

namespace {

constexpr double nearSeconds = 2.0;

const std::array<QString, 8>& rawValues() {
    static const std::array<QString, 8> raws = {
        QStringLiteral("onlyLeft"),   QStringLiteral("onlyRight"),         QStringLiteral("leftNewer"),
        QStringLiteral("rightNewer"), QStringLiteral("differentContents"), QStringLiteral("same"),
        QStringLiteral("unknown"),    QStringLiteral("differentMode"),
    };
    return raws;
}

// Plain text order: the scalars of the composed form, which is the byte
// order of its UTF-8. ASCII paths need no composing.
QByteArray sortKey(const QString& path) {
    bool ascii = true;
    for (QChar c : path)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    return ascii ? path.toLatin1() : path.normalized(QString::NormalizationForm_C).toUtf8();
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
        if (byContents && plain && !sameTime && Hashing::sha256(left->url()) == Hashing::sha256(right->url()))
            return equal;
    }
    if (sameTime) return Difference::differentContents;
    return leftLater ? Difference::leftNewer : Difference::rightNewer;
}

// The status of both sides of each pair that needs it, read on a few
// threads: two reads per pair of files is most of a comparison's time.
void readDetails(const QList<Row>& rows, std::vector<std::optional<SyncDetail>>& lefts,
                 std::vector<std::optional<SyncDetail>>& rights) {
    lefts.assign(size_t(rows.size()), std::nullopt);
    rights.assign(size_t(rows.size()), std::nullopt);
    std::atomic<qsizetype> next{0};
    constexpr qsizetype chunk = 256;
    const auto work = [&] {
        for (qsizetype start = next.fetch_add(chunk); start < rows.size(); start = next.fetch_add(chunk))
            for (qsizetype i = start; i < std::min(rows.size(), start + chunk); ++i) {
                const Row& row = rows[i];
                if (!needsDetail(row.left, row.right)) continue;
                lefts[size_t(i)] = detailOf(*row.left);
                rights[size_t(i)] = detailOf(*row.right);
            }
    };
    const unsigned helpers =
        rows.size() < 4 * chunk ? 0 : std::min(7u, std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (unsigned k = 0; k < helpers; ++k)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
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

QList<Row> compare(const QUrl& left, const QUrl& right, bool byContents, const CancelTest& isCancelled) {
    QSet<QString> unreadable;
    const bool coarseTimes = keepsCoarseTimes(left) || keepsCoarseTimes(right);
    QHash<QString, FileItem> leftItems = walk(left, isCancelled, &unreadable);
    QHash<QString, FileItem> rightItems = walk(right, isCancelled, &unreadable);

    struct Entry {
        QByteArray key;
        const QString* path;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(leftItems.size() + rightItems.size()));
    for (auto it = leftItems.cbegin(); it != leftItems.cend(); ++it)
        entries.push_back({sortKey(it.key()), &it.key()});
    for (auto it = rightItems.cbegin(); it != rightItems.cend(); ++it)
        if (!leftItems.contains(it.key())) entries.push_back({sortKey(it.key()), &it.key()});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int order =
            std::memcmp(a.key.constData(), b.key.constData(), size_t(std::min(a.key.size(), b.key.size())));
        if (order != 0) return order < 0;
        if (a.key.size() != b.key.size()) return a.key.size() < b.key.size();
        return *a.path < *b.path; // canonically equivalent but different names
    });

    QList<Row> rows;
    rows.reserve(qsizetype(entries.size()));
    for (const Entry& entry : entries) {
        Row row;
        row.path = *entry.path;
        // Moved out, so that each item is held once.
        if (auto it = leftItems.find(row.path); it != leftItems.end()) row.left = std::move(*it);
        if (auto it = rightItems.find(row.path); it != rightItems.end()) row.right = std::move(*it);
        rows.append(std::move(row));
    }
    std::vector<Entry>().swap(entries);
    leftItems.clear();
    rightItems.clear();
    std::vector<std::optional<SyncDetail>> leftDetails, rightDetails;
    readDetails(rows, leftDetails, rightDetails);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        row.difference = isWithin(row.path, unreadable)
                             ? Difference::unknown
                             : classifyRead(row.left, row.right, byContents, coarseTimes,
                                            leftDetails[size_t(i)], rightDetails[size_t(i)]);
    }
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
