/*
 * Reads, merges and edits the desktop's two lists of favourite folders: a line-based bookmarks
 * text and an XBEL file. Parsing and editing work on texts passed in, while read(), addToGtk() and
 * removeFromGtk() fetch the files through one helper. Folders are compared by standardised path
 * but kept as written. The two edit functions return none when nothing would change, which lets
 * their callers skip the write.
 */
#include "FileCore/SharedPlaces.h"

#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QMutex>
#include <QSet>
#include <QXmlStreamReader>

namespace kestrove::SharedPlaces {

namespace {

// One writer of the bookmarks file at a time in this program.
QMutex& gtkLock() {
    // Built on first use, which C++ makes thread-safe, so two workers arriving together still
    // share one mutex.
    static QMutex lock;
    return lock;
}

// The URI of a bookmarks line: the text before the first space.
QByteArray uriOfLine(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    return space < 0 ? line : line.left(space);
}

// `standard` must already be standardised; only the line's path is converted here. A line that is
// no local file URI never matches, so edits leave it alone.
bool namesFolder(const QByteArray& line, const QByteArray& standard) {
    const std::optional<QByteArray> path = pathOfUri(uriOfLine(line.trimmed()));
    return path && FileUrl::standardizedPath(*path) == standard;
}

QList<QByteArray> lines(const QByteArray& text) {
    QList<QByteArray> list = text.split('\n');
    // A final newline leaves an empty last piece: "a\nb\n" splits into "a", "b" and "". Dropping
    // that one piece keeps joined() from adding a blank line, while blank lines inside the file
    // survive.
    if (!list.isEmpty() && list.last().isEmpty()) list.removeLast();
    return list;
}

QByteArray joined(const QList<QByteArray>& list) {
    QByteArray text;
    for (const QByteArray& line : list)
        text += line + '\n';
    return text;
}

// The file's text: empty when it is missing, none when it can't be read.
std::optional<QByteArray> readText(const QByteArray& path) {
    const AtomicFile::ReadResult read = AtomicFile::readRegular(path);
    if (read.ok()) return read.data;
    // A missing file counts as empty so that a first bookmark can create it. Other failures give
    // none, and the writers then stop instead of replacing contents they never saw.
    if (read.status == AtomicFile::ReadStatus::missing) return QByteArray();
    return std::nullopt;
}

} // namespace

QByteArray gtkBookmarksPath() {
    return SupportPaths::configHome() + "/gtk-3.0/bookmarks";
}

QByteArray kdePlacesPath() {
    return SupportPaths::dataHome() + "/user-places.xbel";
}

std::optional<QByteArray> pathOfUri(const QByteArray& uri) {
    static const QByteArray scheme = "file://";
    if (!uri.startsWith(scheme)) return std::nullopt;
    const QByteArray rest = uri.mid(scheme.size());
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0) return std::nullopt;
    const QByteArray host = rest.left(slash);
    if (!host.isEmpty() && host != "localhost") return std::nullopt;
    QByteArray path = QByteArray::fromPercentEncoding(rest.mid(slash));
    // A decoded "%00" would cut the path short wherever it is passed on as a C string.
    if (path.contains('\0')) return std::nullopt;
    // A folder's URI may end in "/"; the path is kept without it.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QByteArray uriOfPath(const QByteArray& path) {
    // Slashes stay as they are. A space must become "%20", since the first space in a bookmarks
    // line ends the URI, and "%" becomes "%25" so that pathOfUri() gives the same name back.
    return "file://" + path.toPercentEncoding("/!$&'()*+,;=:@");
}

QList<Place> parseGtk(const QByteArray& text) {
    QList<Place> places;
    for (const QByteArray& raw : lines(text)) {
        const QByteArray line = raw.trimmed();
        const qsizetype space = line.indexOf(' ');
        const std::optional<QByteArray> path = pathOfUri(space < 0 ? line : line.left(space));
        if (!path) continue;
        places.append({*path, space < 0 ? QString() : QString::fromUtf8(line.mid(space + 1)).trimmed()});
    }
    return places;
}

QList<Place> parseKde(const QByteArray& xbel) {
    QList<Place> places;
    QXmlStreamReader xml(xbel);
    // The bookmark being read: its URI, title and the marks that leave it out.
    struct Entry {
        QByteArray href;
        QString title;
        bool leftOut = false;
        int depth = 0;
    };
    std::optional<Entry> entry;
    int depth = 0;
    // Malformed XML makes atEnd() true, so the loop ends and the bookmarks completed before the
    // error are still returned.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = xml.name();
            if (!entry && name == u"bookmark") {
                entry = Entry{xml.attributes().value(QLatin1String("href")).toUtf8(), {}, false, depth};
            } else if (entry && name == u"title" && depth == entry->depth + 1) {
                // Only a title directly inside the bookmark counts: for a bookmark at depth 2 that
                // is depth 3.
                entry->title = xml.readElementText().trimmed();
                // readElementText() has already consumed the end tag, so the EndElement branch
                // won't see it. Without this step the bookmark's own end tag would no longer match
                // its depth.
                --depth;
            } else if (entry && (name == u"IsHidden" || name == u"isSystemItem")) {
                // Unlike the title, these marks count at whatever depth inside the bookmark.
                if (xml.readElementText().trimmed() == u"true") entry->leftOut = true;
                --depth;
            } else if (entry && name == u"OnlyInApp") {
                // Kept for one program only.
                if (!xml.readElementText().trimmed().isEmpty()) entry->leftOut = true;
                --depth;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // `depth` is lowered only afterwards, so here it is still the level of the element
            // being closed.
            if (entry && depth == entry->depth) {
                if (!entry->leftOut)
                    if (const std::optional<QByteArray> path = pathOfUri(entry->href))
                        places.append({*path, entry->title});
                entry.reset();
            }
            --depth;
        }
    }
    return places;
}

std::optional<QByteArray> gtkWithAdded(const QByteArray& text, const QByteArray& path) {
    const QByteArray standard = FileUrl::standardizedPath(path);
    QList<QByteArray> list = lines(text);
    for (const QByteArray& line : std::as_const(list))
        if (namesFolder(line, standard)) return std::nullopt;
    list.append(uriOfPath(path));
    return joined(list);
}

std::optional<QByteArray> gtkWithRemoved(const QByteArray& text, const QByteArray& path) {
    const QByteArray standard = FileUrl::standardizedPath(path);
    QList<QByteArray> list = lines(text);
    // Takes out each line that names the folder, with or without a label, so duplicates go
    // together.
    if (list.removeIf([&](const QByteArray& line) { return namesFolder(line, standard); }) == 0)
        return std::nullopt;
    return joined(list);
}

QList<Place> read() {
    QList<Place> places;
    QSet<QByteArray> seen;
    const auto take = [&](const QList<Place>& found) {
        for (const Place& place : found) {
            const QByteArray standard = FileUrl::standardizedPath(place.path);
            // GTK's places are taken first, so for a folder in both files GTK's label wins, even
            // an empty one.
            if (seen.contains(standard)) continue;
            seen.insert(standard);
            places.append(place);
        }
    };
    if (const std::optional<QByteArray> gtk = readText(gtkBookmarksPath())) take(parseGtk(*gtk));
    if (const std::optional<QByteArray> kde = readText(kdePlacesPath())) take(parseKde(*kde));
    return places;
}

bool addToGtk(const QList<QByteArray>& paths) {
    // Held from the read to the write; otherwise two workers could start from the same text and
    // the later write would undo the earlier one.
    const QMutexLocker locker(&gtkLock());
    const QByteArray file = gtkBookmarksPath();
    std::optional<QByteArray> text = readText(file);
    if (!text) return false;
    bool changed = false;
    // Each path is checked against the text already grown by those before it, so a folder passed
    // twice adds one line.
    for (const QByteArray& path : paths)
        if (const std::optional<QByteArray> added = gtkWithAdded(*text, path)) {
            text = *added;
            changed = true;
        }
    return !changed || AtomicFile::write(file, *text, 0644);
}

bool removeFromGtk(const QByteArray& path) {
    const QMutexLocker locker(&gtkLock());
    const QByteArray file = gtkBookmarksPath();
    const std::optional<QByteArray> text = readText(file);
    if (!text) return false;
    const std::optional<QByteArray> removed = gtkWithRemoved(*text, path);
    // A missing file reads as empty text, has no matching line and so counts as success without
    // being created.
    return !removed || AtomicFile::write(file, *removed, 0644);
}

} // namespace kestrove::SharedPlaces
