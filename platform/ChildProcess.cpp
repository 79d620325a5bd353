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

namespace kestrove {

namespace {

// The signals a child gets back at their defaults.
constexpr int defaultSignals[] = {SIGPIPE, SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGCHLD,
                                  SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2};

} // namespace

GroupSpawnAttributes::GroupSpawnAttributes() {
    posix_spawnattr_init(&m_attributes);
    posix_spawnattr_setflags(&m_attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&m_attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&m_attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : defaultSignals)
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&m_attributes, &defaults);
}

GroupSpawnAttributes::~GroupSpawnAttributes() {
    posix_spawnattr_destroy(&m_attributes);
}

namespace {

using Clock = std::chrono::steady_clock;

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

// What posix_spawn does with the spawn attributes above, the standard
// streams `in`, `out` and `err` and nothing else inherited, and besides a
// parent-death signal: SIGKILL when the calling thread ends. The call
// returns once the program runs (or failed to start: -1, `error` set).
pid_t startEndingWithParent(const char* program, char* const argv[], char* const envp[], int in, int out,
                            int err, int* error) {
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
        // Only calls that are safe after fork from here to exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent ended before the signal was asked for: nobody waits.
        if (::getppid() != parent) ::_exit(127);
        ::setpgid(0, 0);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int sig : defaultSignals)
            ::sigaction(sig, &standard, nullptr);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        // The report stays open (closed by exec) as descriptor 3, nothing after it.
        const int reportFd = report[1] == 3 ? 3 : ::dup3(report[1], 3, O_CLOEXEC);
        ::close_range(4, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execve(program, argv, envp);
        const int e = errno;
        if (reportFd >= 0) (void)!::write(reportFd, &e, sizeof e);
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
    // End of the report without a word: the program runs.
    int childError = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == ssize_t(sizeof childError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *error = childError ? childError : ECHILD;
        return -1;
    }
    return pid;
}

} // namespace

struct ChildProcess::State {
    std::mutex lock;
    pid_t pid = -1;
    bool running = false;                 // started and not reaped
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
        s.running = false;
    }
}

pid_t ChildProcess::pid() const {
    return m_state->pid;
}

bool ChildProcess::start(const QByteArray& program, const QList<QByteArray>& arguments,
                         const QList<QByteArray>& environment) {
    State& s = *m_state;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Standard input is a socket so that writing to a child that has gone
    // away fails with EPIPE instead of raising SIGPIPE in this process.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        m_error = errno;
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]})
            closeFd(*fd);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    const GroupSpawnAttributes attributes;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.constData()));
    for (const QByteArray& a : arguments)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const QByteArray& e : environment)
        envp.push_back(const_cast<char*>(e.constData()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    if (m_endsWithParent) {
        pid =
            startEndingWithParent(program.constData(), argv.data(), envp.data(), in[1], out[1], err[1], &rc);
        if (pid > 0) rc = 0;
    } else {
        rc = ::posix_spawn(&pid, program.constData(), &actions, attributes.get(), argv.data(), envp.data());
    }
    posix_spawn_file_actions_destroy(&actions);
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
    }
    s.input = in[0];
    s.output = out[0];
    s.errorOutput = err[0];
    setNonBlocking(s.input);
    setNonBlocking(s.output);
    setNonBlocking(s.errorOutput);
    return true;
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
    if (input.isEmpty()) closeFd(s.input);
    bool killed = false;
    std::optional<Clock::time_point> exitedAt;
    auto nextTick = Clock::now() + std::chrono::milliseconds(tickMs);
    char buffer[65536];

    while (s.output >= 0 || s.errorOutput >= 0) {
        pollfd fds[3];
        int count = 0;
        int inputIndex = -1, outputIndex = -1, errorIndex = -1;
        if (s.input >= 0) {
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
            if (written >= input.size()) closeFd(s.input);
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
                    if (into.size() < limit && !(overLimit && *overLimit))
                        into.append(buffer, qsizetype(std::min<ssize_t>(n, limit - into.size())));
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
        s.running = false;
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
