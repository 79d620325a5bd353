#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>

namespace kestrove {

// The forms in which "Copy Path" puts locations on the clipboard. The raw
// value is the argument of the "copyPath:" command.
namespace CopyPath {

enum class Style : uint8_t { posix = 0, tilde = 1, fileURL = 2, shellEscaped = 3, nameOnly = 4 };


// The text of one location:
//  posix         the path ("/home/me/a b.txt");
//  tilde         the path with the home folder written "~" ("~/a b.txt");
//  fileURL       the URL, percent-encoded ("file:///home/me/a%20b.txt");
//  shellEscaped  the path quoted for a shell ('/tmp/it'\''s here'); a path
//                that is not valid UTF-8 is written $'…' with \xNN escapes,
//                so pasting it into a shell names the same bytes;
//  nameOnly      the last component.
// The plain forms show bytes that are not valid UTF-8 as U+FFFD.
QString text(const QUrl& url, Style style, const QByteArray& home);
// One line per location, in the given order, joined with line feeds.
QString text(const QList<QUrl>& urls, Style style, const QByteArray& home);

} // namespace CopyPath
} // namespace kestrove
