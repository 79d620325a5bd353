#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

namespace kestrove {

// Start-up work that the first window need not wait for (devices, alerts,
// housekeeping, journals): run on the main thread once a window of the
// program has been drawn, so that neither it nor the threads it starts hold
// up that drawing. When no window is drawn within `latestMs` (a window that
// opens hidden or is never exposed), the work runs then. Works run once, in
// the order given, each on a turn of the event loop of its own (the window
// answers between them); a work given after the first drawing runs on the
// next turn.
class AfterFirstPaint : public QObject {
public:
    static constexpr int defaultLatestMs = 1500;

    // The program's own, watching from its first use on.
    static AfterFirstPaint& shared();

    explicit AfterFirstPaint(int latestMs = defaultLatestMs, QObject* parent = nullptr);
    ~AfterFirstPaint() override;

    void run(std::function<void()> work);
    // Whether a window has been drawn (or the wait given up).
    bool passed() const { return m_passed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release();
    // Runs the first waiting work, and queues the next one behind what it posted.
    void runNext();

    std::vector<std::function<void()>> m_works;
    QTimer m_latest;
    bool m_queued = false;
    bool m_passed = false;
};

} // namespace kestrove
