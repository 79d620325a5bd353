/*
 * Turns a scan into a plan without moving anything itself. Each item is either skipped with a
 * reason or put in a group by its folder id; the groups are sorted, and each becomes a planned
 * folder with its files in name order. Ticked moves get a destination that is neither claimed
 * earlier in the plan nor reported as taken by the `exists` callback. Grouping and sorting use the
 * original ids, and the user's renames are applied only to the resulting paths.
 */
#include "FileOps/Organize/OrganizePlanner.h"

#include "platform/FileName.h"

#include "FileCore/NameKey.h"
#include <QStringList>
#include <algorithm>
#include <numeric>
#include <vector>

namespace kestrove::OrganizePlanner {

namespace {

// A folder that already ends in a slash, such as the root "/", gets no second one.
QString joined(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

// `claimed` must hold lower-cased paths, so names differing only in case collide. Without an
// `exists` callback, only the claimed paths count as taken.
bool isFree(const QString& path, const QSet<QString>& claimed, const Exists& exists) {
    return !claimed.contains(path.toLower()) && !(exists && exists(path));
}

} // namespace

Calendar Calendar::current() {
    Calendar calendar{QCalendar(), QTimeZone::systemTimeZone()};
    return calendar;
}

// The time zone decides the month: 23:30 UTC on 31 March falls in April in a zone two hours ahead.
// A date that can't be converted gives year 0 and month 1, so the item still gets a folder.
std::pair<int, int> Calendar::yearMonth(Date date) const {
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(qint64(date.unixSeconds() * 1000.0), zone);
    if (!moment.isValid()) return {0, 1};
    const QCalendar::YearMonthDay parts = calendar.partsFromDate(moment.date());
    if (!parts.isValid()) return {0, 1};
    return {parts.year, parts.month};
}

// The first reason that applies is the one reported, so the order of the tests matters: a
// protected link counts as protected. An empty result means the item may move.
std::optional<OrganizeSkipReason> skipReason(const OrganizeItem& item, Date now) {
    if (item.isProtected) return OrganizeSkipReason::protected_;
    if (item.isLink) return OrganizeSkipReason::link;
    if (item.isProjectFolder) return OrganizeSkipReason::projectFolder;
    if (item.isPlaceholder) return OrganizeSkipReason::cloudPlaceholder;
    if (OrganizeKinds::isIncomplete(item.name())) return OrganizeSkipReason::stillDownloading;
    if (item.isOpenElsewhere) return OrganizeSkipReason::openElsewhere;
    const Date recent = now.addingSeconds(-recentWindow);
    // Either date is enough to keep the item in place. The comparison is strict, so a date exactly
    // `recentWindow` old no longer counts as recent, while a date in the future does.
    if (item.modified > recent || item.created > recent) return OrganizeSkipReason::recentlyChanged;
    return std::nullopt;
}

QString folderID(const OrganizeItem& item, OrganizeStyle style, const OrganizeNames& names,
                 const Calendar& calendar) {
    // Run only for the styles that use dates, so grouping by kind never converts one.
    const auto dated = [&] {
        const auto [year, month] = calendar.yearMonth(item.created);
        return QString::number(year) + QLatin1Char('/') + names.month(month);
    };
    switch (style) {
    case OrganizeStyle::byKind:
        return names.kind(item.kind());
    case OrganizeStyle::byDate:
        return dated();
    case OrganizeStyle::kindThenDate:
        return names.kind(item.kind()) + QLatin1Char('/') + dated();
    }
    return names.kind(item.kind());
}

// Year and month are negated so that ascending order puts the newest first: March 2024 gives
// {-2024, -3}, which comes before December 2023 with {-2023, -12}. An unconvertible date has year
// 0 and so comes after those.
QList<int> sortKey(const OrganizeItem& item, OrganizeStyle style, const Calendar& calendar) {
    const int kind = OrganizeKinds::position(item.kind());
    if (style == OrganizeStyle::byKind) return {kind};
    const auto [year, month] = calendar.yearMonth(item.created);
    if (style == OrganizeStyle::byDate) return {-year, -month};
    return {kind, -year, -month};
}

QString freeName(const QString& wanted, const QSet<QString>& claimed, const Exists& exists) {
    if (isFree(wanted, claimed, exists)) return wanted;
    const qsizetype slash = wanted.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = wanted.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder's name: "/a.b/file" has no extension.
    const bool hasExtension = dot > slash;
    const QString base = hasExtension ? wanted.left(dot) : wanted;
    const QString extension = hasExtension ? wanted.mid(dot + 1) : QString();
    // Numbering starts at 2, as the wanted name counts as the first: "/d/a.txt" becomes "/d/a
    // (2).txt", then "/d/a (3).txt". The loop has no upper limit and ends only when a name is
    // free.
    for (qint64 n = 2;; ++n) {
        QString candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        if (hasExtension) candidate += QLatin1Char('.') + extension;
        if (isFree(candidate, claimed, exists)) return candidate;
    }
}

// Slashes are replaced so that one name can't become two levels: "2024/25" becomes "2024-25". The
// length limit is on the encoded bytes, not the characters, so accented text reaches it sooner.
std::optional<QString> cleanFolderName(const QString& name) {
    QString cleaned = name.trimmed();
    cleaned.replace(QLatin1Char('/'), QLatin1Char('-'));
    cleaned.replace(QLatin1Char(':'), QLatin1Char('-'));
    if (cleaned.isEmpty() || cleaned.startsWith(QLatin1Char('.')) || FileName::encode(cleaned).size() >= 256)
        return std::nullopt;
    return cleaned;
}

// Keys are prefixes of the original id, even where an upper level is renamed too. For
// "Pictures/2024/March", the keys "Pictures" to "Photos" and "Pictures/2024" to "Trips" give
// "Photos/Trips/March". A new name that `cleanFolderName` refuses leaves that level as it was.
QString renamedPath(const QString& id, const QHash<QString, QString>& renamed) {
    const QStringList original = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList levels = original;
    for (qsizetype n = original.size(); n >= 1; --n) {
        const QString key = original.mid(0, n).join(QLatin1Char('/'));
        const auto found = renamed.constFind(key);
        if (found == renamed.constEnd()) continue;
        if (const std::optional<QString> cleaned = cleanFolderName(*found)) levels[n - 1] = *cleaned;
    }
    return levels.join(QLatin1Char('/'));
}

OrganizePlan plan(const OrganizeScan& scan, OrganizeStyle style, Date now, const OrganizeNames& names,
                  const Calendar& calendar, const QSet<QString>& unticked,
                  const QHash<QString, QString>& renamed, const Exists& exists) {
    OrganizePlan result;
    result.root = scan.root;
    result.style = style;

    // The hash has no fixed order, so the ids are also listed as they first appear.
    QList<QString> order;
    QHash<QString, QList<const OrganizeItem*>> groups;
    QHash<QString, QList<int>> keys;
    for (const OrganizeItem& item : scan.items) {
        if (const std::optional<OrganizeSkipReason> reason = skipReason(item, now)) {
            result.skipped.append({item, *reason});
            continue;
        }
        const QString id = folderID(item, style, names, calendar);
        auto group = groups.find(id);
        if (group == groups.end()) {
            keys.insert(id, sortKey(item, style, calendar));
            order.append(id);
            group = groups.insert(id, {});
        }
        // The groups point into `scan.items`, which must not change until the folders are built.
        group->append(&item);
    }
    std::stable_sort(order.begin(), order.end(), [&](const QString& a, const QString& b) {
        const QList<int>& ka = keys[a];
        const QList<int>& kb = keys[b];
        return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
    });

    // Shared by all folders, since renames can give two ids the same path and their files must
    // then not take the same name.
    QSet<QString> claimed;
    for (const QString& id : order) {
        PlannedFolder folder;
        folder.id = id;
        folder.path = renamedPath(id, renamed);
        const QString full = joined(scan.root, folder.path);
        const QString lowerPath = folder.path.toLower();
        QList<const OrganizeItem*>& items = groups[id];
        QList<QString> names;
        std::vector<NameKey> sortKeys;
        names.reserve(items.size());
        sortKeys.reserve(size_t(items.size()));
        for (const OrganizeItem* item : items) {
            names.append(item->name());
            sortKeys.emplace_back(names.last());
        }
        // Sorts positions rather than items, so that `items`, `names` and `sortKeys` stay matched
        // by index.
        QList<qsizetype> index(items.size());
        std::iota(index.begin(), index.end(), 0);
        std::stable_sort(index.begin(), index.end(),
                         [&](qsizetype a, qsizetype b) { return sortKeys[size_t(a)] < sortKeys[size_t(b)]; });
        for (const qsizetype i : index) {
            const OrganizeItem& item = *items[i];
            // Tested before the ticks, so a file already in its folder is listed as staying even
            // when it is unticked.
            if (item.folder.toLower() == lowerPath) {
                folder.staying.append(item);
                claimed.insert(item.path.toLower());
            } else if (unticked.contains(item.path)) {
                // An unticked move shows its plain destination and claims nothing, so a ticked
                // move may have the same one.
                folder.moves.append({item, joined(full, names[i]), false});
            } else {
                const QString to = freeName(joined(full, names[i]), claimed, exists);
                // Claimed at once, so a second "a.jpg" from another subfolder becomes "a (2).jpg".
                claimed.insert(to.toLower());
                folder.moves.append({item, to, true});
            }
        }
        folder.exists = exists && exists(full);
        result.folders.append(std::move(folder));
    }
    return result;
}

} // namespace kestrove::OrganizePlanner
