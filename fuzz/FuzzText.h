#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace kestrove::fuzz {

// The fuzzer's bytes as text, the way text arrives from a file or the
// clipboard (UTF-8, invalid sequences replaced).
inline QString text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace kestrove::fuzz
