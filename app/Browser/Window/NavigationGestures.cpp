/*
 * Turns mouse buttons, swipe gestures and phased touchpad scrolling into back and forward steps in
 * a folder pane. The event filter receives input at widget level: buttons and native swipes are
 * classified by decide and carried out at once by act, while wheel events go to scroll, which
 * follows one gesture across many events. Both routes find their target with pane and end in go,
 * which checks the history again before performing the command. The filter keeps the swipe in
 * progress as members, so scroll phases have to reach it in order.
 */
#include "Browser/Window/NavigationGestures.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>
#include <cmath>

namespace kestrove::NavigationGestures {

Decision decide(EventType type, Qt::MouseButton button, double swipeDeltaX) {
    const bool historyButton = button == Qt::BackButton || button == Qt::ForwardButton;
    switch (type) {
    case EventType::wheel:
        return Decision::trackScroll;
    case EventType::buttonPress:
        // The press is swallowed but does nothing yet; navigation waits for the release, so one
        // click moves one step.
        return historyButton ? Decision::swallowWithPane : Decision::pass;
    case EventType::buttonRelease:
        if (button == Qt::BackButton) return Decision::back;
        if (button == Qt::ForwardButton) return Decision::forward;
        return Decision::pass;
    case EventType::swipe:
        if (swipeDeltaX > 0) return Decision::back;
        if (swipeDeltaX < 0) return Decision::forward;
        return Decision::pass;
    case EventType::other:
        return Decision::pass;
    }
    return Decision::pass;
}

bool startsSwipe(const ScrollStart& start) {
    // Sideways movement has to clearly outweigh vertical: 30 across and 10 down passes (30 > 15),
    // 30 across and 20 down does not (30 > 30 is false).
    return start.precise && std::abs(start.deltaX) > 1.5 * std::abs(start.deltaY) && start.paneFound &&
           !start.scrollsSideways && start.hasHistory;
}

// The first delta fixes the swipe's direction for its whole life. The width is at least 1 because
// amount divides by it.
SwipeTracker::SwipeTracker(double firstDeltaX, double width)
    : m_towardsBack(firstDeltaX > 0), m_width(std::max(width, 1.0)), m_total(firstDeltaX) {}

// The total is kept unclamped, so fingers that overshoot must travel the same distance back before
// the amount drops.
void SwipeTracker::move(double deltaX) {
    m_total += deltaX;
}

// Moving back past the start gives 0, not the opposite direction. With a width of 400, a swipe
// that began at 10 and has reached 140 gives 0.35; at -50 it gives 0.
double SwipeTracker::amount() const {
    const double fraction = m_total / m_width;
    return m_towardsBack ? std::clamp(fraction, 0.0, 1.0) : std::clamp(fraction, -1.0, 0.0);
}

std::optional<Direction> SwipeTracker::release() const {
    const double value = amount();
    // Exactly 0.3 still counts as not far enough.
    if (std::abs(value) <= threshold) return std::nullopt;
    return value > 0 ? Direction::back : Direction::forward;
}

namespace {

BrowserWindowController* browserWindow(QWidget* window) {
    if (!window) return nullptr;
    for (BrowserWindowController* controller : BrowserWindowController::all())
        if (controller->window() == window) return controller;
    return nullptr;
}

QString command(Direction direction) {
    return direction == Direction::back ? QStringLiteral("goBack:") : QStringLiteral("goForward:");
}

// The pane must not be null. Validation takes an action, so a throwaway one is handed in.
bool hasHistory(FolderViewController* pane, Direction direction) {
    const QString id = command(direction);
    QAction probe;
    return pane->respondsTo(id) && pane->validate(id, &probe);
}

// The widget under the point, or one of its ancestors, can scroll sideways.
bool scrollsSideways(QWidget* window, const QPoint& globalPosition) {
    // Walks from the innermost widget outwards and stops below the window. No child at the point
    // means an empty walk and false.
    for (QWidget* w = window->childAt(window->mapFromGlobal(globalPosition)); w && w != window;
         w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            const QScrollBar* bar = area->horizontalScrollBar();
            // A range of a single unit does not count as scrollable.
            if (bar && bar->maximum() - bar->minimum() > 1) return true;
        }
    }
    return false;
}

// The filter of the whole application.
class Monitor : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // Input reaches the window object first and then the widget; decide once, at the widget.
        if (!receiver->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(receiver);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        // The second of two quick presses arrives as a double click, so it has to be treated as a
        // press too.
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const EventType type = event->type() == QEvent::MouseButtonRelease ? EventType::buttonRelease
                                                                               : EventType::buttonPress;
            return act(decide(type, mouse->button(), 0), widget, mouse->globalPosition().toPoint());
        }
        case QEvent::NativeGesture: {
            auto* gesture = static_cast<QNativeGestureEvent*>(event);
            if (gesture->gestureType() != Qt::SwipeNativeGesture) return false;
            // The swipe's angle: 0° to the right, 180° to the left (the way back).
            const double x = -std::cos(gesture->value() * M_PI / 180.0);
            // Steep swipes become 0, which decide passes on. An angle of 180 gives 1 (back), 0
            // gives -1 (forward), and 90 gives nearly 0 and is dropped.
            const double deltaX = std::abs(x) < 0.5 ? 0 : x;
            return act(decide(EventType::swipe, Qt::NoButton, deltaX), widget,
                       gesture->globalPosition().toPoint());
        }
        case QEvent::Wheel:
            return scroll(widget, static_cast<QWheelEvent*>(event));
        default:
            return false;
        }
    }

private:
    bool act(Decision decision, QWidget* widget, const QPoint& globalPosition) {
        if (decision == Decision::pass || decision == Decision::trackScroll) return false;
        FolderViewController* found = pane(widget->window(), globalPosition);
        // Without a pane the event is left to the widget, even for a history button.
        if (!found) return false;
        if (decision == Decision::back) go(Direction::back, found);
        if (decision == Decision::forward) go(Direction::forward, found);
        // A swallowed press reaches this line without navigating. Back and forward are consumed
        // even when go could only beep.
        return true;
    }

    // Two members hold the state: m_pending means the gesture has begun but is undecided, and a
    // set m_tracker means it is a swipe. With neither, updates pass to the view, so a gesture once
    // judged an ordinary scroll stays one until the next begin.
    bool scroll(QWidget* widget, QWheelEvent* event) {
        switch (event->phase()) {
        case Qt::ScrollBegin:
            // Some systems begin a gesture without movement: the first movement decides.
            m_tracker.reset();
            m_pending = true;
            if (event->pixelDelta().isNull()) return false;
            break;
        case Qt::ScrollUpdate:
            if (m_tracker) {
                m_tracker->move(event->pixelDelta().x());
                // Consumed, so the view underneath does not scroll during the swipe.
                return true;
            }
            if (!m_pending) return false;
            break;
        case Qt::ScrollEnd:
        // Momentum also ends a swipe, in case it comes before an end phase. Once the tracker is
        // gone, further momentum passes through.
        case Qt::ScrollMomentum:
            if (m_tracker) {
                finish();
                return true;
            }
            m_pending = false;
            return false;
        case Qt::NoScrollPhase:
            m_pending = false;
            return false;
        }
        // The first movement of a gesture.
        m_pending = false;
        QWidget* window = widget->window();
        const QPoint position = event->globalPosition().toPoint();
        const QPointF delta = event->pixelDelta();
        ScrollStart start;
        start.precise = !delta.isNull();
        start.deltaX = delta.x();
        start.deltaY = delta.y();
        FolderViewController* found = pane(window, position);
        start.paneFound = found != nullptr;
        // This return must come before hasHistory, which dereferences the pane.
        if (!start.precise || !start.paneFound) return false;
        start.scrollsSideways = scrollsSideways(window, position);
        start.hasHistory = hasHistory(found, start.deltaX > 0 ? Direction::back : Direction::forward);
        if (!startsSwipe(start)) return false;
        // The first delta counts towards the distance. For a pane 600 wide, the total must exceed
        // 180 to navigate.
        m_tracker.emplace(start.deltaX, found->width());
        m_pane = found;
        return true;
    }

    // Needs a set tracker. The direction is read before the reset destroys it, and a pane deleted
    // during the swipe has cleared the QPointer, so nothing happens then.
    void finish() {
        const std::optional<Direction> direction = m_tracker->release();
        m_tracker.reset();
        if (direction && m_pane) go(*direction, m_pane);
        m_pane.clear();
    }

    bool m_pending = false;
    std::optional<SwipeTracker> m_tracker;
    QPointer<FolderViewController> m_pane;
};

// The application object owns the filter. When it deletes the filter, this pointer becomes null
// and install can create a new one.
QPointer<Monitor>& monitor() {
    static QPointer<Monitor> instance;
    return instance;
}

} // namespace

void install() {
    if (monitor() || !qApp) return;
    monitor() = new Monitor;
    monitor()->setParent(qApp);
    qApp->installEventFilter(monitor());
}

FolderViewController* pane(QWidget* window, const QPoint& globalPosition) {
    BrowserWindowController* controller = browserWindow(window);
    if (!controller) return nullptr;
    for (FolderViewController* candidate : controller->window()->findChildren<FolderViewController*>()) {
        // Child lookup also returns panes that sit in a separate window parented to this one, and
        // hidden ones; neither may take the gesture.
        if (candidate->window() != controller->window() || !candidate->isVisible()) continue;
        if (candidate->rect().contains(candidate->mapFromGlobal(globalPosition))) return candidate;
    }
    return controller->folder();
}

void go(Direction direction, FolderViewController* pane) {
    // History is checked here even after scroll did so, because it may have changed during the
    // swipe and the button and swipe routes have not checked it. A null pane beeps as well.
    if (pane && hasHistory(pane, direction))
        pane->perform(command(direction));
    else
        QApplication::beep();
}

} // namespace kestrove::NavigationGestures
