/*
 * Reads the process's user ids and turns numeric user and group ids into names through the
 * reentrant getpwuid_r and getgrgid_r, which fill a local buffer on each call instead of a shared
 * static one.
 */
#include "platform/Accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kestrove::Accounts {

uid_t effectiveUser() {
    return ::geteuid();
}

uid_t currentUser() {
    return ::getuid();
}

QString userName(uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // An unknown id gives return value 0 with a null result, so both are tested. pw_name points
    // into `buffer` and has to be converted before that goes.
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QStringLiteral("?");
    return QString::fromLocal8Bit(found->pw_name);
}

QString groupName(gid_t gid) {
    std::vector<char> buffer(16384);
    struct group gr {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QStringLiteral("?");
    return QString::fromLocal8Bit(found->gr_name);
}

std::optional<Names> namesOf(uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* user = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &user) != 0 || !user) return std::nullopt;
    const QString name = QString::fromLocal8Bit(user->pw_name);
    std::vector<char> groupBuffer(16384);
    struct group gr {};
    struct group* primary = nullptr;
    // The group id comes from the passwd entry; if it has no group entry, the user name already
    // found is dropped too.
    if (::getgrgid_r(user->pw_gid, &gr, groupBuffer.data(), groupBuffer.size(), &primary) != 0 || !primary)
        return std::nullopt;
    return Names{name, QString::fromLocal8Bit(primary->gr_name)};
}

} // namespace kestrove::Accounts
