#include "PseudoTerminal.h"

#include <QProcessEnvironment>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrove {

namespace {

constexpr int readBufferSize = 65536;

int clampInt(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}

void sleepMilliseconds(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// This user's entry in the password database: its home folder and login
// shell (empty when there is no entry). The reentrant call, as terminals may
// start on several threads at once; it can wait on a directory service.
struct UserEntry {
    QByteArray home;
    QByteArray shell;
};

UserEntry userEntry() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found) return {};
        return {QByteArray(entry.pw_dir ? entry.pw_dir : ""),
                QByteArray(entry.pw_shell ? entry.pw_shell : "")};
    }
}

// $HOME first (a self-check run sets a private one), then the user database.
QByteArray homeFolder() {
    if (const char* home = getenv("HOME"); home && *home) return QByteArray(home);
    if (QByteArray home = userEntry().home; !home.isEmpty()) return home;
    return QByteArrayLiteral("/");
}

bool isFolder(const QByteArray& path) {
    struct stat status {};
    return !path.isEmpty() && ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

int openPidDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    (void)pid;
    return -1;
}

} // namespace

// Everything the reading and writing threads share. The threads hold it, so it
// outlives the PseudoTerminal object when they are still winding down.
struct PseudoTerminal::Core {
    pid_t pid = -1;
    int master = -1;
    int wake[2] = {-1, -1}; // wakes the reading thread when it must stop

    mutable std::mutex lock; // guards the flags below and every wait for the child
    bool closed = false;
    bool reaped = false;
    bool masterClosed = false;
    std::optional<int32_t> exitStatus;
    bool exitWatchCancelled = false;

    std::function<void(std::string_view)> onOutput;
    std::function<void(int32_t)> onExit;

    std::thread reader;
    std::atomic<bool> stopReading{false};

    // The writing thread and its queue.
    std::thread writer;
    std::mutex writeLock;
    std::condition_variable writeReady;
    std::deque<QByteArray> writes;
    bool stopWriting = false;

    ~Core() {
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }

    // Under the lock: nothing once collected. Otherwise waits for the child
    // (blocking or not); returns the status when this call recorded it.
    std::optional<int32_t> reap(bool wait) {
        std::lock_guard guard(lock);
        return reapLocked(wait);
    }
    std::optional<int32_t> reapLocked(bool wait) {
        if (reaped) return std::nullopt;
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == pid) {
            reaped = true;
            exitStatus = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            return exitStatus;
        }
        if (result < 0 && errno == ECHILD) { // collected by another party
            reaped = true;
            exitStatus = 0;
            return exitStatus;
        }
        return std::nullopt;
    }

    void closeMasterLocked() {
        if (masterClosed) return;
        masterClosed = true;
        ::close(master);
        master = -1;
    }

    // Signals the child's process group and the child unless it is collected
    // (its id may belong to another process by then).
    void signalChild(int signal, bool group) {
        std::lock_guard guard(lock);
        if (reaped) return;
        if (group) ::kill(-pid, signal);
        ::kill(pid, signal);
    }

    void wakeReader() {
        stopReading = true;
        if (wake[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] auto written = ::write(wake[1], &byte, 1);
        }
    }

    void stopWriter() {
        {
            std::lock_guard guard(writeLock);
            stopWriting = true;
            writes.clear();
        }
        writeReady.notify_all();
    }

    void deliverExit() {
        std::optional<int32_t> status;
        {
            std::lock_guard guard(lock);
            if (exitWatchCancelled) return;
            exitWatchCancelled = true;
            status = reapLocked(true);
        }
        if (status && onExit) onExit(*status);
    }

    // One read, or with `drain` everything there is; false at end of file or a
    // hard error (reading ends).
    bool readAvailable(char* buffer, bool drain) {
        while (!stopReading) {
            const ssize_t count = ::read(master, buffer, readBufferSize);
            if (count > 0) {
                if (onOutput) onOutput(std::string_view(buffer, size_t(count)));
                if (!drain) return true;
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) return true;
            return false;
        }
        return true;
    }

    bool childHasEnded() {
        std::lock_guard guard(lock);
        if (reaped) return true;
        siginfo_t info{};
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
        return info.si_pid == pid;
    }

    void endReading() {
        std::lock_guard guard(lock);
        closeMasterLocked();
    }

    // The reading thread: output, the end of reading, and the child's end.
    static void readLoop(std::shared_ptr<Core> core) {
        std::vector<char> buffer(readBufferSize);
        const int pidFd = openPidDescriptor(core->pid);
        bool reading = true;
        bool watching = true;
        while (!core->stopReading && (reading || watching)) {
            pollfd fds[3];
            nfds_t count = 0;
            int masterIndex = -1, pidIndex = -1;
            fds[count++] = {core->wake[0], POLLIN, 0};
            if (reading) {
                masterIndex = int(count);
                fds[count++] = {core->master, POLLIN, 0};
            }
            if (watching && pidFd >= 0) {
                pidIndex = int(count);
                fds[count++] = {pidFd, POLLIN, 0};
            }
            // Without a process descriptor the child's end is looked for now and then.
            const bool pollingForEnd = watching && pidFd < 0;
            const int ready = ::poll(fds, count, pollingForEnd ? 50 : -1);
            if (ready < 0 && errno != EINTR) break;
            if (core->stopReading) break;
            if (ready < 0) continue;
            if (masterIndex >= 0 && fds[masterIndex].revents && !core->readAvailable(buffer.data(), false)) {
                core->endReading();
                reading = false;
            }
            const bool childEnded =
                (pidIndex >= 0 && fds[pidIndex].revents) || (pollingForEnd && core->childHasEnded());
            if (childEnded) {
                // What the child printed before it ended goes out before its end.
                if (reading && !core->readAvailable(buffer.data(), true)) {
                    core->endReading();
                    reading = false;
                }
                core->deliverExit();
                watching = false;
            }
        }
        // Only this thread closes the master while it runs, so no read ever
        // meets a descriptor number that was closed and given out again.
        core->endReading();
        if (pidFd >= 0) ::close(pidFd);
    }

    // The writing thread: all writes, in order.
    static void writeLoop(std::shared_ptr<Core> core) {
        for (;;) {
            QByteArray bytes;
            {
                std::unique_lock guard(core->writeLock);
                core->writeReady.wait(guard, [&] { return core->stopWriting || !core->writes.empty(); });
                if (core->stopWriting) return;
                bytes = std::move(core->writes.front());
                core->writes.pop_front();
            }
            core->writeAll(bytes);
        }
    }

    void writeAll(const QByteArray& bytes) {
        qsizetype offset = 0;
        int budget = 2500;
        while (offset < bytes.size()) {
            int fd;
            ssize_t count;
            {
                // The master is non-blocking, so holding the lock here is brief;
                // it keeps the descriptor from being closed under the write.
                std::lock_guard guard(lock);
                if (masterClosed || closed) return;
                fd = master;
                count = ::write(fd, bytes.constData() + offset, size_t(bytes.size() - offset));
            }
            if (count > 0) {
                offset += count;
                budget = 2500;
                continue;
            }
            if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (budget-- <= 0) return;
                pollfd writable{fd, POLLOUT, 0};
                ::poll(&writable, 1, 20);
                continue;
            }
            return; // any other failure, or nothing written: the rest is dropped
        }
    }

    // After close() or the object's end: collect the child in the background,
    // with the kill signal after about a second.
    static void collectInBackground(std::shared_ptr<Core> core, int tries, bool killGroup) {
        std::thread([core, tries, killGroup] {
            for (int attempt = 1; attempt <= tries; ++attempt) {
                {
                    std::lock_guard guard(core->lock);
                    core->reapLocked(false);
                    if (core->reaped) return;
                }
                if (attempt == 41) core->signalChild(SIGKILL, killGroup);
                sleepMilliseconds(25);
            }
        }).detach();
    }
};

QString PseudoTerminal::Failure::description() const {
    if (m_code == Code::noTerminal) return QStringLiteral("noTerminal");
    return QStringLiteral("spawn(%1)").arg(m_errorNumber);
}

PseudoTerminal::Shell PseudoTerminal::loginShell() {
    return loginShell(userEntry().shell, qgetenv("SHELL"));
}

PseudoTerminal::Shell PseudoTerminal::loginShell(const QByteArray& databaseShell,
                                                 const QByteArray& environmentShell) {
    const auto runnable = [](const QByteArray& path) {
        struct stat info {};
        return path.startsWith('/') && ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
               ::access(path.constData(), X_OK) == 0;
    };
    QByteArray shell = QByteArrayLiteral("/bin/sh");
    for (const QByteArray& candidate : {databaseShell, environmentShell})
        if (runnable(candidate)) {
            shell = candidate;
            break;
        }
    const qsizetype slash = shell.lastIndexOf('/');
    return Shell{shell, {QByteArray("-") + shell.mid(slash + 1)}};
}

PseudoTerminal::Environment PseudoTerminal::shellEnvironment(const QByteArray& program) {
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray pair(*entry);
        const qsizetype equals = pair.indexOf('=');
        if (equals <= 0) continue;
        environment.insert(pair.left(equals), pair.mid(equals + 1));
    }
    environment.insert("TERM", "xterm-256color");
    environment.insert("COLORTERM", "truecolor");
    environment.insert("TERM_PROGRAM", program);
    for (const char* name : {"TERM_PROGRAM_VERSION", "TERM_SESSION_ID", "COLUMNS", "LINES"})
        environment.remove(name);
    if (!environment.contains("HOME")) environment.insert("HOME", homeFolder());
    return environment;
}

std::optional<QByteArray> PseudoTerminal::currentDirectory(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/cwd";
    QByteArray target(4096, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        if (length <= 0) return std::nullopt;
        if (length < target.size()) {
            target.truncate(length);
            return target;
        }
        if (target.size() >= (1 << 20)) return std::nullopt;
        target.resize(target.size() * 2);
    }
}

PseudoTerminal::PseudoTerminal(const QByteArray& executable, const QList<QByteArray>& arguments,
                               const Environment& environment, const QByteArray& directory, int columns,
                               int rows)
    : m_core(std::make_shared<Core>()) {
    if (executable.isEmpty() || ::access(executable.constData(), X_OK) != 0) throw Failure::spawn(ENOENT);

    const QByteArray folder = isFolder(directory) ? directory : homeFolder();
    Environment childEnvironment = environment;
    childEnvironment.insert("PWD", folder);

    // Everything the child needs is prepared before the fork: after it only
    // async-signal-safe calls are made.
    std::vector<QByteArray> argumentStore(arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& argument : argumentStore)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentStore;
    for (auto it = childEnvironment.cbegin(); it != childEnvironment.cend(); ++it)
        environmentStore.push_back(it.key() + '=' + it.value());
    std::vector<char*> envp;
    for (QByteArray& entry : environmentStore)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const QByteArray path = executable;

    winsize size{};
    size.ws_row = static_cast<unsigned short>(clampInt(rows, 1, 65535));
    size.ws_col = static_cast<unsigned short>(clampInt(columns, 2, 65535));

    // The pseudo-terminal is opened close-on-exec on both sides, so no other
    // child started meanwhile by this process inherits it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) throw Failure::noTerminal();
    char slaveName[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        ::close(master);
        throw Failure::noTerminal();
    }
    const int slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        throw Failure::noTerminal();
    }
    ::ioctl(slave, TIOCSWINSZ, &size);
    if (::pipe2(m_core->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(slave);
        ::close(master);
        throw Failure::noTerminal();
    }

    const long tableSize = ::sysconf(_SC_OPEN_MAX);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The folder comes first: once the terminal is ours (and the parent
        // can see it is), the folder /proc reports is already the right one.
        if (::chdir(folder.constData()) != 0) {
            // The folder vanished since it was checked: stay where we are.
        }
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
#ifdef SYS_close_range
        if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
        {
            const long last = tableSize > 0 && tableSize < 4096 ? tableSize : 4096;
            for (int fd = 3; fd < last; ++fd)
                ::close(fd);
        }
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        for (int signal = 1; signal < 32; ++signal)
            ::sigaction(signal, &defaultAction, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.constData(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(slave);
    if (pid < 0) {
        ::close(master);
        throw Failure::noTerminal();
    }

    m_pid = pid;
    m_core->pid = pid;
    m_core->master = master;
    termios modes{};
    if (::tcgetattr(master, &modes) == 0) {
        modes.c_iflag |= IUTF8;
        ::tcsetattr(master, TCSANOW, &modes);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_core->writer = std::thread(&Core::writeLoop, m_core);
}

PseudoTerminal::~PseudoTerminal() {
    Core& core = *m_core;
    {
        std::lock_guard guard(core.lock);
        core.exitWatchCancelled = true; // onExit is not called from here on
    }
    core.wakeReader();
    core.stopWriter();
    const bool onReader = core.reader.joinable() && core.reader.get_id() == std::this_thread::get_id();
    const bool onWriter = core.writer.get_id() == std::this_thread::get_id();
    if (core.reader.joinable()) onReader ? core.reader.detach() : core.reader.join();
    if (core.writer.joinable()) onWriter ? core.writer.detach() : core.writer.join();
    bool alreadyClosed;
    {
        std::lock_guard guard(core.lock);
        core.closeMasterLocked();
        alreadyClosed = core.closed;
    }
    if (alreadyClosed) return; // close() already collects in the background
    bool collected;
    {
        std::lock_guard guard(core.lock);
        core.reapLocked(false);
        collected = core.reaped;
    }
    if (!collected) {
        core.signalChild(SIGHUP, true);
        Core::collectInBackground(m_core, 61, false);
    }
}

void PseudoTerminal::start() {
    if (m_core->reader.joinable()) return;
    m_core->onOutput = onOutput;
    m_core->onExit = onExit;
    m_core->reader = std::thread(&Core::readLoop, m_core);
}

void PseudoTerminal::write(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    {
        std::lock_guard guard(m_core->writeLock);
        if (m_core->stopWriting) return;
        m_core->writes.push_back(bytes);
    }
    m_core->writeReady.notify_one();
}

void PseudoTerminal::resize(int columns, int rows) {
    std::lock_guard guard(m_core->lock);
    if (m_core->masterClosed) return;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(clampInt(rows, 1, 1000));
    size.ws_col = static_cast<unsigned short>(clampInt(columns, 2, 2000));
    ::ioctl(m_core->master, TIOCSWINSZ, &size);
}

void PseudoTerminal::signalWindowChange() {
    std::lock_guard guard(m_core->lock);
    if (m_core->reaped || m_core->closed || m_core->masterClosed) return;
    const pid_t group = ::tcgetpgrp(m_core->master);
    if (group > 0) ::kill(-group, SIGWINCH);
}

std::optional<int32_t> PseudoTerminal::exitStatus() const {
    std::lock_guard guard(m_core->lock);
    return m_core->exitStatus;
}

pid_t PseudoTerminal::foregroundProcessGroup() const {
    std::lock_guard guard(m_core->lock);
    if (m_core->masterClosed) return -1;
    return ::tcgetpgrp(m_core->master);
}

bool PseudoTerminal::isShellInForeground() const {
    std::lock_guard guard(m_core->lock);
    if (m_core->reaped || m_core->closed || m_core->masterClosed) return false;
    return ::tcgetpgrp(m_core->master) == m_pid;
}

std::optional<QByteArray> PseudoTerminal::foregroundProcessName() const {
    const pid_t group = foregroundProcessGroup();
    if (group <= 0) return std::nullopt;
    const QByteArray path = "/proc/" + QByteArray::number(group) + "/comm";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    char name[256] = {};
    const ssize_t length = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (length <= 0) return std::nullopt;
    QByteArray result(name, length);
    while (result.endsWith('\n'))
        result.chop(1);
    if (result.isEmpty()) return std::nullopt;
    return result;
}

bool PseudoTerminal::isRunning() const {
    std::lock_guard guard(m_core->lock);
    return !m_core->reaped && !m_core->closed;
}

void PseudoTerminal::close() {
    Core& core = *m_core;
    {
        std::lock_guard guard(core.lock);
        if (core.closed) return;
        core.closed = true;
        core.exitWatchCancelled = true; // onExit is not called after this point
    }
    bool collected;
    {
        std::lock_guard guard(core.lock);
        core.reapLocked(false);
        collected = core.reaped;
    }
    if (!collected) {
        core.signalChild(SIGHUP, true);
        core.signalChild(SIGCONT, false); // a stopped shell acts on the hang-up
    }
    // Reading stops and the master closes: by the reading thread when there is
    // one, which may be inside a read right now.
    if (core.reader.joinable()) {
        core.wakeReader();
    } else {
        std::lock_guard guard(core.lock);
        core.closeMasterLocked();
    }
    core.stopWriter();
    Core::collectInBackground(m_core, 60, true);
}

void PseudoTerminal::closeAndWait() {
    close();
    for (int attempt = 1; attempt <= 40; ++attempt) {
        {
            std::lock_guard guard(m_core->lock);
            if (m_core->reaped) return;
        }
        if (attempt == 21) m_core->signalChild(SIGKILL, true);
        sleepMilliseconds(10);
        m_core->reap(false);
    }
}

int PseudoTerminal::masterForTesting() const {
    std::lock_guard guard(m_core->lock);
    return m_core->masterClosed ? -1 : m_core->master;
}

} // namespace kestrove
