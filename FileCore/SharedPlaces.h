#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kestrove {

// The favourite places the desktop's other programs share: GTK's bookmarks
// file ($XDG_CONFIG_HOME/gtk-3.0/bookmarks, one "file://URI[ label]" per
// line, as the GTK file chooser and GNOME Files keep it) and KDE's places
// ($XDG_DATA_HOME/user-places.xbel). Only local folders are taken; paths are
// bytes. Reading and writing wait on the disk: call them on a worker.
namespace SharedPlaces {

struct Place {
    QByteArray path; // the folder's path as written, not standardised
    QString label;   // the name the user gave it; empty when none
    bool operator==(const Place&) const = default;
};

QByteArray gtkBookmarksPath(); // $XDG_CONFIG_HOME/gtk-3.0/bookmarks
QByteArray kdePlacesPath();    // $XDG_DATA_HOME/user-places.xbel

// The path of a local file URI ("file:///a%20b", "file://localhost/a");
// none for any other scheme or host, and for a relative path.
std::optional<QByteArray> pathOfUri(const QByteArray& uri);
// The file URI of a path, each byte outside the URI's plain characters
// percent-encoded (a name that is not UTF-8 keeps its bytes).
QByteArray uriOfPath(const QByteArray& path);

// The local places of a bookmarks text, in its order.
QList<Place> parseGtk(const QByteArray& text);
// The local places of a KDE places file, in its order, leaving out those the
// user hid and the desktop's own system entries.
QList<Place> parseKde(const QByteArray& xbel);

// The bookmarks text with the folder added as a last line, unless a line
// names it already (then none: nothing to write).
std::optional<QByteArray> gtkWithAdded(const QByteArray& text, const QByteArray& path);
// The bookmarks text without the lines that name the folder (none when no
// line does). Every other line stays byte for byte.
std::optional<QByteArray> gtkWithRemoved(const QByteArray& text, const QByteArray& path);

// The places of both files, GTK's first, each folder once (by standardised
// path). A missing or unreadable file gives none of its places.
QList<Place> read();
// Adds the folders to GTK's bookmarks file (creating it), each once. False
// when the file could not be read or written.
bool addToGtk(const QList<QByteArray>& paths);
// Removes the folder from GTK's bookmarks file. True when it is not there.
bool removeFromGtk(const QByteArray& path);

} // namespace SharedPlaces
} // namespace kestrove
