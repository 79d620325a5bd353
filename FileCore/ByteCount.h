#pragma once

#include <QString>
#include <cstdint>

namespace kestrove::ByteCount {

// A byte count in decimal units as file sizes are written, in plain English
// for texts that don't go through the program's translations (rule
// descriptions, the library's messages): "Zero bytes", "1 byte", "532
// bytes", "12 KB", "1.2 MB", "3.45 GB"; a negative count with "-".
QString plain(int64_t bytes);

} // namespace kestrove::ByteCount
