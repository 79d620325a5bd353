#include "Support/TrashPlace.h"

#include "FileOps/FreedesktopTrash.h"
#include "platform/Accounts.h"
#include "platform/FileUrl.h"

#include <unistd.h>

namespace kestrove::TrashPlace {

namespace {

QHash<QByteArray, QByteArray>& trashOrigins() {
    static QHash<QByteArray, QByteArray> table;
    return table;
}

QByteArray homeTrashFiles() {
    return FileUrl::standardizedPath(FreedesktopTrash::currentUser().homeTrash + "/files");
}

} // namespace

QUrl url() {
    return FileUrl::fromPath(homeTrashFiles(), true);
}

bool isPlace(const QUrl& location) {
    return location.isLocalFile() && FileUrl::standardizedPath(FileUrl::path(location)) == homeTrashFiles();
}

bool holdsItem(const QByteArray& path) {
    const QByteArray standard = FileUrl::standardizedPath(path);
    const std::optional<QByteArray> folder = FreedesktopTrash::trashFolderOf(standard);
    if (!folder) return false;
    if (*folder + "/files" == homeTrashFiles()) return true;
    const QByteArray uid = QByteArray::number(uint(Accounts::currentUser()));
    const QByteArray name = FileUrl::lastPathComponent(*folder);
    if (name == ".Trash-" + uid) return true;
    return name == uid && FileUrl::lastPathComponent(FileUrl::parentPath(*folder)) == ".Trash";
}

void noteOrigins(const QHash<QByteArray, QByteArray>& table) {
    trashOrigins() = table;
}

std::optional<QByteArray> originOf(const QByteArray& inTrash) {
    const auto found = trashOrigins().constFind(inTrash);
    if (found == trashOrigins().cend()) return std::nullopt;
    return *found;
}

} // namespace kestrove::TrashPlace
