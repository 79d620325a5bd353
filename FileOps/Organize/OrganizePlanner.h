#pragma once

#include "FileOps/Organize/OrganizePlan.h"

#include <QCalendar>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>

namespace kestrove {

// Turns a scan into a plan: sets aside what must stay (with the reason),
// gives every other item a kind or date folder, orders the folders, applies
// the user's renames, marks unticked files and picks for every ticked file a
// destination that collides neither with anything on disk nor with another
// file of the plan (names compared without regard to letter case). Pure:
// the disk is read only through the `exists` test given.
namespace OrganizePlanner {

// An item changed or created within this many seconds before planning stays.
inline constexpr double recentWindow = 600;

// The calendar and time zone that date items (year and month of `created`).
struct Calendar {
    QCalendar calendar;
    QTimeZone zone = QTimeZone::systemTimeZone();
    // The user's calendar in the local time zone.
    static Calendar current();
    // Year and month of a date; year 0 and month 1 when the calendar gives none.
    std::pair<int, int> yearMonth(Date date) const;
};

using Exists = std::function<bool(const QString& path)>;

OrganizePlan plan(const OrganizeScan& scan, OrganizeStyle style, Date now, const OrganizeNames& names,
                  const Calendar& calendar, const QSet<QString>& unticked,
                  const QHash<QString, QString>& renamed, const Exists& exists);

std::optional<OrganizeSkipReason> skipReason(const OrganizeItem& item, Date now);
QString folderID(const OrganizeItem& item, OrganizeStyle style, const OrganizeNames& names,
                 const Calendar& calendar);
QList<int> sortKey(const OrganizeItem& item, OrganizeStyle style, const Calendar& calendar);
// The wanted path when free (not claimed, lower-cased, and nothing there),
// else the first free "base (n).ext" for n = 2, 3 …
QString freeName(const QString& wanted, const QSet<QString>& claimed, const Exists& exists);
// A typed folder name trimmed, with "/" and ":" made "-"; none when empty,
// beginning with "." or 256 bytes or longer.
std::optional<QString> cleanFolderName(const QString& name);
// The folder's relative path after the renames of its levels.
QString renamedPath(const QString& id, const QHash<QString, QString>& renamed);

} // namespace OrganizePlanner
} // namespace kestrove
