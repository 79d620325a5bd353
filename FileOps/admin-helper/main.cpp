// kestrove-admin-helper: carries out one file action with administrator
// rights. Started through pkexec with an argument list; never runs a shell.
//
//   copy   <item> <folder>      copy into the folder under the item's name
//   move   <item> <folder>      move into the folder under the item's name
//   rename <item> <new name>    rename where it lies
//   trash  <item>               move to the asking user's Trash
//   mkdir  <folder>
//   chmod  [-R] <octal mode> <item>
//   chown  [-R] <user[:group]> <item>
//   lock   <item> | unlock <item>
//
// The arguments are not trusted: the asking user is the one pkexec names in
// PKEXEC_UID (the user running the helper when it is absent), and their home
// folder and Trash come from the password database. Every path is opened
// once, component by component from "/", without following a symbolic link;
// a link among its folders is refused, and the action is carried out through
// the descriptors so opened. Moves, renames and
// trashing ask the deletion guard first. Nothing is ever replaced: a taken
// name fails. A move, rename or trash that leaves the item where it was is a
// failure.
//
// Standing in for cancellation: when standard input is a pipe (or a socket), its closing
// (or SIGTERM, SIGINT, SIGHUP) stops the action; what it made is removed.
//
// Exit status 0 on success, 1 on a failure (one line on standard error says
// why), 2 for a bad argument list, 3 when canceled; never 126 or 127, which
// pkexec uses for itself.
#include "FileOps/admin-helper/HelperActions.h"
#include "FileOps/admin-helper/HelperSupport.h"
#include "platform/FileUrl.h"

#include <QList>

#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::AdminHelper;

namespace {

volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

bool inputIsPipe() {
    struct stat st {};
    return ::fstat(0, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// True once a stop was asked for: a signal, or the end of an input pipe.
bool stopAsked() {
    static const bool watchInput = inputIsPipe();
    if (stopRequested) return true;
    if (!watchInput) return false;
    struct pollfd p {
        0, POLLIN, 0
    };
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte = 0;
    const bool ended =
        (p.revents & (POLLHUP | POLLERR | POLLNVAL)) || ((p.revents & POLLIN) && ::read(0, &byte, 1) == 0);
    if (ended) stopRequested = 1;
    return ended;
}

int report(const Outcome& outcome) {
    if (outcome.status != done) {
        const QByteArray line = outcome.message + '\n';
        [[maybe_unused]] const ssize_t n = ::write(2, line.constData(), size_t(line.size()));
    }
    return outcome.status;
}

int usage() {
    return report({badArguments,
                   "usage: kestrove-admin-helper copy|move|rename|trash|mkdir|chmod|chown|lock|unlock …"});
}

int chmodAction(const User& user, bool recursive, const QByteArray& modeText, const QByteArray& path) {
    bool ok = !modeText.isEmpty();
    for (const char c : modeText)
        ok = ok && c >= '0' && c <= '7';
    const uint mode = ok ? modeText.toUInt(&ok, 8) : 0;
    if (!ok || mode > 07777) return usage();
    return report(setMode(user, path, mode_t(mode), recursive));
}

int chownAction(const User& asking, bool recursive, const QByteArray& owner, const QByteArray& path) {
    const qsizetype colon = owner.indexOf(':');
    const QByteArray userName = colon < 0 ? owner : owner.left(colon);
    const QByteArray groupName = colon < 0 ? QByteArray() : owner.mid(colon + 1);
    if (userName.isEmpty() || (colon >= 0 && groupName.isEmpty())) return usage();
    const struct passwd* user = ::getpwnam(userName.constData());
    if (!user) return report({failed, "There is no user named " + quoted(userName) + "."});
    const uid_t uid = user->pw_uid;
    gid_t gid = gid_t(-1);
    if (!groupName.isEmpty()) {
        const struct group* group = ::getgrnam(groupName.constData());
        if (!group) return report({failed, "There is no group named " + quoted(groupName) + "."});
        gid = group->gr_gid;
    }
    return report(setOwner(asking, path, uid, gid, recursive));
}

} // namespace

int main(int argc, char** argv) {
    ::umask(022);
    struct sigaction action {};
    action.sa_handler = &onStopSignal;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    setCancelCheck(&stopAsked);

    if (::getenv("PKEXEC_UID")) {
        // Nothing of the caller's environment decides where the helper acts.
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            ::unsetenv(name);
    }

    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    if (args.isEmpty()) return usage();
    const QByteArray verb = args.takeFirst();
    // Every path must be absolute; "." and ".." are folded away.
    const auto path = [&](qsizetype i) { return FileUrl::standardizedPath(args.value(i)); };
    const auto absolute = [&](qsizetype i) { return args.value(i).startsWith('/') && path(i) != "/"; };

    QByteArray problem;
    const std::optional<User> user = invokingUser(&problem);
    if (!user) return report({failed, problem});

    if (verb == "copy" && args.size() == 2 && absolute(0) && args[1].startsWith('/'))
        return report(copy(*user, path(0), path(1)));
    if (verb == "move" && args.size() == 2 && absolute(0) && args[1].startsWith('/'))
        return report(move(*user, path(0), path(1)));
    if (verb == "rename" && args.size() == 2 && absolute(0)) return report(rename(*user, path(0), args[1]));
    if (verb == "trash" && args.size() == 1 && absolute(0)) return report(trash(*user, path(0)));
    if (verb == "mkdir" && args.size() == 1 && absolute(0)) return report(makeFolder(*user, path(0)));
    if ((verb == "chmod" || verb == "chown") && (args.size() == 2 || args.size() == 3)) {
        const bool recursive = args.size() == 3;
        if (recursive && args[0] != "-R") return usage();
        const qsizetype at = recursive ? 1 : 0;
        if (!absolute(at + 1)) return usage();
        return verb == "chmod" ? chmodAction(*user, recursive, args[at], path(at + 1))
                               : chownAction(*user, recursive, args[at], path(at + 1));
    }
    if ((verb == "lock" || verb == "unlock") && args.size() == 1 && absolute(0))
        return report(setLocked(*user, path(0), verb == "lock"));
    return usage();
}
