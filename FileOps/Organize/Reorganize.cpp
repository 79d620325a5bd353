#include "FileOps/Organize/Reorganize.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderContents.h"
#include "FileOps/DeletionGuard.h"
#include "FileOps/Documents/PictureTags.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::Reorganize {

namespace {

using Step = OperationRecord::Step;
using FileCalls::Descriptor;

// Metadata sits near the start of a picture; a larger file is read only this far.
constexpr int64_t metadataReadLimit = 16 * 1024 * 1024;
constexpr int64_t typeProbeSize = 4096;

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
    return Naming::keepBoth(name, false, exists);
}

void noteIdentityOf(OperationRecord& record, const QUrl& url) {
    if (const auto status = FileStatus::read(FileUrl::path(url), false))
        record.noteIdentity(url, {status->device, status->inode});
}

// Whether a folder holds nothing but ".DS_Store"; false when it can't be read.
bool holdsNothingButStoreFile(const QByteArray& path) {
    DirectoryReader reader(path, false);
    if (!reader.isOpen()) return false;
    DirectoryReader::Entry entry;
    while (reader.next(entry))
        if (entry.name != ".DS_Store") return false;
    return reader.error() == 0;
}

bool isLooseVisible(const FileItem& item) {
    return !item.name.startsWith(QLatin1Char('.')) && !(item.flags & FileItem::hiddenFlag);
}

bool present(const QByteArray& path) {
    struct ::stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// One move of a reshaping, decided before anything changes: the item, the
// folder levels below the reshaped folder it goes into, and its free name
// there.
struct Planned {
    FileItem item;
    QList<QByteArray> levels;
    QString name;
};

// The moves of a reshaping, planned whole and noted in the operation journal
// before the first folder is made or item moved, so that a run cut short is
// rolled back at the next launch.
class Reshaping {
public:
    Reshaping(OperationRecord& record, const QByteArray& folderPath)
        : m_record(record), m_root(folderPath), m_home(SupportPaths::home()) {}
    ~Reshaping() {
        if (m_entry) OperationJournal::finish(*m_entry, m_record);
    }

    // Plans the item's move into the levels below the folder, under a name
    // free on disk and among the moves planned before it.
    void plan(const FileItem& item, const QList<QByteArray>& levels) {
        QByteArray folder = m_root;
        for (const QByteArray& level : levels) {
            folder = FileUrl::joinPath(folder, level);
            if (!present(folder) && !m_folderSet.contains(folder)) {
                m_folderSet.insert(folder);
                m_folders.append(FileUrl::fromPath(folder, true));
            }
        }
        const auto taken = [&](const QString& candidate) {
            const QByteArray path = FileUrl::joinPath(folder, FileName::encode(candidate));
            return m_claimed.contains(path) || present(path);
        };
        const QString name = taken(item.name) ? Naming::keepBoth(item.name, false, taken) : item.name;
        m_claimed.insert(FileUrl::joinPath(folder, FileName::encode(name)));
        m_moves.append({item, levels, name});
    }

    const QList<Planned>& moves() const { return m_moves; }

    // Writes the journal entry: the folders to make and every move.
    void begin() {
        if (m_moves.isEmpty() && m_folders.isEmpty()) return;
        QList<QPair<QUrl, QUrl>> pairs;
        for (const Planned& move : m_moves)
            pairs.append({move.item.url(), destination(move, move.name)});
        m_entry = OperationJournal::beginMoves(FileUrl::fromPath(m_root, true), m_folders, pairs);
    }

    // Moves the planned item into the open folder; a name taken since the
    // plan gives way to the next free one, noted in the journal first.
    void move(qsizetype index, int destFd, const QByteArray& destPath) {
        const Planned& planned = m_moves.at(index);
        const QUrl from = planned.item.url();
        if (const auto refusal = DeletionGuard::refusal(from, m_home)) {
            m_record.fail(from, *refusal);
            return;
        }
        const QString free = freeNameAt(destFd, planned.name);
        const QByteArray name = FileName::encode(free);
        const QUrl to = FileUrl::fromPath(FileUrl::joinPath(destPath, name), planned.item.isDirectoryLike());
        if (m_entry && m_entry->moves.at(index).to != to) {
            m_entry->moves[index].to = to;
            if (!OperationJournal::update(*m_entry)) {
                m_record.fail(from, OperationError::messageFor(errno));
                return;
            }
        }
        if (renameExclusiveAt(AT_FDCWD, planned.item.path(), destFd, name) != 0) {
            m_record.fail(from, OperationError::messageFor(errno));
            return;
        }
        m_record.add(Step::moved(from, to));
        noteIdentityOf(m_record, to);
    }

    // Opens (making it when missing) a folder inside an open one, as
    // `openLevel` does; a folder the plan didn't foresee (one removed since)
    // is noted in the journal once made.
    int openLevel(int dirfd, const QByteArray& path, const QByteArray& name) {
        bool made = false;
        const int fd = FileCalls::openOrMakeFolder(dirfd, name.constData(), 0755, &made);
        if (fd >= 0 && made) {
            const QUrl url = FileUrl::fromPath(FileUrl::joinPath(path, name), true);
            m_record.add(Step::madeFolder(url));
            noteIdentityOf(m_record, url);
            if (m_entry && !m_folderSet.contains(FileUrl::path(url))) {
                m_folderSet.insert(FileUrl::path(url));
                m_entry->folders.append(url);
                OperationJournal::update(*m_entry);
            }
        }
        return fd;
    }

private:
    QUrl destination(const Planned& move, const QString& name) const {
        QByteArray folder = m_root;
        for (const QByteArray& level : move.levels)
            folder = FileUrl::joinPath(folder, level);
        return FileUrl::fromPath(FileUrl::joinPath(folder, FileName::encode(name)),
                                 move.item.isDirectoryLike());
    }

    OperationRecord& m_record;
    QByteArray m_root;
    QByteArray m_home;
    QList<Planned> m_moves;
    QList<QUrl> m_folders;
    QSet<QByteArray> m_folderSet;
    QSet<QByteArray> m_claimed;
    std::optional<OperationJournal::Entry> m_entry;
};

} // namespace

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

QStringList dateFolders(Date date, DatePattern pattern) {
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(qint64(std::llround(date.unixSeconds() * 1000.0)), Qt::LocalTime);
    return QLocale::c().toString(local, toString(pattern)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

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
        walked.append(current);
        for (const FileItem& item : listOrEmpty(current.url())) {
            if (item.kind == FileItem::Kind::folder)
                stack.append(item);
            else if (item.name != QLatin1String(".DS_Store"))
                toMove.append(item);
        }
    }
    if (toMove.isEmpty() && walked.isEmpty()) return record;

    Reshaping reshaping(*record, folderPath);
    for (const FileItem& item : toMove)
        reshaping.plan(item, {});
    reshaping.begin();
    const Descriptor dir(FileCalls::openFolder(folderPath));
    const int openError = errno;
    for (qsizetype i = 0; i < toMove.size(); ++i) {
        if (!dir.isOpen()) {
            record->fail(toMove[i].url(), OperationError::messageFor(openError));
            continue;
        }
        reshaping.move(i, dir.get(), folderPath);
    }

    // Deeper folders before the folders that hold them.
    std::stable_sort(walked.begin(), walked.end(),
                     [](const FileItem& a, const FileItem& b) { return a.path().size() > b.path().size(); });
    for (const FileItem& sub : walked) {
        const QUrl url = sub.url();
        if (DeletionGuard::refusal(url, home)) continue;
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

OperationRecordPtr split(const QUrl& folder, int64_t size) {
    auto record = OperationRecord::make(OperationRecord::Kind::move);
    if (size < 1) return record;
    const QByteArray folderPath = FileUrl::path(folder);

    QList<FileItem> kept;
    for (const FileItem& item : listOrEmpty(folder))
        if (isLooseVisible(item) && !item.name.startsWith(QLatin1String("Part "))) kept.append(item);
    if (kept.isEmpty()) return record;
    const FolderContents contents(kept, FileSortOrder{SortKey::name, true, true}, false, QString());
    const VisibleItems& ordered = contents.visible();

    const auto partName = [size](qsizetype start) {
        return "Part " + QByteArray::number(qlonglong(start / size + 1));
    };
    Reshaping reshaping(*record, folderPath);
    for (qsizetype i = 0; i < ordered.size(); ++i)
        reshaping.plan(ordered[i], {partName(i - i % size)});
    reshaping.begin();
    const Descriptor dir(FileCalls::openFolder(folderPath));
    const int openError = errno;
    for (qsizetype start = 0; start < ordered.size(); start += size) {
        const qsizetype end = std::min<qsizetype>(ordered.size(), start + qsizetype(size));
        int error = openError;
        const Descriptor part(dir.isOpen() ? reshaping.openLevel(dir.get(), folderPath, partName(start))
                                           : -1);
        if (!part.isOpen() && dir.isOpen()) error = errno;
        const QByteArray partPath = FileUrl::joinPath(folderPath, partName(start));
        for (qsizetype i = start; i < end; ++i) {
            if (!part.isOpen())
                record->fail(ordered[i].url(), OperationError::messageFor(error));
            else
                reshaping.move(i, part.get(), partPath);
        }
    }
    return record;
}

OperationRecordPtr sortByDate(const QUrl& folder, DatePattern pattern) {
    auto record = OperationRecord::make(OperationRecord::Kind::move);
    const QByteArray folderPath = FileUrl::path(folder);

    QList<FileItem> files;
    for (const FileItem& item : listOrEmpty(folder))
        if (item.kind == FileItem::Kind::file && isLooseVisible(item)) files.append(item);
    if (files.isEmpty()) return record;

    Reshaping reshaping(*record, folderPath);
    for (const FileItem& file : files) {
        QList<QByteArray> levels;
        for (const QString& piece : dateFolders(captureDate(file.url()).value_or(file.modified), pattern))
            levels.append(piece.toUtf8());
        reshaping.plan(file, levels);
    }
    reshaping.begin();
    const Descriptor dir(FileCalls::openFolder(folderPath));
    const int openError = errno;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const FileItem& file = files[i];
        if (!dir.isOpen()) {
            record->fail(file.url(), OperationError::messageFor(openError));
            continue;
        }
        // Down one level per piece of the date, each level opened (or made)
        // inside the one above, never through a link.
        Descriptor level(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
        QByteArray levelPath = folderPath;
        int error = level.isOpen() ? 0 : errno;
        for (const QByteArray& name : reshaping.moves().at(i).levels) {
            if (!level.isOpen()) break;
            level = Descriptor(reshaping.openLevel(level.get(), levelPath, name));
            if (!level.isOpen()) error = errno;
            levelPath = FileUrl::joinPath(levelPath, name);
        }
        if (!level.isOpen()) {
            record->fail(file.url(), OperationError::messageFor(error));
            continue;
        }
        reshaping.move(i, level.get(), levelPath);
    }
    return record;
}

std::optional<Date> captureDate(const QUrl& file) {
    const Descriptor fd(
        ::open(FileUrl::path(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen()) return std::nullopt;
    struct ::stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
    const QByteArray head = AtomicFile::readHead(fd.get(), std::min<int64_t>(st.st_size, typeProbeSize));
    PictureTags::Reader* pictures = PictureTags::reader();
    if (!pictures || !pictures->isPicture(head)) return std::nullopt;
    // The reader seeks to the metadata and stops there; it reads the file
    // checked above through its descriptor, never the path again.
    std::unique_ptr<PictureTags::Picture> image =
        pictures->openFile(QByteArray("/proc/self/fd/") + QByteArray::number(fd.get()));
    if (!image) {
        // No /proc: the start of the file, read into memory.
        const QByteArray data = AtomicFile::readHead(fd.get(), std::min<int64_t>(st.st_size, metadataReadLimit));
        image = pictures->openMemory(data);
    }
    if (!image) return std::nullopt;
    const std::optional<PictureTags::ExifValue> value = image->exif("Exif.Photo.DateTimeOriginal");
    if (!value || value->kind != PictureTags::ExifValue::Kind::text) return std::nullopt;
    const QString text = QString(value->text).remove(QChar(u'\0')).trimmed();
    const QDateTime taken = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!taken.isValid()) return std::nullopt;
    return Date::fromDateTime(taken);
}

} // namespace kestrove::Reorganize
