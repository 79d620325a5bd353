#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace kestrove {

// A picture chosen as a file's or folder's own icon. On Linux it is the
// item's "metadata::custom-icon" attribute of GIO: the file URI of the
// picture, kept per user outside the folder by the desktop's metadata
// service (gvfsd-metadata), where other file managers read and write it
// too. Every call may be made on any thread; none on the main thread, as
// they read and write the metadata store.
namespace CustomIcon {

// The attribute that holds the picture's URI.
inline constexpr const char* attributeName = "metadata::custom-icon";

// Whether this process's file layer keeps metadata of local files at all
// (it doesn't when GIO is held to plain local files). Asked once.
bool storeAvailable();

// The picture URI stored for the item at `path` (a final symbolic link is
// not followed); empty when it has none, it can't be read, or there is no
// store.
QString read(const QByteArray& path);

// The picture URIs stored for the entries of the folder open as `folderFd`,
// whose real path (free of links) is `folderPath`, by entry name, read for
// the whole folder in one pass: from the store's files directly, or, where
// they can't be read that way (a FUSE folder, a journal kept elsewhere),
// through one enumeration of the folder; never one question to the metadata
// service per entry. Empty when none has one or there is no store. An entry
// on another volume than the folder (a mount point) is not in it.
QHash<QByteArray, QString> readFolder(int folderFd, const QByteArray& folderPath);

// Stores `pictureUri` as the item's icon; an empty URI removes it. None when
// it was stored, else the store's sentence of why not (no store, the
// metadata service could not be reached or refused).
std::optional<QString> write(const QByteArray& path, const QByteArray& pictureUri);

// The file URI of a local path, as the attribute holds it.
QByteArray uriOf(const QByteArray& path);
// The local path of a stored picture URI: only a "file:" URI of this
// computer (no host, or "localhost") with an absolute path; none for any
// other text, so that a stored value never makes the program fetch a
// picture from elsewhere.
std::optional<QByteArray> picturePath(const QString& pictureUri);

} // namespace CustomIcon
} // namespace kestrove
