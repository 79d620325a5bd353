#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace kestrove::test {

// While it lives, the longest the window's thread went without turning its
// event loop, in milliseconds (nested loops count): a window that answers
// stays well under a second.
class LongestStall {
public:
    LongestStall() {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_timer.start(10);
    }
    LongestStall(const LongestStall&) = delete;
    LongestStall& operator=(const LongestStall&) = delete;
    qint64 longest() const { return std::max(m_longest, m_clock.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

} // namespace kestrove::test
