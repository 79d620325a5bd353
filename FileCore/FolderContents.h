#pragma once

#include "FileCore/FileItem.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>

namespace kestrove {

// What a folder is sorted by.
enum class SortKey : uint8_t { name, modified, created, added, size, kind };
// Every key, in menu order.
inline constexpr std::array<SortKey, 6> allSortKeys = {SortKey::name,  SortKey::modified, SortKey::created,
                                                       SortKey::added, SortKey::size,     SortKey::kind};
// Raw values: "name", "modified", "created", "added", "size", "kind".
QString toString(SortKey key);
// None for any other text, other capitalisations included.
std::optional<SortKey> sortKeyFromString(QStringView text);

// A sort order: key, direction, and whether folders go before files.
struct FileSortOrder {
    SortKey key = SortKey::name;
    bool ascending = true;
    bool foldersFirst = true;

    bool operator==(const FileSortOrder&) const = default;
};

// The visible items of a folder in display order, read by position. Shares
// the item storage of its FolderContents (no copy).
struct VisibleItems {
    QList<FileItem> all;  // every item of the folder
    QList<int32_t> order; // positions into `all`, in display order

    qsizetype startIndex() const { return 0; }
    qsizetype endIndex() const { return order.size(); }
    qsizetype size() const { return order.size(); }
    qsizetype count() const { return order.size(); }
    bool isEmpty() const { return order.isEmpty(); }
    const FileItem& operator[](qsizetype i) const { return all.at(order.at(i)); }
    const FileItem& at(qsizetype i) const { return all.at(order.at(i)); }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = FileItem;
        using difference_type = qsizetype;
        using pointer = const FileItem*;
        using reference = const FileItem&;
        const_iterator() = default;
        const_iterator(const VisibleItems* items, qsizetype i) : m_items(items), m_i(i) {}
        reference operator*() const { return (*m_items)[m_i]; }
        pointer operator->() const { return &(*m_items)[m_i]; }
        reference operator[](difference_type n) const { return (*m_items)[m_i + n]; }
        const_iterator& operator++() { return ++m_i, *this; }
        const_iterator operator++(int) { return {m_items, m_i++}; }
        const_iterator& operator--() { return --m_i, *this; }
        const_iterator operator--(int) { return {m_items, m_i--}; }
        const_iterator& operator+=(difference_type n) { return m_i += n, *this; }
        const_iterator& operator-=(difference_type n) { return m_i -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return a.m_i - b.m_i;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_i == b.m_i; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.m_i <=> b.m_i; }

    private:
        const VisibleItems* m_items = nullptr;
        qsizetype m_i = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, order.size()}; }
};

// A folder's items and, derived from them, the order the views show: hidden
// entries left out unless wanted, the name filter and the extra predicate
// applied, pinned names first, folders first when wanted, then the sort key
// and direction, ties settled by natural name order. A plain value: setters
// re-derive the visible order at once, and only when their input changed.
// Not thread-safe; build it on one thread and hand over the finished value.
//
// Items may be given a small tag each as they enter (the tagger's answer, for
// the pane: the item's category), counted over the items that pass the
// hidden-file and filter rules, so that the counts come with the value.
// update() changes some items by name and says which rows went, came or
// changed, so that a model can follow without comparing the whole list.
class FolderContents {
public:
    using KindText = std::function<QString(const FileItem&)>;
    // Empty means "no extra condition".
    using Predicate = std::function<bool(const FileItem&)>;
    // Must be safe on any thread; empty tags every item 0.
    using Tagger = std::function<uint8_t(const FileItem&)>;

    // How visible() differs from the value that update() was applied to.
    struct RowChanges {
        uint64_t from = 0;         // serial() of the value before the update
        QList<qsizetype> removed;  // its visible rows that went, ascending
        QList<qsizetype> inserted; // rows of visible() that came, ascending
        QList<qsizetype> changed;  // rows of visible() that show a changed record of the same item, ascending
        // The rows in both keep their order (else a changed item moved: only
        // `removed` and `inserted` are to be trusted, the rest is re-ordered).
        bool orderKept = true;
        bool isEmpty() const { return removed.isEmpty() && inserted.isEmpty() && changed.isEmpty(); }
    };

    // The default kind text: the name's extension, empty for folders.
    static QString defaultKindText(const FileItem& item);

    FolderContents();
    FolderContents(QList<FileItem> items, FileSortOrder order, bool showHidden, QString filter,
                   KindText kindText = defaultKindText, Tagger tagger = {});

    const QList<FileItem>& all() const { return m_all; }
    const VisibleItems& visible() const { return m_visible; }
    const FileSortOrder& order() const { return m_order; }
    bool showHidden() const { return m_showHidden; }
    const QString& filter() const { return m_filter; }
    const Predicate& only() const { return m_only; }
    const QSet<QString>& pinned() const { return m_pinned; }

    // The kind description used by the kind key; must be safe on any thread.
    // Replacing it takes effect at the next rebuild.
    KindText kindText;

    // New items; keys and visible order are rebuilt, settings stay.
    void replace(QList<FileItem> items);
    // Places the items in the order shown (the extra predicate aside), the
    // others after them, keeping their relative order: a walk over the rows
    // then reads the items front to back. The value is the one replace()
    // gives the items so placed: what is shown stays as it was, except that
    // names that fold alike and are canonically equivalent keep their tie by
    // their new places.
    void arrangeAsShown();
    // Changes items by name: each of `present` replaces the item of its name
    // or is added, and the items named in `gone` go (names not held are left
    // alone). Settings stay; costs about the number of items plus the
    // changed ones' sort, not a re-sort of all. Sets rowChanges(); an update
    // that changes nothing leaves the value as it is.
    void update(QList<FileItem> present, const QList<QString>& gone);
    // What the last update() did to the rows; none after any other change.
    const std::optional<RowChanges>& rowChanges() const { return m_rowChanges; }
    // A number no other value made in this process shares; copies keep it.
    uint64_t serial() const { return m_serial; }

    const Tagger& tagger() const { return m_tagger; }
    // The tag of each item of all(), by position.
    const std::vector<uint8_t>& tags() const { return m_tags; }
    // Items per tag (the index) among those that pass the hidden-file and
    // filter rules, whatever the extra predicate and pins say.
    const QList<qint64>& tagCounts() const { return m_tagCounts; }
    void setOrder(const FileSortOrder& order);
    void setShowHidden(bool showHidden);
    void setFilter(const QString& filter);
    // Always rebuilds (predicates cannot be compared). Must be safe on any thread.
    void setOnly(Predicate only);
    void setPinned(const QSet<QString>& pinned);

    // The first visible position of the item with this file identifier.
    std::optional<qsizetype> indexOf(uint64_t id) const;
    // The first visible position of the item with exactly this name.
    std::optional<qsizetype> indexOfName(const QString& name) const;
    // The position in all() of an item with exactly this name (a search in
    // the name order, not a walk).
    std::optional<qsizetype> positionOfName(const QString& name) const;

private:
    void rebuildKeys();
    void rebuildTags();
    void refresh();
    void renumber();

    QList<FileItem> m_all;
    VisibleItems m_visible;
    FileSortOrder m_order;
    bool m_showHidden = false;
    QString m_filter;
    std::vector<QString> m_folded;   // folded name of each item of m_all
    std::vector<int32_t> m_nameRank; // natural-order rank of each item of m_all
    std::vector<int32_t> m_byName;   // positions of m_all in natural name order
    bool m_placeTies = false;        // m_byName ordered some names by their positions
    Predicate m_only;
    QSet<QString> m_pinned;
    Tagger m_tagger;
    std::vector<uint8_t> m_tags; // of each item of m_all
    QList<qint64> m_tagCounts;
    uint64_t m_serial = 0;
    std::optional<RowChanges> m_rowChanges;
};

} // namespace kestrove
