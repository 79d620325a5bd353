#pragma once

#include "FileCore/FileTag.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// One row of the sidebar: a folder, a volume, a server, a tag or one of the
// application's own destinations. A place with a tag is a tag row whatever
// its URL.
struct SidebarPlace {
    QUrl url;
    QString title;
    // A key of the sidebar's icon table; empty for favourites and volumes.
    QString symbol;
    bool ejectable = false;
    std::optional<FileTag> tag;

    bool isTag() const { return tag.has_value(); }
    bool operator==(const SidebarPlace&) const = default;
};

// A titled list of rows.
struct SidebarSection {
    QString title;
    QList<SidebarPlace> items;
    bool operator==(const SidebarSection&) const = default;
};

} // namespace kestrove
