#pragma once

// Apple's sparse disk images (.sparseimage) written as the format lays
// them out, for the tests that open them.
#include <QByteArray>
#include <QList>

namespace kestrove::test {

inline QByteArray bigEndianBytes(quint64 value, int bytes) {
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

// The disk's bytes: no two sectors alike.
inline QByteArray distinctSectors(qint64 sectors) {
    QByteArray raw(int(sectors * 512), '\0');
    for (qsizetype i = 0; i < raw.size(); ++i)
        raw[i] = char((i * 7 + i / 512) % 251 + 1);
    return raw;
}

// A sparse image of `raw` with bands of `sectorsPerBand` sectors, holding
// the bands numbered (from 1) in `written`, in that order; the header's table
// holds `inHeader` of them (at most 1008) and the rest go after an index node.
inline QByteArray sparseImage(const QByteArray& raw, int sectorsPerBand, const QList<quint32>& written,
                              int inHeader = 1008) {
    const qint64 band = sectorsPerBand * 512;
    const auto bandData = [&](quint32 number) {
        return raw.mid(qint64(number - 1) * band, band).leftJustified(band, '\0');
    };
    QByteArray head = "sprs" + bigEndianBytes(3, 4) + bigEndianBytes(sectorsPerBand, 4) +
                      bigEndianBytes(1, 4) + bigEndianBytes(raw.size() / 512, 4);
    const QList<quint32> first = written.mid(0, inHeader);
    const QList<quint32> rest = written.mid(inHeader);
    const qint64 nodeAt = 4096 + first.size() * band;
    head += bigEndianBytes(rest.isEmpty() ? 0 : nodeAt, 8) + bigEndianBytes(raw.size() / 512, 8);
    head = head.leftJustified(64, '\0');
    for (quint32 n : first)
        head += bigEndianBytes(n, 4);
    QByteArray image = head.leftJustified(4096, '\0');
    for (quint32 n : first)
        image += bandData(n);
    if (!rest.isEmpty()) {
        QByteArray node = "sprs" + bigEndianBytes(0, 4) + bigEndianBytes(1, 4) + bigEndianBytes(0, 8);
        node = node.leftJustified(56, '\0');
        for (quint32 n : rest)
            node += bigEndianBytes(n, 4);
        image += node.leftJustified(4096, '\0');
        for (quint32 n : rest)
            image += bandData(n);
    }
    return image;
}

} // namespace kestrove::test
