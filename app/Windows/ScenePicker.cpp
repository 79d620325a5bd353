/*
 * Shows the saved scenes as a grid of cards and opens the clicked one in the browser window the
 * picker was made for. The grid is rebuilt from the scenes by redraw(), once at the start and
 * again whenever they report a change, which is also how a deleted card goes away. Opening and
 * saving both close the picker first and then hand over to the browser window. Each card paints
 * itself, and loads its picture on a worker while a placeholder stands in.
 */
#include "Windows/ScenePicker.h"

#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Windows/SceneOpening.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// A picker deletes itself when closed, and the guarded pointer then turns null, so current() never
// returns a dead one.
QPointer<ScenePicker>& shown() {
    static QPointer<ScenePicker> picker;
    return picker;
}

constexpr int cardWidth = 220;
constexpr int pictureHeight = 128;

// With no colour the label takes the window's text colour, which follows the scheme.
QLabel* label(const QString& text, double size, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont font = l->font();
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    l->setFont(font);
    if (colour.isValid()) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, colour);
        l->setPalette(palette);
    }
    return l;
}

QPushButton* saveButton(QWidget* parent) {
    auto* button = new QPushButton(L("Save Current Layout…"), parent);
    button->setObjectName(QStringLiteral("SaveCurrentLayout"));
    return button;
}

} // namespace

ScenePicker* ScenePicker::current() {
    return shown();
}

ScenePicker* ScenePicker::show(BrowserWindowController* window) {
    // Keeps it to one picker at a time. The closed one is deleted only later, from the event loop,
    // so the pointer still leads to it until the new one is stored below.
    if (shown()) shown()->close();
    auto* picker = new ScenePicker(window, Scenes::shared());
    shown() = picker;
    QWidget* top = window ? window->window() : nullptr;
    if (top) {
        const QPoint middle = top->frameGeometry().center();
        // Half of the 760 by 480 the picker opens with, so its middle falls on the browser
        // window's middle.
        picker->move(middle - QPoint(380, 240));
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        picker->move(screen->availableGeometry().center() - QPoint(380, 240));
    }
    // Named with its class because the static show() here hides the dialog's own.
    picker->QDialog::show();
    picker->raise();
    picker->activateWindow();
    return picker;
}

ScenePicker::ScenePicker(BrowserWindowController* window, Scenes& scenes)
    : QDialog(window ? window->window() : nullptr, Qt::Tool), m_window(window), m_scenes(scenes) {
    setObjectName(QStringLiteral("ScenePicker"));
    setWindowTitle(L("Scenes"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(760, 480);
    resize(760, 480);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::canvas());
    setPalette(palette);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 34, 24, 16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(L("Scenes"), 22, QFont::Bold, QColor(), this));
    titles->addWidget(label(L("Saved pane layouts. Click one to open it here."), 12, QFont::Normal,
                            Theme::secondaryText(), this));
    header->addLayout(titles);
    header->addStretch();
    QPushButton* save = saveButton(this);
    // Only this save button gets the shortcut. It is visible above both pages, and the same keys
    // on the empty page's button as well would be ambiguous and trigger neither.
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save, &QPushButton::clicked, this, &ScenePicker::saveCurrent);
    header->addWidget(save, 0, Qt::AlignTop);
    box->addLayout(header);

    m_notice = label(QString(), 11, QFont::Normal, Theme::secondaryText(), this);
    m_notice->setObjectName(QStringLiteral("ScenesLeftOut"));
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(24, 0, 24, 8);
    m_notice->hide();
    box->addWidget(m_notice);

    // redraw() switches by number: page 0 is the grid and page 1 the empty message, so the order
    // in which they are added matters.
    m_pages = new QStackedWidget(this);
    auto* scroll = new QScrollArea(m_pages);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Always there, so the cards' room stays the same width however many rows there are.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_gridHolder = new QWidget;
    m_grid = new QGridLayout(m_gridHolder);
    m_grid->setContentsMargins(24, 0, 24, 24);
    m_grid->setHorizontalSpacing(16);
    m_grid->setVerticalSpacing(16);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(m_gridHolder);
    m_pages->addWidget(scroll);

    auto* empty = new QWidget(m_pages);
    empty->setObjectName(QStringLiteral("ScenesEmpty"));
    auto* emptyBox = new QVBoxLayout(empty);
    emptyBox->setSpacing(8);
    emptyBox->addStretch();
    auto* symbol = new QLabel(empty);
    symbol->setPixmap(Symbols::icon(QStringLiteral("rectangle.split.2x2")).pixmap(34, 34));
    emptyBox->addWidget(symbol, 0, Qt::AlignHCenter);
    emptyBox->addWidget(label(L("No scenes yet"), 15, QFont::DemiBold, QColor(), empty), 0, Qt::AlignHCenter);
    QLabel* hint =
        label(L("Arrange your panes the way you like for a job, then save the layout to come back to "
                "it in one click."),
              12, QFont::Normal, Theme::secondaryText(), empty);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFixedWidth(340);
    // Reserves the height the text needs when wrapped at 340 points, so the layout can't squeeze
    // its last lines away.
    hint->setMinimumHeight(hint->heightForWidth(340));
    emptyBox->addWidget(hint, 0, Qt::AlignHCenter);
    emptyBox->addSpacing(6);
    QPushButton* emptySave = saveButton(empty);
    connect(emptySave, &QPushButton::clicked, this, &ScenePicker::saveCurrent);
    emptyBox->addWidget(emptySave, 0, Qt::AlignHCenter);
    emptyBox->addStretch();
    m_pages->addWidget(empty);
    box->addWidget(m_pages, 1);

    connect(&m_scenes, &Scenes::changed, this, &ScenePicker::redraw);
    redraw();
}

QList<QAbstractButton*> ScenePicker::cards() const {
    return m_cards;
}

void ScenePicker::redraw() {
    // Deleted later, not on the spot: deleting a scene from a card's menu can lead here while that
    // card's own menu handler is still running.
    for (QAbstractButton* card : std::as_const(m_cards))
        card->deleteLater();
    m_cards.clear();
    // A layout item taken out belongs to the caller. Deleting it frees the item alone; the card
    // widgets are dealt with above.
    while (QLayoutItem* item = m_grid->takeAt(0))
        delete item;
    const QList<Scenes::Scene>& all = m_scenes.all();
    m_notice->setText(m_scenes.leftOut().isEmpty() ? QString()
                                                   : L("Left out of the saved scenes: %1",
                                                       m_scenes.leftOut().join(QStringLiteral("; "))));
    m_notice->setVisible(!m_scenes.leftOut().isEmpty());
    // The empty message waits until the scenes are loaded; before that an empty list shows the
    // bare grid, not "No scenes yet".
    m_pages->setCurrentIndex(all.isEmpty() && m_scenes.isLoaded() ? 1 : 0);
    // 48 is the two side margins, and one gap of 16 is added because the last card in a row needs
    // none after it. At 760 points that is 728 / 236, so 3 columns. At least one column is kept,
    // as the count is divided by below.
    const int columns = qMax(1, (width() - 48 + 16) / (cardWidth + 16));
    for (qsizetype i = 0; i < all.size(); ++i) {
        // A copy, because the card's handlers keep it and may run after the list has changed.
        const Scenes::Scene scene = all.at(i);
        // The first nine cards carry a number from 1 to 9, later ones none.
        auto* card = new SceneCard(scene, i < 9 ? std::optional<int>(int(i) + 1) : std::nullopt,
                                   m_scenes.picturePath(scene.id), m_gridHolder);
        connect(card, &QAbstractButton::clicked, this, [this, scene] { open(scene); });
        card->onDelete = [this, scene] { m_scenes.remove(scene); };
        // Fills row by row: with 3 columns, the card at index 4 goes to row 1, column 1.
        m_grid->addWidget(card, int(i) / columns, int(i) % columns);
        m_cards.append(card);
    }
}

// The window pointer is copied before closing, so nothing after close() relies on the picker. If
// the browser window has gone, the picker just closes. The panes change later, when the folders
// have been looked up.
void ScenePicker::open(const Scenes::Scene& scene) {
    const QPointer<BrowserWindowController> window = m_window;
    close();
    if (!window) return;
    SceneOpening::open(window, scene.layout);
}

// Serves both save buttons. As in open(), the picker closes first, and nothing is saved when its
// window is gone.
void ScenePicker::saveCurrent() {
    const QPointer<BrowserWindowController> window = m_window;
    close();
    if (window) window->saveScene();
}

// The card.

SceneCard::SceneCard(const Scenes::Scene& scene, std::optional<int> number, const QByteArray& picturePath,
                     QWidget* parent)
    : QAbstractButton(parent), m_scene(scene), m_number(number) {
    setObjectName(QStringLiteral("SceneCard"));
    // paintEvent() draws the name itself; the text set here is for whatever asks a button for its
    // text, such as accessibility tools.
    setText(scene.name);
    setToolTip(DisplayName::tip(toolTipFor(scene.layout)));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The picture is read off the main thread; the card shows the placeholder meanwhile.
    WorkPools::run(
        WorkPools::forPath(picturePath), this,
        [picturePath] {
            // An unreadable file and bytes that aren't a PNG both end as a null image, for which
            // paintEvent() keeps the placeholder. An image, unlike a pixmap, may be made off the
            // main thread.
            const std::optional<QByteArray> bytes = AtomicFile::read(picturePath, 8 * 1024 * 1024);
            return bytes ? QImage::fromData(*bytes, "PNG") : QImage();
        },
        [this](QImage picture) {
            m_picture = std::move(picture);
            update();
        });
}

QString SceneCard::paneCountText(const PaneLayout& layout) {
    const int count = layout.paneCount();
    return LN("%n pane", "%n panes", count);
}

// One folder a line, with the home folder shortened to a tilde. The slash in the test keeps
// neighbours apart: with /home/me as home, /home/me/Work becomes ~/Work, while /home/media stays
// whole.
QString SceneCard::toolTipFor(const PaneLayout& layout) {
    const QString home = FileName::decode(SupportPaths::home());
    QStringList lines;
    for (QString folder : layout.folders()) {
        if (!home.isEmpty() && (folder == home || folder.startsWith(home + u'/')))
            folder = u'~' + folder.mid(home.size());
        lines.append(DisplayName::visible(folder));
    }
    return lines.join(u'\n');
}

QSize SceneCard::sizeHint() const {
    // Margin, picture, gap, caption and margin: 8 + 128 + 8 + 36 + 8 = 188. paintEvent() lays out
    // with the same numbers, so change them together.
    return {cardWidth, 8 + pictureHeight + 8 + 36 + 8};
}

void SceneCard::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SceneCard::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SceneCard::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* remove = menu.addAction(L("Delete Scene"));
    remove->setObjectName(QStringLiteral("deleteScene"));
    // The menu runs its own event loop, in which the card may be deleted, so the handler checks
    // that it is still there. It also allows for a card that was given no delete handler.
    QPointer<SceneCard> self(this);
    connect(remove, &QAction::triggered, this, [self] {
        if (self && self->onDelete) self->onDelete();
    });
    menu.exec(event->globalPos());
}

// Paints from the back to the front: panel, frame, picture, then the caption with the number
// before the name, because the number decides how much room the name gets.
void SceneCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The frame's line is 2 wide and centred on the edge, so it reaches 1 point outwards; without
    // this inset it would be cut off at the widget's border.
    const QRectF whole = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath card;
    card.addRoundedRect(whole, 14, 14);
    painter.fillPath(card, Theme::panel());
    if (m_hovering || hasFocus()) painter.strokePath(card, QPen(Theme::accent(), 2));

    const QRectF area(8, 8, width() - 16, pictureHeight);
    QPainterPath clip;
    clip.addRoundedRect(area, 9, 9);
    // The rounded clip is for the picture only. The restore() below ends it, or the caption under
    // the picture would be clipped away.
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(area, Theme::stage());
    if (!m_picture.isNull()) {
        // Fills the area and lets the surplus be clipped evenly on both sides: an 800 by 400
        // picture in an area of 204 by 128 is drawn 256 by 128, losing 26 at the left and at the
        // right.
        const QSizeF scaled = QSizeF(m_picture.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(area.center().x() - scaled.width() / 2, area.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.drawImage(target, m_picture);
    } else {
        const QIcon placeholder = Symbols::icon(QStringLiteral("rectangle.split.2x1"));
        const QRect glyph(int(area.center().x()) - 14, int(area.center().y()) - 11, 28, 22);
        if (!placeholder.isNull()) {
            placeholder.paint(&painter, glyph);
        } else {
            // Two panes side by side, where the icon theme has no such symbol.
            painter.setPen(QPen(Theme::tertiaryText(), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(glyph).adjusted(1, 1, -1, -1), 3, 3);
            painter.drawLine(QPointF(glyph.center().x(), glyph.top() + 1),
                             QPointF(glyph.center().x(), glyph.bottom()));
        }
    }
    painter.restore();

    const int captionTop = 8 + pictureHeight + 8;
    QFont nameFont = font();
    nameFont.setPixelSize(13);
    nameFont.setWeight(QFont::DemiBold);
    QFont countFont = font();
    countFont.setPixelSize(11);
    // Where the caption's text has to end. The number moves it to the left: on a card 220 wide it
    // starts at 208, and a digit 7 wide makes a badge of 19, which leaves 181.
    int right = width() - 12;
    if (m_number) {
        QFont badgeFont = font();
        badgeFont.setPixelSize(11);
        badgeFont.setWeight(QFont::DemiBold);
        const QString text = QString::number(*m_number);
        const int w = QFontMetrics(badgeFont).horizontalAdvance(text) + 12;
        const QRectF badge(right - w, captionTop + 2, w, 18);
        QPainterPath chip;
        chip.addRoundedRect(badge, 5, 5);
        painter.fillPath(chip, Theme::chip());
        painter.setFont(badgeFont);
        painter.setPen(Theme::secondaryText());
        painter.drawText(badge, Qt::AlignCenter, text);
        right = int(badge.left()) - 8;
    }
    painter.setFont(nameFont);
    painter.setPen(palette().color(QPalette::WindowText));
    // The name takes 18 points and the count below it starts at 19 and takes 15, so both fit in
    // the 36 that sizeHint() allows for the caption.
    const QRect nameRect(12, captionTop, right - 12, 18);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(nameFont).elidedText(m_scene.name, Qt::ElideRight, nameRect.width()));
    painter.setFont(countFont);
    painter.setPen(Theme::secondaryText());
    painter.drawText(QRect(12, captionTop + 19, right - 12, 15), Qt::AlignLeft | Qt::AlignVCenter,
                     paneCountText(m_scene.layout));
}

} // namespace kestrove
