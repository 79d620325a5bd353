/*
 * Answers questions about processes through system calls and /proc, and starts programs in several
 * ways: detached, in place of this process, as a copy that is waited for, or as a captured run
 * that another thread can kill. What a forked child needs is built before the fork, so the child
 * itself makes only system calls. CombinedRun shares its State between the running and the killing
 * thread under one lock, and the child's id is used for a signal only between spawn and reaping.
 */
#include "platform/Processes.h"

#include "platform/ChildProcess.h"
#include "platform/FolderEntries.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrove::Processes {

pid_t currentId() {
    return ::getpid();
}

bool exists(pid_t pid) {
    // Signal 0 only checks. EPERM means that the process is there but not ours to signal. Ids of 0
    // and below are refused because kill would read them as process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

double threadCpuMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

void giveBackFreedMemory() {
    ::malloc_trim(0);
}

std::optional<uid_t> peerUser(int socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.uid;
}

QList<pid_t> runningChildren() {
    QList<pid_t> children;
    const std::optional<QList<QByteArray>> entries = FolderEntries::names("/proc");
    if (!entries) return children;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QByteArray& name : *entries) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number) continue;
        QByteArray stat(4096, '\0');
        const int fd = ::open(("/proc/" + name + "/stat").constData(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd >= 0 ? ::read(fd, stat.data(), size_t(stat.size())) : -1;
        if (fd >= 0) ::close(fd);
        // A process can end between the listing and the read. Its text is then empty, splits into
        // a single field and fails the size test below.
        stat.truncate(got > 0 ? qsizetype(got) : 0);
        // "pid (command) state ppid …": the command may hold blanks and brackets.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // For "42 (a) b) S 7 1" the cut is after the last bracket, so field 0 is the state "S" and
        // field 1 the parent id 7.
        if (fields.size() > 1 && fields.at(1) == self && fields.at(0) != "Z") children.append(pid);
    }
    return children;
}

QByteArray workingFolder() {
    QByteArray buffer(4096, '\0');
    while (!::getcwd(buffer.data(), size_t(buffer.size()))) {
        if (errno != ERANGE || buffer.size() > (1 << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.constData());
}

namespace {

// The pointers lead into the given byte arrays, which must stay alive and unchanged until the exec
// or spawn has used them.
std::vector<char*> argumentVector(const QByteArray& program, const QList<QByteArray>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.constData()));
    for (const QByteArray& a : arguments)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace

int startDetached(const QByteArray& program, const QList<QByteArray>& arguments, const QByteArray& folder,
                  const QList<std::pair<QByteArray, QByteArray>>& environment) {
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    const std::vector<char*> argv = argumentVector(program, arguments);
    QList<QByteArray> variables;
    for (char** variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        const QByteArray name = entry.left(entry.indexOf('='));
        // An inherited variable is dropped when `environment` names it, and the loop below adds
        // the new value. With A=1 inherited, a null value leaves A out, while an empty but
        // non-null one gives "A=".
        if (std::none_of(environment.begin(), environment.end(),
                         [&](const auto& set) { return set.first == name; }))
            variables.append(entry);
    }
    for (const auto& [name, value] : environment)
        if (!value.isNull()) variables.append(name + '=' + value);
    std::vector<char*> envp;
    for (const QByteArray& variable : variables)
        envp.push_back(const_cast<char*>(variable.constData()));
    envp.push_back(nullptr);
    const pid_t starter = ::fork();
    if (starter < 0) return errno;
    if (starter == 0) {
        ::setsid();
        // The starter forks again and exits at once, so the program is never our own child to
        // reap. Not being the leader of the new session, it also can't gain a controlling terminal
        // just by opening one.
        if (::fork() == 0) {
            if (::chdir(folder.constData()) != 0) ::_exit(127);
            ::close_range(3, ~0U, 0);
            ::execve(program.constData(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    while (::waitpid(starter, nullptr, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

int runAgain(char** argv) {
    ::execv("/proc/self/exe", argv);
    return errno;
}

int runAgainAndWait(char** argv) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shells' convention: a child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

struct CombinedRun::State {
    std::mutex lock;
    pid_t pid = -1;
    bool running = false; // started and not reaped
    bool killed = false;
};

CombinedRun::CombinedRun() : m_state(std::make_unique<State>()) {}
CombinedRun::~CombinedRun() = default;

bool CombinedRun::killed() const {
    std::lock_guard guard(m_state->lock);
    return m_state->killed;
}

void CombinedRun::kill() {
    std::lock_guard guard(m_state->lock);
    // Never reset, so once kill() was called every later run() on this object ends with ECANCELED.
    m_state->killed = true;
    // The negative id addresses the whole group. Without the `running` test, the starting value of
    // -1 would turn into process 1.
    if (m_state->running) ::kill(-m_state->pid, SIGKILL);
}

CombinedRun::Result CombinedRun::run(const QByteArray& program, const QList<QByteArray>& arguments,
                                     const QByteArray& folder, qsizetype keep) {
    Result result;
    State& s = *m_state;
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    const std::vector<char*> argv = argumentVector(program, arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    const GroupSpawnAttributes attributes;

    pid_t pid = -1;
    int rc = 0;
    {
        // Held across the spawn, so a kill() comes either before it, which gives ECANCELED, or
        // after the id is stored, when there is a group to signal.
        std::lock_guard guard(s.lock);
        rc = s.killed ? ECANCELED
                      : ::posix_spawn(&pid, program.constData(), &actions, attributes.get(), argv.data(), environ);
        if (rc == 0) {
            s.pid = pid;
            s.running = true;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (rc != 0) {
        ::close(pipe[0]);
        result.error = rc;
        return result;
    }

    // Read to the end, keeping the first `keep` bytes, so endless output
    // never fills the memory.
    char buffer[65536];
    // The end comes only when no process holds the write end any more. Ours is closed above; a
    // program that the child left running with the same output keeps this loop going, and kill()
    // can still reach its group because the child isn't reaped yet.
    for (;;) {
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // With `keep` at 100000 and full reads, 65536 bytes are taken, then 34464, then none.
        // Reading goes on all the same, so the child never blocks on a full pipe.
        if (result.output.size() < keep)
            result.output.append(buffer, qsizetype(std::min<ssize_t>(n, keep - result.output.size())));
    }
    ::close(pipe[0]);

    // Wait without reaping, then mark it gone before the id is given back.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        std::lock_guard guard(s.lock);
        s.running = false;
        result.killed = s.killed;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        result.termSignal = WTERMSIG(status);
    else
        result.exitStatus = WEXITSTATUS(status);
    return result;
}

bool writesToTerminal(FILE* stream) {
    return stream && ::isatty(::fileno(stream)) == 1;
}

} // namespace kestrove::Processes
