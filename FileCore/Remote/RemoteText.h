#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace kestrove {

// Small strict readers of text that servers send, shared by the clients: a
// malformed value is none, never a guessed one.
namespace RemoteText {

// Percent escapes ("%2F") decoded to their bytes; none when an escape is
// malformed (a lone "%", or one not followed by two hexadecimal digits).
// With `plusIsSpace`, "+" stands for a space (form encoding).
std::optional<QByteArray> percentDecode(QByteArrayView text, bool plusIsSpace = false);

// A whole non-negative decimal integer: digits only (no sign, no spaces,
// no fraction), fitting in 63 bits; none otherwise.
std::optional<int64_t> parseCount(QByteArrayView text);
std::optional<int64_t> parseCount(QStringView text);

} // namespace RemoteText
} // namespace kestrove
