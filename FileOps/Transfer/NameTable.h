#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrove::Rename {

// A set of names within folders (a folder's place in the caller's list and
// the name's bytes), held as views of bytes the caller keeps alive, in one
// open-addressed table: no allocation per name. With `ignoringAsciiCase`,
// names compare with ASCII letters folded (the caller folds other letters
// into the bytes it hands over).
class NameTable {
public:
    explicit NameTable(size_t expected, bool ignoringAsciiCase = false) : m_ignoring(ignoringAsciiCase) {
        size_t size = 16;
        while (size < expected * 2)
            size *= 2;
        m_slots.assign(size, Slot{});
        m_mask = size - 1;
        m_values.reserve(expected);
    }

    // Adds the name (kept as a view) with its value, unless it is there
    // already; the value held for it either way.
    unsigned char insert(int folder, QByteArrayView name, unsigned char value = 0) {
        return insert(folder, name, hashOf(name), value);
    }
    // The same, with the name's `hashOf` worked out beforehand.
    unsigned char insert(int folder, QByteArrayView name, uint64_t hash, unsigned char value) {
        for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            Slot& slot = m_slots[at];
            if (!slot.name) {
                if (m_used * 2 >= m_slots.size()) {
                    grow();
                    return insert(folder, name, hash, value);
                }
                slot = {name.data() ? name.data() : "", uint32_t(name.size()), folder, hash};
                slot.value = uint32_t(m_values.size());
                m_values.push_back(value);
                ++m_used;
                return value;
            }
            if (slot.hash == hash && matches(slot, folder, name)) return m_values[slot.value];
        }
    }
    // The value held for the name, which is added (with 0) unless it is
    // there; valid until the next name is added.
    unsigned char& at(int folder, QByteArrayView name, uint64_t hash) {
        insert(folder, name, hash, 0);
        return const_cast<unsigned char&>(*find(folder, name, hash));
    }
    // The value of the name; null when the set hasn't it.
    const unsigned char* find(int folder, QByteArrayView name) const {
        return find(folder, name, hashOf(name));
    }
    const unsigned char* find(int folder, QByteArrayView name, uint64_t hash) const {
        for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (!slot.name) return nullptr;
            if (slot.hash == hash && matches(slot, folder, name)) return &m_values[slot.value];
        }
    }
    bool contains(int folder, QByteArrayView name) const { return find(folder, name) != nullptr; }
    bool contains(int folder, QByteArrayView name, uint64_t hash) const {
        return find(folder, name, hash) != nullptr;
    }

    // The hash of a name as the table compares it (the same in every folder).
    uint64_t hashOf(QByteArrayView name) const {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (const char c : name)
            hash = (hash ^ folded(static_cast<unsigned char>(c), m_ignoring)) * 0x100000001b3ull;
        return hash ^ (hash >> 29);
    }

private:
    struct Slot {
        const char* name = nullptr;
        uint32_t length = 0;
        int folder = 0;
        uint64_t hash = 0;
        uint32_t value = 0;
    };

    static unsigned char folded(unsigned char c, bool ignoring) {
        return ignoring && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    }
    bool matches(const Slot& slot, int folder, QByteArrayView name) const {
        if (slot.folder != folder || slot.length != uint32_t(name.size())) return false;
        if (!m_ignoring) return std::memcmp(slot.name, name.data(), size_t(name.size())) == 0;
        for (qsizetype i = 0; i < name.size(); ++i)
            if (folded(static_cast<unsigned char>(slot.name[i]), true) !=
                folded(static_cast<unsigned char>(name[i]), true))
                return false;
        return true;
    }
    void grow() {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.size() * 2, Slot{});
        m_mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.name) continue;
            size_t at = slot.hash & m_mask;
            while (m_slots[at].name)
                at = (at + 1) & m_mask;
            m_slots[at] = slot;
        }
    }

    bool m_ignoring;
    std::vector<Slot> m_slots;
    std::vector<unsigned char> m_values;
    size_t m_mask = 0;
    size_t m_used = 0;
};

// A NameTable in a few parts, a name's part chosen by its hash, so that the
// parts can be filled side by side, each by a thread of its own (`fill`).
class NameTables {
public:
    NameTables(size_t expected, size_t parts, bool ignoringAsciiCase = false) {
        m_parts.reserve(std::max<size_t>(parts, 1));
        for (size_t i = 0; i < std::max<size_t>(parts, 1); ++i)
            m_parts.emplace_back(expected / std::max<size_t>(parts, 1) + 16, ignoringAsciiCase);
    }

    // Adds names to every part at once: `add(part, k)` for every k in [0,
    // count) whose name (by `hashes[k]`) lies in that part. `run(parts,
    // work)` runs work(part) for every part and returns once all are done.
    template <typename Run, typename Add>
    void fill(size_t count, const uint64_t* hashes, const Run& run, const Add& add) {
        run(qsizetype(m_parts.size()), [&](qsizetype part) {
            for (size_t k = 0; k < count; ++k)
                if (partOf(hashes[k]) == size_t(part)) add(m_parts[size_t(part)], k);
        });
    }

    NameTable& part(uint64_t hash) { return m_parts[partOf(hash)]; }
    const NameTable& part(uint64_t hash) const { return m_parts[partOf(hash)]; }
    // The hash of a name as the parts compare it.
    uint64_t hashOf(QByteArrayView name) const { return m_parts.front().hashOf(name); }

private:
    // The part by the hash's top bits (a table's slot comes from its low bits).
    size_t partOf(uint64_t hash) const { return size_t(hash >> 56) % m_parts.size(); }

    std::vector<NameTable> m_parts;
};

} // namespace kestrove::Rename
