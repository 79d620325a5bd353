#include "FileOps/Journal/CaseRename.h"

#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/OperationJournal.h"
#include "platform/DirectoryReader.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/TemporaryNames.h"

#include <QString>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrove {

namespace {

// Whether the folder's only entry that `to` could name, letter case aside,
// is `from` itself. Some file systems (exFAT through FUSE) give one item a
// different inode number under each spelling, so the numbers can't tell.
bool onlySpellingOf(const QByteArray& from, const QByteArray& to) {
    const QString fromName = FileName::decode(FileUrl::lastPathComponent(from));
    const QString toName = FileName::decode(FileUrl::lastPathComponent(to));
    DirectoryReader reader(FileUrl::parentPath(to));
    if (!reader.isOpen()) return false;
    bool found = false;
    DirectoryReader::Entry entry;
    while (reader.next(entry)) {
        const QString name = FileName::decode(entry.name.data(), qsizetype(entry.name.size()));
        if (name.compare(toName, Qt::CaseInsensitive) != 0) continue;
        if (name != fromName) return false; // another item, or the new spelling already there
        found = true;
    }
    return found && reader.error() == 0;
}

} // namespace

int renameChangingCase(const QByteArray& from, const QByteArray& to) {
    if (renameExclusive(from, to) == 0) return 0;
    if (errno != EEXIST) return -1;
    struct ::stat a {};
    struct ::stat b {};
    if (FileCalls::statAt(AT_FDCWD, from.constData(), &a) < 0 ||
        FileCalls::statAt(AT_FDCWD, to.constData(), &b) < 0 || a.st_dev != b.st_dev ||
        (a.st_ino != b.st_ino && !onlySpellingOf(from, to))) {
        errno = EEXIST;
        return -1;
    }
    // The file system finds the item under both spellings: change the case in
    // two exclusive steps through a temporary name beside it, noted in the
    // journal first.
    const QByteArray folder = FileUrl::parentPath(to);
    const OperationJournal::Entry entry =
        OperationJournal::begin(false, {FileUrl::fromPath(from)}, FileUrl::fromPath(folder, true));
    struct EndJournal {
        const OperationJournal::Entry& entry;
        ~EndJournal() {
            const int saved = errno;
            OperationJournal::end(entry);
            errno = saved;
        }
    } endJournal{entry};
    const QByteArray temporary =
        FileUrl::joinPath(folder, OperationJournal::temporaryName(&entry, TemporaryNames::renamePrefix));
    if (renameExclusive(from, temporary) < 0) return -1;
    if (renameExclusive(temporary, to) == 0) return 0;
    // Another item holds the new spelling after all (for example a hard link
    // of the same file): put the item back under its old name.
    const int error = errno;
    renameExclusive(temporary, from);
    errno = error;
    return -1;
}

} // namespace kestrove
