#pragma once

#include "FileCore/FileItem.h"
#include "platform/Date.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

// The rules of the Downloads Inbox apart from its page: which files wait to
// be sorted and in which order, the seen mark that keeps a file out for
// good, the name a rename gives and the folders offered as destinations.
// No state; the listing and attribute calls touch the disk.
namespace DownloadsInbox {

// "app.kestrove.inbox-seen"; on Linux the user attribute of that name.
inline const QByteArray seenAttribute = QByteArrayLiteral("app.kestrove.inbox-seen");

// Seen: the attribute holds at least one byte (a final link is not followed).
bool isSeen(const QByteArray& path);
// Writes "1", or removes the mark; failures are ignored.
void markSeen(const QUrl& url, bool seen);

// The date a download is placed by: when it was added, else when it was modified.
Date dateOf(const FileItem& item);
// The listed items that wait: not hidden (by name or flag), a file or a
// package, settled at `now` (SettledFiles: not a download still arriving,
// whatever its name), not seen; newest first (stable).
QList<FileItem> queue(const QList<FileItem>& listed, const std::function<bool(const FileItem&)>& seen,
                      Date now = Date::now());
// The same for a folder on disk; a folder that can't be listed gives none.
QList<FileItem> queue(const QUrl& folder);

// The name offered at first: the file's name without its last extension.
QString baseName(const QString& name);

// What a rename to `suggestion` does with a file named `name`.
struct Rename {
    enum class Outcome : uint8_t { refused, unchanged, rename };
    Outcome outcome = Outcome::refused;
    QString name; // the new name for `rename`
    bool operator==(const Rename&) const = default;
};
// Spaces and tabs trimmed from both ends, "/" and ":" turned into "-", the
// file's extension (its case kept) always added; an empty base is refused.
Rename renamed(const QString& suggestion, const QString& name);

// The folders offered as move targets, at most 9, from the candidates in
// order: never `folder` itself, the home folder, "/", "/Applications", a
// folder under "/var/folders", one already taken (by standardised path) or
// anything that is not an existing plain folder.
QList<QUrl> destinations(const QList<QUrl>& candidates, const QUrl& folder, const QByteArray& home,
                         const std::function<bool(const QUrl&)>& isFolder);

} // namespace DownloadsInbox
} // namespace kestrove
