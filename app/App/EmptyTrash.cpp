#include "App/EmptyTrash.h"

#include "FileOps/BasicOperations.h"
#include "FileOps/FreedesktopTrash.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"

#include <QSet>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::EmptyTrash {

namespace {

// A real folder (not a link) owned by the user.
bool isOwnFolder(const QByteArray& path) {
    struct stat s {};
    return ::lstat(path.constData(), &s) == 0 && S_ISDIR(s.st_mode) && s.st_uid == ::getuid();
}

} // namespace

QList<QByteArray> trashFolders() {
    QList<QByteArray> folders;
    QSet<QByteArray> seen;
    const auto add = [&](const QByteArray& trash) {
        const QByteArray files = trash + "/files";
        if (seen.contains(files) || !isOwnFolder(trash) || !isOwnFolder(files)) return;
        seen.insert(files);
        folders.append(files);
    };
    add(FreedesktopTrash::currentUser().homeTrash);
    const QByteArray uid = QByteArray::number(uint(::getuid()));
    for (const QByteArray& mountPoint : MountTable::mountPoints()) {
        const QByteArray top = mountPoint == "/" ? QByteArray() : mountPoint;
        // $topdir/.Trash must itself be a real, sticky folder to be used.
        struct stat shared {};
        if (::lstat((top + "/.Trash").constData(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
            (shared.st_mode & S_ISVTX))
            add(top + "/.Trash/" + uid);
        add(top + "/.Trash-" + uid);
    }
    return folders;
}

QList<QByteArray> items(const QList<QByteArray>& filesFolders) {
    QList<QByteArray> found;
    for (const QByteArray& folder : filesFolders) {
        DirectoryReader reader(folder, false);
        if (!reader.isOpen()) continue;
        DirectoryReader::Entry entry;
        while (reader.next(entry))
            found.append(folder + '/' + QByteArray(entry.name.data(), qsizetype(entry.name.size())));
    }
    return found;
}

QList<OperationRecord::Failure> erase(const QList<QByteArray>& items) {
    QList<OperationRecord::Failure> failures;
    for (const QByteArray& item : items) {
        const QList<OperationRecord::Failure> failed =
            BasicOperations::deleteImmediately({FileUrl::fromPath(item)});
        if (failed.isEmpty())
            FreedesktopTrash::forget(item);
        else
            failures += failed;
    }
    return failures;
}

} // namespace kestrove::EmptyTrash
