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
QByteArray encode(const QString& name);

// True when the name decoded without escapes (the bytes are valid UTF-8).
bool isLossless(const QString& name);

// The name as shown to people: escaped bytes become U+FFFD.
QString displayText(const QString& name);

} // namespace FileName
} // namespace kestrove
