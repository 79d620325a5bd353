#pragma once

#include <QByteArray>

namespace kestrove::test {

// A HEIF container whose items can't be read without doubt: it holds two
// meta boxes.
inline QByteArray heifWithTwoMetaBoxes() {
    const QByteArray ftyp("\0\0\0\x14" "ftypheic\0\0\0\0mif1", 20);
    const QByteArray meta("\0\0\0\x0c" "meta\0\0\0\0", 12);
    return ftyp + meta + meta;
}

} // namespace kestrove::test
