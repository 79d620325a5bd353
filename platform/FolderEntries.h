#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace kestrove {

// The names in a folder, for code that only wants to know what a folder
// holds (checks, scripted runs, small stand-in servers).
namespace FolderEntries {

// The names of the folder's entries as bytes, "." and ".." left out, in the
// order the file system gives them; none when the folder can't be opened or
// read to the end.
std::optional<QList<QByteArray>> names(const QByteArray& folder);

} // namespace FolderEntries
} // namespace kestrove
