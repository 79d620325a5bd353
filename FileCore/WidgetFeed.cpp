/*
 * Condenses an event log into two capped lists and serialises them as JSON. make() does the
 * choosing and asks about paths through the two test functions it is given, while defaultExists()
 * and defaultIsFolder() are tests that ask the file system. toJson() writes whatever the struct
 * holds, so it needs no earlier call.
 */
#include "FileCore/WidgetFeed.h"

#include "platform/FileName.h"
#include "platform/FileStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

namespace kestrove {

namespace {

QJsonArray placesJson(const QList<WidgetFeed::Place>& places) {
    QJsonArray list;
    for (const WidgetFeed::Place& p : places) {
        QJsonObject o;
        o.insert(QStringLiteral("path"), p.path);
        o.insert(QStringLiteral("name"), p.name);
        o.insert(QStringLiteral("date"), p.date.unixSeconds());
        list.append(o);
    }
    return list;
}

} // namespace

WidgetFeed WidgetFeed::make(const PlacesLog& log, int limit, const Test& exists, const Test& isFolder,
                            Date now) {
    QList<PlaceEvent> sorted = log.events;
    // Stable, so events with equal dates keep their order in the log.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PlaceEvent& a, const PlaceEvent& b) { return a.date > b.date; });
    WidgetFeed feed;
    QSet<QString> taken;
    const int cap = std::max(0, limit);
    if (cap > 0) {
        for (const PlaceEvent& event : sorted) {
            // Composed and decomposed spellings of a name, such as é as one scalar or two, share a
            // key; the feed keeps the event's own spelling.
            const QString key = event.path.normalized(QString::NormalizationForm_C);
            if (taken.contains(key)) continue;
            if (!exists(event.path)) continue;
            taken.insert(key);
            const Place place{event.path, event.name(), event.date};
            // A visit settles the kind without a call to isFolder.
            const bool folder = event.kind == PlaceEvent::Kind::visited || isFolder(event.path);
            QList<Place>& list = folder ? feed.folders : feed.files;
            // With a cap of 2, a third folder is dropped here while the walk goes on looking for
            // files.
            if (list.size() < cap) list.append(place);
            if (feed.folders.size() >= cap && feed.files.size() >= cap) break;
        }
    }
    feed.updated = now;
    return feed;
}

bool WidgetFeed::defaultExists(const QString& path) {
    return FileStatus::read(FileName::encode(path), true).has_value();
}

bool WidgetFeed::defaultIsFolder(const QString& path) {
    const std::optional<FileStatus> status = FileStatus::read(FileName::encode(path), true);
    return status && status->isDirectory();
}

QByteArray WidgetFeed::toJson() const {
    QJsonObject root;
    root.insert(QStringLiteral("updated"), updated.unixSeconds());
    // An empty list becomes an empty array, so the key is present either way.
    root.insert(QStringLiteral("folders"), placesJson(folders));
    root.insert(QStringLiteral("files"), placesJson(files));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace kestrove
