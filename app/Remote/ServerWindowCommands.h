#pragma once

#include "FileCore/Remote/RemoteFileSystem.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace kestrove {

// The rules of the server window's commands, apart from the window so that
// they can be checked on their own.
namespace ServerWindowCommands {

// "Opening “a.txt”…": the operation labels of the commands.
enum class Verb : uint8_t { open, download, upload, newFolder, rename, duplicate, remove };
QString label(Verb verb, const QString& name);

// A typed name trimmed of white space and line breaks; none when empty,
// holding "/", or "." or "..".
std::optional<QString> usableName(const QString& typed);
// "untitled folder", else "untitled folder 2", 3 … : the first not taken.
QString proposedFolderName(const QSet<QString>& taken);
// The length of a name's part before its extension (the whole name without one).
qsizetype baseNameLength(const QString& name);

// The delete question for the selected items and the server's name.
QString deleteMessage(const QList<RemoteItem>& items, const QString& serverName);
QString deleteInformative(const QList<RemoteItem>& items);

// "Downloaded <short date> <medium time>" with "/" as "-" and ":" as ".".
QString downloadedFolderName(const QDateTime& when);

// The share-link expiry choices: title and seconds, in menu order.
struct Expiry {
    QString title;
    int64_t seconds = 0;
};
QList<Expiry> expiries();
constexpr int defaultExpiry = 1;

// One entry of the context menu.
struct MenuEntry {
    enum class Action : uint8_t {
        separator,
        open,
        download,
        shareLink,
        rename,
        duplicate,
        remove,
        newFolder,
        upload,
        refresh
    };
    Action action = Action::separator;
    QString title;
    bool enabled = true;
    bool operator==(const MenuEntry&) const = default;
};
QList<MenuEntry> menu(const QList<RemoteItem>& selection, const RemoteCapabilities& capabilities);

// What a key does in the window.
enum class KeyAction : uint8_t { none, remove, enclosingFolder, open };
KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers);

} // namespace ServerWindowCommands
} // namespace kestrove
