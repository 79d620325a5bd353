#pragma once

#include "Design/Theme.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QWindow;
struct wl_display;
struct wl_surface;

namespace kestrove {

class ColorView;

// How the space around a window's panes is made: solid, frosted (the desktop
// blurred under a wash) or clear (the desktop showing through).
namespace WindowGlass {

enum class Mode : uint8_t { solid, frosted, clear };
inline constexpr std::array<Mode, 3> allModes = {Mode::solid, Mode::frosted, Mode::clear};
QString toString(Mode mode);
std::optional<Mode> modeFromString(QStringView text);

inline const QString modeKey = QStringLiteral("WindowBackground");
inline const QString tintKey = QStringLiteral("WindowBackgroundTint");
// Sends `changed` after each change of the mode, the tint or the wish for
// less transparency.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};
Notifier& notifier();

// The stored mode; solid when missing or unknown.
Mode mode();
// Stores the mode and sends `changed` (every stage follows before it returns).
void setMode(Mode mode);
// The stage strength of the see-through modes: 0.55 when missing or not a
// number, read clamped to 0.3…0.9.
double tint();
// Stores the value as given and sends `changed`.
void setTint(double tint);

// The wish for less transparency: the desktop's high-contrast setting
// (followed by DesktopDisplay), or a test's. A change sends `changed`.
bool reduceTransparency();
void setReduceTransparency(bool reduce);

// What the display offers a window: a compositor that draws windows over
// what lies behind them (both see-through modes need one), and a blur
// behind the windows that ask for it (frosted needs one).
struct Display {
    bool composited = false;
    bool blur = false;
    bool operator==(const Display&) const = default;
};
// The display's offer now. On X11: a compositing manager holds its screen's
// selection; the blur is KWin's blur-behind, announced on the root window.
// A Wayland desktop always composites; the blur is there when the compositor
// offers its blur manager (as KWin does). Other platforms (offscreen) offer
// neither.
Display display();
// Tests pretend a display; none asks the real one again.
void setDisplayForTesting(std::optional<Display> display);
// Whether windows can show what lies behind them.
bool canSeeThrough();

// The Wayland connection the blur is asked on and the windows' surfaces
// there: Qt's own unless a test puts a compositor of its own in place with
// `Use`.
class WaylandSurfaces {
public:
    virtual ~WaylandSurfaces() = default;
    // The connection; null where the program isn't on Wayland.
    virtual wl_display* connection();
    // The window's surface; null while it has none (it is made as the window
    // is shown, and goes as it is hidden).
    virtual wl_surface* surface(QWindow* window);

    // Puts a source in place of the one in use while it lives, once its
    // compositor's list of globals has come.
    class Use {
    public:
        explicit Use(WaylandSurfaces& surfaces);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        WaylandSurfaces* m_previous;
    };
};

// The mode in force for a chosen one: solid while transparency is reduced,
// and where the display lacks what the chosen mode needs.
Mode inForce(Mode chosen, bool reduced, Display display);
// Why the chosen mode is not in force; none when it is.
enum class Fallback : uint8_t { reduced, noCompositor, noBlur };
std::optional<Fallback> fallback(Mode chosen, bool reduced, Display display);

// Gives a top-level window, before it is first shown, the alpha channel the
// see-through modes need; nothing when the display doesn't composite. The
// window looks the same until a stage in it shows a see-through mode.
void prepareWindow(QWidget* window);

} // namespace WindowGlass

// The surface behind a window's pane tree: the stage colour with two glows.
class StageView : public QWidget {
    Q_OBJECT
public:
    explicit StageView(QWidget* parent = nullptr);

    // The mode in force (solid whenever transparency is reduced or the
    // window can't show the chosen mode).
    WindowGlass::Mode glass() const { return m_glass; }
    // Whether the stage's window shows what lies behind it, and blurs it.
    bool windowSeeThrough() const;
    bool windowBlurs() const;
    // Brings the stage and its window in line with the setting.
    void applyGlass();

    struct Glow {
        QPointF center;
        double radius;
    };
    // The two glows of a stage of this size: top edge 12% in from the left,
    // bottom edge 5% in from the right.
    static std::array<Glow, 2> glows(QSizeF size);
    // The stage drawing: the stage colour at `alpha` (replacing what is there
    // at full strength) and the glows.
    static void paint(QPainter& painter, const QRectF& rect, double alpha);
    // The soft shadow under a card at `rect`: black at 10%, 14 points of
    // blur, 4 points down.
    static void paintCardShadow(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // What the stage drawing depends on: drawn again only when one of these changes.
    struct Look {
        QSize size;
        qreal pixelRatio = 0;
        double alpha = 1;
        QColor stage, glowA, glowB;
        QList<QRect> cards;
        bool operator==(const Look&) const = default;
    };
    Look currentLook() const;

    WindowGlass::Mode m_glass = WindowGlass::Mode::solid;
    // The stage and its card shadows as last drawn, for the look `m_drawnLook`.
    QPixmap m_drawn;
    Look m_drawnLook;
};

// The card behind every pane: a rounded canvas surface whose border shows
// whether its pane is active and whether a dragged pane is over it. Dropping
// a pane's header on it reports the dragged pane's identifier.
class PaneCard : public QWidget {
    Q_OBJECT
public:
    // The drag type of a pane dragged by its header; the data is the pane's
    // identifier as UTF-8 text.
    static inline const QString paneType = QStringLiteral("app.kestrove.pane");

    explicit PaneCard(QWidget* parent = nullptr);

    // The visible surface; the pane's views go inside it.
    ColorView* body() const { return m_body; }
    bool active() const { return m_active; }
    void setActive(bool active);
    bool dropTarget() const { return m_dropTarget; }
    // The window swaps the dropped pane with this card's pane.
    std::function<void(const QString& paneID)> onPaneDrop;

    // The border for a state: width and colour.
    struct Border {
        double width;
        QColor color;
    };
    static Border border(bool active, bool dropTarget, bool dark);
    static constexpr double cornerRadius = 14;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setDropTarget(bool target);
    void applyStyle();
    // The stage below draws the card's shadow.
    void stageNeedsShadow();

    ColorView* m_body;
    QWidget* m_border;
    bool m_active = false;
    bool m_dropTarget = false;
};

} // namespace kestrove
