#pragma once

#include <QByteArray>
#include <optional>

namespace kestrove {

// Paths as a toolkit file dialog gives them back, turned into the bytes of
// the files they name. The dialog lists names decoded as UTF-8, one U+FFFD
// for each byte that isn't, and answers in that text; a name put into it
// from our own text (a proposed file name) carries FileName's escapes.
// Either way the UTF-8 of the answer is not the file's name.
namespace DialogPath {

// True when `given` (the answer's path, UTF-8) may not be the name as it
// stands: it holds U+FFFD or one of FileName's escapes. Reads nothing.
bool needsResolving(QByteArrayView given);

// Each component of `given` that needs it, matched against its folder's
// names: the component as given, else with FileName's escapes turned back,
// else the one name the dialog would have shown as it. A component that
// names nothing there (a new file's name) keeps its escapes turned back.
// None when two names of a folder would have shown as the component.
// Lists folders: call it off the GUI thread.
std::optional<QByteArray> resolve(const QByteArray& given);

} // namespace DialogPath
} // namespace kestrove
