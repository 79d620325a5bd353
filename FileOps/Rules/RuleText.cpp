/*
 * Turns values used by rules and move commands into text and back: search kinds, byte counts and
 * paths under a home folder. abbreviatingHome and expandedTilde both take the home folder from
 * homeText, so a path shortened by the first is restored by the second. expandingTilde is the
 * lenient form, which keeps the text when the user is unknown.
 */
#include "FileOps/Rules/RuleText.h"

#include "platform/FileName.h"
#include "platform/MountStall.h"
#include "platform/SupportPaths.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kestrove::RuleText {

QString kindName(SearchQuery::Kind kind) {
    return SearchQuery::rawValue(kind);
}

std::optional<SearchQuery::Kind> kindFromName(const QString& name) {
    return SearchQuery::fromRaw(name);
}

QString byteCount(int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero bytes");
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes > -1000 && bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    const bool negative = bytes < 0;
    // Negated as a double, since the lowest int64_t has no positive counterpart.
    double value = negative ? -double(bytes) : double(bytes);
    int unit = -1;
    // The limit is 999.5 because of rounding: 999500 bytes become "1 MB", not "1000 KB". Values
    // here are at least 1000, so `unit` ends at 0 or more.
    while (value >= 999.5 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes whole, megabytes with one decimal, larger units with two.
    const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    QString number = QString::number(value, 'f', decimals);
    if (decimals > 0) {
        // "1.50" becomes "1.5" and "2.00" becomes "2"; whole kilobytes are skipped, or "120" would
        // lose its zero.
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.')) number.chop(1);
    }
    return (negative ? QStringLiteral("-") : QString()) + number + u' ' + QLatin1String(units[unit]);
}

namespace {

QString homeText() {
    QByteArray home = SupportPaths::home();
    while (home.size() > 1 && home.endsWith('/'))
        home.chop(1);
    return FileName::decode(home);
}

} // namespace

QString abbreviatingHome(const QString& path) {
    const QString home = homeText();
    if (home.isEmpty() || home == u"/") return path;
    if (path == home) return QStringLiteral("~");
    // The slash in the test keeps "/home/abc" from being shortened when home is "/home/ab".
    if (path.startsWith(home + u'/')) return u'~' + path.mid(home.size());
    return path;
}

QString expandingTilde(const QString& path) {
    return expandedTilde(path).value_or(path);
}

std::optional<QString> expandedTilde(const QString& path) {
    if (!path.startsWith(u'~')) return path;
    const qsizetype slash = path.indexOf(u'/');
    // "~ab/x" gives the user "ab" and the rest "/x"; "~" and "~/x" give an empty user.
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    // A home folder that is "/" gives "/x" for "~/x", not "//x".
    const auto under = [&rest](const QString& home) {
        return home == u"/" && !rest.isEmpty() ? rest : home + rest;
    };
    if (user.isEmpty()) return under(homeText());
    // "~name": that user's home folder, when there is such a user.
    const QByteArray name = FileName::encode(user);
    MountStall::at('~' + name);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown user is no error to getpwnam_r: it returns 0 and leaves `found` null. The entry's
    // strings lie in `buffer`, which must outlive their use.
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return std::nullopt;
    QString home = FileName::decode(QByteArray(found->pw_dir));
    while (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    return under(home);
}

} // namespace kestrove::RuleText
