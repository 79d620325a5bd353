#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace kestrove {

// The entries of a key file ("[Group]" lines and "key=value" lines: desktop
// entries, .trashinfo files, ini-style settings), as bytes: a value is
// neither decoded nor unescaped, so a name that is not UTF-8 stays intact.
// Tolerant, as the files other programs write need it: a line that is
// neither is skipped instead of failing the whole file, as are comments
// ("#", ";") and blank lines; a line may end in "\r"; space around the line
// and the "=" is not part of the key or the value; a KDE mark after a key or
// a group ("[$i]") is not part of its name.
namespace KeyFile {

struct Entry {
    QByteArray group;
    QByteArray key;
    QByteArray value;
    bool operator==(const Entry&) const = default;
};

// Every entry in the order of the text (several of one key included).
QList<Entry> entries(const QByteArray& text);
// The value of the first entry of `key` in `group`; none when there is none.
std::optional<QByteArray> value(const QList<Entry>& entries, const QByteArray& group, const QByteArray& key);

} // namespace KeyFile
} // namespace kestrove
