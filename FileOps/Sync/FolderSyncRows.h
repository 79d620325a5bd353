#pragma once

// What `FolderSync::Rows` keeps, shared by the comparison that makes it.
#include "FileOps/Sync/FolderSync.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kestrove::FolderSync {

struct Rows::Store {
#pragma pack(push, 1)
    // A side of a row: the left one where present, else the right one.
    struct Side {
        uint32_t id;     // above the block's `idBase` for the side; `far` for one kept in `farIds`
        uint32_t size;   // `far` for a size kept in the block's `largeSizes`
        double modified; // Unix seconds, as a Date keeps them
    };
    static constexpr uint32_t far = UINT32_MAX;
    struct Entry {
        uint16_t nameSize : 15;
        // Both sides present, the right one of another size or time than the
        // left one (kept in the block's `rightSides`).
        uint16_t rightDiffers : 1;
        uint8_t difference;
        uint8_t bits; // 1: left present, 2: right present; the kinds from bit 2 (left) and 5 (right)
        Side side;
        uint32_t rightId; // with both sides present, the right one's (as `Side::id`)
    };
#pragma pack(pop)
    static_assert(sizeof(Entry) == 24);
    // The longest name an entry keeps (a longer one is kept with its items).
    static constexpr qsizetype longestName = (1 << 15) - 1;

    // Entries or names in the store's own pages (see `keep`).
    template <typename T> struct Kept {
        T* data = nullptr;
        size_t count = 0;
        T& operator[](size_t i) const { return data[i]; }
        size_t size() const { return count; }
    };

    // The rows directly inside one folder.
    struct Block {
        QString folder;              // relative path; "" for the top
        std::array<QUrl, 2> parents; // each side's URL of the folder (the items' parent)
        bool isLatin = true;
        // The names, when all are Latin-1, each after the one before it as
        // the count of its first characters that are the one before's (one
        // byte, none at each `restart`th entry) and the rest of its bytes.
        Kept<char> latin;
        QString wide;     // … else
        Kept<Entry> entries;
        // Where the name of every `restart`th entry begins in the names.
        Kept<uint32_t> restarts;
        // While the block is made, before it is added.
        QByteArray latinMade;
        std::vector<Entry> entriesMade;
        std::vector<uint32_t> restartsMade;
        // Items kept whole: (place in entries << 1 | side) → the item.
        std::unordered_map<uint32_t, FileItem> whole;
        // The size and time of right sides that differ from their left ones, by place.
        std::unordered_map<uint32_t, std::pair<int64_t, double>> rightSides;
        // Sizes of 4 GiB and more (and any below 0), by place.
        std::unordered_map<uint32_t, int64_t> largeSizes;
        // Each side's lowest identity (inode number): the entries keep theirs
        // as the distance from it, and those too far in `farIds`, by (place << 1 | side).
        std::array<uint64_t, 2> idBase{};
        std::unordered_map<uint32_t, uint64_t> farIds;
        uint32_t first = 0; // store index of entries[0]

        static constexpr uint32_t restart = 16;
        QString name(uint32_t place) const;
        std::optional<FileItem> item(uint32_t place, int side) const;
        bool isTree(uint32_t place, int side) const;
    };

    // What a block is made from: one row's name, sides (none: null) and difference.
    struct Pair {
        const QString* name;
        std::array<const FileItem*, 2> sides;
        Difference difference = Difference::same;
    };
    // A block of `count` pairs, in their order (`first` left for the caller).
    static std::unique_ptr<Block> makeBlock(QString folder, std::array<QUrl, 2> parents, size_t count,
                                            const std::function<Pair(size_t)>& pairAt);

    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store();

    std::vector<std::unique_ptr<Block>> blocks; // ascending `first`
    uint32_t count = 0;

    // The block holding a store index, and the index's place in it.
    const Block& blockOf(uint32_t index, uint32_t& place) const;
    size_t blockNumberOf(uint32_t index) const;
    // Appends a block (its `first` set here), moving its entries and names
    // into the store's pages.
    void add(std::unique_ptr<Block> block);

private:
    // The store's pages, taken from the system apart from the heap: the
    // blocks are made among larger passing allocations (a walk's listings),
    // whose freed room would otherwise stay in use around them.
    struct Page {
        char* data;
        size_t size;
        size_t used;
    };
    std::vector<Page> m_pages;
    void* keep(const void* from, size_t bytes);
};

} // namespace kestrove::FolderSync
