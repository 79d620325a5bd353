#include "App/EmptyTrash.h"

#include "FileOps/FreedesktopTrash.h"
#include "platform/Accounts.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"

#include <unistd.h>

namespace kestrove::EmptyTrash {

QList<QByteArray> trashFolders() {
    QList<QByteArray> files;
    for (const QByteArray& folder : FreedesktopTrash::trashFolders(
             FreedesktopTrash::currentUser().homeTrash, MountTable::mountPoints(), Accounts::currentUser()))
        files.append(folder + "/files");
    return files;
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

} // namespace kestrove::EmptyTrash
