#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Date.h"
#include "platform/Error.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

class TrashCan;
class UserDefaults;

// A delete-after date that could not be written: the system's error number
// and the sentence shown for it.
class ExpiryError : public Error {
public:
    ExpiryError(int code, QString text) : m_code(code), m_text(std::move(text)) {}
    int code() const { return m_code; }
    QString description() const override { return m_text; }

private:
    int m_code;
    QString m_text;
};

// The delete-after date of a file or folder, kept on the item itself in the
// extended attribute "user.app.kestrove.delete-after": whole seconds since
// 1970 as ASCII decimal digits (a minus sign before 1970), nothing else.
// A symbolic link carries no user attributes on Linux: a link's date is kept
// in the settings instead (`linkDatesKey`), by the link's path together with
// its file system and inode, so a new link made at that path has no date.
// Every access leaves a final link alone (never its target). No other state;
// every call may come from any thread.
namespace Expiry {

inline const QString linkDatesKey = QStringLiteral("DeleteAfterLinkDates");

// "app.kestrove.delete-after"; the attribute on Linux is `userAttribute()`.
inline const QByteArray attribute = QByteArrayLiteral("app.kestrove.delete-after");
QByteArray userAttribute();

// The item's date, or none when it has none that reads as a number (missing,
// empty, not UTF-8, text around the number, or the item is gone).
std::optional<Date> date(const QUrl& item);
std::optional<Date> dateAtPath(const QByteArray& path);

// Sets the date (the fraction of a second dropped toward 1970), or removes it
// when none is given (which never fails). Throws ExpiryError with the system's
// error number when the date can't be written, and with EPERM for the
// folders the deletion guard protects (the home folder, system folders,
// mount points): those are never given a date.
void set(const std::optional<Date>& date, const QUrl& item);

// The phrase after "Moves to the Trash ": "today", "tomorrow", "in N days"
// (2 to 59 calendar days ahead) or "on <medium date>". Days are counted
// between the starts of the two days in `zone` (the system's by default).
QString describe(Date date, Date now, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The preset lengths offered in menus.
struct Choice {
    QString title;
    int64_t days = 0;
    bool operator==(const Choice&) const = default;
};
const QList<Choice>& choices();

// The path text a dated item is remembered by (lossless-decoded).
QString pathText(const QUrl& item);

// The date kept for the link at `path` (none when it is no link, or another
// link than the one dated); setting none, or for what is no link, forgets it.
std::optional<Date> linkDate(const UserDefaults& defaults, const QByteArray& path);
void setLinkDate(UserDefaults& defaults, const QByteArray& path, const std::optional<int64_t>& seconds);

} // namespace Expiry

// The paths of the items given a Delete After date, kept in the settings so
// that the check finds them again without walking the disk. The list may
// hold paths whose item lost its date; the check drops them.
namespace DeleteAfterPaths {

inline const QString key = QStringLiteral("DeleteAfterPaths");

// The stored array; empty when it is missing or not an array of strings.
QStringList read(const UserDefaults& defaults);
// Stores the paths without duplicates, sorted by their Unicode scalars.
void write(UserDefaults& defaults, const QStringList& paths);
// The stored paths followed by `paths` (stored unique and sorted).
void append(UserDefaults& defaults, const QStringList& paths);

// One run of the check: the due items went to `trash` one after another
// (one record of kind trash, empty when nothing was due) and `moved` are
// those no longer at their place, in tracked order. The tracked list loses
// the moved items and the paths without a date; it is written only when it
// changed. `stopped`, asked before each item goes, ends the run there: the
// items not moved yet stay where they are and stay tracked.
struct Check {
    OperationRecordPtr record;
    QList<QUrl> moved;
    bool stopped = false;
};
// What earlier runs recorded of the items they could not move, by path: the
// item's date, its state and why it failed. Given one, a run leaves out of
// its record the failures of an item that fails again the same way, with the
// same date and unchanged (they were recorded already), and brings the
// memory up to date: it forgets items that moved, aren't due or aren't
// tracked any more.
using Unmoved = QHash<QString, QByteArray>;
Check check(UserDefaults& defaults, Date now, const TrashCan& trash,
            const std::function<bool()>& stopped = {}, Unmoved* unmoved = nullptr);

} // namespace DeleteAfterPaths
} // namespace kestrove
