#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// Decides whether an item may be deleted, trashed, moved or replaced at all,
// and gives a plain reason when not: the root, the home folder, the home
// folder's standard (XDG) folders, the system's own folders and mount points
// are refused. Reads only; never fails (paths that can't be resolved are
// judged by their standardized text). A symbolic link is judged by its own
// place, not by its target.
namespace DeletionGuard {

// The refusal text, or none when the item may go. `home` is the current
// user's home folder path (SupportPaths::home()).
std::optional<QString> refusal(const QUrl& item, const QByteArray& home);
std::optional<QString> refusalForPath(const QByteArray& path, const QByteArray& home);
// The same judgement for an item already opened: `name` inside the open
// folder `folder`, which was reached from "/" without following any link by
// the path `path` (the item's own path). Nothing is looked up again by that
// path: its text is judged as it is, and the item is recognised by its device
// and inode too, so that another name for a protected folder (a bind mount
// of it) is refused as well, and what is checked is what was opened.
std::optional<QString> refusalForOpened(int folder, const QByteArray& name, const QByteArray& path,
                                        const QByteArray& home);

} // namespace DeletionGuard
} // namespace kestrove
