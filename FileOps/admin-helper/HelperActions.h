#pragma once

#include <QByteArray>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace kestrove::AdminHelper {

// The actions of the administrator helper, kept apart from its argument
// parsing so that they can be tried in a test process. Every path is
// absolute and standardized. Every path is opened once, one component after
// the other from "/", never following a symbolic link; the action is then
// carried out only through the descriptors so opened, and nothing checked is
// looked up again by its path. A link anywhere in the folders of a path is
// refused with a message that names it.

// Exit statuses: pkexec keeps 126 and 127 for itself.
enum Status : int { done = 0, failed = 1, badArguments = 2, canceled = 3 };

struct Outcome {
    int status = done;
    QByteArray message; // one line saying why, for a failure
};

// The user the helper acts for: the one pkexec names in PKEXEC_UID, else the
// user running it. Their group and home folder come from the password
// database, never from the caller.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray home;
    std::vector<gid_t> groups; // the supplementary groups
};
// None (with the reason in `problem`) when PKEXEC_UID is not a known user.
std::optional<User> invokingUser(QByteArray* problem);

// Asked between items and between chunks of a file's data; true stops the
// action, which then removes what it made and ends with `canceled`.
void setCancelCheck(std::function<bool()> check);

// Copies into `folder`. Where `user` may write in `folder` the copy belongs
// to them; where they can't, it belongs to the folder's owner and group, and
// its modes grant the user no write access (as `sudo cp` or install(1) make
// it). Nothing a copy or a move makes is set-user-ID or set-group-ID.
Outcome copy(const User& user, const QByteArray& item, const QByteArray& folder);
// Moves into `folder`; across file systems by copying (keeping the owner),
// then removing the original through the folders it was copied from, item by
// item, only where the device and inode are still the ones copied. Into a
// folder the user can't write, what the user owned of the moved item then
// belongs to the folder's owner, and no mode grants the user write access.
Outcome move(const User& user, const QByteArray& item, const QByteArray& folder);
Outcome rename(const User& user, const QByteArray& item, const QByteArray& newName);
Outcome makeFolder(const User& user, const QByteArray& folder);
// Into the user's own Trash (freedesktop layout); the Trash folders are
// opened without following links and must belong to the user.
Outcome trash(const User& user, const QByteArray& item);
// Never follow a symbolic link, at the top or inside. A set-user-ID or
// set-group-ID bit is only kept, never added. These, and copying, leave
// alone a file of someone else's that has other names elsewhere when it lies
// in a folder the user may change: the user could have linked it there.
Outcome setMode(const User& user, const QByteArray& item, mode_t mode, bool recursive);
Outcome setOwner(const User& user, const QByteArray& item, uid_t uid, gid_t gid, bool recursive);
Outcome setLocked(const User& user, const QByteArray& item, bool lock);

// Test seam: called once every argument is opened and checked, just before
// the action changes anything. Production code never sets it.
void setBeforeActingHook(std::function<void()> hook);

} // namespace kestrove::AdminHelper
