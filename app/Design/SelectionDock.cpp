/*
 * Floats a bar of action buttons over a pane while something is selected there. A new count enters
 * through update(), which asks canPerform about the buttons, lets fit() choose what the pane's
 * width has room for, and then shows or hides the dock. Every move ends in place(), which works
 * out the geometry from the pane's size and m_bottom; the animation drives m_bottom together with
 * the opacity of the shadow effect. Clicks leave through onCommand as command strings. Until
 * install() has given the dock a pane, it keeps its texts and state but is neither fitted nor
 * placed.
 */
#include "Design/SelectionDock.h"

#include "Design/Appearance.h"
#include "Design/DesktopDisplay.h"
#include "Design/HeaderControls.h"
#include "Design/ShapeCache.h"
#include "Design/Symbols.h"
#include "Support/KeyboardProfile.h"
#include "Support/Preferences.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrove {

// The dock's shadow and its fade in one effect: Qt cannot nest graphics
// effects (a child's effect draws while its parent's is drawing). The
// blurred shadow is made once for the dock's size and the shadow's colour,
// blur and offset, not at every paint of what lies under the dock; the dock
// itself draws straight through while it is fully shown.
class FadingShadow : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity) {
        if (opacity == m_opacity) return;
        m_opacity = opacity;
        update();
    }
    // The shadow pictures made so far (for tests).
    int shadowsMade() const { return m_made; }

protected:
    // Draws nothing at opacity 0, leaves a partial opacity to the base class, and at full opacity
    // puts the kept shadow under the source.
    void draw(QPainter* painter) override {
        if (m_opacity <= 0) return;
        if (m_opacity < 1) {
            // While the dock fades in or out: its shadow and itself faded as one picture.
            painter->save();
            // Multiplied, not replaced, so an opacity already on the painter still counts: 0.5
            // under 0.5 gives 0.25.
            painter->setOpacity(painter->opacity() * m_opacity);
            QGraphicsDropShadowEffect::draw(painter);
            painter->restore();
            return;
        }
        const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const Key key{source.size(), color().rgba64(), blurRadius(), offset(), ratio};
        // A screen with another pixel ratio changes the key too. The null check tries again at the
        // next paint when no source picture could be had.
        if (!(key == m_key) || m_shadow.isNull()) {
            m_key = key;
            m_shadow = makeShadow(ratio);
            ++m_made;
        }
        const double pad = padding();
        // The picture is larger than the source by the pad on every side, so it starts that much
        // further up and left. With blur 18 and offset (0, 6) it is drawn at (-18, -12) from the
        // source's corner.
        if (!m_shadow.isNull()) painter->drawImage(source.topLeft() + offset() - QPointF(pad, pad), m_shadow);
        drawSource(painter);
    }

private:
    // What the kept shadow was made for. The source's outline is not in it, so this relies on the
    // outline following from the size alone. The default ratio of 0 matches no real device, so the
    // first full draw makes a shadow.
    struct Key {
        QSizeF size;
        QRgba64 color;
        double blur = -1;
        QPointF offset;
        double ratio = 0;
        bool operator==(const Key& other) const {
            return size == other.size && color == other.color && blur == other.blur && offset == other.offset &&
                   ratio == other.ratio;
        }
    };

    // Both the room in the picture and its place in draw() come from this; if they differed, the
    // shadow would shift against the dock.
    double padding() const { return std::ceil(std::max(0.0, blurRadius())); }

    // The source's outline blurred and filled with the shadow's colour, with
    // room for the blur on every side.
    QImage makeShadow(double ratio) {
        QPoint at;
        // Taken without padding so that the picture begins at the source's own corner, as draw()
        // assumes when it steps back by the pad alone.
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &at, QGraphicsEffect::NoPad);
        if (picture.isNull()) return {};
        const QImage alpha = picture.toImage().convertToFormat(QImage::Format_Alpha8);
        // From here on sizes are in device pixels: blur 18 at ratio 1.5 needs 27 on each side.
        const int pad = int(std::ceil(padding() * ratio));
        const int w = alpha.width() + 2 * pad, h = alpha.height() + 2 * pad;
        // Coverage from 0 to 1, starting empty in the margin. Floats keep the repeated averaging
        // from rounding to whole levels at each pass.
        std::vector<float> level(size_t(w) * size_t(h), 0.f);
        for (int y = 0; y < alpha.height(); ++y) {
            const uchar* line = alpha.constScanLine(y);
            for (int x = 0; x < alpha.width(); ++x)
                level[size_t(y + pad) * size_t(w) + size_t(x + pad)] = float(line[x]) / 255.f;
        }
        // Three box blurs in each direction come close to a Gaussian one.
        const double sigma = 0.68 * std::max(0.0, blurRadius()) * ratio;
        // Three boxes of width 2h + 1 together have the variance h² + h; setting that to sigma²
        // and solving for h gives this. Blur 18 at ratio 1 has sigma 12.24, so h is 11.75, rounded
        // to 12: boxes 25 pixels wide.
        const int half = int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0));
        // A blur too small for a box of even one pixel each way leaves the outline sharp.
        if (half > 0) {
            std::vector<float> run(size_t(std::max(w, h)));
            // Works on rows or columns alike, since the accessor hands back a reference to read
            // and write. Each line is first copied to the scratch buffer, because the results
            // overwrite values that later sums still need.
            const auto blur = [&](int count, int length, auto at) {
                for (int i = 0; i < count; ++i)
                    for (int pass = 0; pass < 3; ++pass) {
                        for (int k = 0; k < length; ++k)
                            run[size_t(k)] = at(i, k);
                        float sum = 0;
                        for (int k = 0; k <= half && k < length; ++k)
                            sum += run[size_t(k)];
                        for (int k = 0; k < length; ++k) {
                            // Divided by the full width near the ends too, so what lies outside
                            // the picture counts as empty and the shadow thins out there.
                            at(i, k) = sum / float(2 * half + 1);
                            if (k + half + 1 < length) sum += run[size_t(k + half + 1)];
                            if (k - half >= 0) sum -= run[size_t(k - half)];
                        }
                    }
            };
            // Rows first, then columns; the second accessor takes its arguments the other way
            // round so that the inner loop runs down a column.
            blur(h, w, [&](int y, int x) -> float& { return level[size_t(y) * size_t(w) + size_t(x)]; });
            blur(w, h, [&](int x, int y) -> float& { return level[size_t(y) * size_t(w) + size_t(x)]; });
        }
        QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
        const QColor tint = color();
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // Rounding in the running sums can carry a level slightly below 0 or above 1,
                // which would spoil the alpha byte.
                const float a = std::clamp(level[size_t(y) * size_t(w) + size_t(x)], 0.f, 1.f) * float(tint.alphaF());
                // The image format holds colours already multiplied by their alpha. A level of 0.5
                // with a tint of alpha 0.28 becomes 0.14, stored as 36 of 255.
                line[x] = qPremultiply(qRgba(tint.red(), tint.green(), tint.blue(), int(std::lround(a * 255))));
            }
        }
        // Makes drawImage() take the picture at its logical size instead of one unit per device
        // pixel.
        shadow.setDevicePixelRatio(ratio);
        return shadow;
    }

    double m_opacity = 1;
    Key m_key;
    QImage m_shadow;
    int m_made = 0;
};

namespace {

constexpr int dockHeight = 44;
// m_bottom starts at the same 30, so the first rise begins from here. The dock is 44 high, so its
// top 14 pixels still lie inside the pane at this place: the fade and hide() are what take it out
// of sight.
constexpr double hiddenBottom = 30; // below the pane's bottom
constexpr double shownBottom = -16; // above it

// One value shared by all docks; empty means the desktop's setting decides.
std::optional<bool>& reduceMotionOverride() {
    static std::optional<bool> value;
    return value;
}

QColor white(double alpha) {
    QColor color(Qt::white);
    color.setAlphaF(float(alpha));
    return color;
}

// The rounded dark background with its border.
class DockGlass : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        // The dock is drawn again with everything under it: from a picture of the glass.
        QPainter painter(this);
        // The picture is found again by this name and the size, so the drawing must depend on
        // nothing but the rectangle; a glass with another look needs another name.
        ShapeCache::paint(painter, QRectF(rect()), "dockGlass", [](QPainter& p, const QRectF& glass) {
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            // Half a pixel inwards, the one-pixel border falls on whole pixels instead of blurring
            // over two.
            path.addRoundedRect(glass.adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
            p.fillPath(path, QColor::fromRgbF(0.09f, 0.09f, 0.13f, 0.96f));
            p.setPen(QPen(white(0.14), 1));
            p.drawPath(path);
        });
    }
};

QWidget* separator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedSize(1, 18);
    // A plain child widget does not paint its background by itself; without this the line's colour
    // would not show.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, white(0.18));
    line->setPalette(palette);
    return line;
}

} // namespace

// DockButton

DockButton::DockButton(const QString& symbol, const QString& tip, const QColor& tint, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_tint(tint) {
    setAttribute(Qt::WA_Hover);
    // A click leaves the keyboard focus where it was, for instance in the pane whose selection the
    // command is for.
    setFocusPolicy(Qt::NoFocus);
    setIcon(Symbols::icon(symbol));
    setToolTip(tip);
    setAccessibleName(tip);
    setFixedSize(32, 30);
}

void DockButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DockButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DockButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The highlight is drawn before the opacity is lowered and just for an enabled button; pressed
    // wins over hovering.
    if (isEnabled() && (m_hovering || isDown())) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        painter.fillPath(path, white(isDown() ? 0.26 : 0.14));
    }
    painter.setOpacity(isEnabled() ? 1.0 : 0.3);
    const QPixmap image = HeaderPalette::tinted(icon(), m_tint, 17, devicePixelRatioF());
    if (!image.isNull()) {
        // The pixmap counts device pixels, and centring needs logical ones: 34 pixels at ratio 2
        // are 17, which leaves 7.5 on either side of a button 32 wide.
        const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
        painter.drawPixmap(
            QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), image,
            QRectF(image.rect()));
    }
}

// SelectionDock

SelectionDock::SelectionDock(const QList<Action>& actions, const QString& clearCommand, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("selectionDock"));
    setAccessibleName(L("Selection actions"));
    setFixedHeight(dockHeight);

    m_glass = new DockGlass(this);
    auto* fill = new QHBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(m_glass);

    m_label = new QLabel(m_glass);
    m_label->setObjectName(QStringLiteral("selectionCount"));
    m_label->setFont(HeaderPalette::font(13, QFont::DemiBold));
    m_detail = new QLabel(m_glass);
    m_detail->setObjectName(QStringLiteral("selectionDetail"));
    m_detail->setFont(HeaderPalette::font(11.5, QFont::Normal));
    // White on the dark glass in both schemes: set again after a change of
    // scheme, which gives a theme colour (plain white among them) its value
    // under the new scheme.
    const auto whiteTexts = [this] {
        for (auto [label, color] : {std::pair{m_label, white(1)}, std::pair{m_detail, white(0.65)}}) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, color);
            label->setPalette(palette);
        }
    };
    whiteTexts();
    connect(&Appearance::shared(), &Appearance::changed, this, whiteTexts);
    m_detail->hide();

    auto* content = new QHBoxLayout(m_glass);
    content->setContentsMargins(18, 7, 10, 7);
    content->setSpacing(10);
    auto* texts = new QHBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(m_label);
    texts->addWidget(m_detail);
    content->addLayout(texts);
    content->addWidget(separator(m_glass));
    m_buttonsRow = new QHBoxLayout;
    m_buttonsRow->setSpacing(2);
    content->addLayout(m_buttonsRow);
    content->addWidget(separator(m_glass));
    m_clear = new DockButton(QStringLiteral("xmark"), L("Clear the selection (Esc)"), white(0.7), m_glass);
    m_clear->setObjectName(clearCommand);
    connect(m_clear, &QAbstractButton::clicked, this, [this, clearCommand] {
        // Looked up at the click, so the handler may be set after construction; without one the
        // click does nothing.
        if (onCommand) onCommand(clearCommand);
    });
    content->addWidget(m_clear);
    // Needs the glass and the buttons' row made above. There is no pane yet, so nothing is fitted
    // here.
    setActions(actions);

    // The glass fills the dock, so the dock's shadow is the glass's.
    m_opacity = new FadingShadow(this);
    m_opacity->setColor(QColor::fromRgbF(0, 0, 0, 0.28f));
    m_opacity->setBlurRadius(18);
    m_opacity->setOffset(0, 6);
    // Matches m_shown being false at the start, so the first show fades in from nothing.
    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    m_animation = new QVariantAnimation(this);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Hidden explicitly, so that showing the parent does not bring the dock up with it.
    hide();
}

namespace {
// "Title (key)" with the key the current keyboard profile gives the command:
// its own key, else the menus' key unless the profile hands that key to
// another command or leaves it to the desktop; just the title without a key.
QString tipWithKey(KeyboardProfile profile, const QHash<QString, QKeySequence>& table, const QString& title,
                   const QString& command, QKeySequence menuKey) {
    QKeySequence key = table.value(command);
    if (key.isEmpty() && !menuKey.isEmpty()) {
        // Iterating the hash gives its values, the key sequences, and not the command names. A tip
        // naming a taken key would promise what another command does.
        const bool taken = std::any_of(table.cbegin(), table.cend(), [&](const QKeySequence& k) { return k == menuKey; });
        if (!taken && !(profile == KeyboardProfile::desktop && KeyboardProfiles::isDesktopKey(menuKey)))
            key = menuKey;
    }
    if (key.isEmpty()) return title;
    return title + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + QStringLiteral(")");
}
} // namespace

QList<SelectionDock::Action> SelectionDock::folderPaneActions() {
    // The keys end up as text in the tips, so after a change of profile the list has to be made
    // again and passed to setActions().
    const KeyboardProfile profile = KeyboardProfiles::current();
    const QHash<QString, QKeySequence> table = KeyboardProfiles::menuKeys(profile);
    const auto item = [&](const QString& symbol, const QString& title, const QString& command,
                          QKeySequence menuKey = {}, bool destructive = false) {
        // An item given no menu key shows a key just when the profile's table has one for its
        // command.
        return Action{symbol, tipWithKey(profile, table, title, command, menuKey), command, destructive};
    };
    return {
        item(QStringLiteral("arrow.up.forward.app"), L("Open"), QStringLiteral("openSelection:"),
             QKeySequence(Qt::CTRL | Qt::Key_O)),
        item(QStringLiteral("eye"), L("Quick Look"), QStringLiteral("quickLook:"), QKeySequence(Qt::Key_Space)),
        item(QStringLiteral("pencil"), L("Rename"), QStringLiteral("renameSelection:")),
        item(QStringLiteral("plus.square.on.square"), L("Duplicate"), QStringLiteral("duplicate:"),
             QKeySequence(Qt::CTRL | Qt::Key_D)),
        item(QStringLiteral("folder.badge.plus"), L("New Folder with Selection"),
             QStringLiteral("newFolderWithSelection:"), QKeySequence(Qt::META | Qt::CTRL | Qt::Key_N)),
        item(QStringLiteral("rectangle.righthalf.inset.filled.arrow.right"), L("Copy to Other Pane"),
             QStringLiteral("copyToOtherPane:"), QKeySequence(Qt::Key_F5)),
        item(QStringLiteral("tray.and.arrow.down"), L("Add to Shelf"), QStringLiteral("dockAddToShelf:")),
        item(QStringLiteral("square.stack.3d.up"), L("Add to Stack"), QStringLiteral("addToStack:"),
             QKeySequence(Qt::META | Qt::CTRL | Qt::Key_C)),
        item(QStringLiteral("trash"), L("Move to Trash"), QStringLiteral("moveToTrash:"),
             QKeySequence(Qt::CTRL | Qt::Key_Backspace), true),
    };
}

// m_buttons and m_actions are filled in the same order and must stay so: button() and update()
// pair them by index.
void SelectionDock::setActions(const QList<Action>& actions) {
    for (DockButton* button : std::as_const(m_buttons)) {
        m_buttonsRow->removeWidget(button);
        // Deleted later because a click can lead here through onCommand, and the button must
        // outlive its own signal.
        button->deleteLater();
    }
    m_buttons.clear();
    m_actions = actions;
    for (const Action& action : actions) {
        const QColor tint = action.destructive ? QColor::fromRgbF(1.0f, 0.45f, 0.42f) : white(1);
        auto* button = new DockButton(action.symbol, action.tip, tint, m_glass);
        button->setObjectName(action.command);
        // A copy for the handler, since the list the action belongs to may be gone by the time of
        // a click.
        const QString command = action.command;
        connect(button, &QAbstractButton::clicked, this, [this, command] {
            if (onCommand) onCommand(command);
        });
        m_buttons.append(button);
        m_buttonsRow->addWidget(button);
    }
    if (m_pane) fit(m_pane->width());
}

DockButton* SelectionDock::button(const QString& command) const {
    for (qsizetype i = 0; i < m_actions.size(); ++i)
        if (m_actions[i].command == command) return m_buttons.value(i);
    return nullptr;
}

int SelectionDock::visibleButtons(int actionCount, double paneWidth) {
    // A button takes 34: 32 wide and 2 of spacing. The 24 is the gap place() leaves at the pane's
    // sides. A pane of 400 has 188 left, room for 5 buttons; one of 300 has 88, room for 2.
    const double room = paneWidth - 24 - 188;
    const int k = std::min(actionCount, int(room / 34));
    // The minimum also covers a negative room and short lists: a single action gives 1.
    return k >= 3 ? k : std::min(2, actionCount);
}

bool SelectionDock::detailFits(int actionCount, double paneWidth) {
    // Counts every button, hidden ones too, so the detail gives way before any button does. Nine
    // actions need a pane of 588.
    return paneWidth - 24 - 188 - 34.0 * actionCount >= 70;
}

int SelectionDock::shadowPictures() const {
    return m_opacity->shadowsMade();
}

void SelectionDock::setReduceMotion(std::optional<bool> reduce) {
    // Read when a show or hide begins; one already running goes on as it started.
    reduceMotionOverride() = reduce;
}

bool SelectionDock::reduceMotion() {
    return reduceMotionOverride().value_or(DesktopDisplay::shared().reduceMotion());
}

void SelectionDock::install(QWidget* pane) {
    // Moving to another pane must drop the old one's filter, or its resizes would still arrive
    // here. The pane passed in must not be null.
    if (m_pane) m_pane->removeEventFilter(this);
    m_pane = pane;
    setParent(pane);
    // setParent() hides a widget, so a dock that was shown has to be brought back.
    setHidden(!m_shown);
    raise();
    pane->installEventFilter(this);
    fit(pane->width());
}

int SelectionDock::clearance() {
    // 44 of height, 16 below it and 8 of gap above: 68.
    return int(std::lround(dockHeight - shownBottom)) + 8;
}

bool SelectionDock::eventFilter(QObject* watched, QEvent* event) {
    // The resize event arrives when the pane already has its new size, so width() is current.
    if (watched == m_pane && event->type() == QEvent::Resize) fit(m_pane->width());
    // A view installed after the dock would be drawn over it.
    if (watched == m_pane && event->type() == QEvent::ChildAdded &&
        static_cast<QChildEvent*>(event)->child() != this &&
        static_cast<QChildEvent*>(event)->child()->isWidgetType())
        raise();
    return QWidget::eventFilter(watched, event);
}

void SelectionDock::fit(double width) {
    // A pane not laid out yet has no useful width; its first real resize fits the dock.
    if (width <= 1) return;
    const int n = int(m_buttons.size());
    const bool detail = m_wantsDetail && detailFits(n, width);
    // Asks isHidden() and not isVisible(), because inside a hidden dock no child is visible
    // whatever its own state. Setting it just on a change spares the layout needless work.
    if (m_detail->isHidden() == detail) m_detail->setHidden(!detail);
    const int visible = visibleButtons(n, width);
    for (int i = 0; i < n; ++i) {
        // Buttons drop out from the end of the list, so the first actions stay longest.
        const bool hidden = i >= visible;
        if (m_buttons[i]->isHidden() != hidden) m_buttons[i]->setHidden(hidden);
    }
    // "3 selected" where the dock has room for it beside the buttons, else "3".
    const QString words = LN("%n selected", "%n selected", m_count);
    // The full words go in first at each fit so that they can be measured; this also brings them
    // back when the pane grows.
    m_label->setText(words);
    // Its nested rows' sizes afresh, with the buttons just hidden or shown.
    m_glass->layout()->invalidate();
    m_glass->layout()->activate();
    if (m_glass->layout()->sizeHint().width() > width - 24) m_label->setText(QLocale().toString(m_count));
    // The tooltip gives the full words only when the label was cut down to the number; the
    // accessible name below keeps them in either case.
    m_label->setToolTip(m_label->text() == words ? QString() : words);
    m_label->setAccessibleName(words);
    place();
}

void SelectionDock::place() {
    if (!m_pane) return;
    // Without this the size hint could still be the one from before the texts and buttons changed.
    if (layout()) layout()->activate();
    const int width = std::min(sizeHint().width(), std::max(0, m_pane->width() - 24));
    const int x = (m_pane->width() - width) / 2;
    // In a pane 600 high the shown dock starts at 600 - 16 - 44 = 540 and the hidden one at 600 +
    // 30 - 44 = 586.
    const int y = int(std::lround(m_pane->height() + m_bottom - dockHeight));
    setGeometry(x, y, width, dockHeight);
}

void SelectionDock::setBottom(double bottom) {
    m_bottom = bottom;
    place();
}

void SelectionDock::update(qint64 count, const QString& detail) {
    m_count = count;
    m_label->setText(LN("%n selected", "%n selected", count));
    m_detail->setText(detail);
    m_wantsDetail = !detail.isEmpty();
    // Hiding an empty detail happens here even without a pane; showing one is left to fit(), which
    // knows the room.
    if (!m_wantsDetail && !m_detail->isHidden()) m_detail->hide();
    // At a count of 0 the buttons keep their state, so they do not change while the dock fades
    // away.
    if (count > 0)
        for (qsizetype i = 0; i < m_actions.size() && i < m_buttons.size(); ++i)
            m_buttons[i]->setEnabled(!canPerform || canPerform(m_actions[i].command));
    // Fitted before it is shown, so the dock appears at its final width.
    if (m_pane) fit(m_pane->width());
    setShown(count > 0);
}

void SelectionDock::setShown(bool shown) {
    // A count that changes while the dock is up stops here and does not start the rise again.
    if (shown == m_shown) return;
    m_shown = shown;
    // Shown before the animation so that the rise can be seen; hiding has to wait until the end
    // for the same reason.
    if (shown) show();
    m_animation->stop();
    // Drops the handlers of the previous run, which hold its start and end values and would pull
    // the dock back towards them.
    m_animation->disconnect(this);
    const double toOpacity = shown ? 1 : 0;
    const double toBottom = shown ? shownBottom : hiddenBottom;
    const auto finish = [this] {
        // A show that started meanwhile keeps the dock.
        if (!m_shown) hide();
    };
    if (reduceMotion()) {
        m_opacity->setOpacity(toOpacity);
        setBottom(toBottom);
        finish();
        return;
    }
    // Starts from where the dock is now, so turning round midway does not jump: halfway through a
    // show, opacity 0.5 and bottom 7 run back to 0 and 30.
    const double fromOpacity = m_opacity->opacity();
    const double fromBottom = m_bottom;
    m_animation->setDuration(220);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    // Captured by value, because these locals are gone when the animation runs; t is the eased
    // progress from 0 to 1.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& value) {
        const double t = value.toDouble();
        m_opacity->setOpacity(fromOpacity + (toOpacity - fromOpacity) * t);
        setBottom(fromBottom + (toBottom - fromBottom) * t);
    });
    connect(m_animation, &QVariantAnimation::finished, this, finish);
    m_animation->start();
}

} // namespace kestrove
