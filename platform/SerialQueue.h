#pragma once

#include <QThreadPool>
#include <functional>
#include <memory>

namespace kestrove {

// Jobs that run one at a time, in the order given, each on the pool named
// with it (a volume's pool from WorkPools, or its processor pool): the order
// of a pool of one thread, without threads of its own. A job for a volume
// that hangs holds back the jobs after it in this queue only.
class SerialQueue {
public:
    SerialQueue();
    // Waits for the jobs given so far, as a pool of one thread would.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void start(QThreadPool* pool, std::function<void()> job);
    // Waits up to `msecs` (-1: for as long as it takes) until every job
    // given has run; false when some have not.
    bool waitForDone(int msecs = -1);
    // Drops the jobs that have not started.
    void clear();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kestrove
