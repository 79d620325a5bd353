/*
 * Draws the small controls of the header and turns clicks, keys and drags on them into calls to
 * callbacks that their owner sets. Colours come from the palette functions at the top, and symbols
 * are recoloured from their icons, mostly at paint time, so a new tint usually needs just a
 * repaint. The pill switch instead stores tinted icons in its buttons and remembers what it last
 * showed to avoid needless work. A crumb decides on a drag's operation when the drag enters, keeps
 * it during moves and decides again on the drop. The end of the file maps a stored icon size to a
 * card size and draws coloured dots for menus.
 */
#include "Design/HeaderControls.h"

#include "Design/Appearance.h"
#include "Design/SchemeColours.h"
#include "Design/Symbols.h"
#include "Support/FolderStyles.h"
#include "Support/SpringLoader.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <cmath>

namespace kestrove {

namespace HeaderPalette {

// The header draws in the theme's colours and its standard fonts.
QColor chip() {
    return Theme::color(Theme::Role::chip);
}
QColor chipHover() {
    return Theme::color(Theme::Role::chipHover);
}
QColor accentSoft() {
    return Theme::accentSoft();
}
QColor hairline() {
    return Theme::color(Theme::Role::hairline);
}
QColor primaryText() {
    QColor text = Appearance::shared().isDark() ? QColor(Qt::white) : QColor(Qt::black);
    text.setAlphaF(0.85f);
    return text;
}
QColor secondaryText() {
    return Theme::color(Theme::Role::secondaryText);
}
QColor tertiaryText() {
    return Theme::color(Theme::Role::tertiaryText);
}

QFont font(double pointSize, QFont::Weight weight) {
    return Theme::systemFont(pointSize, weight);
}
QFont titleFont() {
    return Theme::titleFont();
}
QFont subtitleFont() {
    return Theme::subtitleFont();
}

// Recolours an icon by its shape: SourceIn keeps the alpha of the pixels already there and
// replaces their colour, so a multicoloured icon turns into a single-colour silhouette. A null
// icon or an empty rendering gives a null pixmap, which callers have to expect.
QPixmap tinted(const QIcon& icon, const QColor& color, int size, qreal devicePixelRatio) {
    if (icon.isNull()) return {};
    QPixmap pixmap = icon.pixmap(QSize(size, size), devicePixelRatio);
    if (pixmap.isNull()) return {};
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The size is in device pixels while the painter works in logical ones. At ratio 2 the
    // rectangle is twice as large as needed, and the excess is clipped.
    painter.fillRect(QRect(QPoint(), pixmap.size()), color);
    return pixmap;
}

} // namespace HeaderPalette

// ElidedLabel

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), m_mode(mode) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A theme colour follows the scheme.
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        if (m_color) setColor(recolourForScheme(*m_color, Appearance::shared().isDark()));
    });
}

void ElidedLabel::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    // The tool tip belonged to the old text, so it is dropped; whoever wants one has to set it
    // after the text.
    setToolTip({});
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const std::optional<QColor>& color) {
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

// A minimum width of zero lets a layout squeeze the label below its text; paintEvent then elides
// to whatever width is left.
QSize ElidedLabel::minimumSizeHint() const {
    return {0, QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    // Without a colour of its own the label uses the palette's text colour, looked up at every
    // paint.
    painter.setPen(m_color.value_or(palette().color(QPalette::WindowText)));
    const QString shown = QFontMetrics(font()).elidedText(m_text, m_mode, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

namespace {

// Return and Enter press a button that has the keyboard focus, as Space does.
bool pressedByKey(QAbstractButton* button, QKeyEvent* event) {
    // Enter on the number pad carries the keypad modifier, so that one is allowed. With another
    // modifier, such as Ctrl, the key is left to the base class.
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) ||
        event->modifiers() & ~Qt::KeypadModifier)
        return false;
    // animateClick shows the button pressed and emits clicked a moment later, not within this
    // call. The key counts as handled even if the button is disabled.
    if (button->isEnabled()) button->animateClick();
    event->accept();
    return true;
}

// One segment of a pill switch: reached with Tab, marked while focused.
class SwitchButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base class paints first so that the focus ring ends up on top.
        QToolButton::paintEvent(event);
        QPainter painter(this);
        Theme::drawFocusRing(painter, this, QRectF(rect()), 6);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!pressedByKey(this, event)) QToolButton::keyPressEvent(event);
    }
};

} // namespace

// HoverButton

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
    // Reached with Tab; a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void HoverButton::keyPressEvent(QKeyEvent* event) {
    if (!pressedByKey(this, event)) QAbstractButton::keyPressEvent(event);
}

void HoverButton::setContentTint(const std::optional<QColor>& tint) {
    m_tint = tint;
    update();
}

void HoverButton::setSymbol(const QString& symbol, int pointSize) {
    m_symbol = symbol;
    m_symbolSize = pointSize;
    // The icon is kept uncoloured and tinted in paintContent, so setContentTint needs no new icon.
    setIcon(Symbols::icon(symbol));
    update();
}

// A text 40 pixels wide gives a button of 54 by 24; without text the button is a 28 pixel square
// for its symbol.
QSize HoverButton::sizeHint() const {
    if (!text().isEmpty()) {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 14, 24};
    }
    return {28, 28};
}

void HoverButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

QColor HoverButton::tintNow() const {
    return m_tint.value_or(HeaderPalette::secondaryText());
}

void HoverButton::paintHover(QPainter& painter) {
    // isDown also covers a press from the keyboard, where the pointer may be elsewhere.
    if ((m_hovering || isDown()) && isEnabled()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, HeaderPalette::chipHover());
    }
}

void HoverButton::paintContent(QPainter& painter) {
    painter.setOpacity(isEnabled() ? 1.0 : 0.35);
    // 13 points is about 16 pixels of symbol.
    const int side = int(std::lround(m_symbolSize * 1.25));
    const QPixmap image = HeaderPalette::tinted(icon(), tintNow(), side, devicePixelRatioF());
    if (!image.isNull()) {
        // Dividing by the ratio turns device pixels into logical ones: 32 pixels at ratio 2 are
        // drawn 16 wide, centred in the button.
        const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
        const QPointF at((width() - size.width()) / 2, (height() - size.height()) / 2);
        painter.drawPixmap(QRectF(at, size), image, QRectF(image.rect()));
    }
    // Full opacity is restored because the focus ring is drawn next with the same painter.
    painter.setOpacity(1.0);
}

void HoverButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintHover(painter);
    paintContent(painter);
    Theme::drawFocusRing(painter, this, QRectF(rect()), 7);
}

// CrumbChip

CrumbChip::CrumbChip(const QString& title, const std::optional<QUrl>& url, QWidget* parent)
    : HoverButton(parent), m_title(title), m_target(url) {
    setText(title);
    setFont(HeaderPalette::font(12, QFont::Medium));
    setAccessibleName(title);
    if (url) {
        // The folder's style is read here, at construction. It may hold just a colour or just a
        // symbol; the missing half falls back to the folder category's colour or to the plain
        // folder symbol.
        if (const auto style = FolderStyles::style(*url)) {
            m_styleTint = FolderStyles::color(style->color).value_or(Theme::color(Theme::Category::folder));
            m_styleSymbol = style->symbol.value_or(QStringLiteral("folder.fill"));
            setIcon(Symbols::icon(m_styleSymbol));
            // An empty m_styleSymbol means there is no symbol to draw. Clearing it here keeps
            // sizeHint from reserving room for an icon that does not exist, and paintEvent from
            // drawing a null pixmap.
            if (icon().isNull()) m_styleSymbol.clear();
        }
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick();
    });
    setFixedHeight(24);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAcceptDrops(url.has_value());
}

QSize CrumbChip::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(m_title);
    // The symbol takes 13 pixels and the width of a space, the same step paintEvent uses; change
    // both together. A 40 pixel title with a 4 pixel space gives 40 + 17 + 14 = 71, and its text
    // starts at 7 + 17 = 24, leaving 7 pixels on the right.
    if (!m_styleSymbol.isEmpty()) width += 13 + metrics.horizontalAdvance(QLatin1Char(' '));
    // The platform's size of a title button plus 14 points.
    return {width + 14, 24};
}

void CrumbChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_dropHighlight) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, HeaderPalette::accentSoft());
    }
    paintHover(painter);
    painter.setOpacity(isEnabled() ? 1.0 : 0.35);
    const QFontMetrics metrics(font());
    int x = 7;
    if (!m_styleSymbol.isEmpty()) {
        const QPixmap image = HeaderPalette::tinted(icon(), m_styleTint, 13, devicePixelRatioF());
        const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
        painter.drawPixmap(QRectF(QPointF(x, (height() - size.height()) / 2 + 0.5), size), image,
                           QRectF(image.rect()));
        x += 13 + metrics.horizontalAdvance(QLatin1Char(' '));
    }
    painter.setFont(font());
    painter.setPen(HeaderPalette::secondaryText());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(m_title, Qt::ElideRight, width() - x));
    painter.setOpacity(1.0);
    Theme::drawFocusRing(painter, this, QRectF(rect()), 7);
}

// A crumb without a folder, without a dropOperation callback or without data takes nothing.
// Otherwise the callback chooses from the data, the actions the source allows and the modifiers
// held.
Qt::DropAction CrumbChip::operationFor(const QDropEvent* event) const {
    if (!m_target || !dropOperation || !event->mimeData()) return Qt::IgnoreAction;
    return dropOperation(event->mimeData(), event->possibleActions(), event->modifiers());
}

void CrumbChip::setDropHighlight(bool on) {
    if (m_dropHighlight == on) return;
    m_dropHighlight = on;
    update();
}

void CrumbChip::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_target) {
        event->ignore();
        return;
    }
    // Kept for dragMoveEvent, so the callback is not asked again at every movement.
    m_enteredOperation = operationFor(event);
    setDropHighlight(m_enteredOperation != Qt::IgnoreAction);
    // Resting on the crumb opens its folder, whether or not it takes the drop.
    QPointer<CrumbChip> self(this);
    // The loader calls back later, when the chip may already be gone, hence the guarded pointer.
    // Leaving and dropping both cancel the wait.
    SpringLoader::shared().hover(*m_target, [self](const QUrl&) {
        if (self && self->onClick) self->onClick();
    });
    // Accepting keeps the drag over the chip so that leaving is reported.
    event->acceptProposedAction();
    // The proposed action accepted above is replaced by the one the callback chose, which is what
    // the drag source then gets to see.
    if (m_enteredOperation != Qt::IgnoreAction) {
        event->setDropAction(m_enteredOperation);
        event->accept();
    }
}

void CrumbChip::dragMoveEvent(QDragMoveEvent* event) {
    // The operation decided on entry holds while the drag moves inside.
    if (m_enteredOperation == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(m_enteredOperation);
    event->accept();
}

void CrumbChip::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropHighlight(false);
    SpringLoader::shared().cancel();
    QAbstractButton::dragLeaveEvent(event);
}

void CrumbChip::dropEvent(QDropEvent* event) {
    setDropHighlight(false);
    // Cancelled before the drop is handled, so that the folder does not spring open afterwards.
    SpringLoader::shared().cancel();
    // Decided from the drop event itself, with its own modifiers, not from the value kept on
    // entry.
    const Qt::DropAction operation = operationFor(event);
    if (!onDrop || operation == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    // onDrop tells whether it took the files; on false the event is ignored, and the source learns
    // that the drop was refused.
    if (onDrop(event->mimeData()->urls(), operation)) {
        event->setDropAction(operation);
        event->accept();
    } else {
        event->ignore();
    }
}

// MenuPillButton

MenuPillButton::MenuPillButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    // The symbol positions in paintEvent are fixed numbers that rely on this width.
    setFixedSize(50, 28);
    setAccessibleName(QCoreApplication::translate("Kestrove", "View"));
}

void MenuPillButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    update();
}

void MenuPillButton::keyPressEvent(QKeyEvent* event) {
    if (!pressedByKey(this, event)) QAbstractButton::keyPressEvent(event);
}

void MenuPillButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MenuPillButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MenuPillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, (m_hovering || isDown()) ? HeaderPalette::chipHover() : HeaderPalette::chip());
    // Draws a symbol around the horizontal centre cx. A 15 pixel symbol at 19 spans 11.5 to 26.5
    // and the 10 pixel chevron at 38 spans 33 to 43, so they stay apart within the 50 pixels. A
    // symbol without an icon leaves its place empty.
    const auto drawCentred = [&](const QString& name, const QColor& color, int side, double cx) {
        const QPixmap image = HeaderPalette::tinted(Symbols::icon(name), color, side, devicePixelRatioF());
        if (image.isNull()) return;
        const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
        painter.drawPixmap(QRectF(QPointF(cx - size.width() / 2, (height() - size.height()) / 2), size),
                           image, QRectF(image.rect()));
    };
    drawCentred(m_symbol, Theme::accent(), 15, 19);
    drawCentred(QStringLiteral("chevron.down"), HeaderPalette::secondaryText(), 10, 38);
    Theme::drawFocusRing(painter, this, QRectF(rect()), 8);
}

// PillSwitch

PillSwitch::PillSwitch(const QStringList& symbols, const QStringList& tips, const QStringList& titles,
                       QWidget* parent)
    : QWidget(parent), m_symbols(symbols) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(2);
    row->setContentsMargins(2, 2, 2, 2);
    // The longer list sets the number of segments. A segment with a title shows text; past the end
    // of titles the index is bound to be within symbols, so symbols[i] is valid there.
    const qsizetype n = std::max(symbols.size(), titles.size());
    for (qsizetype i = 0; i < n; ++i) {
        auto* button = new SwitchButton(this);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
        // value() gives an empty string when there are fewer tips than segments.
        const QString tip = tips.value(i);
        if (i < titles.size()) {
            button->setText(titles[i]);
            button->setFont(HeaderPalette::font(11.5, QFont::DemiBold));
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        } else {
            button->setIcon(Symbols::icon(symbols[i]));
            button->setIconSize(QSize(15, 15));
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
        button->setAccessibleName(tip);
        button->setToolTip(tip);
        button->setFixedSize(30, 24);
        button->setProperty("tag", int(i));
        connect(button, &QToolButton::clicked, this, [this, i] { clicked(int(i)); });
        m_buttons.append(button);
        row->addWidget(button);
    }
    refresh();
}

// The new selection is stored and drawn before onChange runs, so the callback finds the switch up
// to date. Clicking the segment already selected calls onChange as well.
void PillSwitch::clicked(int index) {
    selected = index;
    refresh();
    if (onChange) onChange(index);
}

void PillSwitch::refresh() {
    // A pane shows its header's state again at every change of its folder:
    // the same state keeps its drawing.
    QList<Shown> shown;
    // What a segment's look depends on: its tint, the pixel ratio and the button style. A new
    // theme colour or a move to a screen with another ratio makes the lists differ and leads to a
    // redraw.
    for (qsizetype i = 0; i < m_buttons.size(); ++i)
        shown.append({(i == selected ? Theme::accent() : HeaderPalette::secondaryText()).rgba64(), devicePixelRatioF(),
                      m_buttons[i]->toolButtonStyle()});
    // The selection is compared too, because the background behind the selected segment has to
    // move even if both tints happen to be equal.
    if (shown == m_shown && selected == m_shownSelected) return;
    m_shown = shown;
    m_shownSelected = selected;
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        QToolButton* button = m_buttons[i];
        const bool on = i == selected;
        const QColor tint = on ? Theme::accent() : HeaderPalette::secondaryText();
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, tint);
        button->setPalette(palette);
        if (button->toolButtonStyle() == Qt::ToolButtonIconOnly && i < m_symbols.size()) {
            const QPixmap image =
                HeaderPalette::tinted(Symbols::icon(m_symbols[i]), tint, 15, devicePixelRatioF());
            // If no tinted image can be made, the icon set earlier stays.
            if (!image.isNull()) button->setIcon(QIcon(image));
        }
    }
    update();
}

bool PillSwitch::event(QEvent* event) {
    // Both changes can alter the colours or the button style; refresh returns early if they did
    // not.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refresh();
    return QWidget::event(event);
}

void PillSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(pill, HeaderPalette::chip());
    // A selection outside the buttons draws no highlight. The buttons are child widgets and paint
    // after this one, so shadow and background lie beneath their text and icons.
    if (selected >= 0 && selected < m_buttons.size()) {
        const QRectF r = QRectF(m_buttons[selected]->geometry());
        // A faint shadow under the selected button, then its background.
        QPainterPath shadow;
        shadow.addRoundedRect(r.translated(0, 0.5), 6, 6);
        painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.12)));
        QPainterPath path;
        path.addRoundedRect(r, 6, 6);
        painter.fillPath(path, palette().color(QPalette::Base));
    }
}

// CardSize

CardSize cardSizeForStoredValue(const QJsonValue& value) {
    // A value that was never stored gives the medium size.
    if (value.isUndefined() || value.isNull()) return CardSize::medium;
    // A value that is not a number counts as 72 and so ends up medium too. For numbers, 63 is
    // small, 64 up to just below 88 is medium, and 88 is large.
    const double points = value.isDouble() ? value.toDouble() : 72;
    if (points < 64) return CardSize::small;
    if (points < 88) return CardSize::medium;
    return CardSize::large;
}

CardSize currentCardSize() {
    // The stored value is read at every call, so a changed setting shows at the next one.
    return cardSizeForStoredValue(UserDefaults::standard().value(iconSizeKey));
}

// TagDot

QIcon TagDot::image(const QColor& color, int size) {
    // Two pixels of margin on every side: a dot of 9 makes a 13 pixel image, stored as 13 and 26
    // device pixels for the two ratios.
    const int side = size + 4;
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(side, side) * ratio);
        // Set before painting, so the same logical coordinates serve both ratios.
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content, so it is cleared before the dot is drawn.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(2, 2, size, size));
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace kestrove
