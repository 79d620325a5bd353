/*
 * Rearranges what a folder holds: it lifts nested items to the top, deals loose items into
 * numbered folders, or files them into folders named by date. Each of these three operations lists
 * its items first, opens the folder as a descriptor, then hands the items one at a time to a
 * shared helper that finds a free name and renames. Steps and failures collect in one record that
 * is returned, so an item that fails does not stop the rest. The other functions turn dates into
 * folder names, convert patterns to and from text, and read when a picture was taken.
 */
#include "FileOps/Reorganize.h"

#include "platform/AtomicFile.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderContents.h"
#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "FileOps/TrashCan.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace kestrove::Reorganize {

namespace {

using Step = OperationRecord::Step;
using FileCalls::Descriptor;

// Metadata sits near the start of a picture; a larger file is read only this far.
constexpr int64_t metadataReadLimit = 16 * 1024 * 1024;
constexpr int64_t typeProbeSize = 4096;

// A folder that can't be listed looks the same as an empty one to the callers, so it adds no
// failure to the record.
QList<FileItem> listOrEmpty(const QUrl& folder) {
    try {
        return DirectoryLister::list(folder);
    } catch (const std::exception&) {
        return {};
    }
}

// The first free name for `name` among the entries of an open folder. An
// entry is taken when it exists itself (a dangling link counts); a name whose
// status can't be read otherwise counts as free, so that the move reports why.
QString freeNameAt(int dirfd, const QString& name) {
    const auto exists = [dirfd](const QString& candidate) {
        struct ::stat st;
        return FileCalls::statAt(dirfd, FileName::encode(candidate).constData(), &st, false) == 0;
    };
    if (!exists(name)) return name;
    // The same test is handed on, so numbered or otherwise altered candidates are checked against
    // the same open folder.
    return Naming::keepBoth(name, false, exists);
}

// Stores the device and inode found at the item's new place, so it has to run after the move. When
// the status can't be read the step stays in the record without an identity.
void noteIdentityOf(OperationRecord& record, const QUrl& url) {
    if (const auto status = FileStatus::read(FileUrl::path(url), false))
        record.noteIdentity(url, {status->device, status->inode});
}

// Moves one item into an open folder under a free name; the move or its
// failure goes into the record.
void moveInto(OperationRecord& record, const FileItem& item, int destFd, const QByteArray& destPath,
              const QByteArray& home) {
    const QUrl from = item.url();
    if (const auto refusal = DeletionGuard::refusal(from, home)) {
        record.fail(from, *refusal);
        return;
    }
    // The free name is found in one call and taken in another, so the rename can still fail, and
    // its result has to be checked.
    const QByteArray name = FileName::encode(freeNameAt(destFd, item.name));
    if (renameExclusiveAt(AT_FDCWD, item.path(), destFd, name) != 0) {
        // errno is read at once, before any other call can change it.
        record.fail(from, OperationError::messageFor(errno));
        return;
    }
    const QUrl to = FileUrl::fromPath(FileUrl::joinPath(destPath, name), item.isDirectoryLike());
    record.add(Step::moved(from, to));
    noteIdentityOf(record, to);
}

// Opens (making it when missing) a folder inside an open one, never through
// a link; a folder made here is recorded. -1 with errno set on failure.
int openLevel(OperationRecord& record, int dirfd, const QByteArray& path, const QByteArray& name) {
    // Stays false for a folder that was already there; that folder is reused and leaves no step in
    // the record.
    bool made = false;
    const int fd = FileCalls::openOrMakeFolder(dirfd, name.constData(), 0755, &made);
    if (fd >= 0 && made) {
        const QUrl url = FileUrl::fromPath(FileUrl::joinPath(path, name), true);
        record.add(Step::madeFolder(url));
        noteIdentityOf(record, url);
    }
    // On failure the block above is skipped, so errno still describes the failed open when the
    // caller reads it.
    return fd;
}

// Whether a folder holds nothing but ".DS_Store"; false when it can't be read.
bool holdsNothingButStoreFile(const QByteArray& path) {
    DirectoryReader reader(path, false);
    if (!reader.isOpen()) return false;
    DirectoryReader::Entry entry;
    while (reader.next(entry))
        if (entry.name != ".DS_Store") return false;
    // The loop ends both at the last entry and on a read error; a partly read folder must not
    // count as empty. A folder with no entries at all gives true.
    return reader.error() == 0;
}

// Accepts folders as well as files; sortByDate adds its own test for plain files, while split
// takes both.
bool isLooseVisible(const FileItem& item) {
    return !item.name.startsWith(QLatin1Char('.')) && !(item.flags & FileItem::hiddenFlag);
}

} // namespace

// The text serves twice: as the date format in dateFolders, and as the folder layout, where each
// slash starts a new level.
QString toString(DatePattern pattern) {
    switch (pattern) {
    case DatePattern::year:
        return QStringLiteral("yyyy");
    case DatePattern::yearMonth:
        return QStringLiteral("yyyy/MM");
    case DatePattern::yearMonthDay:
        return QStringLiteral("yyyy/MM/dd");
    }
    return {};
}

// Finds the inverse of toString by comparing with the text of each pattern. The match is exact, so
// "yyyy/mm" gives none.
std::optional<DatePattern> datePatternFromString(const QString& raw) {
    for (const DatePattern pattern : allDatePatterns)
        if (toString(pattern) == raw) return pattern;
    return std::nullopt;
}

// Formats the date in local time and cuts it at the slashes: 7 March 2024 with yearMonthDay
// becomes "2024/03/07", then the list 2024, 03, 07. The C locale keeps the digits the same
// whatever language the user has set.
QStringList dateFolders(Date date, DatePattern pattern) {
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(qint64(std::llround(date.unixSeconds() * 1000.0)), Qt::LocalTime);
    return QLocale::c().toString(local, toString(pattern)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The name is free at the moment of the check, but nothing reserves it; a caller that creates the
// file must still handle the name being taken.
QUrl freeName(const QString& name, const QUrl& folder) {
    const QByteArray path = FileUrl::path(folder);
    const Descriptor dir(FileCalls::openFolder(path));
    // An unopenable folder has nothing in it to avoid.
    const QString free = dir.isOpen() ? freeNameAt(dir.get(), name) : name;
    return FileUrl::fromPath(FileUrl::joinPath(path, FileName::encode(free)));
}

// Moves everything from the subfolders into `folder` itself, then trashes the subfolders left
// empty. Items already at the top are not touched, but their names count as taken: a nested
// "a.txt" gets another name when the top has one.
OperationRecordPtr flatten(const QUrl& folder, const TrashCan& trash) {
    auto record = OperationRecord::make(OperationRecord::Kind::move);
    const QByteArray home = SupportPaths::home();
    const QByteArray folderPath = FileUrl::path(folder);

    // The whole tree is collected before anything moves: depth first, from
    // the last-listed subfolder; links and packages are never entered.
    QList<FileItem> stack;
    for (const FileItem& item : listOrEmpty(folder))
        if (item.kind == FileItem::Kind::folder) stack.append(item);
    QList<FileItem> walked;
    QList<FileItem> toMove;
    while (!stack.isEmpty()) {
        const FileItem current = stack.takeLast();
        // A folder that can't be listed is noted here too; it is tested again before it could go
        // to the Trash.
        walked.append(current);
        for (const FileItem& item : listOrEmpty(current.url())) {
            if (item.kind == FileItem::Kind::folder)
                stack.append(item);
            else if (item.name != QLatin1String(".DS_Store"))
                toMove.append(item);
        }
    }
    // With folders but nothing to move, the work goes on, since empty subfolders are still to be
    // trashed.
    if (toMove.isEmpty() && walked.isEmpty()) return record;

    const Descriptor dir(FileCalls::openFolder(folderPath));
    // Kept now because later calls overwrite errno; it has meaning only if the open failed.
    const int openError = errno;
    for (const FileItem& item : toMove) {
        if (!dir.isOpen()) {
            record->fail(item.url(), OperationError::messageFor(openError));
            continue;
        }
        moveInto(*record, item, dir.get(), folderPath, home);
    }

    // Deeper folders before the folders that hold them.
    std::stable_sort(walked.begin(), walked.end(),
                     [](const FileItem& a, const FileItem& b) { return a.path().size() > b.path().size(); });
    // A folder's path is longer than that of the folder around it, so sorting by length puts
    // "/a/b/c" before "/a/b". Once "c" is gone, "b" can pass the test for emptiness in turn.
    for (const FileItem& sub : walked) {
        const QUrl url = sub.url();
        if (DeletionGuard::refusal(url, home)) continue;
        // Read afresh at this point, after the moves: a folder with an item that failed to move is
        // not empty and stays.
        if (!holdsNothingButStoreFile(sub.path())) continue;
        try {
            const QUrl inTrash = trash.trash(url);
            record->add(Step::trashed(url, inTrash));
            noteIdentityOf(*record, inTrash);
        } catch (const std::exception&) {
            // A folder the Trash refuses stays where it is.
        }
    }
    return record;
}

// Deals the visible items, ordered by name, into folders "Part 1", "Part 2" and so on. Five items
// with size 2 give starts 0, 2 and 4, so the third part holds one item.
OperationRecordPtr split(const QUrl& folder, int64_t size) {
    auto record = OperationRecord::make(OperationRecord::Kind::move);
    // A size of zero would divide by zero below and never advance the loop.
    if (size < 1) return record;
    const QByteArray home = SupportPaths::home();
    const QByteArray folderPath = FileUrl::path(folder);

    QList<FileItem> kept;
    for (const FileItem& item : listOrEmpty(folder))
        if (isLooseVisible(item) && !item.name.startsWith(QLatin1String("Part "))) kept.append(item);
    // Names starting with "Part " are left out, so the part folders of an earlier run are not
    // moved into new ones; a file with such a name stays behind as well.
    if (kept.isEmpty()) return record;
    const FolderContents contents(kept, FileSortOrder{SortKey::name, true, true}, false, QString());
    const VisibleItems& ordered = contents.visible();

    const Descriptor dir(FileCalls::openFolder(folderPath));
    const int openError = errno;
    for (qsizetype start = 0; start < ordered.size(); start += size) {
        const qsizetype end = std::min<qsizetype>(ordered.size(), start + qsizetype(size));
        const QByteArray partName = "Part " + QByteArray::number(qlonglong(start / size + 1));
        int error = openError;
        const Descriptor part(dir.isOpen() ? openLevel(*record, dir.get(), folderPath, partName) : -1);
        // Takes errno from opening the part; when the outer folder itself failed to open, the
        // earlier error is kept.
        if (!part.isOpen() && dir.isOpen()) error = errno;
        const QByteArray partPath = FileUrl::joinPath(folderPath, partName);
        // A part that can't be opened fails just its own items, and the next part is still tried.
        for (qsizetype i = start; i < end; ++i) {
            if (!part.isOpen())
                record->fail(ordered[i].url(), OperationError::messageFor(error));
            else
                moveInto(*record, ordered[i], part.get(), partPath, home);
        }
    }
    return record;
}

OperationRecordPtr sortByDate(const QUrl& folder, DatePattern pattern) {
    auto record = OperationRecord::make(OperationRecord::Kind::move);
    const QByteArray home = SupportPaths::home();
    const QByteArray folderPath = FileUrl::path(folder);

    QList<FileItem> files;
    for (const FileItem& item : listOrEmpty(folder))
        if (item.kind == FileItem::Kind::file && isLooseVisible(item)) files.append(item);
    if (files.isEmpty()) return record;

    const Descriptor dir(FileCalls::openFolder(folderPath));
    const int openError = errno;
    for (const FileItem& file : files) {
        if (!dir.isOpen()) {
            record->fail(file.url(), OperationError::messageFor(openError));
            continue;
        }
        // A picture's own date comes first; files without a readable one fall back to their
        // modification time.
        const Date date = captureDate(file.url()).value_or(file.modified);
        // Down one level per piece of the date, each level opened (or made)
        // inside the one above, never through a link.
        Descriptor level(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
        // The duplicate made above lets `level` be replaced on the way down while `dir` stays open
        // for the next file.
        QByteArray levelPath = folderPath;
        int error = level.isOpen() ? 0 : errno;
        for (const QString& piece : dateFolders(date, pattern)) {
            if (!level.isOpen()) break;
            const QByteArray name = piece.toUtf8();
            // The parent's descriptor is passed before the assignment replaces it, so the parent
            // is open while its child is opened or made.
            level = Descriptor(openLevel(*record, level.get(), levelPath, name));
            if (!level.isOpen()) error = errno;
            // Extended after the call, because openLevel joins the name to the parent's path
            // itself.
            levelPath = FileUrl::joinPath(levelPath, name);
        }
        if (!level.isOpen()) {
            record->fail(file.url(), OperationError::messageFor(error));
            continue;
        }
        moveInto(*record, file, level.get(), levelPath, home);
    }
    return record;
}

// Reads the original capture time from a picture's Exif data; every failure on the way gives none,
// so the caller can use another date.
std::optional<Date> captureDate(const QUrl& file) {
    const Descriptor fd(
        ::open(FileUrl::path(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) return std::nullopt;
    // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
    // waiting on a pipe. The type is then checked on the open descriptor, so it belongs to the
    // very file that is read.
    struct ::stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    const QByteArray head = AtomicFile::readHead(fd.get(), std::min<int64_t>(st.st_size, typeProbeSize));
    QString text;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    try {
        // The first bytes decide whether this is a picture at all, which spares other files the
        // full open.
        if (Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte*>(head.constData()),
                                         long(head.size())) == Exiv2::ImageType::none)
            return std::nullopt;
        // The reader seeks to the metadata and stops there; it reads the file
        // checked above through its descriptor, never the path again.
        Exiv2::Image::AutoPtr image;
        const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd.get());
        try {
            image = Exiv2::ImageFactory::open(viaDescriptor);
        } catch (const std::exception&) {
            // No /proc: the start of the file, read into memory.
            const QByteArray data = AtomicFile::readHead(fd.get(), std::min<int64_t>(st.st_size, metadataReadLimit));
            image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()),
                                              long(data.size()));
        }
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"));
        if (it == exif.end() || it->typeId() != Exiv2::asciiString) return std::nullopt;
        text = QString::fromStdString(it->toString()).remove(QChar(u'\0')).trimmed();
    } catch (const std::exception&) {
        return std::nullopt;
    }
#pragma GCC diagnostic pop
    const QDateTime taken = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    // The text looks like "2024:03:07 14:05:09" and is taken as local time, the same zone
    // dateFolders formats in. A blank date such as "0000:00:00 00:00:00" is not valid and gives
    // none.
    if (!taken.isValid()) return std::nullopt;
    return Date::fromDateTime(taken);
}

} // namespace kestrove::Reorganize
