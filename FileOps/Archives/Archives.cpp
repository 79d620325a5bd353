#include "FileOps/Archives/Archives.h"

#include "FileOps/Archives/ArchiveAsideWriters.h"
#include "FileOps/Archives/ArchiveBudget.h"
#include "FileOps/Archives/ArchiveParts.h"

#include "FileCore/FileItem.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Naming.h"
#include "FileOps/OperationError.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/TemporaryNames.h"
#include "platform/WorkPools.h"

#include <QCryptographicHash>
#include <QUuid>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <locale.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrove::Archives {

QString Parts::message(archive* a) {
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("The archive can't be read.");
}

bool Parts::isDiskFailure(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG || error == EROFS;
}

// The options every disk writer of an expansion has. Without
// ARCHIVE_EXTRACT_PERM the modes from the archive pass through the umask,
// as they do for anyone but root.
Parts::Writer Parts::diskWriter() {
    Writer writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    archive_write_disk_set_standard_lookup(writer.get());
    return writer;
}

using Parts::AsideWriters;
using Parts::Budget;
using Parts::diskWriter;
using Parts::EntryCopy;
using Parts::isDiskFailure;
using Parts::freeName;
using Parts::message;
using Parts::Writer;

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;

// Hands each data block of the entry being read to `take` (its bytes, their
// count and their place in the file); throws ArchiveError when it can't be read.
template <typename Take>
void readBlocks(archive* reader, const Take& take) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return;
        if (r < ARCHIVE_WARN) throw ArchiveError(message(reader));
        take(block, size, offset);
    }
}

// The formats an archive is read in. Those told from text (mtree, which
// takes any list of words for one, and reads the files it names from this
// computer) only when the name says so: a text file named like an archive
// is refused, as what it is.
void supportFormats(archive* reader, const QUrl& archiveUrl) {
    for (const auto support :
         {archive_read_support_format_7zip, archive_read_support_format_ar, archive_read_support_format_cab,
          archive_read_support_format_cpio, archive_read_support_format_empty,
          archive_read_support_format_iso9660, archive_read_support_format_lha, archive_read_support_format_rar,
          archive_read_support_format_rar5, archive_read_support_format_tar, archive_read_support_format_warc,
          archive_read_support_format_xar, archive_read_support_format_zip})
        support(reader);
    if (FileUrl::lastComponent(archiveUrl).endsWith(QLatin1String(".mtree"), Qt::CaseInsensitive))
        archive_read_support_format_mtree(reader);
}

Reader openReader(const QUrl& archiveUrl) {
    Reader reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    supportFormats(reader.get(), archiveUrl);
    if (archive_read_open_filename(reader.get(), FileUrl::path(archiveUrl).constData(), 64 * 1024) !=
        ARCHIVE_OK)
        throw ArchiveError(message(reader.get()));
    return reader;
}

// An entry's name as the archive holds it, in bytes. A name flagged as UTF-8
// that isn't (written by a program that stored a file system's bytes as they
// were) can't be converted for the locale: its stored bytes are taken then.
QByteArray rawPath(archive_entry* entry) {
    if (const char* path = archive_entry_pathname(entry)) return path;
    const char* utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? QByteArray(utf8) : QByteArray();
}
QByteArray rawLink(archive_entry* entry, bool hard) {
    const char* link = hard ? archive_entry_hardlink(entry) : archive_entry_symlink(entry);
    if (!link) link = hard ? archive_entry_hardlink_utf8(entry) : archive_entry_symlink_utf8(entry);
    return link ? QByteArray(link) : QByteArray();
}

// "./a/b/" → "a/b"
QByteArray cleanEntryPath(QByteArray path) {
    while (path.startsWith("./"))
        path.remove(0, 2);
    while (path.endsWith('/'))
        path.chop(1);
    return path;
}

bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

bool isRealFolder(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void removeQuietly(const QByteArray& path) {
    QByteArray name;
    const int parent = FileCalls::openParent(path, &name);
    if (parent < 0) return;
    FileCalls::removeTree(parent, name.constData());
    ::close(parent);
}

QList<QByteArray> topLevel(const QByteArray& folder);

// Gives the owner back the right to change every folder under `path`,
// without following links: an archive's read-only folders get their modes
// when its writer closes, and nothing in them could be removed otherwise.
void makeRemovable(const QByteArray& path) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if ((st.st_mode & 0700) != 0700) ::chmod(path.constData(), (st.st_mode & 07777) | 0700);
    try {
        for (const QByteArray& name : topLevel(path))
            makeRemovable(FileUrl::joinPath(path, name));
    } catch (const std::exception&) {
    }
}

// Removes a staging folder with everything in it; false when something is left.
bool removeStaging(const QByteArray& path) {
    removeQuietly(path);
    if (!exists(path)) return true;
    makeRemovable(path);
    removeQuietly(path);
    return !exists(path);
}

// Removes the staging folder when the expansion ends, however it ends, and
// then ends its journal entry; a folder that can't be removed keeps its
// entry, for the next launch to try again.
struct StagingGuard {
    QByteArray path;
    std::optional<ScratchJournal::Entry> journal = {};
    ~StagingGuard() {
        if (!path.isEmpty() && !removeStaging(path)) return;
        if (journal) ScratchJournal::end(*journal);
    }
};

// The hidden folder an expansion is made in, inside `folder`: noted in the
// journal before it is made.
StagingGuard makeStaging(const QByteArray& folder) {
    const ScratchJournal::Entry entry = ScratchJournal::begin(folder, TemporaryNames::expandingPrefix);
    if (::mkdir(entry.staging.constData(), 0700) != 0) {
        const int error = errno;
        ScratchJournal::end(entry);
        throw OperationError::fromErrno(error);
    }
    return StagingGuard{entry.staging, entry};
}

QList<QByteArray> topLevel(const QByteArray& folder) {
    QList<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir) throw OperationError::fromErrno(errno);
    while (dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        names.append(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

QByteArray Parts::freeName(const QByteArray& folder, const QByteArray& name, bool asFolder) {
    if (!exists(FileUrl::joinPath(folder, name))) return name;
    const QString free = Naming::keepBoth(FileName::decode(name), asFolder, [&](const QString& candidate) {
        return exists(FileUrl::joinPath(folder, FileName::encode(candidate)));
    });
    return FileName::encode(free);
}

namespace {

// Renames without replacing. A folder its owner may not write to (a mode
// from the archive) can't be moved to another folder, which changes its
// ".." entry: it gets the right for the move and its own mode back after.
int moveExclusive(const QByteArray& from, const QByteArray& to) {
    struct stat st;
    const bool locked = ::lstat(from.constData(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
    if (locked) ::chmod(from.constData(), (st.st_mode & 07777) | S_IWUSR);
    const int result = renameExclusive(from, to);
    const int error = errno;
    if (locked) ::chmod((result == 0 ? to : from).constData(), st.st_mode & 07777);
    errno = error;
    return result;
}

// Moves `item` into `folder` under `name` or its first free keep-both name; the new path.
QByteArray placeItem(const QByteArray& item, const QByteArray& folder, const QByteArray& name,
                     bool asFolder) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray target = FileUrl::joinPath(folder, freeName(folder, name, asFolder));
        if (moveExclusive(item, target) == 0) return target;
        if (errno != EEXIST) throw OperationError::fromErrno(errno);
    }
    throw OperationError::fromErrno(EEXIST);
}

struct Extraction {
    int written = 0;
    QStringList refused; // entries left out, with why
};

std::mutex limitsLock;
Limits currentLimits;

QString shownName(const QByteArray& path) {
    return FileName::displayText(FileName::decode(FileUrl::lastPathComponent(path)));
}

// The bytes of data an entry holds (a sparse file's data without its holes).
int64_t dataSize(archive_entry* entry) {
    if (!archive_entry_size_is_set(entry)) return 0;
    const int extents = archive_entry_sparse_reset(entry);
    if (extents <= 0) return std::max<int64_t>(archive_entry_size(entry), 0);
    int64_t total = 0;
    la_int64_t offset = 0;
    la_int64_t length = 0;
    while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK)
        total += std::max<la_int64_t>(length, 0);
    return total;
}

// A link the destination's file system refuses to make (FAT, exFAT, too many links).
bool cannotLink(int error) {
    return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOTSUP || error == EXDEV;
}

// What the archive declares of the entries `wanted` asks for, when it
// gives that cheaply (a file read without decompressing: its data is
// skipped by seeking): their data sizes, how many are files, and whether
// all of them are plain files and folders (no links, devices or sparse
// files). None otherwise or when the archive can't be read that way.
struct Declared {
    int64_t bytes = 0;
    int64_t files = 0;
    int64_t entries = 0;
    bool plain = true;
};
std::optional<Declared> declared(const QUrl& archiveUrl,
                                 const std::function<bool(const QByteArray&)>& wanted) {
    Reader reader = openReader(archiveUrl);
    archive_entry* entry = nullptr;
    Declared total;
    for (bool first = true;; first = false) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) return total;
        if (next < ARCHIVE_WARN) return std::nullopt;
        if (first) {
            const int format = archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK;
            const bool seekable = format == ARCHIVE_FORMAT_TAR || format == ARCHIVE_FORMAT_ZIP ||
                                  format == ARCHIVE_FORMAT_CPIO || format == ARCHIVE_FORMAT_ISO9660 ||
                                  format == ARCHIVE_FORMAT_AR;
            if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_NONE || !seekable) return std::nullopt;
        }
        const mode_t type = archive_entry_filetype(entry);
        const bool hardLink = archive_entry_hardlink(entry) || archive_entry_hardlink_utf8(entry);
        if (!wanted || wanted(cleanEntryPath(rawPath(entry)))) ++total.entries;
        if (type == AE_IFDIR || type == AE_IFLNK) {
            total.plain = total.plain && type == AE_IFDIR && !hardLink;
            continue;
        }
        if (wanted && !wanted(cleanEntryPath(rawPath(entry)))) continue;
        total.plain = total.plain && type == AE_IFREG && !hardLink &&
                      archive_entry_sparse_count(entry) == 0 && archive_entry_size_is_set(entry);
        total.bytes += dataSize(entry);
        ++total.files;
    }
}


// Archives with fewer files are written by one thread.
constexpr int64_t kFilesForAside = 64;

// Thrown when the files written aside failed: the expansion is made again
// one entry after the other.
struct AsideFailed {};

// Writes `entry`, a hard link the disk refused to make, as a file of its
// own: with the archive's data for it when it carries some (then
// `*dataWritten` stays false and the caller writes it), else as a copy of
// the file it links to. Returns archive_write_header's answer.
template <typename WriteBlock>
int writeCopy(archive* writer, archive_entry* entry, const QByteArray& linkTarget, const QByteArray& raw,
              Budget& budget, const WriteBlock& writeBlock, bool* dataWritten) {
    *dataWritten = false;
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> copy(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(copy.get(), archive_entry_pathname(entry));
    archive_entry_set_filetype(copy.get(), AE_IFREG);
    if (archive_entry_mtime_is_set(entry))
        archive_entry_set_mtime(copy.get(), archive_entry_mtime(entry), archive_entry_mtime_nsec(entry));
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
        archive_entry_set_perm(copy.get(), archive_entry_perm(entry));
        archive_entry_set_size(copy.get(), archive_entry_size(entry));
        return archive_write_header(writer, copy.get());
    }
    const FileCalls::Descriptor source(::open(linkTarget.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!source.isOpen() || ::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        archive_set_error(writer, errno, "The file it links to can't be copied");
        return ARCHIVE_FAILED;
    }
    archive_entry_set_perm(copy.get(), st.st_mode & 0777);
    archive_entry_set_size(copy.get(), st.st_size);
    budget.checkEntry(int64_t(st.st_size), raw);
    const int header = archive_write_header(writer, copy.get());
    if (header < ARCHIVE_WARN) return header;
    char buffer[64 * 1024];
    int64_t offset = 0;
    for (;;) {
        const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OperationError::fromErrno(errno);
        }
        writeBlock(raw, buffer, size_t(n), offset);
        offset += n;
    }
    *dataWritten = true;
    return header;
}

// Writes the archive's entries under `root`, those for which `wanted`
// answers true; the archive library is given each entry's path as `base`
// followed by its path under `root` (`base` is empty when the calling
// thread's working folder is `root`, else `root` and a slash).
Extraction writeEntries(const QUrl& archiveUrl, const QByteArray& root, const QByteArray& base,
                        const QByteArray& destination, const std::function<bool(const QByteArray&)>& wanted,
                        bool aside, bool* wroteAside) {
    Budget budget(archiveUrl, root, destination);
    const std::optional<Declared> declaredEntries = declared(archiveUrl, wanted);
    if (declaredEntries) budget.checkDeclared(declaredEntries->bytes, declaredEntries->entries);
    // Many plain files are written on several threads, where the library
    // checks paths below the folder only.
    std::optional<AsideWriters> asideWriters;
    if (aside && base.isEmpty() && declaredEntries && declaredEntries->plain &&
        declaredEntries->files >= kFilesForAside && WorkPools::cpuThreads() > 1)
        asideWriters.emplace(std::clamp(unsigned(WorkPools::cpuThreads()) / 2, 1u, 4u), root);
    *wroteAside = asideWriters.has_value();
    if (asideWriters && asideWriters->failed()) throw AsideFailed();
    // Folders above files queued and not yet written: an entry for one of
    // them waits until they are, so that it is found as the archive's order
    // leaves it.
    QSet<QByteArray> queuedFolders;
    Reader reader = openReader(archiveUrl);
    Writer writer = diskWriter();
    EntryFilter filter;
    Extraction result;
    archive_entry* entry = nullptr;
    // One block of an entry's data; anything short of a whole write fails the expansion.
    auto writeBlock = [&](const QByteArray& raw, const void* block, size_t size, int64_t offset) {
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
            budget.writeFailed(writer.get(), raw);
        budget.wrote(int64_t(size));
    };
    for (;;) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next == ARCHIVE_FATAL) throw ArchiveError(message(reader.get()));
        const QByteArray raw = rawPath(entry);
        const QByteArray path = cleanEntryPath(raw);
        if (EntryFilter::normalPath(raw).isEmpty()) continue; // the folder itself
        if (wanted && !wanted(path)) continue;
        budget.entryRead();
        auto refuse = [&](const QString& why) {
            result.refused.append(
                QStringLiteral("“%1” %2").arg(FileName::displayText(FileName::decode(raw)), why));
        };
        const mode_t type = archive_entry_filetype(entry);
        const QByteArray hardLink = rawLink(entry, true);
        const EntryFilter::Verdict verdict = filter.check(raw, hardLink, type);
        if (verdict != EntryFilter::Verdict::write) {
            refuse(EntryFilter::reason(verdict));
            continue;
        }
        const bool isFolder = hardLink.isEmpty() && type == AE_IFDIR;
        const QByteArray target = base + EntryFilter::normalPath(raw);
        // A name the disk already holds under another spelling (a disk that
        // ignores letter case) would be passed over without a word.
        if (!isFolder && exists(target)) {
            refuse(EntryFilter::reason(EntryFilter::Verdict::duplicate));
            continue;
        }
        const QByteArray linkTarget =
            hardLink.isEmpty() ? QByteArray() : base + EntryFilter::normalPath(hardLink);
        if (!hardLink.isEmpty())
            archive_entry_set_hardlink(entry, linkTarget.constData());
        else if (type == AE_IFLNK)
            archive_entry_set_symlink(entry, rawLink(entry, false).constData());
        archive_entry_set_pathname(entry, target.constData());
        // Never restore set-id bits from an archive.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        const bool hasData = !isFolder && type != AE_IFLNK;
        if (hasData) budget.checkEntry(dataSize(entry), raw);
        if (asideWriters) {
            const QByteArray normal = EntryFilter::normalPath(raw);
            const bool small =
                archive_entry_size_is_set(entry) && archive_entry_size(entry) <= AsideWriters::largestFile;
            if (hasData && small && hardLink.isEmpty() && type == AE_IFREG &&
                archive_entry_sparse_count(entry) == 0) {
                QByteArray data;
                data.reserve(qsizetype(archive_entry_size(entry)));
                readBlocks(reader.get(), [&](const void* block, size_t size, la_int64_t offset) {
                    if (offset != data.size() || data.size() + qsizetype(size) > AsideWriters::largestFile)
                        throw AsideFailed();
                    data.append(static_cast<const char*>(block), qsizetype(size));
                    budget.wrote(int64_t(size));
                });
                const qsizetype slash = normal.lastIndexOf('/');
                const QByteArray folder = slash < 0 ? QByteArray() : normal.left(slash);
                for (qsizetype at = slash; at > 0; at = normal.lastIndexOf('/', at - 1)) {
                    const QByteArray above = normal.left(at);
                    if (queuedFolders.contains(above)) break;
                    queuedFolders.insert(above);
                }
                asideWriters->write(folder, EntryCopy(archive_entry_clone(entry), archive_entry_free),
                                    std::move(data));
                if (asideWriters->failed()) throw AsideFailed();
                filter.written(raw, false);
                ++result.written;
                continue;
            }
            // Anything else is written here once what it could depend on is.
            if (!isFolder || queuedFolders.contains(normal)) {
                asideWriters->drain();
                if (asideWriters->failed()) throw AsideFailed();
                queuedFolders.clear();
            }
        }
        int header = archive_write_header(writer.get(), entry);
        bool copied = false;
        if (header < ARCHIVE_WARN && !hardLink.isEmpty() && cannotLink(archive_errno(writer.get())))
            // Where the disk can't link, the second name gets a copy of the file.
            header = writeCopy(writer.get(), entry, linkTarget, raw, budget, writeBlock, &copied);
        if (header == ARCHIVE_FATAL) throw ArchiveError(message(writer.get()));
        if (header < ARCHIVE_WARN) {
            if (isDiskFailure(archive_errno(writer.get()))) budget.writeFailed(writer.get(), raw);
            refuse(QStringLiteral("was left out: ") + message(writer.get()));
            continue;
        }
        if (hasData && !copied) {
            readBlocks(reader.get(), [&](const void* block, size_t size, la_int64_t offset) {
                writeBlock(raw, block, size, offset);
            });
        }
        const int finished = archive_write_finish_entry(writer.get());
        if (finished < ARCHIVE_OK && isDiskFailure(archive_errno(writer.get())))
            budget.writeFailed(writer.get(), raw);
        if (finished < ARCHIVE_WARN) throw ArchiveError(message(writer.get()));
        filter.written(raw, isFolder);
        ++result.written;
    }
    // The folders' own modes and times are set when their writer closes,
    // after every file in them is written.
    if (asideWriters && !asideWriters->finish()) throw AsideFailed();
    const int closed = archive_write_close(writer.get());
    if (closed < ARCHIVE_OK && isDiskFailure(archive_errno(writer.get())))
        budget.writeFailed(writer.get(), {});
    if (closed < ARCHIVE_WARN) throw ArchiveError(message(writer.get()));
    return result;
}

// Writes the archive's entries under `root` (a real path inside
// `destination`), those for which `wanted` answers true. Entries that would
// land outside `root` are refused. A write that fails throws: what was
// written is incomplete.
// The writing runs on a thread of its own whose working folder is `root`
// (its own, not the process's): the library's check that no entry passes
// through a link then examines only the entry's own path below `root`,
// not every folder above it as well.
Extraction extractInto(const QUrl& archiveUrl, const QByteArray& root, const QByteArray& destination,
                       const std::function<bool(const QByteArray&)>& wanted = {}) {
    Extraction result;
    std::exception_ptr failure;
    bool asideFailed = false;
    bool wroteAside = false;
    const auto writeOnce = [&](bool aside) {
        std::thread writer([&] {
            try {
                const bool inRoot = ::unshare(CLONE_FS) == 0 && ::chdir(root.constData()) == 0;
                result = writeEntries(archiveUrl, root, inRoot ? QByteArray() : root + '/', destination,
                                      wanted, aside, &wroteAside);
            } catch (const AsideFailed&) {
                asideFailed = true;
            } catch (...) {
                failure = std::current_exception();
            }
        });
        writer.join();
    };
    writeOnce(true);
    if (asideFailed || (failure && wroteAside)) {
        // Whatever went wrong, the expansion is made again from the start,
        // one entry after the other, so it ends as that way ends and says why.
        asideFailed = false;
        failure = nullptr;
        result = {};
        if (!removeStaging(root) || ::mkdir(root.constData(), 0700) != 0)
            throw OperationError::fromErrno(errno);
        writeOnce(false);
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

QUrl urlOf(const QByteArray& path, bool folder) {
    return FileUrl::fromPath(path, folder);
}

} // namespace

QList<QByteArray> Parts::namesIn(const QByteArray& folder) {
    return topLevel(folder);
}

QByteArray Parts::place(const QByteArray& item, const QByteArray& folder, const QByteArray& name, bool asFolder) {
    return placeItem(item, folder, name, asFolder);
}

QString Parts::shownNameOf(const QByteArray& path) {
    return shownName(path);
}

Limits limits() {
    std::lock_guard guard(limitsLock);
    return currentLimits;
}

void setLimits(const Limits& limits) {
    std::lock_guard guard(limitsLock);
    currentLimits = limits;
}

const QSet<QString>& extensions() {
    static const QSet<QString> set = {
        QStringLiteral("zip"),  QStringLiteral("tar"),  QStringLiteral("tgz"),  QStringLiteral("gz"),
        QStringLiteral("bz2"),  QStringLiteral("tbz"),  QStringLiteral("tbz2"), QStringLiteral("xz"),
        QStringLiteral("txz"),  QStringLiteral("7z"),   QStringLiteral("rar"),  QStringLiteral("iso"),
        QStringLiteral("cpio"), QStringLiteral("lz"),   QStringLiteral("lzma"), QStringLiteral("zst"),
        QStringLiteral("cab"),  QStringLiteral("xar"),  QStringLiteral("pkg"),  QStringLiteral("jar"),
        QStringLiteral("apk"),  QStringLiteral("epub"),
    };
    return set;
}

bool isArchive(const QUrl& url) {
    const QString name = FileUrl::lastComponent(url).toLower();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && extensions().contains(name.mid(dot + 1))) return true;
    return name.endsWith(QLatin1String(".tar.gz")) || name.endsWith(QLatin1String(".tar.xz")) ||
           name.endsWith(QLatin1String(".tar.bz2"));
}

QString wrapperName(const QString& archiveName) {
    static const char* const suffixes[] = {".tar.gz", ".tar.xz", ".tar.bz2", ".tgz", ".txz", ".tbz2", ".tbz"};
    QString name = archiveName;
    bool removed = false;
    for (const char* suffix : suffixes) {
        if (name.toLower().endsWith(QLatin1String(suffix))) {
            name.chop(qsizetype(strlen(suffix)));
            removed = true;
        }
    }
    if (removed) return name;
    const qsizetype dot = archiveName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? archiveName.left(dot) : archiveName;
}

OperationRecordPtr expand(const QUrl& archiveUrl, const std::optional<QUrl>& into) {
    const QByteArray archivePath = FileUrl::path(archiveUrl);
    const QByteArray destination = into ? FileUrl::path(*into) : FileUrl::parentPath(archivePath);
    StagingGuard staging = makeStaging(destination);
    const QByteArray root = FileCalls::realPath(staging.path);
    if (root.isEmpty()) throw OperationError::fromErrno(errno);
    const Extraction extraction = extractInto(archiveUrl, root, destination);

    QList<QByteArray> counted;
    for (const QByteArray& name : topLevel(staging.path))
        if (name != "__MACOSX") counted.append(name);
    QByteArray item;
    QByteArray name;
    if (counted.size() == 1) {
        name = counted.first();
        item = FileUrl::joinPath(staging.path, name);
    } else {
        item = FileUrl::joinPath(staging.path, ".wrap");
        if (::mkdir(item.constData(), 0755) != 0) throw OperationError::fromErrno(errno);
        for (const QByteArray& entry : counted)
            if (moveExclusive(FileUrl::joinPath(staging.path, entry), FileUrl::joinPath(item, entry)) != 0)
                throw OperationError::fromErrno(errno);
        name = FileName::encode(wrapperName(FileName::decode(FileUrl::lastPathComponent(archivePath))));
    }
    const bool asFolder = isRealFolder(item) && !FileItem::isBundleFolder(item);
    const QByteArray placed = placeItem(item, destination, name, asFolder);
    auto record = OperationRecord::make(OperationRecord::Kind::other);
    record->add(OperationRecord::Step::created(urlOf(placed, isRealFolder(placed))));
    for (const QString& refusal : extraction.refused)
        record->fail(archiveUrl, refusal);
    return record;
}

OperationRecordPtr expandAll(const QUrl& folder, bool trashArchives, const TrashCan& trash) {
    auto record = OperationRecord::make(OperationRecord::Kind::other);
    QList<QByteArray> names;
    try {
        names = topLevel(FileUrl::path(folder));
    } catch (const std::exception&) {
        return record;
    }
    for (const QByteArray& name : names) {
        const QUrl archiveUrl = urlOf(FileUrl::joinPath(FileUrl::path(folder), name), false);
        if (!isArchive(archiveUrl)) continue;
        const qsizetype failuresBefore = record->failures().size();
        try {
            const OperationRecordPtr one = expand(archiveUrl);
            for (const auto& step : one->steps())
                record->add(step);
            for (const auto& failure : one->failures())
                record->fail(failure.url, failure.reason);
        } catch (const std::exception& error) {
            const auto* ours = dynamic_cast<const Error*>(&error);
            record->fail(archiveUrl, ours ? ours->description() : QString::fromUtf8(error.what()));
            continue;
        }
        // An archive whose expansion left entries out is all there is of them: it stays.
        if (!trashArchives || failuresBefore != record->failures().size()) continue;
        try {
            const QUrl inTrash = trash(archiveUrl);
            record->add(OperationRecord::Step::trashed(archiveUrl, inTrash));
        } catch (const std::exception& error) {
            const auto* ours = dynamic_cast<const Error*>(&error);
            record->fail(archiveUrl, ours ? ours->description() : QString::fromUtf8(error.what()));
        }
    }
    return record;
}

QString browseKey(const QByteArray& path, int64_t size, int64_t mtimeNanoseconds, uint64_t inode) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(path);
    hash.addData(QByteArray("|") + QByteArray::number(qlonglong(size)) + '|' +
                 QByteArray::number(qlonglong(mtimeNanoseconds)) + '|' +
                 QByteArray::number(qulonglong(inode)));
    return QString::fromLatin1(hash.result().toHex().left(40));
}

namespace {
// Takes write permission away from everything under `path`, without following links.
void makeReadOnly(const QByteArray& path) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    if (S_ISDIR(st.st_mode))
        for (const QByteArray& name : topLevel(path))
            makeReadOnly(FileUrl::joinPath(path, name));
    ::chmod(path.constData(), st.st_mode & 07555);
}
} // namespace

QUrl unpackForBrowsing(const QUrl& archiveUrl, const QUrl& cacheRoot) {
    const QByteArray archivePath = FileUrl::path(archiveUrl);
    struct stat st;
    if (::stat(archivePath.constData(), &st) != 0) throw OperationError::fromErrno(errno);
    const QByteArray root = FileUrl::path(cacheRoot);
    const QByteArray key =
        browseKey(archivePath, st.st_size, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                  st.st_ino)
            .toLatin1();
    const QByteArray copy = FileUrl::joinPath(root, key);
    if (isRealFolder(copy)) return urlOf(copy, true);
    if (::mkdir(root.constData(), 0700) != 0 && errno != EEXIST) throw OperationError::fromErrno(errno);
    StagingGuard staging = makeStaging(root);
    const QByteArray real = FileCalls::realPath(staging.path);
    if (real.isEmpty()) throw OperationError::fromErrno(errno);
    extractInto(archiveUrl, real, root);
    makeReadOnly(staging.path);
    ::chmod(staging.path.constData(), 0755); // the copy's folder itself stays removable by us
    if (FileCalls::renameNoReplace(AT_FDCWD, staging.path.constData(), AT_FDCWD, copy.constData()) == 0)
        staging.path.clear();
    else if (errno != EEXIST && errno != ENOTEMPTY)
        throw OperationError::fromErrno(errno);
    return urlOf(copy, true);
}

} // namespace kestrove::Archives
