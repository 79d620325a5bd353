/*
 * Shows the sidebar as a two-level tree and turns mouse and drag events on it into calls to its
 * owner. setSections copies the sections and builds a model whose items carry their section and
 * row numbers, and placeAt uses those numbers to find the place in the copy again, so copy and
 * model must change together. Presses are remembered until the release or a drag decides what they
 * meant, while drags are turned into a proposal, judged by the owner and marked by one indicator
 * rectangle. The delegate paints from the same item data and shares its eject rectangle with the
 * hit test. Accessible rows are found by position, and a separate button opens the command
 * palette.
 */
#include "Sidebar/SidebarOutline.h"

#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Sidebar/LiveSidebar.h"
#include "Sidebar/SidebarIcons.h"
#include "Support/Commands.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QWindow>
#include <cmath>

namespace kestrove {

namespace {

// Heights at a font scale of 1; sizeHint multiplies them by the current scale.
constexpr int headerHeight = 30;
constexpr int placeHeight = 28;

// Relies on setSections storing -1 in rowRole for titles. An index without that role would read as
// 0 and count as a place, and an invalid index is not a header.
bool isHeader(const QModelIndex& index) {
    return index.isValid() && index.data(SidebarOutline::rowRole).toInt() < 0;
}

// The outline's rows in the order shown: section titles and the places under them.
QModelIndex shownRow(const QTreeView& view, int position) {
    // Walks down from the first row one step at a time, so the cost grows with the position. With
    // a title and two places, position 0 is the title, 2 the second place, and 3 runs off the end
    // and gives an invalid index.
    if (!view.model() || position < 0) return {};
    QModelIndex index = view.model()->index(0, 0);
    for (int i = 0; i < position && index.isValid(); ++i)
        index = view.indexBelow(index);
    return index;
}

// One row of the outline to assistive technology: a section title is a
// heading, a place an item of the tree.
class SidebarRowAccessible : public QAccessibleInterface {
public:
    // Keeps a position, not a model index, so the object outlives a rebuild of the rows: it then
    // describes whatever row now stands at that position, or turns invalid if the list got
    // shorter.
    SidebarRowAccessible(QTreeView* view, int position) : m_view(view), m_position(position) {}
    QModelIndex index() const { return m_view ? shownRow(*m_view, m_position) : QModelIndex(); }
    bool isValid() const override { return index().isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? index().data(Qt::DisplayRole).toString() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // visualRect is in viewport coordinates while assistive technology wants screen coordinates,
    // so only the corner is mapped and the size is kept.
    QRect rect() const override {
        if (!m_view) return {};
        const QRect r = m_view->visualRect(index());
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        return isHeader(index()) ? QAccessible::Heading : QAccessible::TreeItem;
    }
    // A title can be reported as focused but never as selectable or selected, which matches the
    // item flags given in setSections. A vanished row returns the empty state.
    QAccessible::State state() const override {
        QAccessible::State state;
        const QModelIndex i = index();
        if (!m_view || !i.isValid()) return state;
        state.focusable = true;
        state.focused = m_view->hasFocus() && m_view->currentIndex() == i;
        if (!isHeader(i)) {
            state.selectable = true;
            state.selected = m_view->selectionModel() && m_view->selectionModel()->isSelected(i);
        }
        return state;
    }

private:
    // Guarded because assistive technology can still hold a row after the view is gone; the
    // methods that use the view test this first.
    QPointer<QTreeView> m_view;
    int m_position;
};

// Presents titles and places as one flat list of children, numbered in the order shown. Row
// objects are made on first request and kept in m_rows under their position.
class SidebarAccessible : public QAccessibleWidget {
public:
    explicit SidebarAccessible(QTreeView* view) : QAccessibleWidget(view, QAccessible::Tree) {}
    ~SidebarAccessible() override {
        // The rows were registered by child() and nothing else here unregisters them, so they are
        // released with their parent by id.
        for (QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }
    QTreeView* view() const { return static_cast<QTreeView*>(widget()); }
    int childCount() const override {
        int count = 0;
        for (QModelIndex i = shownRow(*view(), 0); i.isValid(); i = view()->indexBelow(i))
            ++count;
        return count;
    }
    // The range is checked against the present rows before the cache, so a row object left over
    // from a longer list is not handed out. Asking twice for the same position gives the same
    // registered object, which keeps its identity stable for the client.
    QAccessibleInterface* child(int position) const override {
        if (position < 0 || position >= childCount()) return nullptr;
        auto found = m_rows.constFind(position);
        if (found != m_rows.cend()) return QAccessible::accessibleInterface(*found);
        auto* row = new SidebarRowAccessible(view(), position);
        m_rows.insert(position, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    // Searches only the rows already handed out by child(), as no other row has an object to
    // compare with.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (auto i = m_rows.cbegin(); i != m_rows.cend(); ++i)
            if (QAccessible::accessibleInterface(i.value()) == child) return i.key();
        return -1;
    }
    // Finds the index under the screen point first, then counts positions until one matches it,
    // since children are known by position. A point on empty space gives an invalid index and
    // skips the loop.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        for (int position = 0, count = childCount(); index.isValid() && position < count; ++position)
            if (shownRow(*view(), position) == index) return child(position);
        return nullptr;
    }

private:
    mutable QHash<int, QAccessible::Id> m_rows;
};

// Qt calls this with the class name of each object that needs an interface. Returning null for
// other classes leaves them to the other factories.
QAccessibleInterface* sidebarAccessible(const QString& key, QObject* object) {
    if (key == u"kestrove::SidebarOutline")
        if (auto* view = qobject_cast<SidebarOutline*>(object)) return new SidebarAccessible(view);
    return nullptr;
}

} // namespace

// --- The outline ---

SidebarOutline::SidebarOutline(QWidget* parent) : QTreeView(parent) {
    // The static's initializer runs once, so the factory is installed with the first outline and
    // not again for later ones.
    static const bool accessible = (QAccessible::installFactory(sidebarAccessible), true);
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("SidebarOutline"));
    m_model = new QStandardItemModel(this);
    setModel(m_model);
    setItemDelegate(new SidebarDelegate(this));
    header()->hide();
    setRootIsDecorated(false);
    // Together with the double-click setting below, this keeps the user from folding a section;
    // expandAll in setSections opens them.
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    // With no indentation a place's rectangle starts at the same left edge as its title's, so the
    // delegate alone sets the insets.
    setIndentation(0);
    // Titles and places differ in height, so the view has to ask the delegate for each row.
    setUniformRowHeights(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A slim bar without arrow buttons, only while the places don't fit.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; border: none; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 110); border-radius: 3px;"
        " min-height: 24px; margin: 0 1px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: "
        "none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    // The view's own dragging stays off because mouseMoveEvent starts drags itself with the data
    // from onDragOut.
    setDragEnabled(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setMouseTracking(true);
    // The sidebar's wash shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The transparent palette goes to the viewport too, as that is the widget the rows are painted
    // on.
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    setPalette(clear);
    viewport()->setPalette(clear);
}

void SidebarOutline::setSections(const QList<SidebarSection>& sections, bool ejectButtons) {
    m_sections = sections;
    // Clearing the model also invalidates m_pressed, so a button held down during a rebuild
    // neither clicks nor ejects whatever row ends up under the pointer.
    m_model->clear();
    for (qsizetype s = 0; s < sections.size(); ++s) {
        const SidebarSection& section = sections.at(s);
        // Upper case is for display only. m_sections keeps the title as given, and hover and
        // proposal read it from there.
        auto* head = new QStandardItem(section.title.toUpper());
        head->setData(int(s), sectionRole);
        head->setData(-1, rowRole);
        // Enabled but not selectable, so a title can't become the selection.
        head->setFlags(Qt::ItemIsEnabled);
        for (qsizetype r = 0; r < section.items.size(); ++r) {
            const SidebarPlace& place = section.items.at(r);
            auto* row = new QStandardItem(DisplayName::visible(place.title));
            row->setData(int(s), sectionRole);
            row->setData(int(r), rowRole);
            // Both the place and the caller's setting must agree; ejectRect and the delegate then
            // look at this role alone.
            row->setData(place.ejectable && ejectButtons, ejectRole);
            row->setData(place.url, urlRole);
            // No value means the URL has no live count and gets no description. An empty value is
            // a count still under way, which is put into words here while the delegate draws no
            // badge for it.
            if (const std::optional<QString> count = LiveSidebar::count(place.url))
                row->setData(count->isEmpty() ? L("Counting") : L("%1 found", *count),
                             Qt::AccessibleDescriptionRole);
            row->setData(SidebarIcons::icon(place), Qt::DecorationRole);
            row->setToolTip(DisplayName::tip(DisplayName::visible(place.title)));
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            head->appendRow(row);
        }
        m_model->appendRow(head);
    }
    // New rows start collapsed and the user has no way to open them, so each rebuild must end by
    // expanding.
    expandAll();
}

// The pointer leads into m_sections and is good only until the next setSections. Both numbers are
// range-checked, and a title's -1 gives null.
const SidebarPlace* SidebarOutline::placeAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const int s = index.data(sectionRole).toInt();
    const int r = index.data(rowRole).toInt();
    if (r < 0 || s < 0 || s >= m_sections.size() || r >= m_sections.at(s).items.size()) return nullptr;
    return &m_sections.at(s).items.at(r);
}

// A negative row asks for the section's title. Numbers out of range give an invalid index, whose
// visual rectangle is empty.
QModelIndex SidebarOutline::indexOf(int section, int row) const {
    const QModelIndex head = m_model->index(section, 0);
    return row < 0 ? head : m_model->index(row, 0, head);
}

// An empty rectangle contains no point, so callers can test a hit without asking first whether the
// row has a button.
QRect SidebarOutline::ejectRect(const QModelIndex& index) const {
    if (!index.isValid() || !index.data(ejectRole).toBool()) return {};
    return SidebarDelegate::ejectRect(visualRect(index), layoutDirection());
}

// Splits a place's row into three bands: the top quarter means before it, the bottom quarter after
// it, the middle into it. For a row 28 high starting at y 100 the edge is 7, so 100 to 106 gives
// childIndex r, 107 to 120 the place itself and 121 to 127 gives r + 1. A title proposes its
// section without setting a childIndex, and empty space returns the default proposal.
SidebarActions::Proposal SidebarOutline::proposal(const QPoint& point) const {
    using Kind = SidebarActions::Proposal::Kind;
    SidebarActions::Proposal p;
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return p;
    const int s = index.data(sectionRole).toInt();
    p.sectionTitle = s >= 0 && s < m_sections.size() ? m_sections.at(s).title : QString();
    if (isHeader(index)) {
        p.kind = Kind::section;
        return p;
    }
    const int r = index.data(rowRole).toInt();
    const QRect rect = visualRect(index);
    const int edge = rect.height() / 4;
    if (point.y() < rect.top() + edge) {
        p.kind = Kind::section;
        p.childIndex = r;
    } else if (point.y() > rect.bottom() - edge) {
        p.kind = Kind::section;
        p.childIndex = r + 1;
    } else {
        p.kind = Kind::place;
        p.place = placeAt(index);
    }
    return p;
}

void SidebarOutline::mousePressEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    m_pressPoint = point;
    m_pressed = index;
    // Decided at the press and kept until the release, so a press on the button can't become a
    // click on the row or start a drag.
    m_ejectPressed = event->button() == Qt::LeftButton && ejectRect(index).contains(point);
    if (m_ejectPressed) return;  // the button, not the row
    if (isHeader(index)) return; // headers are never selected
    QTreeView::mousePressEvent(event);
}

void SidebarOutline::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    // Press and release must fall on the same row. The validity test matters because two invalid
    // indexes compare equal, which would make empty space match itself.
    const bool pressedHere = m_pressed.isValid() && index == m_pressed;
    if (m_ejectPressed) {
        m_ejectPressed = false;
        // Sliding off the button before letting go cancels the eject, as with an ordinary push
        // button.
        if (pressedHere && ejectRect(index).contains(point))
            if (const SidebarPlace* place = placeAt(index); place && onEject) onEject(*place);
        return;
    }
    QTreeView::mouseReleaseEvent(event);
    // A title can be pressed too, but placeAt gives null for it, so it never reports a click.
    if (event->button() == Qt::LeftButton && pressedHere)
        if (const SidebarPlace* place = placeAt(index); place && onClick) onClick(*place);
    m_pressed = QPersistentModelIndex();
}

void SidebarOutline::mouseMoveEvent(QMouseEvent* event) {
    // A drag starts only once the pointer has moved the system's drag distance from the press
    // point, counted as horizontal plus vertical movement. Smaller jitters still end as a click.
    if ((event->buttons() & Qt::LeftButton) && m_pressed.isValid() && !m_ejectPressed &&
        (event->position().toPoint() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
        const SidebarPlace* place = placeAt(m_pressed);
        QMimeData* data = place && onDragOut ? onDragOut(*place) : nullptr;
        if (data) {
            // Forgotten before the drag runs, since exec returns only when the drag is over and
            // the press must not count as a click afterwards.
            m_pressed = QPersistentModelIndex();
            auto* drag = new QDrag(this);
            // The drag takes ownership of the data made by onDragOut.
            drag->setMimeData(data);
            drag->exec(Qt::MoveAction);
            return;
        }
    }
    QTreeView::mouseMoveEvent(event);
}

void SidebarOutline::contextMenuEvent(QContextMenuEvent* event) {
    if (!onContextMenu) return;
    const QModelIndex index = indexAt(viewport()->mapFrom(this, event->pos()));
    // Called for titles and empty space as well, with a null place, so the owner has to handle
    // null.
    onContextMenu(placeAt(index), event->globalPos());
}

// Asks the owner about the point under the pointer, moves the mark to fit the answer and accepts
// or ignores the event. The return value tells whether a drop would be taken.
bool SidebarOutline::hover(QDropEvent* event) {
    const QPoint point = event->position().toPoint();
    const SidebarActions::Proposal p = proposal(point);
    const SidebarActions::Decision d =
        onValidate ? onValidate(event->mimeData(), event->possibleActions(), event->modifiers(), p)
                   : SidebarActions::Decision{};
    QRect mark;
    if (d.what == SidebarActions::Decision::What::intoPlace ||
        d.what == SidebarActions::Decision::What::server) {
        mark = visualRect(indexAt(point));
    } else if (d.what != SidebarActions::Decision::What::refuse) {
        // A line where the favourite or the folders will go in Places.
        int places = -1;
        for (qsizetype s = 0; s < m_sections.size(); ++s)
            if (m_sections.at(s).title == u"Places") places = int(s);
        // The section is found by its untranslated title, which must stay the same as the one
        // SidebarSections::build gives it. Without such a section no line is shown.
        if (places >= 0) {
            const int count = int(m_sections.at(places).items.size());
            // A negative childIndex means at the end, and a larger one is cut to the number of
            // rows. With 3 rows, 1 puts the line at the top of the second row, while -1 and 5 both
            // become 3, which has no row of its own and is placed one row below the last.
            const int at = d.childIndex < 0 ? count : std::min(d.childIndex, count);
            const QRect row = at < count ? visualRect(indexOf(places, at))
                                         : visualRect(indexOf(places, count - 1)).translated(0, placeHeight);
            const QRect head = visualRect(indexOf(places, -1));
            // An empty section has no row to measure from, so the line goes under its title.
            const int y = count == 0 ? head.bottom() : row.top();
            mark = QRect(8, y - 1, viewport()->width() - 16, 2);
        }
    }
    // Drag moves come in quick succession, so the viewport is repainted only when the mark really
    // changes.
    if (mark != m_indicator) {
        m_indicator = mark;
        viewport()->update();
    }
    if (d.what == SidebarActions::Decision::What::refuse) {
        event->ignore();
        return false;
    }
    event->setDropAction(d.action);
    event->accept();
    return true;
}

void SidebarOutline::dragEnterEvent(QDragEnterEvent* event) {
    // Taken whatever the first point says: the decision follows the pointer.
    event->acceptProposedAction();
    // This may ignore the event, and a widget that ignores the enter gets no move events from Qt.
    // The accept after it therefore has to come last.
    hover(event);
    event->accept();
}

void SidebarOutline::dragMoveEvent(QDragMoveEvent* event) {
    hover(event);
}

void SidebarOutline::dragLeaveEvent(QDragLeaveEvent* event) {
    m_indicator = QRect();
    viewport()->update();
    event->accept();
}

void SidebarOutline::dropEvent(QDropEvent* event) {
    m_indicator = QRect();
    viewport()->update();
    // The decision is made anew for the drop point and the modifiers held now, instead of trusting
    // the last move. onAccept runs only if it isn't a refusal, and its false answer turns the drop
    // down too.
    const SidebarActions::Proposal p = proposal(event->position().toPoint());
    const SidebarActions::Decision d =
        onValidate ? onValidate(event->mimeData(), event->possibleActions(), event->modifiers(), p)
                   : SidebarActions::Decision{};
    if (d.what == SidebarActions::Decision::What::refuse || !onAccept || !onAccept(event->mimeData(), d, p)) {
        event->ignore();
        return;
    }
    event->setDropAction(d.action);
    event->accept();
}

void SidebarOutline::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    if (m_indicator.isNull()) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = Theme::accent();
    // The height tells the two kinds of mark apart: the insertion line from hover is 2 high, while
    // a row's rectangle is far taller and gets an outline.
    if (m_indicator.height() > 4) {
        painter.setPen(QPen(accent, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(m_indicator).adjusted(8.5, 1.5, -8.5, -1.5), 7, 7);
    } else {
        painter.fillRect(m_indicator, accent);
    }
}

// --- Rows ---

QRect SidebarDelegate::ejectRect(const QRect& rect, Qt::LayoutDirection direction) {
    // Set in from the right edge and centred in height, then flipped for right-to-left. In a row
    // 240 wide starting at 0, right() is 239, so the button covers x 215 to 232; mirrored, it
    // covers 7 to 24. Hit test and painting both use this, so they can't drift apart.
    return QStyle::visualRect(direction, rect, QRect(rect.right() - 6 - 18, rect.center().y() - 9, 18, 18));
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The rows grow with a larger system font, as their texts do.
    const double scale = Theme::fontScale();
    return QSize(option.rect.width(),
                 int(std::lround((isHeader(index) ? headerHeight : placeHeight) * scale)));
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    // Laid out left to right, then mirrored for a right-to-left language.
    const Qt::LayoutDirection direction = option.direction;
    const auto mirrored = [&](const QRect& r) { return QStyle::visualRect(direction, rect, r); };
    const auto leading = QStyle::visualAlignment(direction, Qt::AlignLeft);
    if (isHeader(index)) {
        painter->setFont(Theme::sectionFont());
        painter->setPen(Theme::tertiaryText());
        painter->drawText(mirrored(rect.adjusted(14, 0, -4, 0)),
                          leading | Qt::AlignBottom | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus)
            Theme::drawFocusRing(*painter, option.widget, QRectF(rect).adjusted(8, 1, -8, -1), 7);
        painter->restore();
        return;
    }
    if (option.state & QStyle::State_Selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect).adjusted(8, 1, -8, -1), 7, 7);
        painter->fillPath(path, Theme::accentSoft());
    }
    // The row the arrow keys move from, while the sidebar has the keyboard focus.
    if (option.state & QStyle::State_HasFocus)
        Theme::drawFocusRing(*painter, option.widget, QRectF(rect).adjusted(8, 1, -8, -1), 7);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const QRect iconBox(rect.left() + 12 + 4, rect.center().y() - 11, 22, 22);
    const QSize actual = icon.actualSize(iconBox.size());
    // The icon may come smaller than its box. The + 1 makes up for center() rounding down on an
    // even size: a box from 16 to 37 has its centre at 26, so a 16-point icon starts at 26 - 8 + 1
    // = 19 and leaves 3 on either side.
    const QRect iconRect(iconBox.center().x() - actual.width() / 2 + 1,
                         iconBox.center().y() - actual.height() / 2 + 1, actual.width(), actual.height());
    icon.paint(painter, mirrored(iconRect));
    const bool eject = index.data(SidebarOutline::ejectRole).toBool();
    // The limit is worked out in left-to-right coordinates, as the title is mirrored as a whole
    // later. In a row 240 wide it is 211 with an eject button and 227 without.
    int right = eject ? ejectRect(rect, Qt::LeftToRight).left() - 4 : rect.right() - 4 - 8;
    // A live search's count, right-aligned; the title gives way to it.
    if (const std::optional<QString> count = LiveSidebar::count(index.data(SidebarOutline::urlRole).toUrl());
        count && !count->isEmpty()) {
        const QFont digits = Theme::systemFont(11, QFont::Medium);
        const int width = QFontMetrics(digits).horizontalAdvance(*count);
        const QRect badge(rect.right() - 10 - width, rect.top(), width, rect.height());
        painter->setFont(digits);
        painter->setPen(Theme::tertiaryText());
        painter->drawText(mirrored(badge),
                          QStyle::visualAlignment(direction, Qt::AlignRight) | Qt::AlignVCenter |
                              Qt::TextSingleLine,
                          *count);
        // Whichever of the button and the badge reaches further left sets the limit. In that row a
        // badge 20 wide starts at 209, which brings the limit from 227 down to 203.
        right = std::min(right, badge.left() - 6);
    }
    // Never negative, so a very narrow sidebar leaves an empty title box instead of an inverted
    // one.
    const QRect title(iconBox.right() + 8, rect.top(), std::max(0, right - iconBox.right() - 8),
                      rect.height());
    const QFont font = Theme::systemFont(13, QFont::Medium);
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::Text));
    const QString text =
        QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, title.width());
    painter->drawText(mirrored(title), leading | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if (eject) {
        // Takes the real direction and is already mirrored, so it must not pass through mirrored()
        // as well, which would flip it back.
        const QRect button = ejectRect(rect, direction);
        const QIcon glyph = Symbols::icon(QStringLiteral("eject.fill"));
        if (!glyph.isNull()) {
            glyph.paint(painter, button.adjusted(2, 2, -2, -2));
        } else {
            // A plain eject mark: a triangle over a bar.
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::tertiaryText());
            const QRectF b = QRectF(button).adjusted(4, 4, -4, -4);
            QPolygonF triangle;
            triangle << QPointF(b.center().x(), b.top()) << QPointF(b.right(), b.top() + b.height() * 0.6)
                     << QPointF(b.left(), b.top() + b.height() * 0.6);
            painter->drawPolygon(triangle);
            painter->drawRect(QRectF(b.left(), b.bottom() - b.height() * 0.2, b.width(), b.height() * 0.2));
        }
    }
    painter->restore();
}

// --- The jump button ---

JumpButton::JumpButton(QWidget* parent) : QPushButton(parent) {
    setObjectName(QStringLiteral("JumpButton"));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(28);
    setAccessibleName(L("Jump to a folder or command"));
    setToolTip(L("Jump to a folder or command"));
    // Reached with Tab but not focused by a click, so clicking it leaves the keyboard focus where
    // it was.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QPushButton::clicked, this,
            [] { Commands::shared().perform(QStringLiteral("showCommandPalette:")); });
}

// Draws the whole button without the base class, so the pressed look and the focus ring have to be
// made here.
void JumpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set in by half the pen's width, so the 0.5 outline falls inside the widget and isn't cut
    // off.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(Theme::hairline(), 0.5));
    painter.setBrush(isDown() ? Theme::chipHover() : Theme::chip());
    painter.drawRoundedRect(box, 8, 8);
    int x = 9;
    const QIcon glass = Symbols::icon(QStringLiteral("magnifyingglass"));
    if (!glass.isNull()) {
        glass.paint(&painter, QRect(x, height() / 2 - 7, 14, 14));
        // The label moves right only if the icon exists: it starts at 29 with the icon and at 9
        // without.
        x += 14 + 6;
    }
    painter.setPen(Theme::secondaryText());
    painter.setFont(Theme::systemFont(12.5));
    painter.drawText(QRect(x, 0, width() - x - 9, height()), Qt::AlignLeft | Qt::AlignVCenter, L("Jump to…"));
    painter.setPen(Theme::tertiaryText());
    painter.setFont(Theme::systemFont(11, QFont::Medium));
    painter.drawText(QRect(x, 0, width() - x - 9, height()), Qt::AlignRight | Qt::AlignVCenter, L("Ctrl+K"));
    Theme::drawFocusRing(painter, this, box, 8);
}

} // namespace kestrove
