/*
 * Answers remote file calls out of a folder on this machine. Each operation checks for
 * cancellation first, then has its server path turned into a local one by local() before it
 * touches the disk. A taken destination is thrown as a RemoteError, while failed copies, removals
 * and renames become a LocalFileError carrying an errno value. Uploads and downloads replace what
 * is at the destination; makeFolder, move and copy refuse it.
 */
#include "SelfCheck/E2ELoopback.h"

#include "FileCore/Remote/RemoteTree.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/PathCalls.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrove;

namespace E2E {

namespace {

namespace fs = std::filesystem;

fs::path fsPath(const QByteArray& path) { return fs::path(path.toStdString()); }

[[noreturn]] void fail(int error, const QByteArray& path, LocalFileError::Action action) {
    throw LocalFileError(error, path, action);
}

[[noreturn]] void fail(const std::error_code& error, const QByteArray& path, LocalFileError::Action action) {
    // An error code whose value is 0 would read as success, so it is reported as EIO.
    fail(error.value() ? error.value() : EIO, path, action);
}

bool present(const QByteArray& path) {
    return FileStatus::read(path, false).has_value();
}

// Removes whatever is at `path` (a folder with its contents); nothing there is fine.
void removeAny(const QByteArray& path) {
    std::error_code error;
    // remove_all takes away a symbolic link itself, not what it points to.
    fs::remove_all(fsPath(path), error);
    if (error && error != std::errc::no_such_file_or_directory) fail(error, path, LocalFileError::Action::save);
}

void copyAny(const QByteArray& from, const QByteArray& to) {
    std::error_code error;
    // Links are recreated as links rather than followed. No overwrite option is given, so an
    // existing file at `to` makes the copy fail: callers clear or check the target first.
    fs::copy(fsPath(from), fsPath(to), fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) fail(error, from, LocalFileError::Action::read);
}

// The item at `to` replaced by a copy of the one at `from`.
void replaceWithCopy(const QByteArray& from, const QByteArray& to) {
    // Checked before the removal, so a missing source doesn't cost the item already at `to`.
    if (!present(from)) fail(ENOENT, from, LocalFileError::Action::read);
    removeAny(to);
    copyAny(from, to);
}

} // namespace

QByteArray LoopbackFileSystem::local(const QString& path) const {
    QByteArray result = m_root;
    // Empty parts are skipped, so "/a//b/./c" becomes a/b/c below the root, and both "" and "/"
    // give the root itself.
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == u".") continue;
        if (component == u"..") throw RemoteError::notFound(path);
        result = FileUrl::joinPath(result, FileName::encode(component));
    }
    return result;
}

RemoteItem LoopbackFileSystem::item(const QString& path) const {
    const QByteArray file = local(path);
    const std::optional<FileStatus> status = FileStatus::read(file, true);
    if (!status) throw RemoteError::notFound(path);
    const bool folder = status->isDirectory();
    // The item keeps the path as the caller passed it; a folder's size is reported as 0.
    return RemoteItem(path, folder, folder ? 0 : status->size, status->modified);
}

QList<RemoteItem> LoopbackFileSystem::list(const QString& path, const TransferContext& context) {
    context.checkCancelled();
    const QByteArray folder = local(path);
    const std::optional<QList<QByteArray>> found = FolderEntries::names(folder);
    if (!found) throw RemoteError::notFound(path);
    QStringList names;
    for (const QByteArray& name : *found)
        names.append(FileName::decode(name));
    QList<RemoteItem> items;
    const QString base = RemotePath::normalize(path);
    // Each decoded name goes back through item(), which encodes it again to find the entry on
    // disk. An entry gone by then ends the whole listing with not found.
    for (const QString& name : names)
        items.append(item(RemotePath::join(base, name)));
    return items;
}

RemoteItem LoopbackFileSystem::stat(const QString& path, const TransferContext& context) {
    context.checkCancelled();
    return item(path);
}

void LoopbackFileSystem::download(const QString& path, const QUrl& localFile, const Progress&,
                                  const TransferContext& context) {
    context.checkCancelled();
    // Called only for its exception: a missing path is answered as the server's not found, before
    // replaceWithCopy() could report a local ENOENT.
    item(path);
    replaceWithCopy(local(path), FileUrl::path(localFile));
}

void LoopbackFileSystem::upload(const QUrl& localFile, const QString& path, const Progress&,
                                const TransferContext& context) {
    context.checkCancelled();
    const QByteArray target = local(path);
    // Missing parent folders are not created, and the check comes before anything at the target is
    // removed.
    if (!present(FileUrl::parentPath(target))) fail(ENOENT, FileUrl::parentPath(target), LocalFileError::Action::save);
    replaceWithCopy(FileUrl::path(localFile), target);
}

void LoopbackFileSystem::makeFolder(const QString& path, const TransferContext& context) {
    context.checkCancelled();
    const QByteArray target = local(path);
    if (present(target)) throw RemoteError::exists(path);
    if (!PathCalls::makeFolder(target, 0777)) fail(errno, target, LocalFileError::Action::createFolder);
}

void LoopbackFileSystem::move(const QString& from, const QString& to, const TransferContext& context) {
    context.checkCancelled();
    const QByteArray source = local(from);
    const QByteArray target = local(to);
    // Refused before the rename, so a taken name is told apart from a failed rename.
    if (present(target)) throw RemoteError::exists(to);
    if (FileCalls::renamePlain(AT_FDCWD, source.constData(), AT_FDCWD, target.constData()) != 0)
        fail(errno, source, LocalFileError::Action::save);
}

void LoopbackFileSystem::deleteItem(const RemoteItem& item, const TransferContext& context) {
    context.checkCancelled();
    // local() maps "/" to the root folder, so going on would remove everything served.
    if (RemotePath::normalize(item.path) == u"/")
        throw RemoteError::unsupported(QStringLiteral("Deleting the whole server"));
    const QByteArray target = local(item.path);
    // removeAny() accepts a missing path silently, so the absence has to be reported here.
    if (!present(target)) fail(ENOENT, target, LocalFileError::Action::save);
    removeAny(target);
}

void LoopbackFileSystem::copy(const QString& from, const QString& to, const TransferContext& context) {
    context.checkCancelled();
    const QByteArray source = local(from);
    const QByteArray target = local(to);
    // The target is checked first: when it is taken and the source is missing too, the caller
    // hears that it exists.
    if (present(target)) throw RemoteError::exists(to);
    if (!present(source)) fail(ENOENT, source, LocalFileError::Action::read);
    copyAny(source, target);
}

} // namespace E2E
