#include "Design/Stage.h"

#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "Design/DesktopDisplay.h"
#include "Support/X11.h"
#include "platform/UserDefaults.h"
#include "platform/WaylandBlur.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

#if KESTROVE_QPA_NATIVE
#include <qpa/qplatformnativeinterface.h>
#endif

namespace kestrove {

// MARK: WindowGlass

namespace WindowGlass {

namespace {
bool& reduced() {
    static bool value = false;
    return value;
}

std::optional<Display>& pretended() {
    static std::optional<Display> value;
    return value;
}

// The X server of an X11 session, asked directly: Qt offers no query for
// a compositing manager or a blur.
namespace x11 {

using X11::connection;
using X11::existingAtom;
using X11::Reply;

const char* const blurAtom = "_KDE_NET_WM_BLUR_BEHIND_REGION";

xcb_screen_t* firstScreen(xcb_connection_t* c) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    return screens.rem ? screens.data : nullptr;
}

Display display(xcb_connection_t* c) {
    Display offer;
    xcb_screen_t* screen = firstScreen(c);
    if (!screen) return offer;
    // A compositing manager owns the selection _NET_WM_CM_S<screen number>.
    const xcb_atom_t selection = existingAtom(c, "_NET_WM_CM_S0");
    if (selection != XCB_ATOM_NONE) {
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
        offer.composited = owner && owner->owner != XCB_WINDOW_NONE;
    }
    // KWin's blur effect, while loaded, keeps its property on the root window.
    const xcb_atom_t blur = existingAtom(c, blurAtom);
    if (offer.composited && blur != XCB_ATOM_NONE) {
        Reply<xcb_list_properties_reply_t> list(
            xcb_list_properties_reply(c, xcb_list_properties(c, screen->root), nullptr));
        if (list) {
            const xcb_atom_t* atoms = xcb_list_properties_atoms(list.get());
            const int count = xcb_list_properties_atoms_length(list.get());
            offer.blur = std::find(atoms, atoms + count, blur) != atoms + count;
        }
    }
    return offer;
}

// Asks the compositor to blur behind the whole window, or to stop.
void setBlur(xcb_connection_t* c, xcb_window_t window, bool on) {
    const xcb_atom_t blur = existingAtom(c, blurAtom);
    if (blur == XCB_ATOM_NONE) return;
    if (on) // an empty region stands for the whole window
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, blur, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    else
        xcb_delete_property(c, window, blur);
    xcb_flush(c);
}

} // namespace x11

// The compositor of a Wayland session, asked on a queue of the blur
// client's own.
namespace wayland {

// The main thread waits at most this long for the compositor's list of
// globals (asked for at start, so it has long come).
constexpr int listWaitMs = 5;
// A test's compositor answers in this time on any loaded machine; one that
// works never waits it out.
constexpr int testListWaitMs = 10000;

WaylandSurfaces& qtSurfaces() {
    static WaylandSurfaces qt;
    return qt;
}

WaylandSurfaces*& inUse() {
    static WaylandSurfaces* surfaces = &qtSurfaces();
    return surfaces;
}

// The blur client of Qt's connection, made once and kept for the whole run
// (the connection outlives every window; Qt closes it at exit).
WaylandBlur* qtBlur() {
    static WaylandBlur* const made = []() -> WaylandBlur* {
        wl_display* const display = qtSurfaces().connection();
        return display ? new WaylandBlur(display) : nullptr;
    }();
    return made;
}

// The blur client of a test's compositor, while it is in place.
std::unique_ptr<WaylandBlur>& testBlur() {
    static std::unique_ptr<WaylandBlur> made;
    return made;
}

// The client of the connection in use; null off Wayland.
WaylandBlur* blur() {
    return inUse() == &qtSurfaces() ? qtBlur() : testBlur().get();
}

// Lists the compositor's globals as soon as the connection is up, so the
// first window finds the answer there.
void listEarly() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        !QGuiApplication::platformName().startsWith(u"wayland"))
        return;
    QTimer::singleShot(0, qApp, [] { qtBlur(); });
}

#if KESTROVE_QPA_NATIVE && KESTROVE_WAYLAND_BLUR
Q_COREAPP_STARTUP_FUNCTION(listEarly)
#endif

} // namespace wayland

// Paints the top-level window's own background in the see-through modes:
// the stage colour at the tint strength, replacing the cleared backing
// store, so the toolbar and tab bar stand on the same glass as the stage.
class WindowWash : public QObject {
public:
    static inline const QString name = QStringLiteral("KestroveWindowWash");
    explicit WindowWash(QWidget* window) : QObject(window), m_window(window) {
        setObjectName(name);
        window->installEventFilter(this);
    }
    ~WindowWash() override { forgetSurface(); }
    static WindowWash* of(QWidget* window) {
        return window->findChild<WindowWash*>(name, Qt::FindDirectChildrenOnly);
    }
    void set(Mode glass, bool blur) {
        const bool changed = glass != m_glass;
        m_glass = glass;
        // The solid window fills itself as any window does.
        m_window->setAutoFillBackground(glass == Mode::solid);
        if (blur != m_blur || changed) {
            m_blur = blur;
            if (xcb_connection_t* c = x11::connection(); c && m_window->testAttribute(Qt::WA_WState_Created))
                x11::setBlur(c, xcb_window_t(m_window->winId()), blur);
        }
        followSurface();
        m_window->update();
    }
    Mode glass() const { return m_glass; }
    bool blur() const { return m_blur; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_watched && m_watched) {
            // Under Wayland the window's surface is made as it is shown (it
            // is there once exposed) and destroyed as it is hidden.
            switch (event->type()) {
            case QEvent::Expose:
                followSurface();
                break;
            case QEvent::Hide:
                forgetSurface();
                break;
            case QEvent::PlatformSurface:
                if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                    QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
                    forgetSurface();
                break;
            default:
                break;
            }
            return false;
        }
        if (watched == m_window && (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show))
            watchHandle();
        if (watched == m_window && event->type() == QEvent::Paint && m_glass != Mode::solid) {
            QPainter p(m_window);
            QColor wash = Theme::stage();
            wash.setAlphaF(float(tint()));
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(static_cast<QPaintEvent*>(event)->rect(), wash);
        }
        return false;
    }

private:
    void watchHandle() {
        QWindow* const handle = m_window->windowHandle();
        if (!handle || handle == m_watched) return;
        m_watched = handle;
        handle->installEventFilter(this);
    }
    // Under Wayland: asks for the blur behind the window's surface as it is
    // now, or for none.
    void followSurface() {
        WaylandBlur* const client = wayland::blur();
        if (!client) return;
        watchHandle();
        wl_surface* const surface = m_watched ? wayland::inUse()->surface(m_watched) : nullptr;
        if (m_blurred && m_blurred != surface) forgetSurface();
        if (!surface) return;
        if (m_blur && !m_blurred) {
            client->blurBehind(surface);
            m_blurred = surface;
        } else if (!m_blur && m_blurred) {
            client->unset(surface);
            m_blurred = nullptr;
        }
    }
    // The surface the blur was asked for is gone (or going) with its window.
    void forgetSurface() {
        if (!m_blurred) return;
        if (WaylandBlur* const client = wayland::blur()) client->forget(m_blurred);
        m_blurred = nullptr;
    }

    QWidget* m_window;
    Mode m_glass = Mode::solid;
    bool m_blur = false;
    QPointer<QWindow> m_watched;
    wl_surface* m_blurred = nullptr; // the Wayland surface the blur is asked for
};

} // namespace

QString toString(Mode mode) {
    switch (mode) {
    case Mode::solid:
        return QStringLiteral("solid");
    case Mode::frosted:
        return QStringLiteral("frosted");
    case Mode::clear:
        return QStringLiteral("clear");
    }
    return QStringLiteral("solid");
}

std::optional<Mode> modeFromString(QStringView text) {
    for (Mode m : allModes)
        if (text == toString(m)) return m;
    return std::nullopt;
}

Notifier& notifier() {
    static Notifier* notifier = new Notifier; // kept until quit
    return *notifier;
}

Mode mode() {
    const QJsonValue stored = UserDefaults::standard().value(modeKey);
    return stored.isString() ? modeFromString(stored.toString()).value_or(Mode::solid) : Mode::solid;
}

void setMode(Mode mode) {
    UserDefaults::standard().setValue(modeKey, toString(mode));
    Q_EMIT notifier().changed();
}

double tint() {
    const QJsonValue stored = UserDefaults::standard().value(tintKey);
    const double value = stored.isDouble() ? stored.toDouble() : 0.55;
    if (std::isnan(value)) return 0.55;
    return std::clamp(value, 0.3, 0.9);
}

void setTint(double tint) {
    UserDefaults::standard().setValue(tintKey, tint);
    Q_EMIT notifier().changed();
}

bool reduceTransparency() {
    return reduced();
}

void setReduceTransparency(bool reduce) {
    reduced() = reduce;
    Q_EMIT notifier().changed();
}

Display display() {
    if (pretended()) return *pretended();
    const QString platform = QGuiApplication::platformName();
    if (platform == u"xcb") {
        if (xcb_connection_t* c = x11::connection()) return x11::display(c);
        return {};
    }
    if (WaylandBlur* const blur = wayland::blur())
        return {true, blur->offered(wayland::listWaitMs).value_or(false)};
    if (platform.startsWith(u"wayland")) return {true, false};
    return {};
}

void setDisplayForTesting(std::optional<Display> display) {
    pretended() = display;
}

wl_display* WaylandSurfaces::connection() {
#if KESTROVE_QPA_NATIVE && KESTROVE_WAYLAND_BLUR
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        !QGuiApplication::platformName().startsWith(u"wayland"))
        return nullptr;
    QPlatformNativeInterface* const plugin = QGuiApplication::platformNativeInterface();
    return plugin ? static_cast<wl_display*>(plugin->nativeResourceForIntegration("wl_display")) : nullptr;
#else
    return nullptr;
#endif
}

wl_surface* WaylandSurfaces::surface(QWindow* window) {
#if KESTROVE_QPA_NATIVE && KESTROVE_WAYLAND_BLUR
    if (!window || !window->handle()) return nullptr;
    QPlatformNativeInterface* const plugin = QGuiApplication::platformNativeInterface();
    return plugin ? static_cast<wl_surface*>(plugin->nativeResourceForWindow("surface", window)) : nullptr;
#else
    (void)window;
    return nullptr;
#endif
}

WaylandSurfaces::Use::Use(WaylandSurfaces& surfaces) : m_previous(wayland::inUse()) {
    wayland::inUse() = &surfaces;
    wl_display* const display = surfaces.connection();
    wayland::testBlur() = display ? std::make_unique<WaylandBlur>(display) : nullptr;
    if (wayland::testBlur()) wayland::testBlur()->offered(wayland::testListWaitMs);
}

WaylandSurfaces::Use::~Use() {
    wayland::testBlur().reset();
    wayland::inUse() = m_previous;
}

bool canSeeThrough() {
    return display().composited;
}

std::optional<Fallback> fallback(Mode chosen, bool reduced, Display display) {
    if (chosen == Mode::solid) return std::nullopt;
    if (reduced) return Fallback::reduced;
    if (!display.composited) return Fallback::noCompositor;
    if (chosen == Mode::frosted && !display.blur) return Fallback::noBlur;
    return std::nullopt;
}

Mode inForce(Mode chosen, bool reduced, Display display) {
    return fallback(chosen, reduced, display) ? Mode::solid : chosen;
}

void prepareWindow(QWidget* window) {
    if (!window || window->testAttribute(Qt::WA_WState_Created) || !canSeeThrough()) return;
    window->setAttribute(Qt::WA_TranslucentBackground);
    // Opaque as any window until a stage asks for glass.
    window->setAutoFillBackground(true);
    new WindowWash(window);
}

} // namespace WindowGlass

// MARK: StageView

StageView::StageView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StageView"));
    // Synchronous on the main thread: every stage has followed when the setter returns.
    connect(&WindowGlass::notifier(), &WindowGlass::Notifier::changed, this, &StageView::applyGlass);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        update();
        if (window() != this) window()->update();
    });
    // High contrast on the desktop keeps the window solid: followed from the first stage on.
    DesktopDisplay::shared();
    applyGlass();
}

void StageView::applyGlass() {
    QWidget* top = window();
    WindowGlass::WindowWash* wash = top != this ? WindowGlass::WindowWash::of(top) : nullptr;
    // Only a window prepared with an alpha channel can show what lies behind it.
    const WindowGlass::Display offer = wash ? WindowGlass::display() : WindowGlass::Display{};
    m_glass = WindowGlass::inForce(WindowGlass::mode(), WindowGlass::reduceTransparency(), offer);
    if (wash) wash->set(m_glass, m_glass == WindowGlass::Mode::frosted);
    update();
}

bool StageView::windowSeeThrough() const {
    const WindowGlass::WindowWash* wash = WindowGlass::WindowWash::of(window());
    return wash && wash->glass() != WindowGlass::Mode::solid;
}

bool StageView::windowBlurs() const {
    const WindowGlass::WindowWash* wash = WindowGlass::WindowWash::of(window());
    return wash && wash->blur();
}

void StageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Placed in its window (whose native window now exists).
    applyGlass();
}

std::array<StageView::Glow, 2> StageView::glows(QSizeF size) {
    const double w = size.width(), h = size.height(), m = std::max(w, h);
    return {Glow{QPointF(0.12 * w, 0), 0.55 * m}, Glow{QPointF(0.95 * w, h), 0.5 * m}};
}

void StageView::paint(QPainter& painter, const QRectF& rect, double alpha) {
    painter.save();
    QColor stage = Theme::stage();
    stage.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    painter.setCompositionMode(alpha >= 1 ? QPainter::CompositionMode_Source
                                          : QPainter::CompositionMode_SourceOver);
    painter.fillRect(rect, stage);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const auto circles = glows(rect.size());
    const QColor colors[2] = {Theme::stageGlowA(), Theme::stageGlowB()};
    for (int i = 0; i < 2; ++i) {
        if (circles[i].radius <= 0) continue;
        QColor outer = colors[i];
        outer.setAlphaF(0);
        QRadialGradient gradient(circles[i].center, circles[i].radius);
        gradient.setColorAt(0, colors[i]);
        gradient.setColorAt(1, outer);
        painter.fillRect(rect, gradient);
    }
    painter.restore();
}

void StageView::paintCardShadow(QPainter& painter, const QRectF& rect) {
    // A blur approximated by rings of growing size and equal small alpha.
    constexpr int rings = 7;
    constexpr double blur = 14, opacity = 0.1, offset = 4;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor ring(0, 0, 0);
    ring.setAlphaF(float(opacity / rings));
    painter.setBrush(ring);
    const QRectF base = rect.translated(0, offset);
    for (int i = 1; i <= rings; ++i) {
        const double grow = blur * i / rings / 2;
        const QRectF box = base.adjusted(-grow, -grow, grow, grow);
        painter.drawRoundedRect(box, PaneCard::cornerRadius + grow, PaneCard::cornerRadius + grow);
    }
    painter.restore();
}

StageView::Look StageView::currentLook() const {
    Look look;
    look.size = size();
    look.pixelRatio = devicePixelRatioF();
    look.alpha = m_glass == WindowGlass::Mode::solid ? 1.0 : WindowGlass::tint();
    look.stage = Theme::stage();
    look.glowA = Theme::stageGlowA();
    look.glowB = Theme::stageGlowB();
    for (PaneCard* card : findChildren<PaneCard*>())
        if (card->isVisibleTo(this)) look.cards.append(QRect(card->mapTo(this, QPoint()), card->size()));
    return look;
}

void StageView::paintEvent(QPaintEvent*) {
    // The blurred shadows and the glows cost a whole-window repaint several
    // milliseconds: they are drawn once for a size, a set of cards and a
    // look, and each paint copies what it needs of that drawing.
    Look look = currentLook();
    if (m_drawn.isNull() || look != m_drawnLook) {
        m_drawn = QPixmap(look.size * look.pixelRatio);
        m_drawn.setDevicePixelRatio(look.pixelRatio);
        if (look.alpha < 1) m_drawn.fill(Qt::transparent);
        // The cards are opaque but for their rounded corners: beneath them
        // the stage is a plain fill, around them the stage's own drawing
        // (which replaces what is there) with the glows and the shadows.
        // Between the two every pixel is drawn.
        QPainter drawing(&m_drawn);
        QRegion around(rect());
        QList<QRect> beneath;
        for (const QRect& card : std::as_const(look.cards)) {
            constexpr int corner = int(PaneCard::cornerRadius);
            const QRect inner = card.adjusted(corner, corner, -corner, -corner);
            if (!inner.isValid()) continue;
            around -= inner;
            beneath.append(inner);
        }
        drawing.setClipRegion(around);
        // In the see-through modes the stage is laid over what lies behind
        // the window (blurred by the compositor when frosted).
        paint(drawing, QRectF(rect()), look.alpha);
        for (const QRect& card : std::as_const(look.cards))
            paintCardShadow(drawing, QRectF(card));
        drawing.setClipping(false);
        drawing.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& inner : std::as_const(beneath))
            drawing.fillRect(inner, look.stage);
        drawing.end();
        m_drawnLook = std::move(look);
    }
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawPixmap(QPoint(0, 0), m_drawn);
}

// MARK: PaneCard

namespace {

// The card's border, drawn over the pane's views. Every change in the
// pane's views repaints the part of the border above it: the ring is drawn
// once for a size and a state, and each paint copies what it needs of it
// along the edges.
class CardBorder : public QWidget {
public:
    explicit CardBorder(PaneCard* card, QWidget* parent) : QWidget(parent), m_card(card) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // Resolved at each paint: the accent follows the preset and the appearance.
        const PaneCard::Border border =
            PaneCard::border(m_card->active(), m_card->dropTarget(), Appearance::shared().isDark());
        const double ratio = devicePixelRatioF();
        if (m_drawnFor != size() || m_ratio != ratio || m_color != border.color || m_width != border.width)
            makeBands(border, ratio);
        // Whatever repaints under the border (a view's rows) repaints it:
        // only the bands along the edges that hold the ring are drawn, each
        // copied whole from its picture.
        QPainter p(this);
        for (const Band& band : m_bands)
            if (event->region().intersects(band.place)) p.drawPixmap(band.place.topLeft(), band.picture);
    }

private:
    struct Band {
        QRect place;
        QPixmap picture;
    };

    void makeBands(const PaneCard::Border& border, double ratio) {
        m_drawnFor = size();
        m_ratio = ratio;
        m_color = border.color;
        m_width = border.width;
        QPixmap ring(size() * ratio);
        ring.setDevicePixelRatio(ratio);
        ring.fill(Qt::transparent);
        {
            QPainter p(&ring);
            p.setRenderHint(QPainter::Antialiasing);
            const double w = border.width;
            p.setPen(QPen(border.color, w));
            const QRectF box = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
            const double radius = std::max(0.0, PaneCard::cornerRadius - w / 2);
            p.drawRoundedRect(box, radius, radius);
        }
        // The corners lie in the top and bottom bands, the straight sides in all four.
        const int band = std::min(int(std::ceil(std::max(PaneCard::cornerRadius, border.width))) + 1,
                                  std::max(1, std::min(width(), height()) / 2));
        const QRect all = rect();
        const QRect places[] = {QRect(0, 0, all.width(), band), QRect(0, all.height() - band, all.width(), band),
                                QRect(0, band, band, all.height() - 2 * band),
                                QRect(all.width() - band, band, band, all.height() - 2 * band)};
        // In pieces of a few dozen lines: the raster engine hands a taller
        // picture's lines to helper threads and waits for them.
        constexpr int pieceHeight = 48;
        m_bands.clear();
        for (const QRect& place : places)
            for (int top = place.top(); top <= place.bottom(); top += pieceHeight) {
                const QRect piece(place.left(), top, place.width(), std::min(pieceHeight, place.bottom() + 1 - top));
                QPixmap picture =
                    ring.copy(QRectF(QPointF(piece.topLeft()) * ratio, QSizeF(piece.size()) * ratio).toRect());
                picture.setDevicePixelRatio(ratio);
                m_bands.append({piece, picture});
            }
    }

    PaneCard* m_card;
    QList<Band> m_bands;
    QSize m_drawnFor;
    double m_ratio = 0;
    QColor m_color;
    double m_width = 0;
};

} // namespace

PaneCard::PaneCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PaneCard"));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_body = new ColorView(this);
    m_body->setObjectName(QStringLiteral("PaneCardBody"));
    m_body->setColor(Theme::Role::canvas);
    m_body->setCornerRadius(cornerRadius);
    layout->addWidget(m_body);
    m_border = new CardBorder(this, m_body);
    m_body->installEventFilter(this);
    applyStyle();
}

PaneCard::Border PaneCard::border(bool active, bool dropTarget, bool dark) {
    if (dropTarget) return {3, Theme::color(Theme::Role::accent, dark)};
    if (active) return {1.5, Theme::color(Theme::Role::accent, dark)};
    return {1, Theme::color(Theme::Role::cardBorder, dark)};
}

void PaneCard::setActive(bool active) {
    m_active = active;
    applyStyle();
}

void PaneCard::setDropTarget(bool target) {
    m_dropTarget = target;
    applyStyle();
}

void PaneCard::applyStyle() {
    m_border->update();
}

void PaneCard::stageNeedsShadow() {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* stage = qobject_cast<StageView*>(w)) {
            stage->update();
            return;
        }
}

void PaneCard::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    stageNeedsShadow();
}

void PaneCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    stageNeedsShadow();
}

void PaneCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    stageNeedsShadow();
}

void PaneCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stageNeedsShadow();
}

bool PaneCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body) {
        switch (event->type()) {
        case QEvent::Resize: {
            m_border->setGeometry(m_body->rect());
            // The pane's views are clipped to the rounded surface.
            QPainterPath shape;
            shape.addRoundedRect(QRectF(m_body->rect()), cornerRadius, cornerRadius);
            m_body->setMask(QRegion(shape.toFillPolygon().toPolygon()));
            break;
        }
        case QEvent::ChildAdded:
        case QEvent::ChildPolished:
        case QEvent::LayoutRequest:
            m_border->raise();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PaneCard::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData() || !event->mimeData()->hasFormat(paneType)) {
        event->ignore();
        return;
    }
    setDropTarget(true);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PaneCard::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData() || !event->mimeData()->hasFormat(paneType)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PaneCard::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTarget(false);
    QWidget::dragLeaveEvent(event);
}

void PaneCard::dropEvent(QDropEvent* event) {
    setDropTarget(false);
    const QByteArray data = event->mimeData() ? event->mimeData()->data(paneType) : QByteArray();
    if (data.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // The window may rebuild its panes in answer: nothing of the card is used after this.
    if (auto report = onPaneDrop) report(QString::fromUtf8(data));
}

} // namespace kestrove
