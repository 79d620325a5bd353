/*
 * Recognises Trash locations and keeps one process-wide table from paths in the Trash to original
 * paths. noteOrigins swaps the whole table under a mutex, and originOf, which putBackName builds
 * on, looks paths up under the same mutex. An atomic flag lets both return early without locking
 * while the table is empty. Lookups use the path's bytes as given, so keys must be spelled as
 * callers ask for them.
 */
#include "Support/TrashPlace.h"

#include "FileCore/FileItem.h"
#include "FileOps/Trash/FreedesktopTrash.h"
#include "platform/Accounts.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <atomic>
#include <mutex>

#include <unistd.h>

namespace kestrove::TrashPlace {

namespace {

// Written by the window's thread, read wherever a name is drawn or sorted.
std::mutex& originsLock() {
    static std::mutex lock;
    return lock;
}

QHash<QByteArray, QByteArray>& trashOrigins() {
    static QHash<QByteArray, QByteArray> table;
    return table;
}

std::atomic<bool>& anyOrigins() {
    static std::atomic<bool> any{false};
    return any;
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
    // With uid 1000, "/mnt/usb/.Trash-1000" matches here; "/mnt/usb/.Trash/1000" also needs its
    // parent's name checked, since a bare "1000" could be another folder.
    if (name == ".Trash-" + uid) return true;
    return name == uid && FileUrl::lastPathComponent(FileUrl::parentPath(*folder)) == ".Trash";
}

void noteOrigins(const QHash<QByteArray, QByteArray>& table) {
    const std::lock_guard guard(originsLock());
    trashOrigins() = table;
    // Stored after the table and under the lock, so a reader that sees true finds the new entries.
    anyOrigins().store(!table.isEmpty());
}

std::optional<QByteArray> originOf(const QByteArray& inTrash) {
    if (!anyOrigins().load()) return std::nullopt;
    const std::lock_guard guard(originsLock());
    const auto found = trashOrigins().constFind(inTrash);
    if (found == trashOrigins().cend()) return std::nullopt;
    // Copied before the guard releases the lock, as noteOrigins may then replace the entry.
    return *found;
}

std::optional<QString> putBackName(const FileItem& item) {
    if (!anyOrigins().load() || !item.parent.isLocalFile()) return std::nullopt;
    const std::optional<QByteArray> origin = originOf(item.path());
    if (!origin) return std::nullopt;
    const QByteArray name = FileUrl::lastPathComponent(*origin);
    if (name.isEmpty() || name == "/" || name == "." || name == "..") return std::nullopt;
    return FileName::decode(name);
}

} // namespace kestrove::TrashPlace
