/*
 * Runs a helper program in a child process with its own mount namespace and collects its exit
 * status and error output. The constructor prepares a home folder and a password file with an
 * extra user. run() then builds arguments and environment, forks, lets the child do the mounts and
 * start the helper, and drains the pipe before it waits for the child.
 */
#include "PkexecRunner.h"

#include "common/TestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrove::test {

namespace {
// The child's exit status when a mount or the exec fails. A helper must not use 125 itself, as
// run() could not tell the two apart.
constexpr int unavailable = 125;
}

PkexecRunner::PkexecRunner(const QByteArray& folder)
    : m_home(folder + "/home"), m_passwd(folder + "/passwd") {
    ::mkdir(m_home.constData(), 0755);
    [[maybe_unused]] const int rc = ::chown(m_home.constData(), uid, gid);
    QByteArray passwd = readFile("/etc/passwd");
    // Without this, the new entry would be glued to an unfinished last line.
    if (!passwd.isEmpty() && !passwd.endsWith('\n')) passwd += '\n';
    passwd += "kestrove-test:x:" + QByteArray::number(uid) + ':' + QByteArray::number(gid) + "::" + m_home +
              ":/bin/false\n";
    const int fd = ::open(m_passwd.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, passwd.constData(), size_t(passwd.size()));
        ::close(fd);
    }
}

PkexecRunner::Run PkexecRunner::run(const QByteArray& helper, const QList<QByteArray>& arguments,
                                    const QByteArray& pkexecUid, const QByteArray& tmpfsAt,
                                    const QList<Bind>& binds) const {
    Run result;
    if (!runningAsRoot()) return result;
    // Everything the child needs is prepared before fork.
    QList<QByteArray> argumentBytes{helper};
    argumentBytes.append(arguments);
    // Holds pointers into argumentBytes, which must not change until the child has called execve.
    std::vector<char*> argv;
    for (QByteArray& a : argumentBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> environmentBytes;
    for (char** e = environ; *e; ++e) {
        // An inherited value is left out so that the helper sees only the one added below.
        if (!QByteArray(*e).startsWith("PKEXEC_UID=")) environmentBytes.append(QByteArray(*e));
    }
    environmentBytes.append("PKEXEC_UID=" + pkexecUid);
    std::vector<char*> envp;
    for (QByteArray& e : environmentBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both ends out of the helper; the copy that dup2 makes as descriptor 2
    // stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The order matters: mounts are made private before the first bind, or they could spread
        // to the system's own namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(m_passwd.constData(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(unavailable);
        if (!tmpfsAt.isEmpty() && ::mount("tmpfs", tmpfsAt.constData(), "tmpfs", 0, "size=1m") != 0)
            ::_exit(unavailable);
        for (const Bind& bind : binds)
            if (::mount(bind.first.constData(), bind.second.constData(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(unavailable);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(pipeFds[1], 2);
        ::execve(helper.constData(), argv.data(), envp.data());
        ::_exit(unavailable);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    // Reading to the end comes before waitpid, because a helper that fills the pipe would block
    // and never exit.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.errorOutput.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A helper killed by a signal gives -1, which still counts as available.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.available = result.status != unavailable;
    return result;
}

} // namespace kestrove::test
