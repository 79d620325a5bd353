#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace kestrove {

class FileItem;

// A place on a saved server: the server's id and a canonical path on it. Its
// URL form is "kestrove-remote:/.kestrove-remote/<SERVER-UUID><path>", with a
// trailing "/" for folders and always for the root.
class RemoteLocation {
public:
    static constexpr const char* scheme = "kestrove-remote";

    RemoteLocation(const QUuid& server, const QString& path);
    // Parses a location URL; none for any other URL.
    static std::optional<RemoteLocation> fromUrl(const QUrl& url);
    // The scheme is "kestrove-remote" (compared exactly).
    static bool isRemote(const QUrl& url);
    // A location URL in its canonical form (a folder when it ends in "/" or
    // names the root); any other URL unchanged.
    static QUrl standardize(const QUrl& url);

    const QUuid& server() const { return m_server; }
    const QString& path() const { return m_path; }
    bool isRoot() const { return m_path.size() == 1; }
    QString name() const { return RemotePath::name(m_path); }
    RemoteLocation parent() const { return RemoteLocation(m_server, RemotePath::parent(m_path)); }
    RemoteLocation child(const QString& name) const {
        return RemoteLocation(m_server, RemotePath::join(m_path, name));
    }
    QUrl url(bool isFolder) const;

    bool operator==(const RemoteLocation& other) const;

private:
    QUuid m_server;
    QString m_path;
};

size_t qHash(const RemoteLocation& location, size_t seed = 0) noexcept;

// Upper-case standard text of a server id (the form used in URLs and as the
// secret's account).
QString remoteServerIdText(const QUuid& id);

namespace RemoteListing {

enum class Check : uint8_t { ok = 0, alreadyThere = 1, intoItself = 2 };

// The file records a pane shows for a listed folder: direct children only,
// names that are empty, "/", "." or ".." left out, input order kept.
QList<FileItem> items(const QList<RemoteItem>& items, const RemoteLocation& folder);
// Whether dropping the item at `url` into `folder` makes sense.
Check check(const QUrl& url, const QUrl& folder);

} // namespace RemoteListing

} // namespace kestrove
