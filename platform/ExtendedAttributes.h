#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace kestrove {

// Extended attributes of files, never following a final symbolic link on
// paths (lgetxattr and friends) or working on an open descriptor (f*xattr).
// Names are the full Linux names ("user.xdg.tags"); `userName` maps one of
// our own attribute names ("app.kestrove.X") into the user namespace.
// Every call keeps errno of the failure. Linux allows no user attributes on
// symbolic links: setting one on a link fails with EPERM.
namespace ExtendedAttributes {

// "app.kestrove.X" -> "user.app.kestrove.X"; a name already in the user
// namespace is returned unchanged.
QByteArray userName(const QByteArray& name);

// True when errno (or `error`) means "the attribute is not there".
bool isMissing(int error);

// The size of the attribute's value; -1 on failure (errno set, ENODATA when missing).
long long size(const QByteArray& path, const QByteArray& name);

// The attribute's value; none on failure (errno set, ENODATA when missing).
std::optional<QByteArray> get(const QByteArray& path, const QByteArray& name);
std::optional<QByteArray> get(int fd, const QByteArray& name);

// Sets the value; `flags` are XATTR_CREATE / XATTR_REPLACE or 0. False on failure.
bool set(const QByteArray& path, const QByteArray& name, const QByteArray& value, int flags = 0);
bool set(int fd, const QByteArray& name, const QByteArray& value, int flags = 0);

// Removes the attribute. False on failure (ENODATA when it was not there).
bool remove(const QByteArray& path, const QByteArray& name);

// Names of all attributes the caller may see; none on failure.
std::optional<QList<QByteArray>> list(const QByteArray& path);
std::optional<QList<QByteArray>> list(int fd);

// Whether this process may read and write "trusted." attributes: it holds
// CAP_SYS_ADMIN (root does). Without it the system hides them.
bool mayUseTrusted();

// The attributes a copy of an item keeps: the user attributes, the access
// lists, and the trusted attributes when this process may use them.
// ("security." attributes belong to the place a copy lands in and are left
// to its file system.)
const QList<QByteArray>& copiedPrefixes();

// Copies every attribute whose name starts with one of `prefixes` from one
// open file to another, replacing same-named attributes of the target.
// Carries on after a failure; returns 0 when everything was copied, else the
// errno of the first failure (ENOTSUP when the target's file system has no
// user attributes).
int copy(int fromFd, int toFd, const QList<QByteArray>& prefixes = {QByteArrayLiteral("user.")});

} // namespace ExtendedAttributes
} // namespace kestrove
