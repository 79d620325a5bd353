/*
 * Forks a child to do some work and ends it with SIGKILL, so nothing in the child gets to clean
 * up. Parent and child talk over a pipe: a first byte says the child has reached the point the
 * parent waits for, and in the timed runs the elapsed time follows once the work is done. That
 * time feeds the next run's delay, so successive runs on one object depend on each other.
 */
#include "common/RandomKills.h"

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrove::test {

RandomKills::RandomKills(qint64 durationNs, qint64 shortestNs)
    : m_seed(std::random_device{}()), m_random(m_seed), m_duration(std::max(durationNs, shortestNs)),
      m_shortest(shortestNs) {}

KilledRun RandomKills::run(const std::function<int()>& work) {
    SCOPED_TRACE(testing::Message() << "seed " << m_seed);
    KilledRun outcome;
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return outcome;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << "no fork";
        return outcome;
    }
    if (child == 0) {
        ::close(told[0]);
        // The moment the work starts: the kill is aimed from here.
        (void)!::write(told[1], "s", 1);
        QElapsedTimer running;
        running.start();
        int code = 1;
        try {
            code = work();
        } catch (...) {
        }
        const qint64 took = running.nsecsElapsed();
        (void)!::write(told[1], &took, sizeof took);
        ::_exit(code);
    }
    ::close(told[1]);
    char started = 0;
    (void)!::read(told[0], &started, 1);
    // With a duration of 1,000,000 ns the delay is drawn from 0 to 1,100,000 ns, so some kills
    // come after the work's expected end.
    std::uniform_int_distribution<qint64> delay(0, m_duration * 11 / 10);
    std::this_thread::sleep_for(std::chrono::nanoseconds(delay(m_random)));
    ::kill(child, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    qint64 took = 0;
    const bool finished = ::read(told[0], &took, sizeof took) == ssize_t(sizeof took);
    ::close(told[0]);
    outcome.killed = WIFSIGNALED(status);
    if (outcome.killed) {
        ++m_killed;
    } else {
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Only a child that ended by itself updates the duration. With a shortest of 200,000 ns, a
        // run that took 50,000 still leaves 200,000.
        if (finished) m_duration = std::max(took, m_shortest);
    }
    return outcome;
}

bool killWhereItStops(const std::function<void(const std::function<void()>& stopHere)>& work) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(ready[0]);
        try {
            work([&] {
                (void)!::write(ready[1], "r", 1);
                ::pause();
            });
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that exits without calling `stopHere`
    // gives end of file here rather than a wait without end.
    const bool reached = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return reached;
}

void killWhenAFileGrowsPast(qint64 bytes) {
    ::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
    // The hard limit is lowered along with the soft one, so an unprivileged process can't raise it
    // again.
    const struct rlimit limit = {rlim_t(bytes), rlim_t(bytes)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace kestrove::test
