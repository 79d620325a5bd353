#pragma once

#include <QByteArrayView>
#include <QStringList>
#include <optional>

namespace kestrove {

// Searching the bytes of a text file without decoding it, for words folded
// the way names are (`NameKey::fold`).
namespace TextBytes {

// Whether the first block of a file shows it is no text: it holds a NUL
// byte, or, when `mustBeUtf8` (a file whose name tells no type), it is not
// UTF-8 (a sequence cut off at the block's end is allowed).
bool looksBinary(QByteArrayView firstBlock, bool mustBeUtf8);

// Whether UTF-8 `text` holds every folded word, as `ContentSearch::holdsAll`
// answers for its folded text (words of fewer than three characters as
// whole words), for words that are all ASCII: each is looked for with ASCII
// case folded, and where that misses in a text with other characters, in
// the folded stretches between white space that hold them. None when a
// word is not ASCII (only the whole folded text can tell).
std::optional<bool> holdsAllAscii(QByteArrayView text, const QStringList& foldedWords);

} // namespace TextBytes
} // namespace kestrove
