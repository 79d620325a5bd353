#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace kestrove {

// The desktop's shared list of recently used files, the XBEL file that GTK,
// GNOME and KDE programs keep in $XDG_DATA_HOME/recently-used.xbel, with a
// visit time for every file opened through them. Paths are bytes. Reading
// and writing the list wait on the disk: call them on a worker.
namespace RecentlyUsed {

// $XDG_DATA_HOME/recently-used.xbel
QByteArray filePath();

// The local files of an XBEL text and the last time each was used: the
// latest of the bookmark's visit time and the times the programs that
// opened it noted. Other schemes than file:, and times before 1990, are left out.
QHash<QByteArray, Date> visits(const QByteArray& xbel);

// The last time the file was opened, from the list; none when it isn't in
// it. The list is read again only when it changed. Any thread.
std::optional<Date> lastOpened(const QByteArray& path);
// Every local file in the list with its last use, read the same way.
QHash<QByteArray, Date> allVisits();

// The XBEL text with an open of `path` by this program at `when` noted: the
// file's bookmark (made, with its type, when missing) gets the time as its
// visit and modification time, and this program's count goes up by one.
// Everything else in the text stays as it was. None when the text isn't
// XBEL (an empty text starts a new list).
std::optional<QByteArray> withOpen(const QByteArray& xbel, const QByteArray& path, const QString& mimeType,
                                   Date when);
// Notes the open in the list and replaces it whole. False when the list
// can't be read as XBEL or written.
bool noteOpen(const QByteArray& path, const QString& mimeType, Date when);

} // namespace RecentlyUsed
} // namespace kestrove
