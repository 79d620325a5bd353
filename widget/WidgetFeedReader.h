#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// The widget's own reader of the feed file the application writes
// ("Widget.json" in $XDG_DATA_HOME/Kestrove): two lists of places, newest
// first. A file that is missing, unreadable, too large or not exactly a feed
// is no feed at all, never a partial one.
namespace WidgetFeedReader {

struct Place {
    QString path;
    QString name;
    double date = 0; // seconds since 1970
    bool operator==(const Place&) const = default;
};

struct Feed {
    double updated = 0;
    QList<Place> folders;
    QList<Place> files;
    bool isEmpty() const { return folders.isEmpty() && files.isEmpty(); }
    bool operator==(const Feed&) const = default;
};

// $XDG_DATA_HOME/Kestrove/Widget.json, with the usual default for the data home.
QString feedPath();
std::optional<Feed> parse(const QByteArray& json);
// Reads without following a link at the last step or waiting on a FIFO, up to 1 MB.
std::optional<Feed> load(const QString& path);

// The link that opens a place in Kestrove: kestrove://open?path=<path>.
QUrl link(const QString& path);
// The file URL of a place, for the desktop to open when Kestrove isn't
// installed: its path's own bytes (a byte the feed carries as U+F780 + byte
// is that byte again), with a leading "~/" as the home folder.
QUrl fileUrl(const QString& path);

// A name or path as the widget draws it: a control character shows as its
// picture ("␊") or "⟨U+0085⟩", a format character (a direction override, a
// zero-width space) as "⟨U+202E⟩", and a byte that is no UTF-8 (the feed
// carries it as U+F780 + byte) as U+FFFD.
QString visible(const QString& text);

} // namespace WidgetFeedReader
