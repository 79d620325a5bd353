#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace kestrove {

// The one road between file URLs and OS paths. Paths are raw bytes; URLs carry
// them percent-encoded, so a name that is not valid UTF-8 survives both ways.
// Never use QUrl::fromLocalFile/toLocalFile on a user's path: they replace bytes.
namespace FileUrl {

// A file URL for a path; a relative path is taken inside the working folder.
// With `isDirectory` the URL ends in "/".
QUrl fromPath(const QByteArray& path, bool isDirectory = false);
// The encoded text of that URL, as `fromPath` reads it ("file:///a%20b").
QByteArray encodedPath(const QByteArray& path, bool isDirectory = false);
// The OS path of a file URL, without a trailing "/" (except the root "/").
QByteArray path(const QUrl& url);
// `folder` with one more component; `name` is a lossless-decoded name.
QUrl appending(const QUrl& folder, const QString& name, bool isDirectory = false);
QUrl appendingBytes(const QUrl& folder, const QByteArray& name, bool isDirectory = false);
// The folder holding the item (a directory URL); the root's parent is the root.
QUrl parent(const QUrl& url);
// The last path component as a lossless-decoded name ("/" for the root).
QString lastComponent(const QUrl& url);
QByteArray lastComponentBytes(const QUrl& url);
// "." and ".." resolved, repeated slashes folded; keeps the trailing "/" state.
QUrl standardized(const QUrl& url);
QByteArray standardizedPath(const QByteArray& path);
bool isDirectoryUrl(const QUrl& url);
QUrl asDirectory(const QUrl& url, bool isDirectory = true);
// Path as text for people (lossless names, then escapes shown as U+FFFD).
QString displayPath(const QUrl& url);

// Path helpers on bytes.
QByteArray joinPath(const QByteArray& folder, const QByteArray& name);
QByteArray parentPath(const QByteArray& path);
QByteArray lastPathComponent(const QByteArray& path);

} // namespace FileUrl
} // namespace kestrove
