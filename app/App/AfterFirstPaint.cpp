/*
 * Holds waiting functions in m_works until release() opens the gate; a zero timer set by the first
 * paint in a visible window or the m_latest timer, whichever fires first, calls it, and runNext()
 * then drains the queue.
 */
#include "App/AfterFirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <utility>

namespace kestrove {

AfterFirstPaint& AfterFirstPaint::shared() {
    static AfterFirstPaint* gate = new AfterFirstPaint(defaultLatestMs, qApp);
    return *gate;
}

AfterFirstPaint::AfterFirstPaint(int latestMs, QObject* parent) : QObject(parent) {
    qApp->installEventFilter(this);
    m_latest.setSingleShot(true);
    connect(&m_latest, &QTimer::timeout, this, [this] { release(); });
    m_latest.start(latestMs);
}

AfterFirstPaint::~AfterFirstPaint() {
    // The shared gate is a child of qApp, so it is destroyed while the application object goes
    // down, when qApp is already null.
    if (!m_passed && qApp) qApp->removeEventFilter(this);
}

void AfterFirstPaint::run(std::function<void()> work) {
    if (!work) return;
    if (m_passed) {
        QTimer::singleShot(0, this, std::move(work));
        return;
    }
    m_works.push_back(std::move(work));
}

bool AfterFirstPaint::eventFilter(QObject* watched, QEvent* event) {
    // An application-wide filter sees events for objects that aren't widgets too, so the type is
    // checked before the cast below.
    if (event->type() != QEvent::Paint || m_queued || !watched->isWidgetType()) return false;
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    if (!window || !window->isVisible()) return false;
    // The window reaches the screen once this paint is over.
    m_queued = true;
    QTimer::singleShot(0, this, [this] { release(); });
    return false;
}

void AfterFirstPaint::release() {
    // Both timers can lead here, so a second call does nothing.
    if (m_passed) return;
    m_passed = true;
    qApp->removeEventFilter(this);
    m_latest.stop();
    runNext();
}

void AfterFirstPaint::runNext() {
    if (m_works.empty()) return;
    std::function<void()> work = std::move(m_works.front());
    m_works.erase(m_works.begin());
    work();
    if (!m_works.empty()) QTimer::singleShot(0, this, [this] { runNext(); });
}

} // namespace kestrove
