#pragma once

#include <QPoint>
#include <Qt>
#include <optional>

class QWidget;

namespace kestrove {

class FolderViewController;

// The mouse's back and forward buttons, touchpad swipes and two-finger
// sideways scroll swipes move the folder pane under the pointer back and
// forward in its history. One application-wide event filter watches for
// them; every other event, and every event outside browser windows, passes
// on unchanged. Main thread only.
namespace NavigationGestures {

enum class Direction : uint8_t { back, forward };

// The kinds of event the filter looks at.
enum class EventType : uint8_t { wheel, buttonPress, buttonRelease, swipe, other };
// What the filter does with one.
enum class Decision : uint8_t {
    pass,            // not handled: the event goes on
    swallowWithPane, // handled when a pane is under the event (the press of a back or forward button)
    back,
    forward,
    trackScroll, // a scroll event: maybe the start of a two-finger swipe
};
// `button` for the button events; `swipeDeltaX` for swipes (positive: back).
Decision decide(EventType type, Qt::MouseButton button, double swipeDeltaX);

// The tests a scroll event passes before it starts a two-finger swipe, in order.
struct ScrollStart {
    bool precise = false; // pixel deltas (a touchpad)
    double deltaX = 0;    // positive: back
    double deltaY = 0;
    bool paneFound = false;
    bool scrollsSideways = false; // the view under the pointer can scroll sideways itself
    bool hasHistory = false;      // in the direction of deltaX
};
bool startsSwipe(const ScrollStart& start);

// One tracked two-finger swipe: the sideways movement so far as a fraction of
// the pane's width, limited to 0…1 (a swipe towards back) or -1…0; let go
// beyond 0.3 it navigates.
class SwipeTracker {
public:
    SwipeTracker(double firstDeltaX, double width);
    void move(double deltaX);
    double amount() const;
    // The direction to go when the fingers are lifted now; none below the threshold.
    std::optional<Direction> release() const;

    static constexpr double threshold = 0.3;

private:
    bool m_towardsBack;
    double m_width;
    double m_total;
};

// Installs the application-wide filter once; later calls do nothing.
void install();
// The folder pane under a point of a browser window: the first visible pane
// containing it, else the window's active pane; none outside browser windows.
FolderViewController* pane(QWidget* window, const QPoint& globalPosition);
// Asks the pane to go back or forward; beeps when it has no history that way.
void go(Direction direction, FolderViewController* pane);

} // namespace NavigationGestures
} // namespace kestrove
