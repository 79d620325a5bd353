// Compressing items into a zip archive beside them.

#include "FileOps/Archives/Archives.h"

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

#include <QCryptographicHash>
#include <QUuid>
#include <archive.h>
#include <malloc.h>
#include <archive_entry.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <locale.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kestrove::Archives {

using Parts::freeName;
using Parts::message;
using Parts::Writer;

QUrl archiveURL(const QList<QUrl>& items, const QUrl& folder) {
    const QByteArray name =
        items.size() == 1 ? FileUrl::lastComponentBytes(items.first()) + ".zip" : QByteArray("Archive.zip");
    const QByteArray folderPath = FileUrl::path(folder);
    return FileUrl::fromPath(FileUrl::joinPath(folderPath, freeName(folderPath, name, false)), false);
}

namespace {

// Adds the item at `path` under `inside` (its name in the archive), with
// everything in it, never following links.
void addToZip(archive* zip, const QByteArray& path, const QByteArray& inside, bool* anyRawName,
              const std::function<bool()>& stopped) {
    if (stopped && stopped())
        throw OperationError::system(QStringLiteral("The archive was stopped."), ECANCELED);
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) throw OperationError::fromErrno(errno);
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_copy_stat(entry.get(), &st);
    archive_entry_set_pathname(entry.get(), inside.constData());
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(PATH_MAX + 1, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), target.size());
        if (n < 0) throw OperationError::fromErrno(errno);
        target.truncate(n);
        archive_entry_set_symlink(entry.get(), target.constData());
        archive_entry_set_size(entry.get(), 0);
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return; // devices, pipes and sockets have no place in a zip
    }
    if (S_ISDIR(st.st_mode)) archive_entry_set_size(entry.get(), 0);
    if (!FileName::isLossless(FileName::decode(inside))) *anyRawName = true;
    const int header = archive_write_header(zip, entry.get());
    if (header < ARCHIVE_WARN) throw ArchiveError(message(zip));
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) throw OperationError::fromErrno(errno);
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                const int saved = errno;
                ::close(fd);
                throw OperationError::fromErrno(saved);
            }
            if (archive_write_data(zip, buffer, size_t(n)) != n) {
                ::close(fd);
                throw ArchiveError(message(zip));
            }
        }
        ::close(fd);
    }
    if (S_ISDIR(st.st_mode)) {
        for (const QByteArray& name : Parts::namesIn(path))
            addToZip(zip, FileUrl::joinPath(path, name), inside + '/' + name, anyRawName, stopped);
    }
}

} // namespace

OperationRecordPtr compress(const QList<QUrl>& items) {
    return compress(items, {});
}

OperationRecordPtr compress(const QList<QUrl>& items, const std::function<bool()>& stopped) {
    if (items.isEmpty()) throw ArchiveError(QStringLiteral("Nothing to compress."));
    // The zip writer sets up and frees a compressor of a few hundred
    // kilobytes for every entry: the heap keeps that much free at its top
    // rather than handing it back and faulting it in again for each file.
    static const bool heapKept = [] { return ::mallopt(M_TRIM_THRESHOLD, 32 << 20) == 1; }();
    (void)heapKept;
    const QByteArray folder = FileUrl::parentPath(FileUrl::path(items.first()));
    QSet<QByteArray> names;
    for (const QUrl& item : items) {
        const QByteArray name = FileUrl::lastComponentBytes(item);
        if (names.contains(name))
            throw ArchiveError(
                QStringLiteral("Two items are named “%1”; an archive can hold only one of them.")
                    .arg(FileName::displayText(FileName::decode(name))));
        names.insert(name);
    }
    // Written under a hidden name noted in the journal before it is made,
    // and given its own only when complete and on the disk.
    ScratchJournal::Scratch partial(folder, TemporaryNames::partialPrefix);
    const FileCalls::Descriptor file(
        ::open(partial.path().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!file.isOpen()) throw OperationError::fromErrno(errno, FileUrl::fromPath(folder, true));
    auto failed = [&](archive* zip) {
        const int error = archive_errno(zip);
        if (error == ENOSPC || error == EDQUOT)
            return OperationError::system(
                QStringLiteral("The archive couldn't be written: there isn't enough free space in “%1”.")
                    .arg(Parts::shownNameOf(folder)),
                error);
        return OperationError::system(QStringLiteral("The archive couldn't be written: %1")
                                          .arg(error > 0 ? OperationError::messageFor(error) : message(zip)),
                                      error);
    };
    // The zip writer marks names as UTF-8 under a UTF-8 locale. When a name
    // isn't (its bytes are kept as they are), the archive is written again
    // under the C locale, without the mark, so readers take the bytes as
    // they are too.
    auto write = [&](bool plainLocale) {
        locale_t plain = plainLocale ? newlocale(LC_ALL_MASK, "C", locale_t(nullptr)) : locale_t(nullptr);
        const locale_t previous = plain ? uselocale(plain) : locale_t(nullptr);
        struct Restore {
            locale_t plain, previous;
            ~Restore() {
                if (plain) {
                    uselocale(previous);
                    freelocale(plain);
                }
            }
        } restore{plain, previous};
        if (::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0)
            throw OperationError::fromErrno(errno);
        bool anyRawName = false;
        Writer zip(archive_write_new());
        archive_write_set_format_zip(zip.get());
        if (archive_write_open_fd(zip.get(), file.get()) != ARCHIVE_OK) throw failed(zip.get());
        try {
            for (const QUrl& item : items)
                addToZip(zip.get(), FileUrl::path(item), FileUrl::lastComponentBytes(item), &anyRawName,
                         stopped);
        } catch (const ArchiveError&) {
            throw failed(zip.get());
        }
        if (archive_write_close(zip.get()) != ARCHIVE_OK) throw failed(zip.get());
        return anyRawName;
    };
    if (write(false)) write(true);
    if (::fsync(file.get()) != 0) throw OperationError::fromErrno(errno, FileUrl::fromPath(folder, true));
    const QByteArray name =
        FileUrl::lastPathComponent(FileUrl::path(archiveURL(items, FileUrl::fromPath(folder, true))));
    const QByteArray placed = Parts::place(partial.path(), folder, name, false);
    partial.release();
    if (const FileCalls::Descriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir.isOpen())
        ::fsync(dir.get());
    auto record = OperationRecord::make(OperationRecord::Kind::other);
    record->add(OperationRecord::Step::created(FileUrl::fromPath(placed, false)));
    return record;
}

} // namespace kestrove::Archives
