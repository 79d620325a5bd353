#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// The bookmarked folders, oldest first, kept in the user defaults under
// "Bookmarks" as their paths. Readers read the stored list each time.
namespace Bookmarks {

inline const QString key = QStringLiteral("Bookmarks");
// "Add Bookmark" keeps the newest this many.
inline constexpr qsizetype limit = 9;

// Empty when the value is missing or not an array of strings.
QList<QUrl> all();
void setAll(const QList<QUrl>& folders);

// What "Add Bookmark" bookmarks: the first folder of the selection, else the pane's folder.
QUrl target(const QList<FileItem>& selection, const QUrl& paneFolder);
// Moves the folder to the end of the list (or appends it), keeps the newest
// nine, stores the list and plays the bookmark sound.
void add(const QUrl& folder);
// The bookmark of a Go-menu item's index; none out of range.
std::optional<QUrl> at(qsizetype index);

} // namespace Bookmarks
} // namespace kestrove
