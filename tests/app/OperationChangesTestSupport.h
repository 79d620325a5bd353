#pragma once

#include "Operations/OperationCenter.h"

#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kestrove::test {

// Waits until every change the centre runs (and every undo or redo of one)
// has ended and handed back its outcome.
inline bool waitForChanges(OperationCenter& center = OperationCenter::shared(), int ms = 20000) {
    return QTest::qWaitFor([&] { return center.changesRunning() == 0; }, ms);
}

// Waits for the progress row of the centre's job titled `title` (shown once
// the job has run for half a second) and clicks its Stop button; false when
// no such row came or it has no Stop button.
inline bool clickStopOfProgressRow(OperationCenter& center, const QString& title, int ms = 20000) {
    QPointer<ProgressPanelController::Job> job;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (ProgressPanelController::Job* each : center.progress().jobs())
                if (each->title() == title && each->row()) {
                    job = each;
                    return true;
                }
            return false;
        },
        ms);
    if (!shown || !job) return false;
    for (QToolButton* button : job->row()->findChildren<QToolButton*>())
        if (button->accessibleName() == QStringLiteral("Stop")) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    return false;
}

// Holds a worker at a chosen point until the test lets it go: `arrive` (on
// the worker) notes the arrival and waits; the test waits for `arrived`,
// then calls `release`. Bounded, so that a fault can't hang the test program.
class WorkerGate {
public:
    void arrive() {
        std::unique_lock guard(m_lock);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait_for(guard, std::chrono::seconds(60), [this] { return m_released; });
    }
    bool arrived() {
        std::lock_guard guard(m_lock);
        return m_arrived;
    }
    void release() {
        std::lock_guard guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    ~WorkerGate() { release(); }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_released = false;
};

} // namespace kestrove::test
