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

    // `link`, when given, puts a second name of an item (a hard link) into
    // this Trash as `trash` would move it there, leaving the item in place.
    explicit TrashCan(Operation trash, Operation link = {}) : m_trash(std::move(trash)), m_link(std::move(link)) {}

    QUrl trash(const QUrl& item) const { return m_trash(item); }
    QUrl operator()(const QUrl& item) const { return m_trash(item); }

    // Whether this Trash can take a hard link of an item.
    bool canLink() const { return bool(m_link); }
    // Gives a file a second name in this Trash, chosen (and described) as
    // `trash` would, without taking it from its place: returns where the link
    // lies. Throws OperationError as `trash` does (ENOTSUP without a way to
    // link; EXDEV, EPERM … where the file system or the Trash's place allows
    // no hard link).
    QUrl link(const QUrl& item) const;

    // The user's Trash as other desktop tools see it (freedesktop Trash
    // specification): $XDG_DATA_HOME/Trash for items on the home file system,
    // $topdir/.Trash/$uid or $topdir/.Trash-$uid on other mounted file
    // systems. Each item gets a ".trashinfo" with its original path and the
    // deletion date (written before the item arrives); nothing is ever copied
    // or deleted instead. It links as it moves.
    static const TrashCan& system();

    // A Trash that moves items into `folder` (made with its parents when
    // missing), under their own names or the first free numbered name.
    // Items on another file system fail (EXDEV); nothing is copied. It links
    // as it moves.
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
    Operation m_link;
};

} // namespace kestrove
