/*
 * Starts a child process with posix_spawn, collects what it writes to standard error, and reaps it
 * before returning. Both overloads end in the longer one: it sets up the pipes, spawns, then
 * alternates between asking the cancel test and reading until the error pipe closes, and last
 * calls waitpid. Each early return closes the descriptors opened so far.
 */
#include "platform/SpawnProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrove::SpawnProcess {

Outcome run(const QByteArray& program, const QList<QByteArray>& arguments) {
    // With an empty test the child reads the null device and nothing is ever cancelled; the 1000
    // ms then just sets how often the idle poll wakes.
    return run(program, arguments, {}, 1000);
}

Outcome run(const QByteArray& program, const QList<QByteArray>& arguments,
            const std::function<bool()>& cancelled, int pollMs) {
    Outcome outcome;
    if (!program.startsWith('/')) {
        outcome.error = ENOENT;
        return outcome;
    }
    // argv holds pointers into the byte arrays of `keep`, so `keep` must stay alive and unchanged
    // until the spawn. The loop goes by reference for the same reason: a copy's buffer would be
    // gone after its turn.
    std::vector<char*> argv;
    QList<QByteArray> keep{program};
    keep.append(arguments);
    for (QByteArray& a : keep)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int errorPipe[2];
    // Close-on-exec keeps the pipe ends out of the child, and out of other children started
    // meanwhile; the copies made by dup2 below don't carry the flag.
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        outcome.error = errno;
        return outcome;
    }
    // A run that can be cancelled keeps the child's input open: closing it
    // tells a child that runs as another user to stop. Otherwise the input is empty.
    int inputPipe[2] = {-1, -1};
    if (cancelled && ::pipe2(inputPipe, O_CLOEXEC) != 0) {
        outcome.error = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (cancelled) posix_spawn_file_actions_adddup2(&actions, inputPipe[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    // The parent's write end has to go as well: the read loop ends at end of file, which comes
    // once no process holds a write end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(errorPipe[1]);
    if (inputPipe[0] >= 0) ::close(inputPipe[0]);
    int input = inputPipe[1];
    if (rc != 0) {
        ::close(errorPipe[0]);
        if (input >= 0) ::close(input);
        outcome.error = rc;
        return outcome;
    }
    outcome.started = true;
    // Acts once: after the first true answer `canceled` stops further asking. Setting `input` to
    // -1 keeps the cleanup below from closing the same number again, which might by then belong to
    // another thread's file.
    const auto cancelNow = [&] {
        if (outcome.canceled || !cancelled || !cancelled()) return;
        outcome.canceled = true;
        if (input >= 0) ::close(input);
        input = -1;
        ::kill(pid, SIGTERM); // refused (EPERM) once it runs as another user; the closed input tells it then
    };
    char buffer[4096];
    for (;;) {
        cancelNow();
        struct pollfd p {
            errorPipe[0], POLLIN, 0
        };
        const int ready = ::poll(&p, 1, pollMs);
        // An interruption or a timeout leads back to the top, where the cancel test is asked
        // again.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        const ssize_t n = ::read(errorPipe[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        // Past the limit the output is still read but dropped, because a full pipe would block the
        // child in its write.
        if (outcome.errorOutput.size() < 65536) outcome.errorOutput.append(buffer, n);
    }
    ::close(errorPipe[0]);
    if (input >= 0) ::close(input);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            outcome.error = errno;
            return outcome;
        }
    }
    // A child that exits with 3 gives 3; one ended by SIGTERM gives -1.
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

} // namespace kestrove::SpawnProcess
