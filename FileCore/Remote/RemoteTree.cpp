#include "FileCore/Remote/RemoteTree.h"

#include "platform/DirectoryReader.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace kestrove {

QString LocalFileError::description() const {
    const QString name = FileName::displayText(FileName::decode(FileUrl::lastPathComponent(path)));
    const QString reason = QString::fromLocal8Bit(::strerror(code));
    switch (action) {
    case Action::createFolder:
        return QStringLiteral("The folder \u201C%1\u201D couldn't be created: %2.").arg(name, reason);
    case Action::save:
        return QStringLiteral("\u201C%1\u201D couldn't be saved: %2.").arg(name, reason);
    case Action::read:
        break;
    }
    return QStringLiteral("\u201C%1\u201D couldn't be read: %2.").arg(name, reason);
}

namespace RemoteTree {

namespace {

void makeFoldersOrThrow(const QByteArray& path) {
    if (const int error = LocalFolder::makeFolders(path))
        throw LocalFileError(error, path, LocalFileError::Action::createFolder);
}

// Downloads into a temporary file beside `localPath` and renames it into place
// once the client is done, so the target never holds a partial file. A folder
// at the target is never replaced (the rename fails).
void downloadFile(RemoteFileSystem& client, const QString& serverPath, const QByteArray& localPath,
                  const RemoteProgress& progress, const TransferContext& context) {
    const QByteArray folder = FileUrl::parentPath(localPath);
    const QByteArray temp = FileUrl::joinPath(
        folder, ".kestrove-dl-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + ".part");
    try {
        client.download(serverPath, FileUrl::fromPath(temp), progress, context);
    } catch (...) {
        LocalFolder::removeFile(temp);
        throw;
    }
    if (const int error = LocalFolder::rename(temp, localPath)) {
        LocalFolder::removeFile(temp);
        throw LocalFileError(error, localPath, LocalFileError::Action::save);
    }
}

QString unusableName(const QString& name) {
    return QStringLiteral("the name \u201C%1\u201D can't be used for a local file").arg(name);
}

struct LocalEntry {
    QByteArray path;
    bool isFolder = false;
    int64_t size = 0;
};

// Everything below `folder` (hidden entries too), not entering linked folders;
// folders that cannot be read are passed over.
void enumerate(const QByteArray& folder, QList<LocalEntry>& out) {
    DirectoryReader reader(folder, /*followLink=*/true);
    if (!reader.isOpen()) return;
    DirectoryReader::Entry entry;
    QList<QByteArray> subfolders;
    while (reader.next(entry)) {
        const QByteArray name(entry.name.data(), qsizetype(entry.name.size()));
        LocalEntry item;
        item.path = FileUrl::joinPath(folder, name);
        const auto st = FileStatus::read(reader.fd(), name.constData(), false);
        if (st && st->isDirectory()) {
            item.isFolder = true;
            subfolders.append(item.path);
        } else if (st && st->isSymlink()) {
            const auto target = FileStatus::read(item.path, true);
            if (target && target->isRegular()) item.size = target->size;
        } else if (st) {
            item.size = st->size;
        }
        out.append(std::move(item));
    }
    for (const QByteArray& sub : subfolders)
        enumerate(sub, out);
}

} // namespace

QList<RemoteItem> walk(RemoteFileSystem& client, const QString& folder, const TransferContext& context) {
    const QString base = RemotePath::normalize(folder);
    QList<RemoteItem> items = client.list(base, context);
    // Only direct children with usable names: a listing that held the folder
    // itself (or a "." or ".." entry) would otherwise be walked forever.
    items.removeIf([&](const RemoteItem& item) {
        return !RemotePath::isUsableName(item.name()) ||
               !RemotePath::equal(RemotePath::parent(item.path), base);
    });
    std::stable_sort(items.begin(), items.end(), [](const RemoteItem& a, const RemoteItem& b) {
        return RemotePath::less(a.path, b.path);
    });
    QList<RemoteItem> result;
    result.reserve(items.size());
    for (const RemoteItem& item : items) {
        context.checkCancelled();
        result.append(item);
        if (item.isFolder) result.append(walk(client, item.path, context));
    }
    return result;
}

QUrl downloadAs(RemoteFileSystem& client, const RemoteItem& item, const QUrl& target,
                const RemoteProgress& progress, const TransferContext& context) {
    const QByteArray targetPath = FileUrl::path(target);
    if (!item.isFolder) {
        downloadFile(client, item.path, targetPath, progress, context);
        return target;
    }
    makeFoldersOrThrow(targetPath);
    const QList<RemoteItem> entries = walk(client, item.path, context);
    int64_t total = 0;
    for (const RemoteItem& entry : entries)
        if (!entry.isFolder) total += entry.size;
    int64_t done = 0;
    const qsizetype baseDepth = RemotePath::components(item.path).size();
    QSet<QByteArray> madeFolders; // relative local folders known to be real folders

    for (const RemoteItem& entry : entries) {
        context.checkpoint();
        // The entry's place below the target, one checked component at a time,
        // so that no server name can lead outside the target.
        const QStringList parts = RemotePath::components(entry.path).mid(baseDepth);
        if (parts.isEmpty()) throw RemoteError::invalidResponse(unusableName(entry.name()));
        QByteArray local = targetPath;
        QByteArray relative;
        const qsizetype folderParts = entry.isFolder ? parts.size() : parts.size() - 1;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (!RemotePath::isUsableName(parts[i]))
                throw RemoteError::invalidResponse(unusableName(parts[i]));
            const QByteArray name = FileName::encode(parts[i]);
            local = FileUrl::joinPath(local, name);
            relative += '/' + name;
            if (i < folderParts && !madeFolders.contains(relative)) {
                if (const int error = LocalFolder::makeRealFolder(local))
                    throw LocalFileError(error, local, LocalFileError::Action::createFolder);
                madeFolders.insert(relative);
            }
        }
        if (entry.isFolder) continue;
        const int64_t before = done;
        RemoteProgress perFile;
        if (progress)
            perFile = [&progress, before, total](int64_t bytes, int64_t) { progress(before + bytes, total); };
        downloadFile(client, entry.path, local, perFile, context);
        done += entry.size;
        if (progress) progress(done, total);
    }
    return target;
}

QUrl downloadInto(RemoteFileSystem& client, const RemoteItem& item, const QUrl& folder,
                  const RemoteProgress& progress, const TransferContext& context) {
    const QString name = item.name();
    if (!RemotePath::isUsableName(name)) throw RemoteError::invalidResponse(unusableName(name));
    return downloadAs(client, item, FileUrl::appending(folder, name, item.isFolder), progress, context);
}

void upload(RemoteFileSystem& client, const QUrl& local, const QString& serverFolder,
            const RemoteProgress& progress, const TransferContext& context) {
    const QByteArray localPath = FileUrl::path(local);
    const QString target =
        RemotePath::join(serverFolder, FileName::decode(FileUrl::lastPathComponent(localPath)));
    const auto status = FileStatus::read(localPath, /*follow=*/true);
    if (!status) throw RemoteError::notFound(FileName::decode(localPath));
    if (!status->isDirectory()) {
        client.upload(local, target, progress, context);
        return;
    }

    makeFolderIfNeeded(client, target, context);
    QList<LocalEntry> entries;
    const QByteArray base = FileUrl::standardizedPath(localPath);
    enumerate(base, entries);
    int64_t total = 0;
    for (const LocalEntry& entry : entries)
        total += entry.size;
    std::sort(entries.begin(), entries.end(),
              [](const LocalEntry& a, const LocalEntry& b) { return a.path < b.path; });
    int64_t done = 0;
    for (const LocalEntry& entry : entries) {
        context.checkpoint();
        const QString relative = FileName::decode(entry.path.mid(base == "/" ? 0 : base.size()));
        const QString serverPath = RemotePath::join(target, relative);
        if (entry.isFolder) {
            makeFolderIfNeeded(client, serverPath, context);
            continue;
        }
        const int64_t before = done;
        RemoteProgress perFile;
        if (progress)
            perFile = [&progress, before, total](int64_t bytes, int64_t) { progress(before + bytes, total); };
        client.upload(FileUrl::fromPath(entry.path), serverPath, perFile, context);
        done += entry.size;
        if (progress) progress(done, total);
    }
}

void makeFolderIfNeeded(RemoteFileSystem& client, const QString& path, const TransferContext& context) {
    try {
        client.makeFolder(path, context);
    } catch (const RemoteError& error) {
        if (error.code != RemoteError::Code::exists) throw;
    }
}

QString copyName(const QString& name, const QSet<QString>& taken) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString base = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        QString candidate =
            base + (n == 1 ? QStringLiteral(" copy") : QStringLiteral(" copy ") + QString::number(n));
        candidate += extension;
        if (!taken.contains(candidate)) return candidate;
    }
}

} // namespace RemoteTree
} // namespace kestrove
