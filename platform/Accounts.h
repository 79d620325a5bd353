#pragma once

#include <QString>
#include <optional>
#include <sys/types.h>

namespace kestrove {

// The user accounts and groups of the system, as far as files show them.
namespace Accounts {

// The process's effective user id, and the user who started it.
uid_t effectiveUser();
uid_t currentUser();
// The names of a user and a group; "?" when the system knows none.
QString userName(uid_t uid);
QString groupName(gid_t gid);
// A user's name and the name of their primary group; none when the system
// knows either not.
struct Names {
    QString user;
    QString primaryGroup;
};
std::optional<Names> namesOf(uid_t uid);

} // namespace Accounts
} // namespace kestrove
