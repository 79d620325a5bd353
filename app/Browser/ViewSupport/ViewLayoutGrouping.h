#pragma once

#include "Design/Theme.h"
#include "FileCore/FileItem.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

namespace kestrove {

// How the list view splits a folder's visible items into titled groups.
// Grouping never changes the folder's own order: inside a group the items
// keep the order they were given in.
class GroupBy {
public:
    enum class Mode : uint8_t { none, kind, date, size, name };

    // "none", "kind", "date", "size", "name"; exact match only.
    static QString toString(Mode mode);
    static std::optional<Mode> fromString(QStringView text);

    // The application-wide setting "GroupBy" (none when missing or unknown);
    // setting it posts KestrovePreferencesChanged.
    static Mode current();
    static void setCurrent(Mode mode);

    // Listings of more visible items than this are shown without groups.
    static constexpr qsizetype maxGroupedItems = 20000;
    // The pinned names of a local folder.
    using PinnedNames = std::function<QStringList(const QUrl& folder)>;
    using CategoryOf = std::function<Theme::Category(const FileItem&)>;
    using Groups = QList<std::pair<QString, QList<FileItem>>>;

    // The groups in display order. `now` is the moment of the run (dates
    // count from it, in local time); pinned names are read once per folder;
    // `categoryOf` decides the kind groups.
    static Groups group(const QList<FileItem>& items, Mode mode, const QDateTime& now,
                        const PinnedNames& pinnedNames, const CategoryOf& categoryOf);

    // The title of one item's group when it is not pinned.
    static QString title(const FileItem& item, Mode mode, const QDateTime& now, const CategoryOf& categoryOf);
    // The plural word of a file category ("Folders", "Images" …).
    static QString categoryTitle(Theme::Category category);
};

} // namespace kestrove
