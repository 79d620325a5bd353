#pragma once

#include "FileCore/PlacesLog.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace kestrove {

// The small data file the home-screen widget reads: the recent folders and
// files of the places history, newest first, as compact JSON with dates in
// seconds since 1970. The widget program has its own reader of this format.
struct WidgetFeed {
    struct Place {
        QString path;
        QString name;
        Date date;
        bool operator==(const Place&) const = default;
    };

    Date updated;
    QList<Place> folders;
    QList<Place> files;

    using Test = std::function<bool(const QString& path)>;
    // Each existing path once, at its newest event, as a folder (a visit, or
    // what `isFolder` says) or a file; at most `limit` of each; the walk stops
    // once both lists are full.
    static WidgetFeed make(const PlacesLog& log, int limit, const Test& exists, const Test& isFolder,
                           Date now = Date::now());
    // An item is at the path (links followed).
    static bool defaultExists(const QString& path);
    // A folder is at the path (links followed).
    static bool defaultIsFolder(const QString& path);

    QByteArray toJson() const;

    bool operator==(const WidgetFeed&) const = default;
};

} // namespace kestrove
