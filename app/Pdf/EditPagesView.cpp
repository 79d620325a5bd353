/*
 * Shows the pages of a PdfPagesModel as a grid of tiles with commands, a notice and save buttons,
 * and opens the window that holds them. Clicks, drags and keys call the model; its changed()
 * signal runs PdfPagesView::update(), which matches tiles to slots, lays them out and sets the
 * controls from the model's state. An event filter on the whole application brings in the keys and
 * the resizes of the scroll area. PdfPagesPage::show() unlocks the file, opens it on a worker and
 * then builds model and view; the view owns the model from then on.
 */
#include "Pdf/EditPagesView.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Operations/OperationCenter.h"
#include "Pdf/PageGridAccessibility.h"
#include "Pdf/PdfActions.h"
#include "Pdf/PdfTools.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

namespace kestrove {

namespace {

constexpr int captionHeight = 20;
constexpr int captionGap = 6;

// The result may still be null when the icon theme lacks the fallback; fitCommands() then leaves
// the titles in place.
QIcon commandIcon(const QString& symbol, const char* fallback) {
    QIcon icon = Symbols::icon(symbol);
    return icon.isNull() ? QIcon::fromTheme(QString::fromLatin1(fallback)) : icon;
}

// The area behind the tiles: a click on it (not on a tile) clears the
// selection, and a change of width lays the tiles out again.
class GridCanvas : public QWidget {
public:
    GridCanvas(PdfPagesView* view, QWidget* parent) : QWidget(parent), m_view(view) {
        setObjectName(QStringLiteral("PdfPagesGrid"));
        setAutoFillBackground(false);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A left press on a tile is accepted there and doesn't get here, so this press fell
        // between the tiles.
        if (event->button() == Qt::LeftButton) m_view->model()->clearSelection();
        QWidget::mousePressEvent(event);
    }

private:
    PdfPagesView* m_view;
};

} // namespace

// --- Tiles ---

PageTile::PageTile(PdfPagesModel* model, const QUuid& id, QWidget* parent)
    : QWidget(parent), m_model(model), m_id(id) {
    setObjectName(QStringLiteral("PdfPageTile"));
    setAcceptDrops(true);
    setFocusPolicy(Qt::NoFocus);
}

// Looked up by id each time, because edits reorder or replace the list. Empty when the slot is
// gone, as for a removed tile still waiting for its deletion; callers must allow for that.
std::optional<PdfPagesModel::Slot> PageTile::slot() const {
    if (!m_model) return std::nullopt;
    for (const PdfPagesModel::Slot& slot : m_model->slots())
        if (slot.id == m_id) return slot;
    return std::nullopt;
}

void PageTile::setNumber(int number) {
    m_number = number;
    if (const auto current = slot()) setAccessibleName(accessibleLabel(*current, number));
    update();
}

// Empty for an unturned page in its old place. Source 2 shown as number 1 gives “was 3”; turned by
// 90 it gives “was 3 · 90°”, and a turned page names its old number even when it hasn't moved.
QString PageTile::caption(const PdfPagesModel::Slot& slot, int number) {
    const QString was = L("was %1", QString::number(slot.source + 1));
    if (slot.turn != 0)
        return L("was %1 · %2°", QString::number(slot.source + 1), QString::number(slot.turn));
    if (slot.source + 1 != number) return was;
    return {};
}

bool PageTile::isSelected() const {
    return m_model && m_model->selection().contains(m_id);
}

QString PageTile::caption() const {
    const auto current = slot();
    return current ? caption(*current, m_number) : QString();
}

QString PageTile::accessibleLabel(const PdfPagesModel::Slot& slot, int number) {
    const QString page = QString::number(number), was = QString::number(slot.source + 1),
                  turn = QString::number(slot.turn);
    const bool moved = slot.source + 1 != number;
    if (moved && slot.turn != 0) return L("Page %1, was page %2, turned %3 degrees", page, was, turn);
    if (moved) return L("Page %1, was page %2", page, was);
    if (slot.turn != 0) return L("Page %1, turned %2 degrees", page, turn);
    return L("Page %1", page);
}

// The block behind the picture, then the gap and the caption under it; layoutTiles() gives each
// tile exactly this size, whatever the column width.
QSize PageTile::tileSize() {
    return {thumbWidth + 2 * padding, thumbHeight + 2 * padding + captionGap + captionHeight};
}

QSize PageTile::sizeHint() const {
    return tileSize();
}

void PageTile::paintEvent(QPaintEvent*) {
    const auto current = slot();
    if (!current || !m_model) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize block(thumbWidth + 2 * padding, thumbHeight + 2 * padding);
    const QRectF blockRect(QPointF((width() - block.width()) / 2.0, 0), QSizeF(block));
    const bool selected = m_model->selection().contains(m_id);

    painter.save();
    // The faded look ends with the restore() after the border, so the caption keeps its full
    // strength.
    painter.setOpacity(m_model->dragging() == m_id ? 0.4 : 1.0);
    QPainterPath shape;
    shape.addRoundedRect(blockRect, 10, 10);
    painter.fillPath(shape, Theme::panel());
    // Null on the first request, which also starts the drawing; thumbnailReady brings another
    // repaint.
    const QImage image = m_model->thumbnail(current->source);
    if (!image.isNull()) {
        const QRectF frame = blockRect.adjusted(padding, padding, -padding, -padding);
        // Fitted to the frame, turned about its centre; on its side it is
        // made smaller so that it still fits the upright frame.
        const bool sideways = current->turn % 180 != 0;
        // The unturned picture is fitted and drawn about the origin, which translate() has put at
        // the frame's centre, so the same rectangle serves for every turn.
        const QSizeF fitted = QSizeF(image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
        painter.save();
        painter.translate(frame.center());
        painter.rotate(current->turn);
        if (sideways) painter.scale(0.8, 0.8);
        painter.drawImage(QRectF(QPointF(-fitted.width() / 2, -fitted.height() / 2), fitted), image);
        painter.restore();
    } else {
        // Until the page is drawn: a blank sheet of letter shape.
        const QRectF frame = blockRect.adjusted(padding, padding, -padding, -padding);
        const QSizeF sheet = QSizeF(8.5, 11).scaled(frame.size(), Qt::KeepAspectRatio);
        painter.fillRect(QRectF(frame.center() - QPointF(sheet.width() / 2, sheet.height() / 2), sheet),
                         Theme::withAlpha(Theme::secondaryText(), 0.08));
    }
    const double border = selected ? 2.5 : 1.0;
    QPen pen(selected ? Theme::accent() : Theme::withAlpha(Theme::secondaryText(), 0.18), border);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its line, so the outline is moved in by half its width: 1.25 for the 2.5
    // of a selected tile. Otherwise its outer half would be cut off at the tile's edge.
    painter.drawRoundedRect(blockRect.adjusted(border / 2, border / 2, -border / 2, -border / 2), 10, 10);
    painter.restore();

    // The caption: the number, then where the page came from.
    const QRect captionRect(0, block.height() + captionGap, width(), captionHeight);
    QFont numberFont = Theme::systemFont(12, QFont::DemiBold);
    const QString number = QString::number(m_number);
    const QString was = caption();
    QFont wasFont = Theme::systemFont(11);
    const int numberWidth = QFontMetrics(numberFont).horizontalAdvance(number);
    const int wasWidth = was.isEmpty() ? 0 : QFontMetrics(wasFont).horizontalAdvance(was) + 4;
    int x = (width() - numberWidth - wasWidth) / 2;
    painter.setFont(numberFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(x, captionRect.y(), numberWidth, captionHeight), Qt::AlignVCenter, number);
    if (!was.isEmpty()) {
        x += numberWidth + 4;
        painter.setFont(wasFont);
        painter.setPen(Theme::secondaryText());
        painter.drawText(QRect(x, captionRect.y(), wasWidth, captionHeight), Qt::AlignVCenter, was);
    }
}

void PageTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Selecting waits for the release, since this press may turn out to be a drag; a plain click
    // here would reduce a selection of several pages to one before they could be dragged together.
    m_pressed = true;
    m_pressAt = event->position().toPoint();
    event->accept();
}

void PageTile::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || !m_model) return;
    if ((event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance()) return;
    // The gesture is now a drag, so a release that still arrives must not count as a click.
    m_pressed = false;
    // exec() runs an event loop of its own, in which the window can close and take the model
    // along; the QPointer shows that afterwards.
    QPointer<PdfPagesModel> model = m_model;
    model->setDragging(m_id);
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setText(m_id.toString(QUuid::WithoutBraces));
    drag->setMimeData(data);
    drag->setPixmap(grab(QRect(0, 0, width(), thumbHeight + 2 * padding)).scaledToWidth(80, Qt::SmoothTransformation));
    drag->exec(Qt::MoveAction);
    // A drag that ended anywhere else leaves no tile faded.
    if (model) model->setDragging(std::nullopt);
}

void PageTile::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton) return;
    m_pressed = false;
    if (const auto current = slot(); current && m_model)
        m_model->click(*current, event->modifiers() & Qt::ControlModifier, event->modifiers() & Qt::ShiftModifier);
}

void PageTile::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasText() || !m_model) return;
    // The pages move while the drag is still under way: each tile entered becomes the target, and
    // the grid is laid out again under the pointer. Entering the dragged tile itself changes
    // nothing, as move() refuses equal ids.
    if (const std::optional<QUuid> dragged = m_model->dragging()) m_model->move(*dragged, m_id);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PageTile::dragMoveEvent(QDragMoveEvent* event) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PageTile::dropEvent(QDropEvent* event) {
    // The order was already settled by the tiles entered, so a drop only ends the drag.
    if (m_model) m_model->setDragging(std::nullopt);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// --- The page ---

PdfPagesView::PdfPagesView(PdfPagesModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("PdfPagesView"));
    PageGridAccessibility::install();
    // From here the view owns the model and they go together; show() looks at this parent to tell
    // whether the model was taken over.
    model->setParent(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(12);

    auto* header = new ToolHeader(L("Edit Pages"),
                                  L("“%1”. Drag pages to reorder them; select pages to turn, remove or "
                                    "repeat them. Nothing changes until "
                                    "you save, and Ctrl+Z undoes it.",
                                    FileUrl::lastComponent(model->url())),
                                  this);
    header->setObjectName(QStringLiteral("PdfPagesHeader"));
    header->setContentsMargins(20, 0, 20, 0);
    column->addWidget(header);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(20, 0, 20, 0);
    toolbar->setSpacing(8);
    struct Command {
        const char* title;
        const char* symbol;
        const char* fallback;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"Turn Left", "rotate.left", "object-rotate-left", [model] { model->turn(-90); }},
        {"Turn Right", "rotate.right", "object-rotate-right", [model] { model->turn(90); }},
        {"Earlier", "arrow.left", "go-previous", [model] { model->nudge(-1); }},
        {"Later", "arrow.right", "go-next", [model] { model->nudge(1); }},
        {"Repeat", "plus.square.on.square", "edit-copy", [model] { model->duplicate(); }},
        {"Remove", "trash", "edit-delete", [model] { model->remove(); }},
    };
    for (const Command& command : commands) {
        auto* button = new QToolButton(this);
        button->setText(L(command.title));
        button->setIcon(commandIcon(QString::fromLatin1(command.symbol), command.fallback));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setToolTip(button->text());
        button->setObjectName(QStringLiteral("PdfPages-") + QString::fromLatin1(command.title));
        connect(button, &QToolButton::clicked, this, command.run);
        // Kept under the untranslated title, which commandButton() and update() look up, so the
        // key is the same in every language.
        m_commands.insert(QString::fromLatin1(command.title), button);
        // Select All stays out of this list: it has no symbol and keeps its title, whereas these
        // six can shrink to icons in fitCommands().
        m_pageCommands.append(button);
        toolbar->addWidget(button);
    }
    toolbar->addStretch(1);
    auto* selectAll = new QToolButton(this);
    selectAll->setText(L("Select All"));
    selectAll->setObjectName(QStringLiteral("PdfPages-Select All"));
    connect(selectAll, &QToolButton::clicked, model, &PdfPagesModel::selectAll);
    m_commands.insert(QStringLiteral("Select All"), selectAll);
    toolbar->addWidget(selectAll);
    column->addLayout(toolbar);

    auto* notices = new QVBoxLayout;
    notices->setContentsMargins(20, 0, 20, 0);
    m_notice = new PageNotice(PageNotice::Tone::bad, QString(), this);
    m_notice->setObjectName(QStringLiteral("PdfPagesNotice"));
    m_notice->hide();
    notices->addWidget(m_notice);
    column->addLayout(notices);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid = new GridCanvas(this, m_scroll);
    m_scroll->setWidget(m_grid);
    column->addWidget(m_scroll, 1);

    auto* bar = addFooter(column, this);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("PdfPagesSummary"));
    m_summary->setFont(Theme::systemFont(12.5));
    // Beside the buttons in a narrow pane it takes the lines it needs.
    m_summary->setWordWrap(true);
    useSecondaryText(m_summary);
    bar->addWidget(m_summary);
    bar->addStretch(1);
    bar->addSpacing(8);
    m_progress = busyBar(this);
    bar->addWidget(m_progress);
    m_startOver = new QPushButton(L("Start Over"), this);
    m_startOver->setObjectName(QStringLiteral("PdfPagesStartOver"));
    m_saveCopy = new QPushButton(L("Save as Copy"), this);
    m_saveCopy->setObjectName(QStringLiteral("PdfPagesSaveCopy"));
    m_save = new QPushButton(L("Save"), this);
    m_save->setObjectName(QStringLiteral("PdfPagesSave"));
    m_save->setDefault(true);
    m_save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    bar->addWidget(m_startOver);
    bar->addWidget(m_saveCopy);
    bar->addWidget(m_save);
    column->addLayout(bar);
    connect(m_startOver, &QPushButton::clicked, model, &PdfPagesModel::reset);
    connect(m_saveCopy, &QPushButton::clicked, model, [model] { model->save(true); });
    connect(m_save, &QPushButton::clicked, model, [model] { model->save(false); });

    connect(model, &PdfPagesModel::changed, this, &PdfPagesView::update);
    // A thumbnail made on the model's worker: the tiles of that page draw it.
    connect(model, &PdfPagesModel::thumbnailReady, this, [this](int source) {
        // Repeated pages share one source, so a single thumbnail can belong to several tiles.
        for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it)
            for (const PdfPagesModel::Slot& slot : m_model->slots())
                if (slot.id == it.key() && slot.source == source) it.value()->update();
    });
    // Installed once the scroll area and the buttons exist, since eventFilter() uses them from the
    // next event of any object on; the destructor takes it out again.
    qApp->installEventFilter(this);
    update();
}

PdfPagesView::~PdfPagesView() {
    qApp->removeEventFilter(this);
}

QList<PageTile*> PdfPagesView::tiles() const {
    QList<PageTile*> ordered;
    for (const PdfPagesModel::Slot& slot : m_model->slots())
        if (PageTile* tile = m_tiles.value(slot.id)) ordered.append(tile);
    return ordered;
}

QToolButton* PdfPagesView::commandButton(const QString& title) const {
    return m_commands.value(title);
}

std::pair<int, int> PdfPagesView::columns(int width) {
    const int available = std::max(0, width - 2 * gridPadding);
    // A number of columns needs one spacing fewer than it has columns, so one spacing is added
    // before the division. A minimum of 100 and a spacing of 10, for example, would turn 320 into
    // 330 / 110 = 3 columns. At least one column is kept, however narrow the pane.
    const int count = std::max(1, (available + columnSpacing) / (minColumn + columnSpacing));
    // The leftover width is shared out, up to maxColumn; past that layoutTiles() centres the grid.
    const int each = std::clamp((available - columnSpacing * (count - 1)) / count, minColumn, maxColumn);
    return {count, each};
}

void PdfPagesView::syncTiles() {
    // Tiles are kept by slot id, so a moved page keeps its widget, which a drag in progress
    // depends on; only new ids get a tile and only vanished ids lose theirs.
    QSet<QUuid> current;
    for (const PdfPagesModel::Slot& slot : m_model->slots()) {
        current.insert(slot.id);
        if (!m_tiles.contains(slot.id)) {
            auto* tile = new PageTile(m_model, slot.id, m_grid);
            tile->show();
            m_tiles.insert(slot.id, tile);
        }
    }
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (current.contains(it.key())) {
            ++it;
            continue;
        }
        // A tile being dragged may still be the drag's source: deleted later.
        it.value()->hide();
        it.value()->deleteLater();
        it = m_tiles.erase(it);
    }
    int number = 0;
    // Each slot has a tile by now, as the first loop made the lacking ones, so value() doesn't
    // give null here.
    for (const PdfPagesModel::Slot& slot : m_model->slots())
        m_tiles.value(slot.id)->setNumber(++number);
}

void PdfPagesView::layoutTiles() {
    const int width = m_scroll->viewport()->width();
    const auto [count, each] = columns(width);
    const QSize tileSize = PageTile::tileSize();
    const int used = count * each + (count - 1) * columnSpacing;
    const int left = std::max(gridPadding, (width - used) / 2);
    int index = 0;
    for (PageTile* tile : tiles()) {
        const int row = index / count;
        const int col = index % count;
        const int x = left + col * (each + columnSpacing) + (each - tileSize.width()) / 2;
        const int y = gridPadding + row * (tileSize.height() + rowSpacing);
        tile->setGeometry(x, y, tileSize.width(), tileSize.height());
        tile->update();
        ++index;
    }
    // Division rounded up: 7 tiles in 3 columns give 9 / 3 = 3 rows, and no tiles give none.
    const int rows = (index + count - 1) / count;
    const int height = 2 * gridPadding + rows * tileSize.height() + std::max(0, rows - 1) * rowSpacing;
    // The scroll area sizes the grid to itself, so this minimum height is what makes it scroll.
    m_grid->setMinimumHeight(height);
}

// Runs on every changed() and hides QWidget::update(), so a call on this class brings the whole
// page up to date and isn't a plain repaint request. Tiles are matched before the layout, which
// places only those that exist.
void PdfPagesView::update() {
    syncTiles();
    layoutTiles();
    PageGridAccessibility::selectionChanged(m_grid);
    const bool any = !m_model->selection().isEmpty();
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it)
        it.value()->setEnabled(it.key() == u"Select All" || any);
    const std::optional<QString>& error = m_model->error();
    m_notice->textLabel()->setText(error.value_or(QString()));
    m_notice->setVisible(error.has_value());
    m_summary->setText(m_model->summary());
    m_progress->setVisible(m_model->busy());
    // Start Over follows the same rule as saving: there must be a change and no save under way, so
    // the button can't reset the slots while the worker writes.
    const bool canSave = !m_model->isUnchanged() && !m_model->busy();
    m_startOver->setEnabled(canSave);
    m_saveCopy->setEnabled(canSave);
    m_save->setEnabled(canSave);
}

bool PdfPagesView::keysApply() const {
    QWidget* active = QApplication::activeWindow();
    // The filter sees the keys of the whole program, so the active window must be both this view's
    // own and the one registered for this tool.
    if (!active || active != window() || ToolWindow::window(QString::fromLatin1(PdfPagesModel::toolIdentifier)) != active)
        return false;
    QWidget* focus = QApplication::focusWidget();
    // Text fields and spin boxes need Delete, the arrows and Ctrl+A for their own text.
    return !(qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
             qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus));
}

// True means the key is used up. The Ctrl keys listed here report that even with nothing selected,
// when a turn changes nothing; the plain keys are passed on then, so the arrows keep their usual
// use.
bool PdfPagesView::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_BracketLeft: m_model->turn(-90); return true;
        case Qt::Key_BracketRight: m_model->turn(90); return true;
        case Qt::Key_A: m_model->selectAll(); return true;
        default: return false;
        }
    }
    if (m_model->selection().isEmpty()) return false;
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: m_model->remove(); return true;
    case Qt::Key_Left: m_model->nudge(-1); return true;
    case Qt::Key_Right: m_model->nudge(1); return true;
    default: return false;
    }
}

void PdfPagesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCommands();
}

// Shows icons alone once the titles no longer fit. The needed width is measured only while the
// titles show, since icon buttons would give a smaller one, and is kept for the way back: if it
// came to 700, icons appear at 699 and the titles return at 700.
void PdfPagesView::fitCommands() {
    const bool titled = m_pageCommands.first()->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
    if (titled) {
        // Measured while they show their titles: the row's margins, the
        // buttons 8 apart and Select All.
        m_titledWidth = 40 + m_commands.value(QStringLiteral("Select All"))->sizeHint().width();
        for (QToolButton* button : std::as_const(m_pageCommands))
            m_titledWidth += button->sizeHint().width() + 8;
    }
    // Without symbols (no icon theme) they keep their titles.
    const bool symbols = std::all_of(m_pageCommands.cbegin(), m_pageCommands.cend(),
                                     [](const QToolButton* button) { return !button->icon().isNull(); });
    const bool fits = !symbols || width() >= m_titledWidth;
    if (fits == titled) return;
    for (QToolButton* button : std::as_const(m_pageCommands))
        button->setToolButtonStyle(fits ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

bool PdfPagesView::eventFilter(QObject* watched, QEvent* event) {
    // The viewport's width can also change when the scroll bar comes or goes, without a resize of
    // this view.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) layoutTiles();
    const bool override = event->type() == QEvent::ShortcutOverride;
    if (!override && event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    // Each key once: where it is delivered first (the focus, else the window).
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    if (watched != first || !keysApply()) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool command = key->modifiers() & Qt::ControlModifier;
    if (override) {
        // The page's Ctrl keys come before the menus' (Back, Forward, Select All).
        if (command && (key->key() == Qt::Key_BracketLeft || key->key() == Qt::Key_BracketRight ||
                        key->key() == Qt::Key_A)) {
            // Accepting a ShortcutOverride tells Qt not to look for a shortcut but to send the key
            // as a KeyPress, which handleKey() gets below.
            event->accept();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (handleKey(key->key(), key->modifiers())) return true;
    return QWidget::eventFilter(watched, event);
}

// --- Opening ---

namespace {

// An opening under way: its row in the operation centre and whether its Stop was pressed.
struct Opening {
    std::atomic<bool> stopped{false};
    QPointer<ProgressPanelController::Job> row;
    void end() {
        if (row) PdfActions::center().progress().finish(row.data());
    }
};

} // namespace

// Ends in one of two ways: shown gets the model of the open page, or null when the opening was
// stopped, refused or failed. The work goes from unlock() to a worker and back; the pane is held
// as a QPointer since it can close on the way.
void PdfPagesPage::show(const QUrl& url, FolderViewController* pane,
                        std::function<void(PdfPagesModel*)> shown) {
    auto opening = std::make_shared<Opening>();
    opening->row = PdfActions::center().beginJob(L("Opening \u201C%1\u201D", FileUrl::lastComponent(url)),
                                                 [opening] { opening->stopped = true; });
    QPointer<FolderViewController> where(pane);
    const auto none = [opening, shown] {
        opening->end();
        if (shown) shown(nullptr);
    };
    PdfActions::unlock({url}, pane ? pane->window() : nullptr, [url, where, opening, shown, none](bool open) {
        // Stop may be pressed during the unlocking as well as during the reading, so it is tested
        // after each.
        if (!open || opening->stopped) {
            none();
            return;
        }
        WorkPools::run(
            WorkPools::forUrl(url), &PdfActions::shared(),
            [url]() -> std::shared_ptr<PdfTools::RenderedDocument> {
                try {
                    return PdfTools::openForDrawing(url);
                } catch (const std::exception&) {
                    // The exception ends here on the worker; the null document carries the failure
                    // over to the next step.
                    noteIgnoredError("A PDF couldn't be opened for drawing");
                    return nullptr;
                }
            },
            [url, where, opening, shown, none](std::shared_ptr<PdfTools::RenderedDocument> doc) {
                if (opening->stopped) {
                    none();
                    return;
                }
                if (!doc) {
                    none();
                    PdfActions::center().alert(
                        L("“%1” couldn't be read as a PDF.", FileUrl::lastComponent(url)),
                        L("It may be damaged."));
                    return;
                }
                opening->end();
                // Has no parent yet: PdfPagesView adopts it in its constructor. The QPointer
                // notices if the model is deleted before shown is called.
                QPointer<PdfPagesModel> model = new PdfPagesModel(url, std::move(doc));
                model->pane = where;
                QWidget* window = ToolWindow::show(
                    QString::fromLatin1(PdfPagesModel::toolIdentifier), L("Edit Pages"), QSize(), where,
                    [model] { return static_cast<QWidget*>(new PdfPagesView(model)); });
                // Without a window the view may not have been built; the model then has no owner
                // and is deleted here, and shown gets null. A model that a view has adopted is
                // left to that view.
                if (!window && model && !model->parent()) delete model.data();
                if (shown) shown(model);
            });
    });
}

} // namespace kestrove
