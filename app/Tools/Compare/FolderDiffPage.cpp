/*
 * Builds and drives the folder comparison page over a FolderDiffModel that holds the state.
 * Control runs in a loop: clicks, key presses and list selections call the model, the model emits
 * changed, and refresh() rewrites the widgets from what the model then holds. The page is made of
 * nested stacks: placeholder or ready page, then busy, nothing or list, and action bar or
 * confirmation bar. Their pages are picked by index, so the order in which they are added matters.
 * The view owns the model, and a shared QPointer lets callers find the newest one while it lives.
 */
#include "Tools/Compare/FolderDiffPage.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/ColorViews.h"
#include "Design/InspectorParts.h"
#include "Design/PageParts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Library/FlowRow.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Tools/Compare/FolderDiffRows.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>

namespace kestrove {

namespace {

using FolderDiff::Action;
using FolderDiff::Side;
using Filter = FolderDiffModel::Filter;

// Returned by reference so that show() can assign to it. Being a QPointer, it turns null by itself
// when the view deletes its model, so current() never hands out a dangling pointer.
QPointer<FolderDiffModel>& currentModel() {
    static QPointer<FolderDiffModel> model;
    return model;
}

// One of the program's own symbols, else the icon theme's nearest name.
QIcon symbol(const QString& name, const char* themeName) {
    const QIcon icon = Symbols::icon(name);
    return icon.isNull() ? QIcon::fromTheme(QString::fromLatin1(themeName)) : icon;
}

// Takes the colours of the "only on this side" differences, so a side's letter circle matches the
// rows and the filter chip that speak of that side.
QColor sideColor(Side side) {
    return FolderDiffRows::color(side == Side::left ? FolderSync::Difference::onlyLeft
                                                    : FolderSync::Difference::onlyRight);
}

QLabel* label(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText); // folder names are never markup
    return l;
}

QString grouped(int count) {
    return QLocale().toString(count);
}

// One side of the comparison: the side's letter, the folder's name over its
// parent's path, on a rounded panel; a click chooses another folder.
// Sizes the status and side columns of the list to its width: 92, 130 and
// 130 points when there is room, less in a narrow pane, so that the item
// names always keep a third of the width.
class ColumnFitter : public QObject {
public:
    // The list is the parent, so the fitter dies with it. Constructing it only sets the widths
    // once; the caller must also install it as an event filter on the list's viewport for later
    // resizes to be noticed.
    explicit ColumnFitter(QTreeView* list) : QObject(list), m_list(list) { fit(); }

protected:
    // Only watches: the base class returns false, so the viewport still gets its resize event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) fit();
        return QObject::eventFilter(watched, event);
    }

private:
    // The three columns share at most two thirds of the viewport and shrink in proportion. A
    // viewport 528 wide gives room 352 and scale 1, so 92, 130 and 130. At 264 the room is 176 and
    // the scale 0.5, so 46, 65 and 65, which leaves 88 for the names. Rounding down keeps the sum
    // within the room.
    void fit() {
        const double room = std::max(0, m_list->viewport()->width()) * 2.0 / 3.0;
        const double scale = std::min(1.0, room / (92 + 130 + 130));
        QHeaderView* header = m_list->header();
        header->resizeSection(FolderDiffRows::status, int(92 * scale));
        header->resizeSection(FolderDiffRows::leftSide, int(130 * scale));
        header->resizeSection(FolderDiffRows::rightSide, int(130 * scale));
    }

    QTreeView* m_list;
};

// A button for one side of the comparison. The panel and the letter circle are painted by hand,
// while a layout places the two text lines and the folder icon over them. The path is kept whole
// apart from the label, which shows only as much of it as fits.
class SideChip : public QAbstractButton {
public:
    static constexpr int circleLeft = 10, circleSide = 20, textGap = 10;

    SideChip(Side side, QWidget* parent) : QAbstractButton(parent), m_side(side) {
        setObjectName(side == Side::left ? QStringLiteral("LeftSide") : QStringLiteral("RightSide"));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        // The letter circle is painted at the left (10 to 30); the names
        // start a gap after it. (A box layout puts no spacing beside a spacer
        // item, so the room is the margin's.)
        row->setContentsMargins(circleLeft + circleSide + textGap, 7, 10, 7);
        row->setSpacing(9);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        m_name = label({}, Theme::systemFont(13, QFont::Medium), this);
        m_name->setObjectName(QStringLiteral("SideName"));
        m_path = label({}, Theme::systemFont(11), this);
        m_path->setObjectName(QStringLiteral("SidePath"));
        useSecondaryText(m_path);
        // Both labels let the mouse through, so a click on the text counts as a click on the
        // button. The Ignored width policy keeps a long name or path from widening the chip and
        // lets the labels shrink to the room there is.
        for (QLabel* l : {m_name, m_path}) {
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
        texts->addWidget(m_name);
        texts->addWidget(m_path);
        row->addLayout(texts, 1);
        auto* folder = new QLabel(this);
        folder->setPixmap(symbol(QStringLiteral("folder"), "folder").pixmap(12, 12));
        folder->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(folder);
    }

    // Hides QWidget::update(), which is why the repaint at the end is called by its qualified
    // name; a bare update() would not resolve to it. Callers need the SideChip type to reach this
    // overload, hence the casts in refresh().
    void update(const std::optional<QUrl>& folder) {
        if (!folder) {
            m_name->setText(L("Choose a folder…"));
            m_path->setText(m_side == Side::left ? L("Left side") : L("Right side"));
            setToolTip(L("Choose a folder"));
        } else {
            m_name->setText(DisplayName::visible(Format::folderTitle(*folder)));
            const QString home = FileName::decode(SupportPaths::home());
            const QString parentPath = FileUrl::displayPath(FileUrl::parent(*folder));
            m_path->setText(DisplayName::visible(InspectorParts::abbreviatedPath(parentPath, home)));
            // A tool tip that looks like rich text is rendered as such. Converting the text
            // escapes it first, so a folder name holding something like <b> shows literally, and
            // the no-wrap mode keeps the path on one line.
            setToolTip(Qt::convertFromPlainText(
                L("%1 — click to choose another folder", DisplayName::visible(FileUrl::displayPath(*folder))),
                Qt::WhiteSpaceNoWrap));
        }
        // The parent's path is cut at its head when it doesn't fit.
        m_fullPath = m_path->text();
        // The label may not have its final width yet when the page is first filled; resizeEvent()
        // cuts the path again once the size changes.
        elide();
        QWidget::update();
    }

protected:
    // The circle is centred on the chip's height: with a height of 48 its top is at (48 - 20) / 2
    // = 14. Its left edge and diameter are the constants the layout margin is computed from, so
    // the names stay clear of it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath background;
        background.addRoundedRect(QRectF(rect()), 10, 10);
        p.fillPath(background, Theme::panel());
        const QRectF circle(circleLeft, (height() - circleSide) / 2.0, circleSide, circleSide);
        p.setPen(Qt::NoPen);
        p.setBrush(sideColor(m_side));
        p.drawEllipse(circle);
        QFont font = Theme::systemFont(11, QFont::Bold);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(circle, Qt::AlignCenter, m_side == Side::left ? QStringLiteral("L") : QStringLiteral("R"));
    }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractButton::resizeEvent(event);
        elide();
    }
    // The height comes from the layout, because the vertical policy is Fixed and takes the hint as
    // it is. The width of 200 is only a preference, since the chip expands sideways.
    QSize sizeHint() const override { return QSize(200, layout()->sizeHint().height()); }

private:
    // Cuts from the full path rather than from the label's present text. Otherwise a path
    // shortened in a narrow pane would stay short after the pane grows. The floor of 40 covers a
    // label that has little or no width so far.
    void elide() {
        if (m_fullPath.isEmpty()) return;
        m_path->setText(
            m_path->fontMetrics().elidedText(m_fullPath, Qt::ElideLeft, std::max(40, m_path->width())));
    }
    Side m_side;
    QLabel* m_name;
    QLabel* m_path;
    QString m_fullPath;
};

// A filter chip: the filter's dot, its title and its count on a capsule.
class FilterChip : public QAbstractButton {
public:
    FilterChip(Filter filter, QWidget* parent) : QAbstractButton(parent), m_filter(filter) {
        setObjectName(QStringLiteral("Filter-") + FolderDiffModel::toString(filter));
        setText(FolderDiffModel::title(filter));
        setCursor(Qt::PointingHandCursor);
    }
    // Called for each chip on every refresh of the ready page. The count and the selected state
    // are also set as dynamic properties, which can be read through a plain QObject pointer.
    void set(int count, bool selected) {
        m_count = count;
        m_selected = selected;
        setProperty("count", count);
        setProperty("selected", selected);
        // "All differences" stays clickable at 0.
        setEnabled(count > 0 || m_filter == Filter::differences);
        // More digits make the chip wider, so the layout has to ask for the size hint again;
        // update() alone would only repaint within the old width.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics title(Theme::systemFont(12, QFont::Medium));
        const QFontMetrics number(countFont());
        // The 20 is a margin of 10 on each end and the 5 is the gap before the count. With a title
        // 60 wide and a count 14 wide that makes 99, or 111 with the dot and its gap. paintEvent()
        // steps through the same numbers, so change both together.
        int width = 20 + title.horizontalAdvance(text()) + 5 + number.horizontalAdvance(grouped(m_count));
        if (FolderDiffRows::color(m_filter)) width += 7 + 5;
        return QSize(width, std::max(title.height(), number.height()) + 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) p.setOpacity(0.45);
        // Moved in by half a pixel so that the one-pixel border, which is centred on the outline,
        // falls inside the widget instead of being clipped at its edge.
        const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = capsule.height() / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(m_selected ? Theme::accentSoft() : Theme::chip());
        p.drawRoundedRect(capsule, radius, radius);
        if (m_selected) {
            QColor border = Theme::accent();
            border.setAlphaF(0.5f);
            p.setPen(QPen(border, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(capsule, radius, radius);
        }
        // Runs from left to right in step with sizeHint(). With a dot the title starts at 10 + 7 +
        // 5 = 22, and a title 60 wide puts the count at 87; a count 14 wide then ends at 101,
        // which leaves the right margin of 10 in a chip 111 wide.
        double x = 10;
        if (const auto dot = FolderDiffRows::color(m_filter)) {
            p.setPen(Qt::NoPen);
            p.setBrush(*dot);
            p.drawEllipse(QRectF(x, height() / 2.0 - 3.5, 7, 7));
            x += 7 + 5;
        }
        const QFont titleFont = Theme::systemFont(12, QFont::Medium);
        p.setFont(titleFont);
        p.setPen(palette().color(QPalette::WindowText));
        const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(text());
        p.drawText(QRectF(x, 0, titleWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        x += titleWidth + 5;
        p.setFont(countFont());
        p.setPen(m_selected ? palette().color(QPalette::WindowText) : Theme::secondaryText());
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, grouped(m_count));
    }

private:
    static QFont countFont() { return Theme::systemFont(11, QFont::DemiBold); }
    Filter m_filter;
    int m_count = 0;
    bool m_selected = false;
};

// The text in help becomes the tool tip, and name becomes the object name, which is not shown to
// the user.
QToolButton* iconButton(const QIcon& icon, const QString& help, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon);
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setObjectName(name);
    return button;
}

} // namespace

// --- The page ---

namespace FolderDiffPage {

// Returns the model of the page it opened, or null when the page could not be placed. The model
// starts without a parent; the view built by the factory adopts it, and from then on the model
// lives as long as the view. Do not keep the returned pointer without a guard.
FolderDiffModel* show(const std::optional<QUrl>& left, const std::optional<QUrl>& right,
                      FolderViewController* pane) {
    auto* model = new FolderDiffModel(left, right);
    model->setPane(pane);
    currentModel() = model;
    QPointer<FolderDiffModel> weak(model);
    ToolWindow::show(toolIdentifier, L("Compare Folders"), QSize(700, 500), pane,
                     [model] { return new FolderDiffView(model); });
    // A pane that could take no page dropped the view, and the model with it.
    if (!weak) return nullptr;
    // Comparing starts only now, when the view exists and is connected to changed, so it hears of
    // the start as well as the result.
    model->compare();
    return model;
}

// Null before the first page is shown and after the latest page's model is gone.
FolderDiffModel* current() {
    return currentModel();
}

} // namespace FolderDiffPage

// Adopts the model, so whoever created it must not delete it. Placeholder and ready page have to
// be added in this order, because refresh() selects them as index 0 and 1. The first refresh()
// comes last, since it touches widgets that all the build functions create.
FolderDiffView::FolderDiffView(FolderDiffModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("FolderDiffPage"));
    m_model->setParent(this);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 4, 0, 0);
    stack->setSpacing(12);
    auto* header =
        new ToolHeader(L("Compare Folders"),
                       L("Everything in either folder, side by side. Pick what to copy or remove, check "
                         "what will happen, then apply. One Undo puts it all back."),
                       this);
    header->setContentsMargins(20, 0, 20, 0);
    stack->addWidget(header);
    stack->addWidget(buildSides());
    m_body = new QStackedWidget(this);
    m_body->addWidget(buildPlaceholder());
    m_body->addWidget(buildReady());
    stack->addWidget(m_body, 1);
    connect(m_model, &FolderDiffModel::changed, this, &FolderDiffView::refresh);
    refresh();
}

QWidget* FolderDiffView::buildSides() {
    auto* sides = new QWidget(this);
    auto* row = new QHBoxLayout(sides);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(8);
    m_leftChip = sideChip(Side::left);
    auto* swap = iconButton(symbol(QStringLiteral("arrow.left.arrow.right"), "exchange-positions"),
                            L("Swap the sides"), QStringLiteral("SwapSides"), sides);
    connect(swap, &QToolButton::clicked, this, [this] { m_model->swapSides(); });
    m_rightChip = sideChip(Side::right);
    m_exact = new QCheckBox(L("Exact"), sides);
    m_exact->setObjectName(QStringLiteral("Exact"));
    m_exact->setToolTip(L("Compare what's inside files of the same size, not just their dates (slower)"));
    // The model is told only when the box really differs from it, because setByContents() starts a
    // new comparison.
    connect(m_exact, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_model->byContents()) m_model->setByContents(on);
    });
    m_refresh = iconButton(symbol(QStringLiteral("arrow.clockwise"), "view-refresh"), L("Compare again"),
                           QStringLiteral("CompareAgain"), sides);
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_model->compare(); });
    row->addWidget(m_leftChip, 1);
    row->addWidget(swap);
    row->addWidget(m_rightChip, 1);
    row->addWidget(m_exact);
    row->addWidget(m_refresh);
    return sides;
}

// Returned as a QAbstractButton although it is a SideChip; refresh() relies on that exact type
// when it casts back. The click handler looks up nothing on the chip, only the side it was made
// for.
QAbstractButton* FolderDiffView::sideChip(Side side) {
    auto* chip = new SideChip(side, this);
    connect(chip, &QAbstractButton::clicked, this, [this, side] { m_model->choose(side, this); });
    return chip;
}

QWidget* FolderDiffView::buildPlaceholder() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Placeholder"));
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(symbol(QStringLiteral("rectangle.split.2x1"), "view-split-left-right").pixmap(34, 34));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(10);
    m_placeholderText = new QLabel(page);
    m_placeholderText->setObjectName(QStringLiteral("PlaceholderText"));
    m_placeholderText->setTextFormat(Qt::PlainText); // it quotes a folder's name
    m_placeholderText->setAlignment(Qt::AlignCenter);
    m_placeholderText->setWordWrap(true);
    useSecondaryText(m_placeholderText);
    column->addWidget(m_placeholderText);
    column->addSpacing(10);
    m_chooseButton = new QPushButton(L("Choose Folder…"), page);
    m_chooseButton->setObjectName(QStringLiteral("ChooseFolder"));
    m_chooseButton->setDefault(true);
    // Asks for the left folder while there is none, otherwise for the right one. With both
    // missing, two clicks therefore fill left and then right.
    connect(m_chooseButton, &QPushButton::clicked, this,
            [this] { m_model->choose(m_model->left() ? Side::right : Side::left, this); });
    column->addWidget(m_chooseButton, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// Fills two stacks whose page order refreshList() and refreshBottomBar() depend on: the list stack
// holds busy, nothing and list as 0, 1 and 2, and the bottom stack holds the actions and the
// confirmation as 0 and 1.
QWidget* FolderDiffView::buildReady() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Filter chips, wrapping onto more lines when narrow.
    auto* chips = new QWidget(page);
    chips->setObjectName(QStringLiteral("Filters"));
    auto* chipRow = new FlowRow(chips, 6);
    chipRow->setContentsMargins(20, 0, 20, 0);
    // Chips are made and appended in the order of allFilters, and refresh() pairs the two by
    // index. Skipping a filter here would give the chips after it the wrong counts.
    for (Filter filter : FolderDiffModel::allFilters) {
        auto* chip = new FilterChip(filter, chips);
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { m_model->setFilter(filter); });
        chipRow->addWidget(chip);
        m_filterChips.append(chip);
    }
    column->addWidget(chips);

    // The list in its three states.
    m_listStack = new QStackedWidget(page);
    auto* busy = new QWidget;
    busy->setObjectName(QStringLiteral("Busy"));
    auto* busyColumn = new QVBoxLayout(busy);
    busyColumn->addStretch(1);
    auto* spinner = new QProgressBar(busy);
    // A range of 0 to 0 puts the bar in its busy state, as no progress figure is available here.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    busyColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    busyColumn->addSpacing(10);
    auto* comparing = new QLabel(L("Comparing…"), busy);
    useSecondaryText(comparing);
    busyColumn->addWidget(comparing, 0, Qt::AlignHCenter);
    busyColumn->addStretch(1);
    m_listStack->addWidget(busy);

    auto* nothing = new QWidget;
    nothing->setObjectName(QStringLiteral("Nothing"));
    auto* nothingColumn = new QVBoxLayout(nothing);
    nothingColumn->setSpacing(8);
    nothingColumn->addStretch(1);
    auto* check = new QLabel(nothing);
    check->setPixmap(symbol(QStringLiteral("checkmark.circle"), "emblem-ok-symbolic").pixmap(34, 34));
    check->setAlignment(Qt::AlignCenter);
    nothingColumn->addWidget(check);
    m_nothingTitle = label({}, Theme::systemFont(14, QFont::Medium), nothing);
    m_nothingTitle->setObjectName(QStringLiteral("NothingTitle"));
    m_nothingTitle->setAlignment(Qt::AlignCenter);
    nothingColumn->addWidget(m_nothingTitle);
    m_nothingDetail = label({}, Theme::systemFont(12), nothing);
    m_nothingDetail->setObjectName(QStringLiteral("NothingDetail"));
    m_nothingDetail->setAlignment(Qt::AlignCenter);
    useSecondaryText(m_nothingDetail);
    nothingColumn->addWidget(m_nothingDetail);
    nothingColumn->addStretch(1);
    m_listStack->addWidget(nothing);

    m_rows = new FolderDiffRows(this);
    m_list = new QTreeView;
    m_list->setObjectName(QStringLiteral("DiffList"));
    // Has to come before the selection model is connected below, because setModel() gives the view
    // a new selection model and a connection to the earlier one would go unheard.
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new FolderDiffDelegate(m_list));
    m_list->setRootIsDecorated(false);
    // Lets the view measure one row instead of every row, which matters for long lists. It holds
    // only as long as the delegate gives all rows the same height.
    m_list->setUniformRowHeights(true);
    m_list->setAlternatingRowColors(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setIconSize(QSize(18, 18));
    QHeaderView* header = m_list->header();
    // The item column takes whatever the three fixed columns leave, so resizing those in
    // ColumnFitter is enough to size the names.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(FolderDiffRows::item, QHeaderView::Stretch);
    for (int column : {FolderDiffRows::status, FolderDiffRows::leftSide, FolderDiffRows::rightSide})
        header->setSectionResizeMode(column, QHeaderView::Fixed);
    // The names keep at least a third of the list: the other columns give up
    // room in a narrow pane.
    m_list->viewport()->installEventFilter(new ColumnFitter(m_list));
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FolderDiffView::selectionToModel);
    // The position is in viewport coordinates, which is what indexAt() expects and why the
    // viewport does the mapping to the screen. A click below the last row opens no menu.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_list->indexAt(at);
        if (!index.isValid()) return;
        QMenu* rowMenu = menu(index.data(FolderDiffRows::pathRole).toString(), this);
        // popup() returns at once, so the menu cannot be a local variable; it deletes itself when
        // closed.
        rowMenu->setAttribute(Qt::WA_DeleteOnClose);
        rowMenu->popup(m_list->viewport()->mapToGlobal(at));
    });
    auto* listHolder = new QWidget;
    auto* listColumn = new QVBoxLayout(listHolder);
    listColumn->setContentsMargins(8, 0, 8, 0);
    listColumn->addWidget(m_list);
    m_listStack->addWidget(listHolder);
    column->addWidget(m_listStack, 1);

    // The bottom bar: the actions, or the plan waiting for confirmation.
    auto* divider = hairline(page);
    column->addWidget(divider);
    m_bottom = new QStackedWidget(page);
    m_bottom->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* browsing = new QWidget;
    // The status line above two rows of two buttons, so that every title
    // stays whole in a narrow pane.
    auto* bar = new QGridLayout(browsing);
    bar->setContentsMargins(14, 10, 14, 10);
    bar->setHorizontalSpacing(10);
    bar->setVerticalSpacing(6);
    m_statusText = label({}, Theme::systemFont(12), browsing);
    m_statusText->setObjectName(QStringLiteral("StatusText"));
    useSecondaryText(m_statusText);
    bar->addWidget(m_statusText, 0, 0, 1, 2);
    struct Button {
        const char* title;
        Action action;
        const char* help;
        const char* name;
    };
    // The order here is repeated in refreshBottomBar(), which enables the buttons by index.
    // Moving, adding or removing an entry means changing the list of actions there too.
    const Button buttons[] = {
        {"Copy to Right →", Action::copyToRight, "Copy the chosen items from the left over to the right",
         "CopyToRight"},
        {"← Copy to Left", Action::copyToLeft, "Copy the chosen items from the right over to the left",
         "CopyToLeft"},
        {"Move Extra to Trash", Action::trashExtra,
         "For items that are on one side only: move them to the Trash", "TrashExtra"},
        {"Make Right Match Left", Action::makeRightMatchLeft,
         "Copy everything that differs to the right and move what's only on the right to the Trash",
         "MakeRightMatchLeft"},
    };
    for (const Button& b : buttons) {
        auto* button = new QPushButton(L(b.title), browsing);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setToolTip(L(b.help));
        if (b.action == Action::trashExtra) button->setIcon(symbol(QStringLiteral("trash"), "user-trash"));
        if (b.action == Action::makeRightMatchLeft) button->setDefault(true);
        // Copied into a local so that the click handler holds its own value; the table is gone
        // once this function returns.
        const Action action = b.action;
        connect(button, &QPushButton::clicked, this, [this, action] { m_model->propose(action); });
        // The number of buttons made so far gives the cell, with row 0 left to the status line.
        // Buttons 0 and 1 land in row 1, columns 0 and 1; buttons 2 and 3 land in row 2.
        bar->addWidget(button, 1 + int(m_actionButtons.size()) / 2, int(m_actionButtons.size()) % 2);
        m_actionButtons.append(button);
    }
    m_bottom->addWidget(browsing);

    auto* confirming = new QWidget;
    confirming->setObjectName(QStringLiteral("Confirming"));
    auto* confirmBar = new QHBoxLayout(confirming);
    confirmBar->setContentsMargins(14, 10, 14, 10);
    confirmBar->setSpacing(10);
    auto* clipboard = new QLabel(confirming);
    clipboard->setPixmap(symbol(QStringLiteral("list.bullet.clipboard"), "view-list-details").pixmap(16, 16));
    confirmBar->addWidget(clipboard);
    m_summary = label({}, Theme::systemFont(12.5, QFont::Medium), confirming);
    m_summary->setObjectName(QStringLiteral("Summary"));
    m_summary->setWordWrap(true);
    confirmBar->addWidget(m_summary, 1);
    confirmBar->addSpacing(8);
    m_cancel = new QPushButton(L("Cancel"), confirming);
    m_cancel->setObjectName(QStringLiteral("Cancel"));
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model->cancelPending(); });
    m_apply = new QPushButton(L("Apply"), confirming);
    m_apply->setObjectName(QStringLiteral("Apply"));
    m_apply->setDefault(true);
    // Files are changed from here or from Return in keyPressEvent(), in both cases through the
    // pending plan. The action buttons and the row menu only propose one.
    connect(m_apply, &QPushButton::clicked, this, [this] { m_model->apply(); });
    confirmBar->addWidget(m_cancel);
    confirmBar->addWidget(m_apply);
    m_bottom->addWidget(confirming);
    column->addWidget(m_bottom);
    return page;
}

// Runs on every changed signal and rewrites all the visible parts, without tracking what differs.
// It must not set anything in the model in a way that emits changed again, which is why the check
// box and the list selection below are guarded.
void FolderDiffView::refresh() {
    static_cast<SideChip*>(m_leftChip)->update(m_model->left());
    static_cast<SideChip*>(m_rightChip)->update(m_model->right());
    {
        const QSignalBlocker blocker(m_exact);
        m_exact->setChecked(m_model->byContents());
    }
    m_refresh->setEnabled(m_model->ready());
    // Without both folders only the sides and the placeholder are brought up to date. The ready
    // page keeps its old contents while hidden, and is filled again before it is next used, in
    // this same function.
    if (!m_model->ready()) {
        m_body->setCurrentIndex(0);
        const auto& left = m_model->left();
        m_placeholderText->setText(left ? L("Choose a folder to compare with “%1”.",
                                            DisplayName::visible(Format::folderTitle(*left)))
                                        : L("Choose two folders to compare."));
        return;
    }
    m_body->setCurrentIndex(1);
    for (qsizetype i = 0; i < m_filterChips.size(); ++i) {
        const Filter filter = FolderDiffModel::allFilters[size_t(i)];
        static_cast<FilterChip*>(m_filterChips[i])->set(m_model->count(filter), m_model->filter() == filter);
    }
    refreshList();
    refreshBottomBar();
}

// The busy page appears only when there are no rows to show yet. While an existing comparison is
// repeated its old rows stay visible, so the list does not flicker or lose its place to a spinner.
void FolderDiffView::refreshList() {
    if (m_model->comparing() && m_model->rows().isEmpty()) {
        m_listStack->setCurrentIndex(0);
        return;
    }
    if (m_model->shown().isEmpty()) {
        m_listStack->setCurrentIndex(1);
        // Only the filter for all differences can tell that the folders match; an empty result
        // under another filter just means that no row is of that kind.
        const bool all = m_model->filter() == Filter::differences;
        m_nothingTitle->setText(all ? L("The folders match.") : L("Nothing here."));
        const int same = m_model->count(Filter::same);
        // Two empty folders match with a count of 0, so the line about equal items is left out
        // then.
        m_nothingDetail->setVisible(all && same >= 1);
        m_nothingDetail->setText(
            LN("%n item is the same on both sides.", "%n items are the same on both sides.", same));
        // Drops the old rows behind the hidden list as well, since selectionToModel() reads them
        // to tell which paths are on show.
        m_rows->setRows({});
        return;
    }
    m_listStack->setCurrentIndex(2);
    m_rows->setRows(m_model->shown());
    // The view shows the model's selection.
    const QSet<QString>& chosen = m_model->selection();
    // Collects the chosen rows into one selection across all columns and applies it in a single
    // step. Paths the filter hides have no row here and are passed over; they stay in the model's
    // set.
    QItemSelection selection;
    for (int row = 0; row < m_rows->rowCount(); ++row)
        if (chosen.contains(m_rows->rows()[row].path))
            selection.select(m_rows->index(row, 0), m_rows->index(row, m_rows->columnCount() - 1));
    // Selecting rows in code also emits selectionChanged. The flag makes selectionToModel() ignore
    // it, so that showing the model's selection does not write it back and set off another
    // refresh.
    m_syncingSelection = true;
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
}

// A pending plan takes over the bar, so no other action can be started from its buttons until the
// plan is applied or cancelled.
void FolderDiffView::refreshBottomBar() {
    if (const auto& pending = m_model->pending()) {
        m_bottom->setCurrentIndex(1);
        m_summary->setText(pending->plan.summary());
        return;
    }
    m_bottom->setCurrentIndex(0);
    const qsizetype chosen = m_model->selection().size();
    // A status message wins over the number of chosen items, and that wins over the hint. The
    // number includes chosen rows the filter hides.
    m_statusText->setText(!m_model->status().isEmpty() ? m_model->status()
                          : chosen > 0                 ? QString::number(chosen) + QStringLiteral(" selected")
                                                       : L("Select items to act on them"));
    // Same order as the buttons in buildReady(). Each plan is worked out just to see whether it is
    // empty. The first three cover the selection, so they are disabled when nothing is chosen,
    // while the last covers all rows and needs no selection.
    const Action actions[] = {Action::copyToRight, Action::copyToLeft, Action::trashExtra,
                              Action::makeRightMatchLeft};
    for (qsizetype i = 0; i < m_actionButtons.size(); ++i)
        m_actionButtons[i]->setEnabled(!m_model->plan(actions[i]).isEmpty());
}

// Carries the user's selection from the list to the model. The list knows only the rows on show,
// so the rest is merged in: with a and b chosen, b hidden by the filter, and a click on c, the
// list reports c, a is dropped because it is shown but not selected, and the model gets b and c.
void FolderDiffView::selectionToModel() {
    if (m_syncingSelection) return;
    QSet<QString> paths;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        paths.insert(index.data(FolderDiffRows::pathRole).toString());
    // Chosen rows hidden by the filter stay chosen.
    QSet<QString> shown;
    for (const FolderSync::Row& row : m_rows->rows())
        shown.insert(row.path);
    for (const QString& path : m_model->selection())
        if (!shown.contains(path)) paths.insert(path);
    m_model->setSelection(paths);
}

// A click on a chosen row acts on the whole selection, including chosen rows the filter hides. A
// click on any other row acts on that row alone and leaves the selection as it was.
QSet<QString> FolderDiffView::menuPaths(const QString& clickedPath) const {
    if (m_model->selection().contains(clickedPath)) return m_model->selection();
    return {clickedPath};
}

// Builds the menu but does not show it; the caller decides when to open it and when it is deleted.
// Making the right side match the left is not offered, because that action ignores the given paths
// and covers all rows.
QMenu* FolderDiffView::menu(const QString& clickedPath, QWidget* parent) {
    auto* result = new QMenu(parent);
    result->setObjectName(QStringLiteral("DiffRowMenu"));
    const QSet<QString> paths = menuPaths(clickedPath);
    const std::pair<const char*, Action> actions[] = {
        {"Copy to Right →", Action::copyToRight},
        {"← Copy to Left", Action::copyToLeft},
        {"Move Extra to Trash", Action::trashExtra},
    };
    QPointer<FolderDiffModel> model(m_model);
    for (const auto& [title, action] : actions) {
        QAction* item = result->addAction(L(title));
        item->setEnabled(!m_model->plan(action, paths).isEmpty());
        // The handler keeps its own copy of the paths, so it acts on those the menu was opened for
        // even if the selection changes in the meantime. The guarded pointer makes it do nothing
        // once the model is gone.
        connect(item, &QAction::triggered, this, [model, action, paths] {
            if (model) model->propose(action, paths);
        });
    }
    result->addSeparator();
    // Points into the model's list, so it is used only within this function. The handlers below
    // capture the path instead, since a new comparison or filter can replace the rows before an
    // entry is picked.
    const FolderSync::Row* clicked = nullptr;
    for (const FolderSync::Row& row : m_model->shown())
        if (row.path == clickedPath) clicked = &row;
    if (clicked) {
        for (const auto& [title, side] :
             {std::pair{"Show Left in Folder", Side::left}, std::pair{"Show Right in Folder", Side::right}}) {
            // An item missing from a side gets no entry for it, so a row found only on the left
            // offers just the left one.
            if (!m_model->url(*clicked, side)) continue;
            QAction* item = result->addAction(L(title));
            const Side chosenSide = side;
            connect(item, &QAction::triggered, this,
                    [this, chosenSide, clickedPath] { reveal(chosenSide, clickedPath); });
        }
    }
    return result;
}

// Looks the row up again by its path, as the list may have changed since the menu was built. If
// the row is no longer shown, or has no item on that side, nothing happens and the page stays
// open.
void FolderDiffView::reveal(Side side, const QString& path) {
    std::optional<QUrl> url;
    for (const FolderSync::Row& row : m_model->shown())
        if (row.path == path) url = m_model->url(row, side);
    if (!url) return;
    // The pane the page was opened over may have closed, in which case the tool window's current
    // target is used. The address and the pane are both held in locals before the overlay is
    // hidden, because that can destroy this view and its model.
    FolderViewController* pane = m_model->pane() ? m_model->pane() : ToolWindow::target();
    if (!pane) return;
    pane->hideOverlay(); // this page goes; nothing of it is used after here
    Reveal::reveal(*url, pane);
}

bool FolderDiffView::event(QEvent* event) {
    // While a plan waits, Return applies it and Escape drops it (before the
    // page's own Escape, which would leave the page).
    if (event->type() == QEvent::ShortcutOverride && m_model->pending()) {
        // Accepting a ShortcutOverride tells Qt to deliver the key as an ordinary key press
        // instead of triggering a shortcut. Nothing is applied or cancelled here; that follows in
        // keyPressEvent(), so the keys handled in the two places must stay the same.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// Receives the keys claimed in event(), along with presses that child widgets leave unhandled.
// Without a pending plan, Return and Escape go on to the base class and keep their usual meaning.
void FolderDiffView::keyPressEvent(QKeyEvent* event) {
    if (m_model->pending()) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_model->apply();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            m_model->cancelPending();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrove
