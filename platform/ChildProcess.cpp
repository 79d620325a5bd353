#include "platform/ChildProcess.h"

#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrove {

namespace {

using Clock = std::chrono::steady_clock;

// The display readers that run now, by process id.
std::mutex displayReadersLock;
QList<pid_t>& runningDisplayReaders() {
    static auto* pids = new QList<pid_t>; // kept to the end: a child may be reaped then
    return *pids;
}

// Under the child's lock, once it has been reaped: its id may be another
// process's from now on.
void reaped(bool& running, bool& readsForDisplay, pid_t pid) {
    running = false;
    if (!std::exchange(readsForDisplay, false)) return;
    std::lock_guard guard(displayReadersLock);
    runningDisplayReaders().removeOne(pid);
}

// The posix_spawn attributes of every child we start: a process group of its
// own (so that stopping it also stops what it starts; but for one that shares
// our terminal), no signal blocked, and every signal back at its default,
// also one this process ignores.
class GroupSpawnAttributes {
public:
    explicit GroupSpawnAttributes(bool ownGroup) {
        posix_spawnattr_init(&m_attributes);
        posix_spawnattr_setflags(&m_attributes, short((ownGroup ? POSIX_SPAWN_SETPGROUP : 0) |
                                                      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
        posix_spawnattr_setpgroup(&m_attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        sigset_t defaults;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
    }
    ~GroupSpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    GroupSpawnAttributes(const GroupSpawnAttributes&) = delete;
    GroupSpawnAttributes& operator=(const GroupSpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// How long a terminated child may take before it is killed, and how long
// after its exit its outputs may stay open (held by a program it started).
constexpr auto killDelay = std::chrono::seconds(5);
constexpr auto drainAfterExit = std::chrono::seconds(3);

void reportError(int fd, int error) {
    if (fd >= 0) (void)!::write(fd, &error, sizeof error);
}

// In a forked child, before exec: only calls that are safe after fork. Every
// signal back at its default, the standard streams `in`, `out` and `err` put
// in place (-1: this process's own kept), the working folder entered, and no
// descriptor left but the three and `report` (moved to 3, closed by exec).
// The signal mask stays as the parent set it (all blocked) until the end.
// 0, or the errno of the step that failed.
int prepareChild(int in, int out, int err, const char* folder, int& report) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &standard, nullptr);
    if ((in >= 0 && ::dup2(in, 0) < 0) || (out >= 0 && ::dup2(out, 1) < 0) ||
        (err >= 0 && ::dup2(err, 2) < 0))
        return errno;
    if (folder && *folder && ::chdir(folder) != 0) return errno;
    if (report != 3) report = ::dup3(report, 3, O_CLOEXEC);
    ::close_range(report >= 0 ? 4 : 3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    return 0;
}

// Waits for the report of a child started with prepareChild(): its end
// without a word once the program runs, else the errno.
int readReport(int fd) {
    int childError = 0;
    ssize_t n = 0;
    do {
        n = ::read(fd, &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n == ssize_t(sizeof childError)) return childError ? childError : ECHILD;
    return 0;
}

// The streams and folder that prepareChild() sets up, and besides a
// parent-death signal: SIGKILL when the calling thread ends, in a group of
// its own with `ownGroup`. The call returns once the program runs (or failed to start: -1,
// `error` set).
pid_t startEndingWithParent(const char* program, char* const argv[], char* const envp[], int in, int out,
                            int err, const char* folder, bool ownGroup, int* error) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = errno;
        return -1;
    }
    const pid_t parent = ::getpid();
    // No handler of ours may run in the child before the defaults are back.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent ended before the signal was asked for: nobody waits.
        if (::getppid() != parent) ::_exit(127);
        if (ownGroup) ::setpgid(0, 0);
        int reportFd = report[1];
        if (const int e = prepareChild(in, out, err, folder, reportFd)) {
            reportError(reportFd, e);
            ::_exit(127);
        }
        ::execve(program, argv, envp);
        reportError(reportFd, errno);
        ::_exit(127);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        *error = forkError;
        return -1;
    }
    if (const int childError = readReport(report[0])) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *error = childError;
        return -1;
    }
    return pid;
}

struct Vectors {
    std::vector<char*> argv;
    std::vector<char*> envp;
};

Vectors vectors(const QByteArray& program, const QList<QByteArray>& arguments,
                const QList<QByteArray>& environment) {
    Vectors v;
    v.argv.push_back(const_cast<char*>(program.constData()));
    for (const QByteArray& a : arguments)
        v.argv.push_back(const_cast<char*>(a.constData()));
    v.argv.push_back(nullptr);
    for (const QByteArray& e : environment)
        v.envp.push_back(const_cast<char*>(e.constData()));
    v.envp.push_back(nullptr);
    return v;
}

} // namespace

struct ChildProcess::State {
    std::mutex lock;
    pid_t pid = -1;
    bool running = false;                 // started and not reaped
    bool readsForDisplay = false;         // listed among the display readers while running
    std::atomic<int64_t> terminatedAt{0}; // steady-clock ticks of terminate(), 0: never
    int input = -1;
    int output = -1;
    int errorOutput = -1;
};

QByteArray ChildProcess::findProgram(const QByteArray& name) {
    QByteArray path = qgetenv("PATH");
    if (path.isEmpty()) path = "/usr/local/bin:/usr/bin:/bin";
    for (const QByteArray& dir : path.split(':')) {
        if (dir.isEmpty() || !dir.startsWith('/')) continue;
        const QByteArray candidate = dir + '/' + name;
        if (::access(candidate.constData(), X_OK) == 0) return candidate;
    }
    return {};
}

ChildProcess::ChildProcess() : m_state(std::make_shared<State>()) {}

ChildProcess::~ChildProcess() {
    State& s = *m_state;
    closeFd(s.input);
    closeFd(s.output);
    closeFd(s.errorOutput);
    std::lock_guard guard(s.lock);
    if (s.running) {
        ::kill(-s.pid, SIGKILL);
        ::kill(s.pid, SIGKILL);
        int status = 0;
        while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped(s.running, s.readsForDisplay, s.pid);
    }
}

QList<pid_t> ChildProcess::displayReaders() {
    std::lock_guard guard(displayReadersLock);
    return runningDisplayReaders();
}

pid_t ChildProcess::pid() const {
    return m_state->pid;
}

QList<QByteArray> ChildProcess::environment(const QList<std::pair<QByteArray, QByteArray>>& changes) {
    QList<QByteArray> variables;
    for (char** variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        const QByteArray name = entry.left(entry.indexOf('='));
        if (std::none_of(changes.begin(), changes.end(), [&](const auto& set) { return set.first == name; }))
            variables.append(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.isNull()) variables.append(name + '=' + value);
    return variables;
}

bool ChildProcess::start(const QByteArray& program, const QList<QByteArray>& arguments,
                         const QList<QByteArray>& environment) {
    State& s = *m_state;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    const bool piped = m_streams != Streams::inherited;
    const bool merged = m_streams == Streams::mergedOutput;
    // Standard input is a socket so that writing to a child that has gone
    // away fails with EPIPE instead of raising SIGPIPE in this process.
    const auto makeInput = [&] {
        if (!m_inputFromNull) return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) == 0;
        in[1] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        return in[1] >= 0;
    };
    if (piped &&
        (!makeInput() || ::pipe2(out, O_CLOEXEC) != 0 || (!merged && ::pipe2(err, O_CLOEXEC) != 0))) {
        m_error = errno;
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]})
            closeFd(*fd);
        return false;
    }
    const int childErr = merged ? out[1] : err[1];

    const Vectors v = vectors(program, arguments, environment);
    pid_t pid = -1;
    int rc = 0;
    if (m_endsWithParent) {
        pid = startEndingWithParent(program.constData(), v.argv.data(), v.envp.data(), in[1], out[1],
                                    childErr, m_workingFolder.constData(), piped, &rc);
        if (pid > 0) rc = 0;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (piped) {
            posix_spawn_file_actions_adddup2(&actions, in[1], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
            posix_spawn_file_actions_adddup2(&actions, childErr, 2);
        }
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (!m_workingFolder.isEmpty())
            posix_spawn_file_actions_addchdir_np(&actions, m_workingFolder.constData());
        const GroupSpawnAttributes attributes(piped);
        rc = ::posix_spawn(&pid, program.constData(), &actions, attributes.get(), v.argv.data(),
                           v.envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    closeFd(in[1]);
    closeFd(out[1]);
    closeFd(err[1]);
    if (rc != 0) {
        m_error = rc;
        closeFd(in[0]);
        closeFd(out[0]);
        closeFd(err[0]);
        return false;
    }
    {
        std::lock_guard guard(s.lock);
        s.pid = pid;
        s.running = true;
        if (m_readsForDisplay) {
            s.readsForDisplay = true;
            std::lock_guard readers(displayReadersLock);
            runningDisplayReaders().append(pid);
        }
    }
    s.input = in[0];
    s.output = out[0];
    s.errorOutput = err[0];
    for (const int fd : {s.input, s.output, s.errorOutput})
        if (fd >= 0) setNonBlocking(fd);
    return true;
}

void ChildProcess::closeInput() {
    closeFd(m_state->input);
}

int ChildProcess::startDetached(const QByteArray& program, const QList<QByteArray>& arguments,
                                const QByteArray& folder, const QList<QByteArray>& environment) {
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a child of a threaded process.
    const Vectors v = vectors(program, arguments, environment);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t starter = ::fork();
    if (starter == 0) {
        // The starter ends at once: the program is left to whoever takes
        // over orphans, which reaps it.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) reportError(report[1], errno);
            ::_exit(0);
        }
        ::setsid();
        int reportFd = report[1];
        if (const int e = prepareChild(-1, -1, -1, folder.constData(), reportFd)) {
            reportError(reportFd, e);
            ::_exit(127);
        }
        ::execve(program.constData(), v.argv.data(), v.envp.data());
        reportError(reportFd, errno);
        ::_exit(127);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (starter < 0) {
        ::close(report[0]);
        return forkError;
    }
    while (::waitpid(starter, nullptr, 0) < 0 && errno == EINTR) {
    }
    return readReport(report[0]);
}

ChildProcess::Outcome ChildProcess::run(const QByteArray& program, const QList<QByteArray>& arguments,
                                        const std::function<bool()>& cancelled, int pollMs) {
    Outcome outcome;
    if (!program.startsWith('/')) {
        outcome.error = ENOENT;
        return outcome;
    }
    ChildProcess child;
    child.setInputKeptOpen(bool(cancelled));
    child.setInputFromNull(!cancelled);
    child.setOutputKept(0);
    if (!child.start(program, arguments, environment())) {
        outcome.error = child.error();
        return outcome;
    }
    outcome.started = true;
    const auto cancelNow = [&] {
        if (outcome.canceled || !cancelled || !cancelled()) return;
        outcome.canceled = true;
        // Refused (EPERM) once it runs as another user; the closed input tells it then.
        child.closeInput();
        child.terminate();
    };
    cancelNow();
    const Result result = child.communicate(
        {}, cancelled ? std::function<void()>(cancelNow) : std::function<void()>(), pollMs, 65536);
    outcome.exitStatus = result.exitStatus;
    outcome.errorOutput = result.errorOutput;
    return outcome;
}

void ChildProcess::signalGroup(State& s, int signal) {
    std::lock_guard guard(s.lock);
    if (!s.running) return;
    if (::kill(-s.pid, signal) != 0) ::kill(s.pid, signal);
}

void ChildProcess::stop() {
    handle().stop();
}
void ChildProcess::resume() {
    handle().resume();
}
void ChildProcess::terminate() {
    handle().terminate();
}

void ChildProcess::Handle::stop() const {
    if (m_state) signalGroup(*m_state, SIGSTOP);
}
void ChildProcess::Handle::resume() const {
    if (m_state) signalGroup(*m_state, SIGCONT);
}
void ChildProcess::Handle::kill() const {
    if (m_state) signalGroup(*m_state, SIGKILL);
}

void ChildProcess::Handle::terminate() const {
    if (!m_state) return;
    int64_t expected = 0;
    m_state->terminatedAt.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
    signalGroup(*m_state, SIGCONT);
    signalGroup(*m_state, SIGTERM);
}

ChildProcess::Result ChildProcess::communicate(const QByteArray& input, const std::function<void()>& tick,
                                               int tickMs, qsizetype errorLimit, qsizetype outputLimit) {
    State& s = *m_state;
    Result result;
    if (s.pid <= 0) return result;
    qsizetype written = 0;
    if (input.isEmpty() && !m_inputKeptOpen) closeFd(s.input);
    bool killed = false;
    std::optional<Clock::time_point> exitedAt;
    auto nextTick = Clock::now() + std::chrono::milliseconds(tickMs);
    char buffer[65536];

    while (s.output >= 0 || s.errorOutput >= 0) {
        pollfd fds[3];
        int count = 0;
        int inputIndex = -1, outputIndex = -1, errorIndex = -1;
        if (s.input >= 0 && written < input.size()) {
            inputIndex = count;
            fds[count++] = {s.input, POLLOUT, 0};
        }
        if (s.output >= 0) {
            outputIndex = count;
            fds[count++] = {s.output, POLLIN, 0};
        }
        if (s.errorOutput >= 0) {
            errorIndex = count;
            fds[count++] = {s.errorOutput, POLLIN, 0};
        }
        int timeout = 250;
        if (tick) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
            timeout = int(std::clamp<int64_t>(left, 0, 250));
        }
        const int ready = ::poll(fds, nfds_t(count), timeout);
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0 && inputIndex >= 0 && fds[inputIndex].revents) {
            while (written < input.size()) {
                const ssize_t n = ::send(s.input, input.constData() + written, size_t(input.size() - written),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    written += n;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                written = input.size(); // the child closed its input: nothing more to say
            }
            if (written >= input.size() && !m_inputKeptOpen) closeFd(s.input);
        }
        const auto drain = [&](int index, int& fd, QByteArray& into, qsizetype limit, bool* overLimit) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0 && &fd == &s.output && m_outputObserver)
                    m_outputObserver(QByteArrayView(buffer, qsizetype(n)));
                if (n > 0) {
                    if (overLimit && !*overLimit && n > limit - into.size()) {
                        // More than the caller reads: the child ends, the rest is dropped.
                        *overLimit = true;
                        terminate();
                    }
                    const qsizetype kept = &fd == &s.output ? std::min(limit, m_outputKept) : limit;
                    if (into.size() < kept && !(overLimit && *overLimit))
                        into.append(buffer, qsizetype(std::min<ssize_t>(n, kept - into.size())));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                closeFd(fd); // end of output, or a failure that ends it
                return;
            }
        };
        if (ready > 0) {
            drain(outputIndex, s.output, result.output, outputLimit, &result.outputOverLimit);
            drain(errorIndex, s.errorOutput, result.errorOutput, errorLimit, nullptr);
        }

        const auto now = Clock::now();
        if (tick && now >= nextTick) {
            tick();
            nextTick = now + std::chrono::milliseconds(tickMs);
        }
        const int64_t terminated = s.terminatedAt.load();
        if (terminated && !killed &&
            now.time_since_epoch().count() - terminated >
                std::chrono::duration_cast<Clock::duration>(killDelay).count()) {
            signalGroup(s, SIGKILL);
            killed = true;
        }
        if (!exitedAt) {
            siginfo_t info{};
            if (::waitid(P_PID, id_t(s.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == s.pid)
                exitedAt = now;
        } else if (now - *exitedAt > drainAfterExit) {
            break; // something the child started still holds its outputs
        }
    }
    closeFd(s.input);
    closeFd(s.output);
    closeFd(s.errorOutput);

    siginfo_t info{};
    while (::waitid(P_PID, id_t(s.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard guard(s.lock);
        while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
        }
        reaped(s.running, s.readsForDisplay, s.pid);
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    return result;
}

namespace PrivateFolder {

QByteArray runtimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/')) return FileUrl::standardizedPath(runtime);
    return "/tmp/kestrove-" + QByteArray::number(::geteuid());
}

Problem ensure(const QByteArray& path, int* error) {
    const auto failed = [error](int code) {
        if (error) *error = code;
        return Problem::cannotCreate;
    };
    const QByteArray clean = FileUrl::standardizedPath(path);
    if (!clean.startsWith('/')) return failed(EINVAL);
    const uid_t self = ::geteuid();
    // Each level is opened from the one above without following a link, made
    // when missing, and checked: a folder above the private one must be the
    // user's or root's, and no one else may change it (root's sticky folders
    // such as /tmp aside, where only an entry's owner may move it; and the
    // user's own folders that their own group may write, as a umask of 002
    // makes them where each user has a group of their own), else whoever may
    // could put their own folder or a link in its place.
    int current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) return failed(errno);
    const QList<QByteArray> names = clean.mid(1).split('/');
    Problem problem = Problem::none;
    for (qsizetype i = 0; i <= names.size() && problem == Problem::none; ++i) {
        const bool last = i == names.size();
        struct stat st {};
        if (::fstat(current, &st) != 0) {
            problem = failed(errno);
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            problem = Problem::notAFolder;
        } else if (last) {
            if (st.st_uid != self)
                problem = Problem::otherOwner;
            else if (st.st_mode & 0077)
                problem = Problem::openToOthers;
        } else if (st.st_uid != self && st.st_uid != 0) {
            problem = Problem::otherOwner;
        } else if (!(st.st_uid == 0 && (st.st_mode & S_ISVTX)) &&
                   ((st.st_mode & S_IWOTH) ||
                    ((st.st_mode & S_IWGRP) && !(st.st_uid == self && st.st_gid == ::getegid())))) {
            problem = Problem::openToOthers;
        }
        if (last || problem != Problem::none) break;
        const QByteArray& name = names[i];
        constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(current, name.constData(), flags);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current, name.constData(), 0700) != 0 && errno != EEXIST) {
                problem = failed(errno);
                break;
            }
            next = ::openat(current, name.constData(), flags);
        }
        if (next < 0) {
            problem = errno == ELOOP || errno == ENOTDIR ? Problem::notAFolder : failed(errno);
            break;
        }
        ::close(current);
        current = next;
    }
    ::close(current);
    return problem;
}

bool isOwnedRegularFile(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

int setMode(const QByteArray& path, int mode) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const int rc = ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

} // namespace PrivateFolder

} // namespace kestrove
