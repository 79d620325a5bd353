#pragma once

#include <QtGlobal>
#include <functional>
#include <random>

namespace kestrove::test {

// What became of one child of `RandomKills::run`.
struct KilledRun {
    bool killed = false; // by the kill, before it finished
    int exitCode = -1;   // the child's own, when it finished first
};

// Kill -9 at random points of a piece of work: each run forks a child that
// does the work, and kills it (SIGKILL) at a random moment within 110 % of
// the time the work takes, counted from when the child starts it. A child that finishes first says how long it
// took, and the next kills aim within that (the machine may run faster now
// than when the work was timed). The seed is printed with a failure.
class RandomKills {
public:
    RandomKills(qint64 durationNs, qint64 shortestNs = 200000);
    unsigned seed() const { return m_seed; }
    qint64 durationNs() const { return m_duration; }
    // Runs `work` in a forked child, its return value the child's exit code
    // (an exception: 1), and kills it at a random moment.
    KilledRun run(const std::function<int()>& work);
    int killed() const { return m_killed; }

private:
    unsigned m_seed;
    std::mt19937 m_random;
    qint64 m_duration;
    qint64 m_shortest;
    int m_killed = 0;
};

// Runs `work` in a forked child and kills it (SIGKILL) where it calls the
// `stopHere` it is given: the child tells the parent it got there and
// waits. True when it was killed there; false when it ended without
// reaching that point. Returns once the child is gone.
bool killWhereItStops(const std::function<void(const std::function<void()>& stopHere)>& work);

// In a forked child: dies by SIGKILL at the moment a file it writes would
// grow past `bytes` (that write is never made).
void killWhenAFileGrowsPast(qint64 bytes);

} // namespace kestrove::test
