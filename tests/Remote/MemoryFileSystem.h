/*
 * Keeps a remote tree in one map from path to node and answers list, stat, download, upload and
 * makeFolder from it, while move, deleteItem and copy throw. A test fills the tree and the public
 * sets that force failures, hands the object to the code under test, then reads `calls` to see
 * what was asked of it. The operations take `lock` around the map, but addFolder, addFile and
 * direct access to the fields do not, so set things up before other threads use the object.
 */
#pragma once

// An in-memory server for tests of code written against RemoteFileSystem.
#include "FileCore/Remote/RemoteFileSystem.h"
#include "platform/FileDescriptor.h"
#include "platform/FileUrl.h"

#include <QMap>
#include <functional>
#include <mutex>

namespace kestrove::test {

class MemoryFileSystem : public RemoteFileSystem {
public:
    struct Node {
        bool isFolder = false;
        QByteArray data;
        int64_t listedSize = -1; // -1: the data's size
    };

    // The root is a node from the start, because upload and makeFolder refuse a path whose parent
    // isn't in the map.
    MemoryFileSystem() { nodes.insert(QStringLiteral("/"), Node{true, {}, -1}); }

    void addFolder(const QString& path) { nodes.insert(RemotePath::normalize(path), Node{true, {}, -1}); }
    // Replaces a node already at this path and creates no parent folders. A listedSize other than
    // the data's size makes listings disagree with what a download delivers.
    void addFile(const QString& path, const QByteArray& data, int64_t listedSize = -1) {
        nodes.insert(RemotePath::normalize(path), Node{false, data, listedSize});
    }

    RemoteCapabilities capabilities() const override { return {false, false, true}; }

    // Scans every node and compares its parent with `path` as given, so the path must be in
    // normalized form. An unknown folder gives an empty list, not an error.
    QList<RemoteItem> list(const QString& path, const TransferContext& context) override {
        context.checkCancelled();
        std::lock_guard guard(lock);
        calls.append(QStringLiteral("list ") + path);
        QList<RemoteItem> result;
        for (auto it = nodes.cbegin(); it != nodes.cend(); ++it)
            if (it.key() != u"/" && RemotePath::parent(it.key()) == path)
                result.append(itemFor(it.key(), *it));
        result.append(extraListing.value(path));
        // Reverse the natural order so callers cannot rely on it.
        std::reverse(result.begin(), result.end());
        return result;
    }

    // Neither recorded in `calls` nor stopped by cancellation. Items that exist only in
    // extraListing are not found here.
    RemoteItem stat(const QString& path, const TransferContext&) override {
        std::lock_guard guard(lock);
        const auto it = nodes.constFind(path);
        if (it == nodes.cend()) throw RemoteError::notFound(path);
        return itemFor(it.key(), *it);
    }

    void download(const QString& path, const QUrl& localFile, const Progress& progress,
                  const TransferContext& context) override {
        // Runs before the cancellation check, so a hook that cancels the context stops this very
        // download, and outside `lock`, so it may change the tree under that lock.
        if (beforeDownload) beforeDownload(path);
        context.checkCancelled();
        QByteArray data;
        {
            std::lock_guard guard(lock);
            calls.append(QStringLiteral("download ") + path);
            if (failingPaths.contains(path)) throw RemoteError::http(500, QStringLiteral("Broken"));
            const auto it = nodes.constFind(path);
            if (it == nodes.cend() || it->isFolder) throw RemoteError::notFound(path);
            // Taking the bytes out here lets the file writes and progress reports below run
            // without `lock`.
            data = it->data;
        }
        FileDescriptor file = FileDescriptor::openForWriting(FileUrl::path(localFile), false, true, 0644);
        if (!file.isOpen()) throw RemoteError::process(QStringLiteral("cannot write"));
        // Half the bytes, a report, then the rest: a partial file exists meanwhile.
        const int64_t half = data.size() / 2;
        // With 5 bytes and a reportScale of 1000, this writes 2 bytes and reports 2000 of 5000,
        // then 3 bytes and 5000 of 5000.
        file.writeAll(data.constData(), half);
        if (progress) progress(half * reportScale, data.size() * reportScale);
        if (failAfterPartialWrite.contains(path)) throw RemoteError::http(503, {});
        file.writeAll(data.constData() + half, data.size() - half);
        if (progress) progress(data.size() * reportScale, data.size() * reportScale);
    }

    void upload(const QUrl& localFile, const QString& path, const Progress& progress,
                const TransferContext& context) override {
        context.checkCancelled();
        FileDescriptor file = FileDescriptor::openForReading(FileUrl::path(localFile));
        if (!file.isOpen()) throw RemoteError::process(QStringLiteral("cannot read"));
        QByteArray data(file.size(), '\0');
        file.readFully(data.data(), data.size());
        std::lock_guard guard(lock);
        calls.append(QStringLiteral("upload ") + path);
        if (!nodes.contains(RemotePath::parent(path))) throw RemoteError::notFound(RemotePath::parent(path));
        nodes.insert(path, Node{false, data, -1});
        if (progress) progress(data.size(), data.size());
    }

    void makeFolder(const QString& path, const TransferContext&) override {
        std::lock_guard guard(lock);
        calls.append(QStringLiteral("mkdir ") + path);
        // Checked first, so a failing path gives 403 even if the folder exists or its parent is
        // missing.
        if (failingPaths.contains(path)) throw RemoteError::http(403, QStringLiteral("Forbidden"));
        if (nodes.contains(path)) throw RemoteError::exists(path);
        if (!nodes.contains(RemotePath::parent(path))) throw RemoteError::notFound(RemotePath::parent(path));
        nodes.insert(path, Node{true, {}, -1});
    }

    void move(const QString&, const QString&, const TransferContext&) override {
        throw RemoteError::unsupported(QStringLiteral("Moving"));
    }
    void deleteItem(const RemoteItem&, const TransferContext&) override {
        throw RemoteError::unsupported(QStringLiteral("Deleting"));
    }
    void copy(const QString&, const QString&, const TransferContext&) override {
        throw RemoteError::unsupported(QStringLiteral("Copying on the server"));
    }

    RemoteItem itemFor(const QString& path, const Node& node) const {
        RemoteItem item;
        item.path = path;
        item.isFolder = node.isFolder;
        // A file of 3 bytes with listedSize 10 is listed as 10, with -1 as 3; 0 counts as a given
        // size.
        item.size = node.isFolder ? 0 : (node.listedSize >= 0 ? node.listedSize : node.data.size());
        item.isLink = links.contains(path);
        return item;
    }

    std::mutex lock;
    QMap<QString, Node> nodes;
    QHash<QString, QList<RemoteItem>> extraListing; // items a folder's listing also returns, as given
    QSet<QString> links;                            // nodes listed as links to what they hold
    // Makes download fail with 500 before it touches the local file, and makeFolder with 403; the
    // other operations ignore it.
    QSet<QString> failingPaths;
    QSet<QString> failAfterPartialWrite;
    // Entries such as "download /a", added before the failure checks, so failed attempts show up
    // too.
    QStringList calls;
    int64_t reportScale = 1; // multiplies the byte counts the client reports
    std::function<void(const QString&)> beforeDownload;
};

} // namespace kestrove::test
