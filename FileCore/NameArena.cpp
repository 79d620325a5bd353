/*
 * Packs many names into reference-counted blocks of UTF-16 text. Decoding and direct allocation
 * both go through allocate, which takes its place from room and then moves the fill mark past the
 * name and its terminating zero. Names that are too long, or for which no block can be had, get
 * storage of their own.
 */
#include "FileCore/NameArena.h"

#include "platform/DirectoryReader.h"
#include "platform/FileName.h"

#include <algorithm>

namespace kestrove {

char16_t* NameArena::room(qsizetype length) {
    if (length > kLargestShared) return nullptr;
    // The extra character is for the terminating zero, so an empty name takes one too. Replacing
    // the block drops the arena's reference alone; names in the old block keep it alive.
    if (!m_block.d_ptr() || m_used + length + 1 > m_block.constAllocatedCapacity()) {
        if (m_block.d_ptr()) m_blockChars = std::min(2 * m_blockChars, m_largestBlockChars);
        auto [header, data] = QTypedArrayData<char16_t>::allocate(m_blockChars);
        if (!header) return nullptr;
        // Large blocks are backed by large pages: fewer faults while names are written.
        DirectoryReader::adviseLargeBuffer(data, size_t(m_blockChars) * sizeof(char16_t));
        m_block = QString::DataPointer(header, data, 0);
        m_used = 0;
    }
    return m_block.data() + m_used;
}

QString NameArena::decode(const char* bytes, qsizetype length) {
    for (qsizetype i = 0; i < length; ++i) {
        if (uchar(bytes[i]) >= 0x80) {
            // Not plain ASCII: decoded on its own (never more units than
            // bytes), then kept in the block.
            const QString decoded = FileName::decode(bytes, length);
            QString name;
            char16_t* at = allocate(decoded.size(), name);
            std::copy_n(reinterpret_cast<const char16_t*>(decoded.constData()), decoded.size(), at);
            return name;
        }
    }
    QString name;
    char16_t* at = allocate(length, name);
    for (qsizetype i = 0; i < length; ++i)
        at[i] = char16_t(uchar(bytes[i]));
    return name;
}

char16_t* NameArena::allocate(qsizetype length, QString& name) {
    char16_t* at = room(length);
    if (!at) {
        name = QString(length, Qt::Uninitialized);
        return reinterpret_cast<char16_t*>(name.data());
    }
    at[length] = 0;
    m_used += length + 1;
    // The name takes over one reference without adding it, so the count is raised first.
    m_block.d_ptr()->ref();
    name = QString(QString::DataPointer(m_block.d_ptr(), at, length));
    return at;
}

} // namespace kestrove
