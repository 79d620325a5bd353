#pragma once

#include <QString>
#include <algorithm>

namespace kestrove {

// Makes many names in shared blocks of text: one allocation per block instead
// of one per name. Each name is an ordinary QString over its part of a block
// and holds a reference to the block, which goes with the last of its names.
// A shared block is never written: a name that is changed while others share
// its block gets its own copy first (QString's copy-on-write). One arena is
// used by one thread at a time; the names it made may go anywhere.
class NameArena {
public:
    NameArena() = default;
    // Blocks of `largestBlockChars` characters at most (no fewer than the
    // first block's): small blocks go sooner when their names are let go in
    // another order than they were made.
    explicit NameArena(qsizetype largestBlockChars)
        : m_largestBlockChars(std::max(largestBlockChars, kFirstBlockChars)) {}
    NameArena(const NameArena&) = delete;
    NameArena& operator=(const NameArena&) = delete;

    // The text of a file name's bytes, exactly as FileName::decode gives it.
    QString decode(const char* bytes, qsizetype length);
    // Room for a new name of `length` characters: `name` is set to it and the
    // characters are written through the pointer returned, before `name` is
    // given to anyone.
    char16_t* allocate(qsizetype length, QString& name);

private:
    // Characters of the first block; an arena that makes many names takes
    // larger blocks, up to the last size. Names longer than kLargestShared
    // get an allocation of their own.
    static constexpr qsizetype kFirstBlockChars = 32 * 1024;
    static constexpr qsizetype kLastBlockChars = 2 * 1024 * 1024;
    static constexpr qsizetype kLargestShared = kFirstBlockChars / 8;

    char16_t* room(qsizetype length);

    QString::DataPointer m_block; // one reference to the current block
    qsizetype m_used = 0;
    qsizetype m_largestBlockChars = kLastBlockChars;
    qsizetype m_blockChars = kFirstBlockChars;
};

} // namespace kestrove
