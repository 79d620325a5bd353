#include "Design/Stage.h"

#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <cmath>

namespace kestrove {

// MARK: WindowGlass

namespace WindowGlass {

namespace {
bool& reduced() {
    static bool value = false;
    return value;
}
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

Mode mode() {
    const QJsonValue stored = UserDefaults::standard().value(modeKey);
    return stored.isString() ? modeFromString(stored.toString()).value_or(Mode::solid) : Mode::solid;
}

void setMode(Mode mode) {
    UserDefaults::standard().setValue(modeKey, toString(mode));
    NotificationCenter::shared().post(didChange);
}

double tint() {
    const QJsonValue stored = UserDefaults::standard().value(tintKey);
    const double value = stored.isDouble() ? stored.toDouble() : 0.55;
    if (std::isnan(value)) return 0.55;
    return std::clamp(value, 0.3, 0.9);
}

void setTint(double tint) {
    UserDefaults::standard().setValue(tintKey, tint);
    NotificationCenter::shared().post(didChange);
}

bool reduceTransparency() {
    return reduced();
}

void setReduceTransparency(bool reduce) {
    reduced() = reduce;
    NotificationCenter::shared().post(didChange);
}

bool canSeeThrough() {
    return false;
}

} // namespace WindowGlass

// MARK: StageView

namespace {

// The stage paint at the tint strength, over the stage; events pass through.
class StageWash : public QWidget {
public:
    explicit StageWash(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("StageWash"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        StageView::paint(p, QRectF(rect()), WindowGlass::tint());
    }
};

} // namespace

StageView::StageView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StageView"));
    QPointer<StageView> self = this;
    // Synchronous on the main thread: every stage has followed when the setter returns.
    NotificationCenter::shared().addObserver(
        WindowGlass::didChange,
        [self](const Notification&) {
            if (self) self->applyGlass();
        },
        this);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        update();
        if (m_wash) m_wash->update();
    });
    applyGlass();
}

void StageView::applyGlass() {
    m_glass = WindowGlass::reduceTransparency() ? WindowGlass::Mode::solid : WindowGlass::mode();
    if (m_glass != WindowGlass::Mode::solid) {
        if (!m_wash) {
            m_wash = new StageWash(this);
            m_wash->setGeometry(rect());
            m_wash->lower();
            m_wash->show();
        }
        m_wash->update();
    } else if (m_wash) {
        delete m_wash.data();
    }
    update();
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
        // Without a see-through window every mode starts from the solid stage.
        paint(drawing, QRectF(rect()), 1.0);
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
    if (m_wash && m_wash->geometry() != rect()) m_wash->setGeometry(rect());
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
