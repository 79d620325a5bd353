/*
 * Splits a list of items into titled groups in two passes. The first walks the items once, picks a
 * title for each and collects items under equal titles; the second sorts only the titles, by a
 * rule that depends on the mode. The titles are therefore both the text shown and the sort key,
 * and the fixed lists below must agree with what the title function returns. The chosen mode lives
 * in the user defaults, and a change to it is announced to observers.
 */
#include "Browser/ViewSupport/ViewLayoutGrouping.h"

#include "FileCore/NameKey.h"
#include "Support/Preferences.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <algorithm>

namespace kestrove {

namespace {

const QString groupByKey = QStringLiteral("GroupBy");

// The position in this list is the sort rank. The texts must equal the literals in `title` letter
// for letter: one that isn't found here sorts with the years, after all of these.
const QStringList& dateOrder() {
    static const QStringList order = {QStringLiteral("Today"), QStringLiteral("Yesterday"),
                                      QStringLiteral("Previous 7 Days"), QStringLiteral("Previous 30 Days"),
                                      QStringLiteral("Earlier This Year")};
    return order;
}

// `title` picks from this list by index, so moving an entry changes which sizes it names as well
// as where its group stands.
const QStringList& sizeOrder() {
    static const QStringList order = {QStringLiteral("Folders"), QStringLiteral("Huge (over 1 GB)"),
                                      QStringLiteral("Large (100 MB – 1 GB)"),
                                      QStringLiteral("Medium (1 – 100 MB)"),
                                      QStringLiteral("Small (under 1 MB)")};
    return order;
}

const QString pinnedTitle = QStringLiteral("Pinned");

} // namespace

QString GroupBy::toString(Mode mode) {
    switch (mode) {
    case Mode::none:
        return QStringLiteral("none");
    case Mode::kind:
        return QStringLiteral("kind");
    case Mode::date:
        return QStringLiteral("date");
    case Mode::size:
        return QStringLiteral("size");
    case Mode::name:
        return QStringLiteral("name");
    }
    return QStringLiteral("none");
}

std::optional<GroupBy::Mode> GroupBy::fromString(QStringView text) {
    // The spellings come from `toString`, so they are kept in one place; a new mode has to be
    // added to this list too, or its saved text reads back as unknown.
    for (Mode m : {Mode::none, Mode::kind, Mode::date, Mode::size, Mode::name})
        if (text == toString(m)) return m;
    return std::nullopt;
}

GroupBy::Mode GroupBy::current() {
    return fromString(UserDefaults::standard().stringValue(groupByKey)).value_or(Mode::none);
}

void GroupBy::setCurrent(Mode mode) {
    // Stored before the notification goes out, so an observer that calls `current` reads the new
    // mode.
    UserDefaults::standard().setValue(groupByKey, toString(mode));
    NotificationCenter::shared().post(Preferences::preferencesChanged);
}

QString GroupBy::categoryTitle(Theme::Category category) {
    switch (category) {
    case Theme::Category::folder:
        return QStringLiteral("Folders");
    case Theme::Category::image:
        return QStringLiteral("Images");
    case Theme::Category::video:
        return QStringLiteral("Videos");
    case Theme::Category::audio:
        return QStringLiteral("Audio");
    case Theme::Category::document:
        return QStringLiteral("Documents");
    case Theme::Category::code:
        return QStringLiteral("Code");
    case Theme::Category::archive:
        return QStringLiteral("Archives");
    case Theme::Category::app:
        return QStringLiteral("Apps");
    case Theme::Category::other:
        return QStringLiteral("Other");
    }
    return QStringLiteral("Other");
}

QString GroupBy::title(const FileItem& item, Mode mode, const QDateTime& now, const CategoryOf& categoryOf) {
    switch (mode) {
    case Mode::none:
        return {};
    case Mode::date: {
        const QDateTime modified = item.modified.toDateTime().toLocalTime();
        const QDate today = now.toLocalTime().date();
        // Today and Yesterday go by local calendar day, the next two steps by elapsed time. At
        // 09:00 on Wednesday, a file from Monday 23:00 is 34 hours old but two dates back, so it
        // lands in Previous 7 Days.
        if (modified.date() == today) return QStringLiteral("Today");
        if (modified.date() == today.addDays(-1)) return QStringLiteral("Yesterday");
        const double days = Date::fromDateTime(now).secondsSince(item.modified) / 86400.0;
        if (days < 7) return QStringLiteral("Previous 7 Days");
        if (days < 30) return QStringLiteral("Previous 30 Days");
        // Reached from 30 days on. On 10 January 2025 a file from 5 December 2024 gets "2024",
        // while one from 20 December is 21 days old and was already caught above.
        if (modified.date().year() == today.year()) return QStringLiteral("Earlier This Year");
        return QString::number(modified.date().year());
    }
    case Mode::size:
        if (item.kind == FileItem::Kind::folder) return sizeOrder()[0];
        // Units are decimal and the lower bound belongs to the group: 1,000,000,000 bytes is Huge,
        // 999,999,999 is Large.
        if (item.size >= 1'000'000'000) return sizeOrder()[1];
        if (item.size >= 100'000'000) return sizeOrder()[2];
        if (item.size >= 1'000'000) return sizeOrder()[3];
        return sizeOrder()[4];
    case Mode::name: {
        if (item.name.isEmpty()) return QStringLiteral("#");
        // The first character, not half of a surrogate pair.
        const qsizetype length = item.name.at(0).isHighSurrogate() && item.name.size() > 1 ? 2 : 1;
        // Upper case can be longer than its source: "ß" becomes "SS", which is then the title.
        // "apple" gives "A", and "7zip" ends under "#".
        const QString first = item.name.left(length).toUpper();
        const char32_t scalar = first.toUcs4().value(0);
        return QChar::isLetter(scalar) ? first : QStringLiteral("#");
    }
    case Mode::kind:
        return categoryTitle(categoryOf ? categoryOf(item) : Theme::Category::other);
    }
    return {};
}

GroupBy::Groups GroupBy::group(const QList<FileItem>& items, Mode mode, const QDateTime& now,
                               const PinnedNames& pinnedNames, const CategoryOf& categoryOf) {
    // The hash has no order of its own, so `titles` records each title when it first appears.
    QStringList titles;
    QHash<QString, QList<FileItem>> byTitle;
    QHash<QUrl, QStringList> pinsByFolder;
    for (const FileItem& item : items) {
        QString t;
        if (mode == Mode::none) {
            t = QString();
        } else {
            bool pinned = false;
            if (pinnedNames && item.parent.isLocalFile()) {
                auto it = pinsByFolder.find(item.parent);
                // The answer is kept even when it is an empty list, so a folder without pins is
                // asked about only once.
                if (it == pinsByFolder.end()) it = pinsByFolder.insert(item.parent, pinnedNames(item.parent));
                pinned = it->contains(item.name);
            }
            // Pinned takes the place of the item's own title, so a pinned item appears in one
            // group only.
            t = pinned ? pinnedTitle : title(item, mode, now, categoryOf);
        }
        auto it = byTitle.find(t);
        if (it == byTitle.end()) {
            titles.append(t);
            it = byTitle.insert(t, {});
        }
        it->append(item);
    }

    auto rankIn = [](const QStringList& order, const QString& t) {
        const qsizetype i = order.indexOf(t);
        // Unknown titles share the rank just past the list's end.
        return i < 0 ? order.size() : i;
    };
    switch (mode) {
    case Mode::date:
        std::stable_sort(titles.begin(), titles.end(), [&](const QString& a, const QString& b) {
            const qsizetype ra = rankIn(dateOrder(), a), rb = rankIn(dateOrder(), b);
            // "2023" and "2021" both rank 5, so the text comparison decides and puts 2023 first.
            // Listed titles of equal rank must compare as not less, or the sort would lack a valid
            // order.
            if (ra != rb) return ra < rb;
            if (ra < dateOrder().size()) return false;
            return a > b; // years, newest first
        });
        break;
    case Mode::size:
        std::stable_sort(titles.begin(), titles.end(), [&](const QString& a, const QString& b) {
            return rankIn(sizeOrder(), a) < rankIn(sizeOrder(), b);
        });
        break;
    case Mode::kind:
    case Mode::name:
        std::stable_sort(titles.begin(), titles.end(),
                         [](const QString& a, const QString& b) { return NameKey(a) < NameKey(b); });
        break;
    case Mode::none:
        break;
    }
    // Runs after the sort, whatever place the sort gave the pinned group. The index is -1 without
    // pins and 0 when it already leads; neither needs a move.
    if (const qsizetype p = titles.indexOf(pinnedTitle); p > 0) titles.move(p, 0);

    Groups groups;
    groups.reserve(titles.size());
    for (const QString& t : titles)
        groups.append({t, byTitle.value(t)});
    return groups;
}

} // namespace kestrove
