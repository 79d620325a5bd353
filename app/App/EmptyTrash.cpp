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

QList<FreedesktopTrash::Seen> items(const QList<QByteArray>& filesFolders) {
    QList<FreedesktopTrash::Seen> found;
    for (const QByteArray& folder : filesFolders) {
        DirectoryReader reader(folder, false);
        if (!reader.isOpen()) continue;
        DirectoryReader::Entry entry;
        while (reader.next(entry))
            if (std::optional<FreedesktopTrash::Seen> seen = FreedesktopTrash::see(
                    folder + '/' + QByteArray(entry.name.data(), qsizetype(entry.name.size()))))
                found.append(std::move(*seen));
    }
    return found;
}

} // namespace kestrove::EmptyTrash
