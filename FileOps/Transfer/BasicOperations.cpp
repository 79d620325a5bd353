/*
 * Carries out small file actions with direct system calls on byte paths taken from URLs. Where a
 * name may be taken, a free one is looked up first, and the call that creates the item still fails
 * if something took that name in between. A step enters a record only after its call has
 * succeeded, so the record lists what really happened. The functions that take a list go on after
 * a failing item and keep its error with it. errno is saved straight after a failing call, before
 * string or URL work can change it.
 */
#include "FileOps/Transfer/BasicOperations.h"

#include "FileOps/DeletionGuard.h"
#include "FileOps/ExclusiveRename.h"
#include "FileOps/Journal/CaseRename.h"
#include "FileOps/Naming.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileCalls.h"
#include "platform/FileCopy.h"
#include "platform/FileFlags.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::BasicOperations {

namespace {

using Kind = OperationRecord::Kind;
using Step = OperationRecord::Step;

bool existsAt(const QByteArray& path) {
    // lstat looks at the name itself, not at what a link points to. Every error gives false, such
    // as a parent folder that can't be searched, so false doesn't prove that the name is free.
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

bool isDirectoryAt(const QByteArray& path) {
    // A symbolic link to a folder counts as no directory here, because lstat doesn't follow it.
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QByteArray pathOf(const QUrl& url) {
    return FileUrl::standardizedPath(FileUrl::path(url));
}

// The name itself when nothing is at folder/name, else the first free
// numbered name. A folder keeps its whole name as base. Anything at a name,
// a dangling symbolic link included, makes it taken.
QString freeName(const QByteArray& folder, const QString& name, bool isFolder) {
    // Each candidate is encoded just as the callers encode the final name, so the name checked is
    // the name later created.
    const auto taken = [&](const QString& candidate) {
        return existsAt(FileUrl::joinPath(folder, FileName::encode(candidate)));
    };
    // The answer holds only for this moment. Callers must create the item with a call that fails
    // on an existing name.
    return taken(name) ? Naming::keepBoth(name, isFolder, taken) : name;
}

// The folder that holds an item.
QUrl parentOf(const QUrl& item) {
    return FileUrl::fromPath(FileUrl::parentPath(pathOf(item)), true);
}

QString message(int error) {
    return OperationError::messageFor(error);
}

QString describe(const std::exception& e) {
    // Errors of the program's own type bring a description of their own; other exceptions have
    // only the what() text.
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->description();
    return QString::fromUtf8(e.what());
}

// Creates `target` exclusively as a copy of the template, a regular file (a
// link to one is followed), with its data, mode and extended attributes; the
// new file's dates are now. 0 or errno.
int copyTemplate(const QByteArray& templatePath, const QByteArray& target) {
    // Links are resolved first, so the parent opened below is that of the real file and the copy
    // is never a link.
    const QByteArray source = FileCalls::realPath(templatePath);
    if (source.isEmpty()) return errno;
    struct stat st {};
    if (::stat(source.constData(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL; // a FIFO or device has no data to copy
    QByteArray sourceName;
    const FileCalls::Descriptor from(FileCalls::openParent(source, &sourceName));
    if (!from.isOpen()) return errno;
    QByteArray targetName;
    const FileCalls::Descriptor to(FileCalls::openParent(target, &targetName));
    if (!to.isOpen()) return errno;
    if (const int rc =
            FileCopy::copyItem(from.get(), sourceName.constData(), to.get(), targetName.constData()))
        return rc;
    ::utimensat(to.get(), targetName.constData(), nullptr, AT_SYMLINK_NOFOLLOW);
    // The result of setting the dates isn't looked at: the copy is complete by then and counts as
    // made.
    return 0;
}

} // namespace

QString linkWord(LinkKind kind) {
    switch (kind) {
    case LinkKind::alias:
        return QStringLiteral("alias");
    case LinkKind::symlink:
        return QStringLiteral("link");
    case LinkKind::hardLink:
        return QStringLiteral("hard link");
    }
    // Reached only for a value outside the enumerators. With no default case, compilers can warn
    // when a new enumerator isn't handled.
    return {};
}

OperationRecordPtr rename(const QUrl& item, const QString& name) {
    if (const std::optional<QString> problem = Naming::problem(name)) throw OperationError::badName(*problem);
    const QByteArray from = pathOf(item);
    const QByteArray to = FileUrl::joinPath(FileUrl::parentPath(from), FileName::encode(name));
    const QString current = FileName::decode(FileUrl::lastPathComponent(from));
    // "notes" to "Notes" is a change of case only. "notes" to "notes" is not, since the names are
    // equal, and takes the exclusive rename.
    const bool caseOnly = name != current && name.toLower() == current.toLower();
    // A change of letter case only may meet the item itself on a
    // case-insensitive file system; it still never replaces another item.
    const int rc = caseOnly ? renameChangingCase(from, to) : renameExclusive(from, to);
    if (rc != 0) {
        const int error = errno;
        if (error == EEXIST) throw OperationError::nameTaken(name);
        throw OperationError::fromErrno(error, FileUrl::fromPath(FileUrl::parentPath(from), true));
    }
    auto record = OperationRecord::make(Kind::rename);
    // The disk is asked at the new path because the item already lies there. A URL already marked
    // as a directory skips that check.
    record->add(
        Step::renamed(item, FileUrl::fromPath(to, FileUrl::isDirectoryUrl(item) || isDirectoryAt(to))));
    return record;
}

OperationRecordPtr newFolder(const QUrl& folder, const QString& name) {
    const QByteArray parent = pathOf(folder);
    const QString free = freeName(parent, name, true);
    const QByteArray path = FileUrl::joinPath(parent, FileName::encode(free));
    // mkdir fails with EEXIST on any existing name, even a dangling link, so a name taken since
    // freeName looked is reported and not reused. The process umask can take bits off 0755.
    if (::mkdir(path.constData(), 0755) != 0) throw OperationError::fromErrno(errno, folder);
    auto record = OperationRecord::make(Kind::newFolder);
    record->add(Step::created(FileUrl::fromPath(path, true)));
    return record;
}

OperationRecordPtr newFolderContaining(const QList<QUrl>& items, const QUrl& folder) {
    auto record = newFolder(folder, QStringLiteral("New Folder With Items"));
    // The path comes from the recorded step, not from the fixed name, because newFolder may have
    // added a number.
    const QByteArray newPath = FileUrl::path(record->steps().first().url());
    const QByteArray home = SupportPaths::home();
    for (const QUrl& item : items) {
        if (const std::optional<QString> refusal = DeletionGuard::refusal(item, home)) {
            record->fail(item, *refusal);
            continue;
        }
        const QByteArray from = pathOf(item);
        const QByteArray to = FileUrl::joinPath(newPath, FileUrl::lastPathComponent(from));
        // Names aren't numbered here. With /a/x and /b/x in the list, the first moves in and the
        // second finds its name taken, so it becomes a failure and stays where it is.
        if (renameExclusive(from, to) != 0) {
            const int error = errno;
            record->fail(item, message(error), FailureCause::of(error, parentOf(item)));
            continue;
        }
        record->add(Step::moved(item, FileUrl::fromPath(to, isDirectoryAt(to))));
    }
    return record;
}

OperationRecordPtr newFile(const QUrl& folder, const QString& name, const std::optional<QUrl>& templateFile) {
    const QByteArray parent = pathOf(folder);
    const QString free = freeName(parent, name, false);
    const QByteArray path = FileUrl::joinPath(parent, FileName::encode(free));
    if (templateFile) {
        // The error comes back as a value because closing the descriptors on return from
        // copyTemplate could change errno.
        if (const int rc = copyTemplate(pathOf(*templateFile), path))
            throw OperationError::fromErrno(rc, folder);
    } else {
        // O_EXCL makes the open fail if anything has the name by now, a link included. The
        // descriptor is closed at once, as an empty file is all that is wanted.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) throw OperationError::fromErrno(errno, folder);
        ::close(fd);
    }
    auto record = OperationRecord::make(Kind::other);
    record->add(Step::created(FileUrl::fromPath(path)));
    return record;
}

OperationRecordPtr trash(const QList<QUrl>& items, const TrashCan& trashCan) {
    auto record = OperationRecord::make(Kind::trash);
    const QByteArray home = SupportPaths::home();
    for (const QUrl& item : items) {
        if (const std::optional<QString> refusal = DeletionGuard::refusal(item, home)) {
            record->fail(item, *refusal);
            continue;
        }
        try {
            // The step keeps the place in the Trash that the call returned together with the old
            // URL. The try block is inside the loop, so one failing item doesn't stop the rest.
            record->add(Step::trashed(item, trashCan.trash(item)));
        } catch (const std::exception& e) {
            record->fail(item, describe(e), FailureCause::of(e, parentOf(item)));
        }
    }
    return record;
}

QList<OperationRecord::Failure> deleteImmediately(const QList<QUrl>& items) {
    QList<OperationRecord::Failure> failures;
    const QByteArray home = SupportPaths::home();
    for (const QUrl& item : items) {
        if (const std::optional<QString> refusal = DeletionGuard::refusal(item, home)) {
            failures.append({item, *refusal});
            continue;
        }
        const QByteArray path = pathOf(item);
        // The parent is opened first and the item is removed by its name within that folder. A
        // parent that can't be opened fails this item only.
        const FileCalls::Descriptor parent(FileCalls::openFolder(FileUrl::parentPath(path)));
        if (!parent.isOpen()) {
            const int error = errno;
            failures.append({item, message(error), FailureCause::of(error, parentOf(item))});
            continue;
        }
        if (FileCalls::removeTreeInParallel(parent.get(), FileUrl::lastPathComponent(path).constData()) != 0) {
            const int error = errno;
            failures.append({item, message(error), FailureCause::of(error, parentOf(item))});
        }
    }
    return failures;
}

OperationRecordPtr makeLink(LinkKind kind, const QList<QUrl>& items, const std::optional<QUrl>& folder) {
    auto record = OperationRecord::make(Kind::makeAlias);
    for (const QUrl& item : items) {
        const QByteArray target = pathOf(item);
        const QByteArray receiving = folder ? pathOf(*folder) : FileUrl::parentPath(target);
        QString name = FileName::decode(FileUrl::lastPathComponent(target));
        // Beside its item, a symbolic link to "report.txt" is first tried as "report.txt link". In
        // a given folder it keeps the plain name "report.txt".
        if (!folder) name += QLatin1Char(' ') + linkWord(kind);
        // Looked up anew for each item, so links made earlier in this loop count as taken and two
        // items of the same name don't collide.
        name = freeName(receiving, name, false);
        const QByteArray path = FileUrl::joinPath(receiving, FileName::encode(name));
        int rc = 0;
        switch (kind) {
        case LinkKind::alias:
            // There are no alias files here; a symbolic link is what to make.
            record->fail(
                item, QStringLiteral("Aliases can't be made on this system. Make a symbolic link instead."));
            continue;
        case LinkKind::symlink:
            // The link stores the path as text; symlink doesn't check that anything is there.
            rc = ::symlink(target.constData(), path.constData());
            break;
        case LinkKind::hardLink:
            // With flags 0 a symbolic link is itself given the second name, not the file it points
            // to. Hard links can't cross file systems, so such an item fails with EXDEV.
            rc = ::linkat(AT_FDCWD, target.constData(), AT_FDCWD, path.constData(), 0);
            break;
        }
        if (rc != 0) {
            const int error = errno;
            // The cause names the receiving folder, since that is where the link had to be
            // written.
            record->fail(item, message(error), FailureCause::of(error, FileUrl::fromPath(receiving, true)));
            continue;
        }
        record->add(Step::created(FileUrl::fromPath(path)));
    }
    return record;
}

QList<OperationRecord::Failure> setLocked(bool locked, const QList<QUrl>& items) {
    QList<OperationRecord::Failure> failures;
    for (const QUrl& item : items) {
        if (const int error = FileFlags::setImmutable(pathOf(item), locked)) {
            // Changing the attribute takes a privilege (CAP_LINUX_IMMUTABLE)
            // whoever owns the item: a refusal is one an administrator overcomes.
            FailureCause cause{FailureCause::kindOf(error), error, item, false};
            // The flag starts as false and is set only for a permission error; other kinds of
            // failure keep it false.
            cause.needsPrivilege = cause.kind == FailureCause::Kind::permission;
            failures.append({item, message(error), cause});
        }
    }
    return failures;
}

OperationRecordPtr relink(const QUrl& link, const QUrl& target, const TrashCan& trashCan) {
    auto record = OperationRecord::make(Kind::other);
    const QByteArray path = pathOf(link);
    const QByteArray destination = pathOf(target);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        record->fail(link, message(errno));
        return record;
    }
    if (!S_ISLNK(st.st_mode)) {
        record->fail(link, QStringLiteral("It isn't a symbolic link."));
        return record;
    }
    // A relative target would be read from the link's own folder, so only an absolute path is
    // accepted. This and the other checks come before anything is moved.
    if (destination.isEmpty() || destination[0] != '/') {
        record->fail(link, message(EINVAL));
        return record;
    }
    if (const std::optional<QString> refusal = DeletionGuard::refusal(link, SupportPaths::home())) {
        record->fail(link, *refusal);
        return record;
    }
    QUrl inTrash;
    try {
        inTrash = trashCan.trash(link);
    } catch (const std::exception& e) {
        record->fail(link, describe(e));
        return record;
    }
    // Recorded before the new link is tried, because the undo below works from this record.
    record->add(Step::trashed(link, inTrash));
    // The name is free now; a new link is made only where nothing took it meanwhile.
    if (::symlink(destination.constData(), path.constData()) != 0) {
        // The text is made before the undo, whose own calls may change errno.
        const QString reason = message(errno);
        const Undoer::Outcome back = Undoer::undo(*record, trashCan);
        // After a full undo an empty record replaces this one, so no step is left to undo twice.
        // If the undo failed, the trashed step stays and still tells where the old link is.
        if (back.result.failures.isEmpty()) record = OperationRecord::make(Kind::other);
        record->fail(link, reason);
        return record;
    }
    // lstat reads the device and inode of the new link, not of its target. If it fails, the record
    // simply goes without an identity.
    if (::lstat(path.constData(), &st) == 0)
        record->noteIdentity(link, {uint64_t(st.st_dev), uint64_t(st.st_ino)});
    record->add(Step::created(link));
    return record;
}

} // namespace kestrove::BasicOperations
