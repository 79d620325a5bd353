// The compact record of one side of a compared path, and the text its
// name shares with the row's path.
#include "FileOps/FolderSync.h"

#include <QString>

namespace kestrove::FolderSync {

namespace {

using Text = QTypedArrayData<char16_t>;

// The record keeps its block and an offset, so both refer and the readers count from this same
// first character behind the block's header.
char16_t* textStart(QArrayData* text) {
    return Text::dataStart(text, alignof(Text::AlignmentDummy));
}

// Most characters before a name in the text that holds it (a path's block
// of text is far smaller).
constexpr qsizetype mostNameOffset = (qsizetype(1) << 24) - 1;

} // namespace

// A missing added date is stored as an empty Date, and m_hasAdded tells it apart from a real one
// when value rebuilds the item.
SideItem::SideItem(FileItem&& item)
    : m_id(item.id), m_parent(std::move(item.parent)), m_kind(uint32_t(item.kind)), m_present(1),
      m_hasAdded(item.added.has_value()), m_size(item.size), m_allocatedSize(item.allocatedSize),
      m_created(item.created), m_modified(item.modified), m_added(item.added.value_or(Date())) {
    const bool kept = refer(item.name, 0, item.name.size());
    // The less common fields share one separate allocation, so an item with a shareable name, no
    // flags, no icon and no entry count goes without it. An entry count of 0 that is present still
    // needs it.
    if (!kept || item.flags || item.entryCount || !item.customIcon.isNull()) {
        m_rare = new Rare;
        m_rare->entryCount = item.entryCount;
        m_rare->customIcon = std::move(item.customIcon);
        m_rare->flags = item.flags;
        if (!kept) m_rare->name = std::move(item.name);
    }
}

SideItem::SideItem(const SideItem& other)
    : m_id(other.m_id), m_parent(other.m_parent), m_text(other.m_text), m_nameSize(other.m_nameSize),
      m_nameOffset(other.m_nameOffset), m_kind(other.m_kind), m_present(other.m_present),
      m_hasAdded(other.m_hasAdded), m_size(other.m_size), m_allocatedSize(other.m_allocatedSize),
      m_created(other.m_created), m_modified(other.m_modified), m_added(other.m_added), m_rare(other.m_rare) {
    // This reference is the copy's own; release gives it back.
    if (m_text) m_text->ref();
}

// Emptying the other record's m_text hands its reference over, so its destructor has nothing left
// to drop.
SideItem::SideItem(SideItem&& other) noexcept
    : m_id(other.m_id), m_parent(std::move(other.m_parent)), m_text(std::exchange(other.m_text, nullptr)),
      m_nameSize(other.m_nameSize), m_nameOffset(other.m_nameOffset), m_kind(other.m_kind),
      m_present(other.m_present), m_hasAdded(other.m_hasAdded), m_size(other.m_size),
      m_allocatedSize(other.m_allocatedSize), m_created(other.m_created), m_modified(other.m_modified),
      m_added(other.m_added), m_rare(std::move(other.m_rare)) {}

SideItem& SideItem::operator=(const SideItem& other) {
    // The temporary takes its reference before the move assignment releases the old block.
    if (this != &other) *this = SideItem(other);
    return *this;
}

SideItem& SideItem::operator=(SideItem&& other) noexcept {
    // Without this check, release would drop the text and the exchange would then read back null,
    // losing the name.
    if (this == &other) return *this;
    release();
    m_id = other.m_id;
    m_parent = std::move(other.m_parent);
    m_text = std::exchange(other.m_text, nullptr);
    m_nameSize = other.m_nameSize;
    m_nameOffset = other.m_nameOffset;
    m_kind = other.m_kind;
    m_present = other.m_present;
    m_hasAdded = other.m_hasAdded;
    m_size = other.m_size;
    m_allocatedSize = other.m_allocatedSize;
    m_created = other.m_created;
    m_modified = other.m_modified;
    m_added = other.m_added;
    m_rare = std::move(other.m_rare);
    return *this;
}

SideItem::~SideItem() {
    release();
}

void SideItem::release() {
    // deref returns false when the last reference is gone, and then the block has to be freed
    // here.
    if (m_text && !m_text->deref()) Text::deallocate(m_text);
    m_text = nullptr;
}

// Points the record at `size` characters of `text` from `from` without copying them. For
// "a/b/note.txt" with from 4 and size 8, in a block that starts with that text, the offset kept is
// 4. On false the record is unchanged.
bool SideItem::refer(const QString& text, qsizetype from, qsizetype size) {
    // (Reading the block does not change the text.)
    QArrayData* const block = const_cast<QString&>(text).data_ptr().d_ptr();
    // Text without a block of its own (a literal, raw data, none) can't be shared.
    if (!block || size > qsizetype(UINT32_MAX)) return false;
    // A QString may begin inside its block, so the offset is measured from the block's start and
    // not from the string's.
    const qsizetype offset = reinterpret_cast<const char16_t*>(text.constData()) + from - textStart(block);
    if (offset < 0 || offset > mostNameOffset) return false;
    block->ref();
    release();
    m_text = block;
    m_nameSize = uint32_t(size);
    m_nameOffset = uint32_t(offset);
    return true;
}

QStringView SideItem::nameView() const {
    if (m_text) return QStringView(textStart(m_text) + m_nameOffset, qsizetype(m_nameSize));
    return m_rare ? QStringView(m_rare->name) : QStringView();
}

// Lets the name live in the block of a longer text that ends with it, such as the row's path, so
// that the name's own text can go.
void SideItem::shareName(const QString& text) {
    if (!m_present) return;
    const QStringView name = nameView();
    if (name.isEmpty() || !QStringView(text).endsWith(name)) return;
    // `name` may view the very block that refer lets go of, so it is not read after this call.
    if (!refer(text, text.size() - name.size(), name.size())) return;
    if (m_rare && !m_rare->name.isNull()) {
        if (!m_rare->flags && !m_rare->entryCount && m_rare->customIcon.isNull()) {
            m_rare.reset();
        } else {
            // Other records may share this Rare, so it is detached before its name is cleared.
            m_rare.detach();
            m_rare->name = QString();
        }
    }
}

// The name with `before` characters ahead of it: with "a/b/note.txt" at offset 4, before = 2 gives
// "b/note.txt". A name kept in Rare has no such text, and the view is null.
QStringView SideItem::withTextBeforeView(qsizetype before) const {
    if (!m_text || before < 0 || before > qsizetype(m_nameOffset)) return {};
    return QStringView(textStart(m_text) + (m_nameOffset - before), before + qsizetype(m_nameSize));
}

QString SideItem::withTextBefore(qsizetype before) const {
    const QStringView view = withTextBeforeView(before);
    if (view.isNull()) return {};
    // The QString built from the raw pointer adopts a reference without adding one, and its
    // destructor will drop it.
    m_text->ref();
    return QString(
        QString::DataPointer(static_cast<Text*>(m_text), const_cast<char16_t*>(view.utf16()), view.size()));
}

FileItem SideItem::value() const {
    if (!m_present) throw std::bad_optional_access();
    QString name;
    if (m_text) {
        m_text->ref();
        name = QString(QString::DataPointer(static_cast<Text*>(m_text), textStart(m_text) + m_nameOffset,
                                            qsizetype(m_nameSize)));
    } else if (m_rare) {
        name = m_rare->name;
    }
    FileItem item(m_id, m_parent, std::move(name), FileItem::Kind(m_kind), m_size, m_allocatedSize, m_created,
                  m_modified, m_hasAdded ? std::optional<Date>(m_added) : std::nullopt,
                  m_rare ? m_rare->flags : 0, m_rare ? m_rare->entryCount : std::nullopt);
    if (m_rare) item.customIcon = m_rare->customIcon;
    return item;
}

SideItem::operator std::optional<FileItem>() const {
    if (!m_present) return std::nullopt;
    return value();
}

// Comparing rebuilt items makes it irrelevant whether a name sits in a shared block or in Rare.
// Two absent sides are equal whatever their other fields hold.
bool SideItem::operator==(const SideItem& other) const {
    if (m_present != other.m_present) return false;
    return !m_present || value() == other.value();
}

} // namespace kestrove::FolderSync
