#pragma once

#include "platform/Date.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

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
} // namespace kestrove
