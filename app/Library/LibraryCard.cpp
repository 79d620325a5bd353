/*
 * Draws one catalogued file as a clickable card, with its hover button, context menu, tooltips and
 * thumbnail. The texts are derived from the file once, in the constructor, and reused by each
 * paint. The first paint asks for the thumbnail; when it arrives it is stored and a repaint is
 * scheduled, and until then the well shows the file's icon. The distances in heightForWidth,
 * paintLabel and badgeRect describe one layout, so a change in one has to be carried into the
 * others.
 */
#include "Library/LibraryCard.h"

#include "Browser/ViewSupport/IconItem.h"
#include "Design/HeaderControls.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Library/LibraryCenter.h"
#include "Library/LibraryLook.h"
#include "Menus/CopyPath.h"
#include "Start/StartCards.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>
#include <cmath>

namespace kestrove {

namespace {

QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QFont nameFont() {
    return Theme::systemFont(12.5, QFont::Medium);
}
QFont kindFont() {
    return Theme::systemFont(9.5, QFont::Bold);
}
QFont factFont() {
    return Theme::systemFont(11);
}

// The capsule needs 2 points above and below its text, so the taller of the two fonts' needs
// decides. heightForWidth and paintLabel both ask here, which keeps the reserved and the drawn row
// equal.
double factsHeight() {
    return std::max(QFontMetricsF(kindFont()).height() + 4, QFontMetricsF(factFont()).height());
}

// Cuts the text to the width of `rect` before drawing, so a long name does not run over its
// neighbour. With Qt::ElideNone the text stays whole and the caller has to size the box for it.
void drawLine(QPainter& painter, const QRectF& rect, const QFont& font, const QColor& color,
              const QString& text, Qt::TextElideMode elide = Qt::ElideRight,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    painter.setFont(font);
    painter.setPen(color);
    const QString shown = QFontMetricsF(font).elidedText(text, elide, rect.width());
    painter.drawText(rect, int(align) | Qt::TextSingleLine, shown);
}

void drawSymbol(QPainter& painter, const QString& symbol, const QPointF& centre, double size,
                const QColor& color, qreal scale) {
    // The pixmap is made at the size rounded up, then fitted into the exact box: a 9.5-point
    // symbol is tinted at 10 and drawn 9.5 wide.
    const QPixmap pixmap = HeaderPalette::tinted(Symbols::icon(symbol), color, int(std::ceil(size)), scale);
    if (pixmap.isNull()) return;
    painter.drawPixmap(QRectF(centre.x() - size / 2, centre.y() - size / 2, size, size), pixmap,
                       QRectF(pixmap.rect()));
}

} // namespace

// The eye badge that shows the file in the preview panel.
class LibraryCardBadgeButton : public QAbstractButton {
public:
    // Without a focus policy of its own, a click on the eye leaves the keyboard focus where it
    // was.
    explicit LibraryCardBadgeButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("LibraryCardQuickLook"));
        setToolTip(L("Quick Look (Space)"));
        setAccessibleName(L("Quick Look"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(int(LibraryCard::badgeSize), int(LibraryCard::badgeSize));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0, LibraryCard::badge(QStringLiteral("eye"), devicePixelRatioF()));
    }
    // Only the circle takes clicks. In the 24-point square the centre is (12, 12): a press at (1,
    // 1) lies about 15.6 points away, beyond the radius of 12, so the eye ignores it and it
    // reaches the card behind.
    bool hitButton(const QPoint& pos) const override {
        return QLineF(QPointF(pos), QRectF(rect()).center()).length() <= LibraryCard::badgeSize / 2;
    }
};

// A card has no setter for its file, and the strings made here are not computed again, so a
// changed file needs a new card.
LibraryCard::LibraryCard(const LibraryFile& file, LibraryActions actions, std::function<void(bool)> hover,
                         QWidget* parent)
    : LiftButton(parent), m_file(file), m_actions(std::move(actions)), m_hover(std::move(hover)),
      m_kindLabel(kindLabel(file)), m_sizeText(sizeText(file)), m_dateText(dateText(file)),
      m_originText(originText(file)), m_quickLook(new LibraryCardBadgeButton(this)) {
    setObjectName(QStringLiteral("LibraryCard"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(accessibilityLabel(file));
    setToolTip(DisplayName::tip(toolTipText(file)));
    // Hidden explicitly, as Qt would otherwise show the child together with its parent;
    // setHovering brings it out.
    m_quickLook->hide();
    connect(m_quickLook, &QAbstractButton::clicked, this, [this] { call(m_actions.quickLook); });
    connect(this, &QAbstractButton::clicked, this, [this] { call(m_actions.open); });
}

LibraryCard::~LibraryCard() = default;

QAbstractButton* LibraryCard::quickLookButton() const {
    return m_quickLook;
}

void LibraryCard::call(const std::function<void(const QUrl&)>& action) const {
    if (action) action(fileUrl(m_file));
}

// --- What the card derives from its file ---

FileItem LibraryCard::fileItem(const LibraryFile& file) {
    return FileItem(0, FileUrl::fromPath(FileName::encode(file.folder()), true), file.name,
                    FileItem::Kind::file, file.bytes, file.bytes, file.added, file.modified, file.added,
                    file.isCloudOnly ? FileItem::datalessFlag : 0, std::nullopt);
}

QUrl LibraryCard::fileUrl(const LibraryFile& file) {
    return FileUrl::fromPath(FileName::encode(file.path));
}

QString LibraryCard::kindLabel(const LibraryFile& file) {
    // "jpeg" gives JPEG, while "torrent" with its 7 characters gets the word for its kind. The
    // limit also bounds the capsule, whose label paintLabel draws without eliding.
    if (!file.ext.isEmpty() && file.ext.size() < 6) return file.ext.toUpper();
    switch (file.kind) {
    case LibraryKind::pictures:
        return L("IMAGE");
    case LibraryKind::videos:
        return L("VIDEO");
    case LibraryKind::music:
        return L("AUDIO");
    case LibraryKind::documents:
        return L("DOCUMENT");
    case LibraryKind::archives:
        return L("ARCHIVE");
    case LibraryKind::other:
        break;
    }
    return L("FILE");
}

QString LibraryCard::sizeText(const LibraryFile& file) {
    return Format::byteCount(file.bytes);
}

QString LibraryCard::dateText(const LibraryFile& file) {
    return Theme::shortDate(file.date());
}

QString LibraryCard::toolTipText(const LibraryFile& file) {
    // The path and the source name go through DisplayName::visible separately, so it never
    // receives the line break added between them.
    QString text = DisplayName::visible(LibraryCenter::shown(file.path));
    if (file.source) text += L("\nDownloaded from %1", DisplayName::visible(file.source->name));
    return text;
}

QString LibraryCard::accessibilityLabel(const LibraryFile& file) {
    QString text = file.name + QStringLiteral(", ") + sizeText(file);
    if (file.source) text += L(", from %1", file.source->name);
    return text;
}

QString LibraryCard::originText(const LibraryFile& file) {
    if (file.source) return L("from %1", file.source->name);
    return LibraryCenter::shown(file.folder());
}

bool LibraryCard::wantsThumbnail(const LibraryFile& file) {
    if (file.kind == LibraryKind::music) return false;
    return IconItem::wantsPreview(fileItem(file));
}

QPixmap LibraryCard::badge(const QString& symbol, qreal devicePixelRatio) {
    // Rounding up keeps the circle whole at fractional scales: 24 points at 1.3 are 31.2 pixels
    // and get 32. The ratio is set before the painter opens, so the drawing below works in points.
    const int pixels = int(std::ceil(badgeSize * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, qRound(0.55 * 255)));
    const QRectF circle(0, 0, badgeSize, badgeSize);
    painter.drawEllipse(circle);
    drawSymbol(painter, symbol, circle.center(), 11, Qt::white, devicePixelRatio);
    return pixmap;
}

// --- Thumbnail ---

void LibraryCard::load() {
    if (!m_image.isNull()) return;
    if (!wantsThumbnail(m_file)) return;
    if (m_loadAsked) return; // one request per card; the answer comes once
    // Never reset, so a request answered with a null image is not repeated at each later paint;
    // the card then keeps its icon.
    m_loadAsked = true;
    QPointer<LibraryCard> self(this);
    // A picture in memory is handed over before `request` returns.
    Thumbnails::shared().request(fileItem(m_file), thumbnailSize, true, this, [self](const QImage& image) {
        if (self) self->setImage(image);
    });
}

void LibraryCard::setImage(const QImage& image) {
    // A null answer or a second one is dropped, so imageChanged is sent at most once per card.
    if (image.isNull() || !m_image.isNull()) return;
    m_image = image;
    // This only schedules a repaint. paintLabel itself can lead here through load(), and then the
    // image is set before the well is drawn, without a nested paint.
    update();
    Q_EMIT imageChanged();
}

// --- Hover, menu, tooltips ---

void LibraryCard::setHovering(bool hovering) {
    if (m_hovering == hovering) return;
    m_hovering = hovering;
    // A cloud-only file keeps the eye hidden, since paintLabel draws the cloud badge in the same
    // corner.
    m_quickLook->setVisible(hovering && !m_file.isCloudOnly);
    if (m_hover) m_hover(hovering);
}

void LibraryCard::enterEvent(QEnterEvent* event) {
    LiftButton::enterEvent(event);
    setHovering(true);
}

// Qt sends no leave event when the pointer moves onto a child widget, so going from the card to
// the eye does not hide the eye.
void LibraryCard::leaveEvent(QEvent* event) {
    LiftButton::leaveEvent(event);
    setHovering(false);
}

QRectF LibraryCard::badgeRect() const {
    // Inside the well, in its top trailing corner.
    return QRectF(width() - 8 - badgeMargin - badgeSize, 8 + badgeMargin, badgeSize, badgeSize);
}

void LibraryCard::resizeEvent(QResizeEvent* event) {
    LiftButton::resizeEvent(event);
    // The button follows the trailing edge: on a card 240 points wide it stands at x = 240 - 8 - 6
    // - 24 = 202 and y = 8 + 6 = 14.
    m_quickLook->move(badgeRect().topLeft().toPoint());
}

QMenu* LibraryCard::makeMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("LibraryCardMenu"));
    QPointer<LibraryCard> self(this);
    // Wraps an entry's action in a check that the card still exists, because a menu with another
    // parent can outlive it.
    const auto on = [self](auto run) {
        return [self, run] {
            if (self) run(*self);
        };
    };
    menu->addAction(L("Open"), menu, on([](LibraryCard& card) { card.call(card.m_actions.open); }));
    menu->addAction(L("Quick Look"), menu,
                    on([](LibraryCard& card) { card.call(card.m_actions.quickLook); }));
    menu->addAction(L("Show in Folder"), menu,
                    on([](LibraryCard& card) { card.call(card.m_actions.reveal); }));
    menu->addSeparator();
    menu->addAction(L("Copy Path"), menu, on([](LibraryCard& card) {
                        QClipboard* clipboard = QGuiApplication::clipboard();
                        clipboard->clear();
                        clipboard->setText(
                            CopyPath::text(fileUrl(card.m_file), CopyPath::Style::posix, QByteArray()));
                    }));
    return menu;
}

void LibraryCard::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeMenu(this);
    // popup() returns at once, so the menu has to delete itself on closing. As a child of the card
    // it also goes if the card goes first.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

bool LibraryCard::event(QEvent* event) {
    // The cloud badge is painted and not a widget, so its tooltip has to be answered here;
    // elsewhere the base class shows the usual one. Passing the badge's rectangle lets Qt hide the
    // text once the pointer leaves it.
    if (event->type() == QEvent::ToolTip && m_file.isCloudOnly) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (badgeRect().contains(help->pos())) {
            QToolTip::showText(help->globalPos(),
                               L("Kept in the cloud. Kestrove does not download it to draw a preview."), this,
                               badgeRect().toRect());
            return true;
        }
    }
    return LiftButton::event(event);
}

// --- Drawing ---

int LibraryCard::heightForWidth(int) const {
    // The same for every width; measured once per card, as grids ask often.
    if (m_height == 0) {
        const double name = QFontMetricsF(nameFont()).height();
        const double origin = QFontMetricsF(factFont()).height();
        // Mirrors paintLabel from top to bottom: the fixed parts come to 150 points, the well's
        // 112 included, and the three text rows are added. A height of 0 means not yet measured.
        m_height = int(std::ceil(8 + wellHeight + 9 + name + 5 + factsHeight() + 4 + origin + 12));
    }
    return m_height;
}

QPainterPath LibraryCard::shape(const QRectF& rect) const {
    return rounded(rect, 14);
}

void LibraryCard::paintLabel(QPainter& painter, const QRectF& rect) {
    // Drawn means in view: the first drawing asks for the thumbnail.
    load();

    const QColor tint = LibraryLook::color(LibraryLook::cardTab(m_file));
    const QColor primary = palette().color(QPalette::WindowText);
    const qreal scale = devicePixelRatioF();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::panel());
    painter.drawPath(shape(rect));

    const QRectF inner = rect.adjusted(8, 8, -8, -12);
    const QRectF well(inner.left(), inner.top(), inner.width(), wellHeight);
    // The clip has to end at restore(), or the badge and rows below would be cut to the well.
    // IntersectClip narrows a clip already set on the painter instead of replacing it.
    painter.save();
    painter.setClipPath(rounded(well, 9), Qt::IntersectClip);
    if (!m_image.isNull()) {
        painter.fillRect(well, Theme::withAlpha(palette().color(QPalette::Base), 0.7));
        const QSizeF size = m_image.deviceIndependentSize();
        painter.drawImage(StartTexts::wellTarget(size, well), m_image);
    } else {
        painter.fillRect(well, Theme::withAlpha(tint, 0.1));
        // Looked up at the first paint without a thumbnail and then kept, so a card whose picture
        // is ready at once needs no icon.
        if (m_icon.isNull()) m_icon = Format::icon(fileItem(m_file));
        m_icon.paint(&painter, QRectF(well.center().x() - 26, well.center().y() - 26, 52, 52).toRect());
    }
    painter.restore();
    if (m_file.isCloudOnly)
        painter.drawPixmap(badgeRect().topLeft(), badge(QStringLiteral("icloud.and.arrow.down"), scale));

    const double nameHeight = QFontMetricsF(nameFont()).height();
    // From here y walks down the rows. Each step has to match a term in heightForWidth, or the
    // last row leaves the card.
    double y = well.bottom() + 9;
    drawLine(painter, QRectF(inner.left(), y, inner.width(), nameHeight), nameFont(), primary, m_file.name,
             Qt::ElideMiddle);
    y += nameHeight + 5;

    // Facts: kind capsule, size, and the date at the trailing edge.
    const double rowHeight = factsHeight();
    const QFontMetricsF kindMetrics(kindFont());
    // The capsule is centred in the row, with 6 points beside the label on each side; rounding by
    // half its height gives it semicircular ends.
    const QRectF kindBox(inner.left(), y + (rowHeight - kindMetrics.height() - 4) / 2,
                         kindMetrics.horizontalAdvance(m_kindLabel) + 12, kindMetrics.height() + 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::withAlpha(tint, 0.14));
    painter.drawRoundedRect(kindBox, kindBox.height() / 2, kindBox.height() / 2);
    drawLine(painter, kindBox, kindFont(), tint, m_kindLabel, Qt::ElideNone, Qt::AlignCenter);
    // The size is short and says the most: it keeps its width, the date gives way.
    const QFontMetricsF factMetrics(factFont());
    const double sizeLeft = kindBox.right() + 6;
    // On a card 120 points wide, inner.right() is 112. A 40-point capsule puts sizeLeft at 8 + 40
    // + 6 = 54, so 58 points remain. A size text of 45 takes 46, and the date starts at 106 with 6
    // points left. The added point leaves slack against elision, and the zero bounds keep the
    // widths from going negative when the capsule fills the row.
    const double sizeWidth =
        std::min(factMetrics.horizontalAdvance(m_sizeText) + 1, std::max(0.0, inner.right() - sizeLeft));
    const QRectF sizeBox(sizeLeft, y, sizeWidth, rowHeight);
    const double dateLeft = sizeBox.right() + 6;
    const QRectF dateBox(dateLeft, y, std::max(0.0, inner.right() - dateLeft), rowHeight);
    drawLine(painter, sizeBox, factFont(), Theme::secondaryText(), m_sizeText);
    drawLine(painter, dateBox, factFont(), Theme::tertiaryText(), m_dateText, Qt::ElideRight,
             Qt::AlignRight | Qt::AlignVCenter);
    y += rowHeight + 4;

    // Origin: the download source, else the folder cut at its head.
    const double originHeight = factMetrics.height();
    // A symbol 10 points wide centred at 5 ends at 10, which leaves a gap of 4 before the text at
    // 14.
    const QPointF symbolCentre(inner.left() + 5, y + originHeight / 2);
    if (m_file.source) {
        drawSymbol(painter, QStringLiteral("arrow.down.circle.fill"), symbolCentre, 10, Theme::accent(),
                   scale);
        drawLine(painter, QRectF(inner.left() + 14, y, inner.width() - 14, originHeight), factFont(),
                 Theme::secondaryText(), m_originText);
    } else {
        drawSymbol(painter, QStringLiteral("folder"), symbolCentre, 9.5, Theme::tertiaryText(), scale);
        drawLine(painter, QRectF(inner.left() + 14, y, inner.width() - 14, originHeight), factFont(),
                 Theme::tertiaryText(), m_originText, Qt::ElideLeft);
    }
}

} // namespace kestrove
