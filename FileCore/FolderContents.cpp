#include "FileCore/FolderContents.h"

#include "FileCore/NameKey.h"

#include <QCollator>
#include <QHash>
#include <QJsonDocument>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>

namespace kestrove {

// MARK: SortKey

QString toString(SortKey key) {
    switch (key) {
    case SortKey::name:
        return QStringLiteral("name");
    case SortKey::modified:
        return QStringLiteral("modified");
    case SortKey::created:
        return QStringLiteral("created");
    case SortKey::added:
        return QStringLiteral("added");
    case SortKey::size:
        return QStringLiteral("size");
    case SortKey::kind:
        return QStringLiteral("kind");
    }
    return {};
}

std::optional<SortKey> sortKeyFromString(QStringView text) {
    for (SortKey key : allSortKeys)
        if (text == toString(key)) return key;
    return std::nullopt;
}

// MARK: FileSortOrder

QJsonObject FileSortOrder::toJsonObject() const {
    QJsonObject o;
    o.insert(QStringLiteral("key"), toString(key));
    o.insert(QStringLiteral("ascending"), ascending);
    o.insert(QStringLiteral("foldersFirst"), foldersFirst);
    return o;
}

QByteArray FileSortOrder::toJson() const {
    // Written by hand: QJsonObject would put the members in alphabetical order.
    return QByteArrayLiteral("{\"key\":\"") + toString(key).toUtf8() +
           QByteArrayLiteral("\",\"ascending\":") + (ascending ? "true" : "false") +
           QByteArrayLiteral(",\"foldersFirst\":") + (foldersFirst ? "true" : "false") + '}';
}

std::optional<FileSortOrder> FileSortOrder::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue key = o.value(QLatin1String("key"));
    const QJsonValue ascending = o.value(QLatin1String("ascending"));
    const QJsonValue foldersFirst = o.value(QLatin1String("foldersFirst"));
    if (!key.isString() || !ascending.isBool() || !foldersFirst.isBool()) return std::nullopt;
    const std::optional<SortKey> k = sortKeyFromString(key.toString());
    if (!k) return std::nullopt;
    return FileSortOrder{*k, ascending.toBool(), foldersFirst.toBool()};
}

std::optional<FileSortOrder> FileSortOrder::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return fromJson(QJsonValue(doc.object()));
}

// MARK: FolderContents

QString FolderContents::defaultKindText(const FileItem& item) {
    return item.kind == FileItem::Kind::folder ? QString() : item.pathExtension();
}

FolderContents::FolderContents() : kindText(defaultKindText) {}

FolderContents::FolderContents(QList<FileItem> items, FileSortOrder order, bool showHidden, QString filter,
                               KindText kindText_)
    : kindText(std::move(kindText_)), m_all(std::move(items)), m_order(order), m_showHidden(showHidden),
      m_filter(std::move(filter)) {
    rebuildKeys();
    refresh();
}

void FolderContents::replace(QList<FileItem> items) {
    m_all = std::move(items);
    rebuildKeys();
    refresh();
}

void FolderContents::setOrder(const FileSortOrder& order) {
    if (order == m_order) return;
    m_order = order;
    refresh();
}

void FolderContents::setShowHidden(bool showHidden) {
    if (showHidden == m_showHidden) return;
    m_showHidden = showHidden;
    refresh();
}

void FolderContents::setFilter(const QString& filter) {
    if (filter == m_filter) return;
    m_filter = filter;
    refresh();
}

void FolderContents::setOnly(Predicate only) {
    m_only = std::move(only);
    refresh();
}

void FolderContents::setPinned(const QSet<QString>& pinned) {
    if (pinned == m_pinned) return;
    m_pinned = pinned;
    refresh();
}

std::optional<qsizetype> FolderContents::indexOf(uint64_t id) const {
    const qsizetype n = m_visible.size();
    for (qsizetype i = 0; i < n; ++i)
        if (m_visible[i].id == id) return i;
    return std::nullopt;
}

std::optional<qsizetype> FolderContents::indexOfName(const QString& name) const {
    const qsizetype n = m_visible.size();
    for (qsizetype i = 0; i < n; ++i)
        if (m_visible[i].name == name) return i;
    return std::nullopt;
}

void FolderContents::rebuildKeys() {
    // Each name's key in its compact byte form (NameKey::appendOrderBytes), all
    // in one buffer; the sort compares an 8-byte prefix first, then the bytes,
    // then the tie key, then the listing position (a stable sort).
    const size_t n = size_t(m_all.size());
    m_folded.clear();
    m_folded.reserve(n);
    std::string bytes;
    bytes.reserve(n * 24);
    std::vector<uint32_t> offsets(n + 1);
    struct Entry {
        uint64_t prefix;
        int32_t position;
    };
    std::vector<Entry> entries(n);
    for (size_t p = 0; p < n; ++p) {
        m_folded.push_back(NameKey::fold(m_all.at(qsizetype(p)).name));
        offsets[p] = uint32_t(bytes.size());
        NameKey::appendOrderBytes(m_folded.back(), bytes);
        uint64_t prefix = 0;
        const size_t length = bytes.size() - offsets[p];
        for (size_t i = 0; i < 8; ++i)
            prefix = (prefix << 8) | (i < length ? uint8_t(bytes[offsets[p] + i]) : 0);
        entries[p] = {prefix, int32_t(p)};
    }
    offsets[n] = uint32_t(bytes.size());

    const char* data = bytes.data();
    const FileItem* items = m_all.constData();
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const uint32_t aStart = offsets[size_t(a.position)],
                       aLength = offsets[size_t(a.position) + 1] - aStart;
        const uint32_t bStart = offsets[size_t(b.position)],
                       bLength = offsets[size_t(b.position) + 1] - bStart;
        const int c = std::memcmp(data + aStart, data + bStart, std::min(aLength, bLength));
        if (c != 0) return c < 0;
        if (aLength != bLength) return aLength < bLength;
        const QString& aName = items[a.position].name;
        const QString& bName = items[b.position].name;
        if (NameKey::tieLess(aName, bName)) return true;
        if (NameKey::tieLess(bName, aName)) return false;
        return a.position < b.position;
    });

    m_nameRank.assign(n, 0);
    for (size_t r = 0; r < n; ++r)
        m_nameRank[size_t(entries[r].position)] = int32_t(r);
}

namespace {

QString trimmedSpaceAndTab(const QString& s) {
    qsizetype b = 0, e = s.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (b < e && blank(s.at(b)))
        ++b;
    while (e > b && blank(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

} // namespace

void FolderContents::refresh() {
    const qsizetype n = m_all.size();
    const QString needle = NameKey::fold(trimmedSpaceAndTab(m_filter));

    QList<int32_t> kept;
    kept.reserve(n);
    for (qsizetype p = 0; p < n; ++p) {
        const FileItem& item = m_all.at(p);
        if (!m_showHidden && item.isHidden()) continue;
        if (!needle.isEmpty() && !m_folded[size_t(p)].contains(needle)) continue;
        if (m_only && !m_only(item)) continue;
        kept.append(int32_t(p));
    }

    // Per-position sort inputs, computed once per refresh rather than per comparison.
    const SortKey key = m_order.key;
    std::vector<int64_t> whole;  // size, or the kind text's collation rank
    std::vector<double> seconds; // dates
    if (key == SortKey::size || key == SortKey::kind)
        whole.resize(size_t(n));
    else if (key != SortKey::name)
        seconds.resize(size_t(n));

    if (key == SortKey::kind) {
        std::vector<QString> texts(static_cast<size_t>(n));
        QHash<QString, int64_t> distinct;
        for (qsizetype p = 0; p < n; ++p) {
            texts[size_t(p)] = kindText ? kindText(m_all.at(p)) : defaultKindText(m_all.at(p));
            distinct.insert(texts[size_t(p)], 0);
        }
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        QList<QString> unique = distinct.keys();
        std::sort(unique.begin(), unique.end(),
                  [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        int64_t rank = 0;
        for (qsizetype i = 0; i < unique.size(); ++i) {
            // Texts the collator calls equal share a rank.
            if (i > 0 && collator.compare(unique.at(i - 1), unique.at(i)) != 0) ++rank;
            distinct[unique.at(i)] = rank;
        }
        for (qsizetype p = 0; p < n; ++p)
            whole[size_t(p)] = distinct.value(texts[size_t(p)]);
    } else if (key == SortKey::size) {
        for (qsizetype p = 0; p < n; ++p) {
            const FileItem& item = m_all.at(p);
            whole[size_t(p)] = item.kind == FileItem::Kind::folder ? -1 : item.size;
        }
    } else if (key != SortKey::name) {
        for (qsizetype p = 0; p < n; ++p) {
            const FileItem& item = m_all.at(p);
            Date d;
            if (key == SortKey::modified)
                d = item.modified;
            else if (key == SortKey::created)
                d = item.created;
            else
                d = item.added.value_or(Date::distantPast());
            seconds[size_t(p)] = d.unixSeconds();
        }
    }

    std::vector<uint8_t> pinnedAt;
    const bool usePins = !m_pinned.isEmpty();
    if (usePins) {
        pinnedAt.assign(size_t(n), 0);
        for (int32_t p : std::as_const(kept))
            pinnedAt[size_t(p)] = m_pinned.contains(m_all.at(p).name);
    }

    const bool foldersFirst = m_order.foldersFirst;
    const bool ascending = m_order.ascending;
    const bool reverseNames = key == SortKey::name && !ascending;
    const FileItem* items = m_all.constData();
    const int32_t* rank = m_nameRank.data();
    auto less = [&](int32_t l, int32_t r) {
        if (usePins && pinnedAt[size_t(l)] != pinnedAt[size_t(r)])
            return pinnedAt[size_t(l)] > pinnedAt[size_t(r)];
        if (foldersFirst) {
            const bool fl = items[l].kind == FileItem::Kind::folder;
            const bool fr = items[r].kind == FileItem::Kind::folder;
            if (fl != fr) return fl;
        }
        int c = 0;
        if (!whole.empty())
            c = (whole[size_t(l)] > whole[size_t(r)]) - (whole[size_t(l)] < whole[size_t(r)]);
        else if (!seconds.empty())
            c = (seconds[size_t(l)] > seconds[size_t(r)]) - (seconds[size_t(l)] < seconds[size_t(r)]);
        if (c != 0) return ascending ? c < 0 : c > 0;
        return reverseNames ? rank[l] > rank[r] : rank[l] < rank[r];
    };
    std::sort(kept.begin(), kept.end(), less);

    m_visible.all = m_all;
    m_visible.order = std::move(kept);
}

} // namespace kestrove
