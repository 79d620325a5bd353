#pragma once

#include <QByteArray>
#include <QString>

namespace kestrove {

// File names are bytes. `decodeName` turns them into text without loss: valid
// UTF-8 decodes as usual, and every byte that is not part of a valid sequence
// becomes the reserved code point U+F700 + byte (U+F780..U+F7FF). `encodeName`
// maps text back to exactly the same bytes. So that the mapping stays one to
// one, a valid sequence that itself encodes a reserved code point is escaped
// byte by byte as well.
namespace FileName {

constexpr char16_t escapeBase = 0xF700;
constexpr char16_t escapeFirst = 0xF780;
constexpr char16_t escapeLast = 0xF7FF;

QString decode(const char* bytes, qsizetype length);
inline QString decode(const QByteArray& bytes) { return decode(bytes.constData(), bytes.size()); }
// The text of decode() written to `out`, which has room for `length` units
// (a name never takes more UTF-16 units than it has bytes); returns the units written.
qsizetype decodeInto(const char* bytes, qsizetype length, char16_t* out);
QByteArray encode(const QString& name);

// True when the name decoded without escapes (the bytes are valid UTF-8).
bool isLossless(const QString& name);

// The name as shown to people: escaped bytes become U+FFFD.
QString displayText(const QString& name);

} // namespace FileName
} // namespace kestrove
