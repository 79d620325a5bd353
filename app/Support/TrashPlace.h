#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

class FileItem;

// The Trash place: the pane location that shows every Trash of the user
// (the home Trash and each mounted volume's) merged, as other desktop file
// managers show "trash:///". Its location is the home Trash's "files"
// folder, so that what the pane holds are the real items.
namespace TrashPlace {

// The home Trash's "files" folder, as a folder URL.
QUrl url();
// Whether a location is the Trash place.
bool isPlace(const QUrl& location);
// Whether a path lies directly in a Trash's "files" folder (an item Put Back
// can take): the home Trash's, or a volume's ".Trash-<uid>" or ".Trash/<uid>".
bool holdsItem(const QByteArray& path);

// Where the items of the Trash came from, by their path in the Trash, as the
// last listing of the place read them (main thread); a new listing
// replaces what was noted before.
void noteOrigins(const QHash<QByteArray, QByteArray>& origins);
std::optional<QByteArray> originOf(const QByteArray& inTrash);
// A bit of FileItem::flags the Trash's listing sets on a symbolic link
// whose target is not there (a link with a relative target breaks as it
// goes in): its kind and icon say it is broken. Apart from the record's own
// bits.
inline constexpr uint32_t brokenLinkFlag = 0x200;
// The name an item of the Trash gets back when put back (the last part of
// its original path), where it differs from its name in the Trash
// ("budget 2.csv" was "budget.csv"); none for anything else. Any thread.
std::optional<QString> putBackName(const FileItem& item);

} // namespace TrashPlace
} // namespace kestrove
