#pragma once

#include <QList>
#include <QUrl>
#include <Qt>
#include <functional>
#include <optional>

class QDropEvent;
class QMimeData;

namespace kestrove {
class FileItem;
}

namespace kestrove {

// The one move, copy or link decision of every file drop target, asked both
// while a drag hovers (for the cursor) and when it is dropped, so both agree.
// Alt copies, Ctrl+Alt links, Ctrl moves; without keys a drag moves on the
// same volume and copies to another. Drags that touch a server follow the
// server rules.
namespace DragRules {

// The server subsystem's part, installed once (it outlives every drag): the
// server locations a drag carries and the rule for drags whose sources or
// destination are on a server. Until it is set, such drags are refused.
class RemoteRules {
public:
    virtual ~RemoteRules() = default;
    virtual QList<QUrl> urls(const QMimeData* data) = 0;
    virtual Qt::DropAction operation(const QList<QUrl>& sources, const QUrl& destination,
                                     Qt::DropActions allowed, Qt::KeyboardModifiers modifiers) = 0;
    // The drag data of items some of which are on a server; null leaves it
    // to dragData's own.
    virtual QMimeData* dragData(const QList<FileItem>& items) {
        (void)items;
        return nullptr;
    }
};
// Installs the rules and returns the ones they replace.
RemoteRules* setRemoteRules(RemoteRules* rules);
// The rules installed now; none until they are set.
RemoteRules* installedRemoteRules();

// The operation for dropping the drag's items into the destination folder
// (none, Qt::IgnoreAction, without a destination); `allowed` is what the drag's
// source offers and `modifiers` the keys held now.
Qt::DropAction operation(const QMimeData* data, Qt::DropActions allowed, Qt::KeyboardModifiers modifiers,
                         const std::optional<QUrl>& destination);
// The same for a hovering (drag-move) or dropped drag: its data, what its
// source allows and the keys it carries.
Qt::DropAction operation(const QDropEvent* event, const std::optional<QUrl>& destination);
// Which keys held during a drag choose the operation: the Linux desktop's
// (Ctrl copies, Shift moves, Ctrl+Shift links) or the macOS-style keyboard
// profile's (Alt copies, Ctrl moves, Ctrl+Alt links).
enum class DragKeys : uint8_t { desktop, mac };
// The keys of the keyboard profile in use.
DragKeys currentDragKeys();
// The same decision for local file URLs; `sameVolume` is asked about a
// source and the destination.
Qt::DropAction localOperation(const QList<QUrl>& sources, const QUrl& destination, Qt::DropActions allowed,
                              Qt::KeyboardModifiers modifiers,
                              const std::function<bool(const QUrl&, const QUrl&)>& sameVolume,
                              DragKeys keys = DragKeys::desktop);

// Whether the drop under way comes from another program: no drag of this
// program is running.
bool dropFromAnotherProgram();
// Whether a drop from another program without keys asks what to do (Move,
// Copy, Link or Cancel) rather than taking the same-disk rule: the KDE
// desktop's way.
bool plainDropAsks();

// The file URLs a drag carries.
QList<QUrl> urls(const QMimeData* data);

// Server items on a drag: one server location URL per line under this type.
const QString& remoteType();
// The drag data of items of a pane: file URLs for local items, server
// locations under `remoteType` for server items; null for no items.
QMimeData* dragData(const QList<FileItem>& items);
// The server locations a drag carries, in order; texts that are no server
// location are passed over.
QList<QUrl> remoteURLs(const QMimeData* data);
// The operation of a drop in which a server takes part (the sources or the
// destination): nothing onto the folder that holds every item or into an
// item itself; Alt copies (Ctrl+Alt: nothing), Ctrl moves when the source
// allows it; without keys items of the destination's own server move,
// anything else is copied.
Qt::DropAction remoteOperation(const QList<QUrl>& sources, const QUrl& destination, Qt::DropActions allowed,
                               Qt::KeyboardModifiers modifiers);
// Whether an item and a folder lie on the same file system, told by their
// paths from the mount table (a drag-move event asks it: nothing is looked
// up on the disk, which may hang); false for anything but two local paths.
bool sameVolume(const QUrl& item, const QUrl& folder);

} // namespace DragRules
} // namespace kestrove
