#pragma once

#include <QByteArray>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// The one way the file-operation core sends an item to a Trash: a small value
// wrapping the trashing operation. The application passes `TrashCan::system()`;
// tests and scratch runs pass a plain folder (`TrashCan::folder`).
//
// Calling a Trash moves the item and returns where it now lies, or throws a
// kestrove::Error (an OperationError of case `system` carrying the system's
// message); callers put its description() into their record's failures.
class TrashCan {
public:
    using Operation = std::function<QUrl(const QUrl& item)>;

    explicit TrashCan(Operation trash) : m_trash(std::move(trash)) {}

    QUrl trash(const QUrl& item) const { return m_trash(item); }
    QUrl operator()(const QUrl& item) const { return m_trash(item); }

    // The user's Trash as other desktop tools see it (freedesktop Trash
    // specification): $XDG_DATA_HOME/Trash for items on the home file system,
    // $topdir/.Trash/$uid or $topdir/.Trash-$uid on other mounted file
    // systems. Each item gets a ".trashinfo" with its original path and the
    // deletion date; nothing is ever copied or deleted instead.
    static const TrashCan& system();

    // A Trash that moves items into `folder` (made with its parents when
    // missing), under their own names or the first free numbered name.
    // Items on another file system fail (EXDEV); nothing is copied.
    static TrashCan folder(const QUrl& folder);

    // After an item has left the system Trash by other means (undo moving it
    // back): removes the ".trashinfo" that described it, when the item is no
    // longer at `inTrash`. Does nothing for places outside a Trash's "files"
    // folder. True when an info file was removed.
    static bool forgetTrashed(const QUrl& inTrash);

    // Where an item in the system Trash came from, read from its ".trashinfo";
    // none when it has none or it can't be read.
    static std::optional<QUrl> originalPlace(const QUrl& inTrash);

    // Puts an item of the system Trash back where its ".trashinfo" says it was
    // (making missing parent folders), never replacing anything there, and
    // removes the info file. Returns the restored URL; throws OperationError.
    static QUrl putBack(const QUrl& inTrash);

private:
    Operation m_trash;
};

} // namespace kestrove
