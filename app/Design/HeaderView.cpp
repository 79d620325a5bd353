/*
 * Builds the pane header's widgets once and then reshapes them as width, view mode, stored button
 * choice and location change. User actions leave through callbacks that are tested when they fire.
 * State comes back through methods such as setViewMode, showLocation and setStatus, which update
 * the widgets directly. adapt() decides which controls show, from the width, the mode and the
 * stored items; rebuildActions() decides their order, so adapt() has to follow it when the stored
 * choice changes. The breadcrumbs share their place with a location field, and the subtitle is
 * shared by status lines and timed messages.
 */
#include "Design/HeaderView.h"

#include "Design/HeaderLayout.h"
#include "Design/Symbols.h"
#include "platform/NotificationCenter.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

namespace kestrove {

namespace {

// One view mode with its symbol, its untranslated name and the digit pressed with Ctrl. The name
// goes through L() where it is used, so the table itself doesn't depend on the language.
struct ModeInfo {
    ViewMode mode;
    const char* symbol;
    const char* name;
    Qt::Key key;
};

// By position in the switch and the View menu, left-most first.
const std::array<ModeInfo, 6>& modeTable() {
    // The row index is the position that modeAt(), positionOf(), the switch and the view menu
    // share, so moving a row moves the mode in all of them. Positions are not the shortcut digits:
    // list is at position 0 but has key 2.
    static const std::array<ModeInfo, 6> table = {{
        {ViewMode::list, "list.bullet", QT_TRANSLATE_NOOP("Kestrove", "List"), Qt::Key_2},
        {ViewMode::columns, "rectangle.split.3x1", QT_TRANSLATE_NOOP("Kestrove", "Columns"), Qt::Key_3},
        {ViewMode::icons, "square.grid.2x2", QT_TRANSLATE_NOOP("Kestrove", "Cards"), Qt::Key_1},
        {ViewMode::mosaic, "rectangle.3.group", QT_TRANSLATE_NOOP("Kestrove", "Mosaic"), Qt::Key_6},
        {ViewMode::gallery, "rectangle.on.rectangle", QT_TRANSLATE_NOOP("Kestrove", "Gallery"), Qt::Key_4},
        {ViewMode::sizeMap, "square.grid.3x1.below.line.grid.1x2", QT_TRANSLATE_NOOP("Kestrove", "Size Map"),
         Qt::Key_5},
    }};
    return table;
}

// For the list row this gives "List (Ctrl+2)" in English; QKeySequence supplies the key text.
QString modeTip(const ModeInfo& info) {
    return QStringLiteral("%1 (%2)").arg(L(info.name), QKeySequence(Qt::CTRL | info.key).toString());
}

bool showsCardSizes(ViewMode mode) {
    return mode == ViewMode::icons || mode == ViewMode::mosaic;
}

// An invisible widget one point high that takes up spare width. It is a widget rather than a
// layout stretch, so it can be hidden to give its room to a neighbour.
QWidget* spacer(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setFixedHeight(1);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return view;
}

} // namespace

// Any position outside the table, such as -1 or 6, falls back to list instead of reading past the
// array.
ViewMode HeaderView::modeAt(int position) {
    if (position < 0 || position >= int(modeTable().size())) return ViewMode::list;
    return modeTable()[size_t(position)].mode;
}

// A mode that is not in the table answers 0, the position of list. modeSymbol() and modeName()
// rely on this to index the table without a check of their own.
int HeaderView::positionOf(ViewMode mode) {
    for (size_t i = 0; i < modeTable().size(); ++i)
        if (modeTable()[i].mode == mode) return int(i);
    return 0;
}

QString HeaderView::modeSymbol(ViewMode mode) {
    return QString::fromLatin1(modeTable()[size_t(positionOf(mode))].symbol);
}

QString HeaderView::modeName(ViewMode mode) {
    return L(modeTable()[size_t(positionOf(mode))].name);
}

// The card views need more room because the S/M/L switch sits beside the mode switch. At a width
// of 600, list is regular (600 >= 530) but icons is compact (600 < 640); at 299 both are tight.
HeaderView::LayoutMode HeaderView::layoutModeFor(double width, ViewMode mode) {
    if (width >= (showsCardSizes(mode) ? 640 : 530)) return LayoutMode::regular;
    if (width >= 300) return LayoutMode::compact;
    return LayoutMode::tight;
}

// The help text doubles as the accessible name, since the button shows only a symbol. Without a
// parent the caller must place the button in a layout that adopts it.
HoverButton* HeaderView::iconButton(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new HoverButton(parent);
    button->setSymbol(symbol, 13);
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setFixedSize(28, 28);
    return button;
}

// The order of construction matters: m_actions comes first because several controls are created as
// its children, and rebuildActions() may run only once each of the controls it places exists.
HeaderView::HeaderView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("paneHeader"));
    m_actions = new QWidget(this);
    m_actions->setObjectName(QStringLiteral("actions"));
    m_actionsRow = new QHBoxLayout(m_actions);
    m_actionsRow->setContentsMargins(0, 0, 0, 0);
    m_actionsRow->setSpacing(6);
    m_actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // Back and forward start without a parent and get one when their layout joins the navigation
    // bar's. New and Inspector belong to m_actions from the start.
    m_back = iconButton(QStringLiteral("chevron.left"), L("Back"));
    m_back->setObjectName(QStringLiteral("back"));
    m_forward = iconButton(QStringLiteral("chevron.right"), L("Forward"));
    m_forward->setObjectName(QStringLiteral("forward"));
    m_newButton = iconButton(QStringLiteral("plus"), L("New"), m_actions);
    m_newButton->setObjectName(QStringLiteral("new"));
    m_inspectorButton = iconButton(QStringLiteral("sidebar.right"), L("Inspector"), m_actions);
    m_inspectorButton->setObjectName(QStringLiteral("inspector"));
    // The callback is tested at the click, not here, so the pane can set it after the header has
    // been constructed.
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (onBack) onBack();
    });
    connect(m_forward, &QAbstractButton::clicked, this, [this] {
        if (onForward) onForward();
    });
    connect(m_newButton, &QAbstractButton::clicked, this, [this] {
        if (newItemMenu) popUp(newItemMenu(), m_newButton);
    });
    connect(m_inspectorButton, &QAbstractButton::clicked, this, [this] {
        if (onToggleInspector) onToggleInspector();
    });

    // Both labels are parentless until the title block's layout adopts them further down.
    m_title = new ElidedLabel(Qt::ElideMiddle);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(HeaderPalette::titleFont());
    m_subtitle = new ElidedLabel(Qt::ElideRight);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setFont(HeaderPalette::subtitleFont());
    m_subtitle->setColor(HeaderPalette::secondaryText());

    // The navigation bar; the window puts it into its toolbar.
    m_navBar = new QWidget;
    m_navBar->setObjectName(QStringLiteral("navigationBar"));
    auto* nav = new QHBoxLayout(m_navBar);
    nav->setContentsMargins(0, 0, 0, 0);
    nav->setSpacing(10);
    auto* arrows = new QHBoxLayout;
    arrows->setSpacing(2);
    arrows->addWidget(m_back);
    arrows->addWidget(m_forward);
    nav->addLayout(arrows);
    m_crumbs = new QWidget(m_navBar);
    m_crumbs->setObjectName(QStringLiteral("crumbs"));
    m_crumbsRow = new QHBoxLayout(m_crumbs);
    m_crumbsRow->setContentsMargins(0, 0, 0, 0);
    m_crumbsRow->setSpacing(2);
    m_crumbs->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    nav->addWidget(m_crumbs, 0);
    // The crumbs' place as a field while the location is typed.
    m_location = new CompletingField(m_navBar);
    m_location->setObjectName(QStringLiteral("locationField"));
    m_location->setAccessibleName(L("Location"));
    m_location->setMinimumWidth(260);
    m_location->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_location->hide();
    // The filter catches Esc and the loss of focus, which QLineEdit does not report as the end of
    // an edit.
    m_location->installEventFilter(this);
    connect(m_location, &QLineEdit::returnPressed, this, [this] {
        const QString typed = m_location->text().trimmed();
        // The callback is taken out before the field closes, because endEditingLocation() clears
        // m_locationDone. It runs last, so the crumbs are already back if it navigates or opens
        // the field again. Blank input just closes the field.
        const std::function<void(const QString&)> done = std::exchange(m_locationDone, {});
        endEditingLocation();
        if (!typed.isEmpty() && done) done(typed);
    });
    nav->addWidget(m_location, 1);
    m_crumbsSpace = spacer(m_navBar);
    nav->addWidget(m_crumbsSpace, 1);

    // The filter field and the scope pop-up.
    m_filter = new FilterField(m_navBar);
    m_scopeButton = new QComboBox(m_navBar);
    m_scopeButton->setObjectName(QStringLiteral("scope"));
    // Entries are added in the order of the scopes' raw values 0 to 3, so a combo box index is
    // also a scope tag. The handler below depends on that.
    for (SearchScope scope : allSearchScopes)
        m_scopeButton->addItem(searchScopePopUpTitle(scope));
    m_scopeButton->setFont(HeaderPalette::font(12, QFont::Medium));
    m_scopeButton->setFrame(false);
    m_scopeButton->setFocusPolicy(Qt::TabFocus);
    m_scopeButton->setToolTip(L("Filter what's here, search this folder and its subfolders, search this "
                                "computer, or ask in plain English"));
    m_scopeButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // QComboBox sends `activated` only for a choice by the user, so changing the index from code
    // does not report a scope as chosen.
    connect(m_scopeButton, &QComboBox::activated, this, [this](int index) {
        setScope(searchScopeFromTag(index));
        if (onScopeChosen) onScopeChosen(m_scope);
        // The focus moves to the filter only while the window holding the navigation bar is on
        // screen.
        if (m_filter->window() && m_navBar && m_navBar->window()->isVisible()) m_filter->setFocus();
    });
    // Scope entries carry their tag as data. Entries without data, such as the hint, are left
    // unconnected.
    for (QAction* action : m_filter->searchMenu()->actions())
        if (action->data().isValid())
            connect(action, &QAction::triggered, this, [this, action] {
                setScope(searchScopeFromTag(action->data().toInt()));
                if (onScopeChosen) onScopeChosen(m_scope);
            });
    // `textEdited` is sent for the user's edits but not for setText(), so text set by code does
    // not start a search or filter.
    connect(m_filter, &QLineEdit::textEdited, this, [this] { filterChanged(); });
    m_filter->onCommand = [this](FilterField::Command command) { return fieldCommand(command); };
    m_filter->onEndSearching = [this] { endSearching(); };
    // Single shot with a delay of 350 ms: starting the timer again pushes the timeout back, so a
    // search can wait until typing pauses.
    m_searchDebounce = new QTimer(this);
    m_searchDebounce->setObjectName(QStringLiteral("searchDelay"));
    m_searchDebounce->setSingleShot(true);
    m_searchDebounce->setInterval(350);
    // Sends the text and scope put aside in the pending members, which may differ from what the
    // field and the pop-up show by the time the timer fires.
    connect(m_searchDebounce, &QTimer::timeout, this, [this] {
        if (onSearch) onSearch(m_pendingText, m_pendingScope);
    });
    nav->addWidget(m_scopeButton);
    nav->addWidget(m_filter);
    applyScope(SearchScope::filter);

    // The view switches.
    QStringList symbols, tips;
    // Symbols and tips are filled from the same rows in the same order, so the position the switch
    // reports can go straight to modeAt().
    for (const ModeInfo& info : modeTable()) {
        symbols.append(QString::fromLatin1(info.symbol));
        tips.append(modeTip(info));
    }
    m_modes = new PillSwitch(symbols, tips, {}, m_actions);
    m_modes->setObjectName(QStringLiteral("viewModes"));
    // This is a plain callback, not a Qt connection, so nothing cuts it off when the header is
    // destroyed. The QPointer becomes null then, and the call does nothing.
    m_modes->onChange = [self = QPointer<HeaderView>(this)](int position) {
        if (self && self->onViewMode) self->onViewMode(modeAt(position));
    };
    const QStringList sizeTips = {L("Small cards (%1)", QKeySequence(Qt::CTRL | Qt::Key_Minus).toString()),
                                  L("Medium cards"),
                                  L("Large cards (%1)", QKeySequence(Qt::CTRL | Qt::Key_Plus).toString())};
    m_sizes = new PillSwitch({}, sizeTips, {QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("L")},
                             m_actions);
    m_sizes->setObjectName(QStringLiteral("cardSizes"));
    m_sizes->onChange = [self = QPointer<HeaderView>(this)](int position) {
        // The clamp keeps the index within the three card sizes whatever position arrives.
        if (self && self->onCardSize) self->onCardSize(allCardSizes[size_t(std::clamp(position, 0, 2))]);
    };
    m_sizes->hide();
    m_viewMenuButton = new MenuPillButton(m_actions);
    m_viewMenuButton->setObjectName(QStringLiteral("viewMenu"));
    m_viewMenuButton->hide();
    connect(m_viewMenuButton, &QAbstractButton::clicked, this,
            [this] { popUp(makeViewMenu(), m_viewMenuButton); });
    // The card size is one setting for the whole application, so a change made elsewhere must also
    // move this header's switch. The returned id is needed to unregister in the destructor.
    m_cardSizeObserver = NotificationCenter::shared().addObserver(
        cardSizeDidChange, [this](const Notification&) { selectCardSize(); }, this);

    // The title block, the button row and the chip row.
    m_titleBlock = new QWidget(this);
    auto* titleStack = new QVBoxLayout(m_titleBlock);
    titleStack->setContentsMargins(0, 0, 0, 0);
    titleStack->setSpacing(1);
    titleStack->addWidget(m_title);
    titleStack->addWidget(m_subtitle);
    // Ignored makes the layout disregard the title's preferred width, so a long folder name is
    // elided instead of pushing the buttons aside.
    m_titleBlock->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_extras = new QWidget(m_actions);
    m_extras->setObjectName(QStringLiteral("extras"));
    m_extrasRow = new QHBoxLayout(m_extras);
    m_extrasRow->setContentsMargins(0, 0, 0, 0);
    m_extrasRow->setSpacing(6);
    rebuildActions();
    // rebuildActions() settles the order but does not show a fixed control that was hidden and has
    // now been chosen again. adapt() does that, so it must come second.
    connect(&HeaderLayout::notifier(), &HeaderLayout::Notifier::changed, this, [this] {
        rebuildActions();
        adapt();
    });

    auto* column = new QVBoxLayout(this);
    // The pane may be narrower than everything the header holds: it folds and clips.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->setContentsMargins(20, 14, 16, 10);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(m_titleBlock, 1, Qt::AlignBottom);
    top->addWidget(m_actions, 0, Qt::AlignBottom);
    column->addLayout(top);
    column->addSpacing(8);
    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("chips"));
    m_chipsRow = new QHBoxLayout(m_chips);
    m_chipsRow->setContentsMargins(0, 0, 0, 0);
    m_chipsRow->setSpacing(6);
    m_chipsRow->addStretch(1);
    // The chip row starts with no height and hidden, so it takes no space until there are chips to
    // show.
    m_chips->setFixedHeight(0);
    m_chips->hide();
    column->addWidget(m_chips);
    // Created without a parent, because the pane decides where it goes.
    m_spectrum = new SpectrumBar;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// A minimum width of zero lets a splitter or layout shrink the pane below the width of its
// buttons; only the height is still asked for.
QSize HeaderView::minimumSizeHint() const {
    return {0, QWidget::minimumSizeHint().height()};
}

HeaderView::~HeaderView() {
    // Unregistered first, so no card size notice can reach a header that is being taken apart.
    NotificationCenter::shared().removeObserver(m_cardSizeObserver);
    // The pane places the spectrum; the window shows the navigation bar. Both
    // call back into the header, so they go with it unless already gone.
    delete m_navBar.data();
    // A spectrum that has been placed belongs to its parent; only one that was never placed is
    // deleted here.
    if (m_spectrum && !m_spectrum->parent()) delete m_spectrum;
}

// Compares the widget's own hidden flag. isVisible() would be false for every control while the
// pane itself is not shown.
void HeaderView::setHidden(QWidget* widget, bool hidden) {
    if (widget->isHidden() != hidden) widget->setHidden(hidden);
}

// The enum value of the card size serves as the position in the S/M/L switch, so the two orders
// must match. refresh() follows because `selected` is a plain field.
void HeaderView::selectCardSize() {
    m_sizes->selected = int(currentCardSize());
    m_sizes->refresh();
}

// m_mode is stored before adapt() runs, because the mode helps to choose the layout: at a width of
// 600, going from list to icons folds the header from regular to compact.
void HeaderView::setViewMode(ViewMode mode) {
    m_mode = mode;
    m_modes->selected = positionOf(mode);
    m_modes->refresh();
    selectCardSize();
    adapt();
}

// A change of height alone needs no new layout decision. m_adaptedFor starts at -1, so the first
// real width always gets through.
void HeaderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (std::abs(width() - m_adaptedFor) > 0.5) adapt();
}

void HeaderView::adapt() {
    const double w = width();
    // Before the header has been laid out there is no width to judge by. Returning without
    // recording it leaves the decision to a later resize.
    if (w <= 1) return;
    m_adaptedFor = w;
    m_layoutMode = layoutModeFor(w, m_mode);
    const bool regular = m_layoutMode == LayoutMode::regular;
    const bool tight = m_layoutMode == LayoutMode::tight;
    const QList<HeaderItem> items = HeaderLayout::items();
    const bool hasSwitch = items.contains(HeaderItem::viewSwitch);
    // The switches and the view menu button exclude each other: regular shows the switches, the
    // narrower modes show the button, and without the viewSwitch item neither appears.
    setHidden(m_modes, !regular || !hasSwitch);
    setHidden(m_sizes, !regular || !showsCardSizes(m_mode) || !hasSwitch);
    setHidden(m_viewMenuButton, regular || !hasSwitch);
    // New and Inspector stay in compact and go only in tight, where makeViewMenu() offers them as
    // entries instead.
    setHidden(m_newButton, tight || !items.contains(HeaderItem::newItem));
    setHidden(m_inspectorButton, tight || !items.contains(HeaderItem::inspector));
    setHidden(m_extras, !regular || !items.contains(HeaderItem::folderButtons));
    for (HoverButton* button : std::as_const(m_optionalButtons))
        setHidden(button, !regular);
    m_viewMenuButton->setSymbol(modeSymbol(m_mode));
    m_viewMenuButton->setToolTip(L("View: %1", modeName(m_mode)));
    // The chips keep their own record of the width they were built for, so a change of mode or
    // buttons at the same width does not rebuild them here.
    if (std::abs(w - m_chipsBuiltFor) > 0.5) rebuildChips();
}

void HeaderView::rebuildActions() {
    // The header's own controls stay children of the row; only their places change.
    while (QLayoutItem* item = m_actionsRow->takeAt(0))
        delete item;
    // Deletion is deferred because a rebuild can be set off from within a click on one of these
    // buttons, which must live until its handler returns.
    for (HoverButton* button : std::as_const(m_optionalButtons))
        button->deleteLater();
    m_optionalButtons.clear();
    QList<QWidget*> placed;
    const auto add = [&](QWidget* widget) {
        m_actionsRow->addWidget(widget, 0, Qt::AlignVCenter);
        placed.append(widget);
    };
    // items() skips repeats, so each fixed control is added at most once and each command gets a
    // single button.
    for (HeaderItem item : HeaderLayout::items()) {
        switch (item) {
        case HeaderItem::viewSwitch:
            // One item stands for three widgets. They are placed together, and adapt() chooses
            // which of them show.
            add(m_sizes);
            add(m_modes);
            add(m_viewMenuButton);
            break;
        case HeaderItem::folderButtons:
            add(m_extras);
            break;
        case HeaderItem::newItem:
            add(m_newButton);
            break;
        case HeaderItem::inspector:
            add(m_inspectorButton);
            break;
        default: {
            const QString command = headerItemCommand(item);
            HoverButton* button = iconButton(headerItemSymbol(item), headerItemTitle(item), m_actions);
            // The object name holds the command; updateCommandButtons() reads it back from there,
            // so it must not be changed to something else.
            button->setObjectName(command);
            connect(button, &QAbstractButton::clicked, this, [this, command] {
                if (!command.isEmpty() && performAction) performAction(command);
            });
            // Optional buttons show only in regular. A new one takes the current mode at once,
            // because the constructor calls this without adapt() after it.
            button->setHidden(m_layoutMode != LayoutMode::regular);
            m_optionalButtons.append(button);
            add(button);
        }
        }
    }
    // Controls that are not in the row stay hidden at its end.
    for (QWidget* widget : {static_cast<QWidget*>(m_sizes), static_cast<QWidget*>(m_modes),
                            static_cast<QWidget*>(m_viewMenuButton), m_extras,
                            static_cast<QWidget*>(m_newButton), static_cast<QWidget*>(m_inspectorButton)}) {
        if (placed.contains(widget)) continue;
        m_actionsRow->addWidget(widget);
        setHidden(widget, true);
    }
    // New buttons start out enabled, so the pane is asked again which commands can act.
    updateCommandButtons();
}

// A button without a command stays disabled. With no canPerform set, every button that has a
// command is enabled.
void HeaderView::updateCommandButtons() {
    for (HoverButton* button : std::as_const(m_optionalButtons)) {
        const QString command = button->objectName();
        button->setEnabled(!command.isEmpty() && (!canPerform || canPerform(command)));
    }
}

// Takes the menu over and opens it 4 points under the button. The deletion waits for the event
// loop because a chosen action is triggered after the menu has begun to hide.
void HeaderView::popUp(QMenu* menu, QWidget* below) {
    if (!menu) return;
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(below->mapToGlobal(QPoint(0, below->height() + 4)));
}

QMenu* HeaderView::makeViewMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("viewMenu"));
    // Actions report through this guarded pointer, so a header that is gone by then is not called.
    QPointer<HeaderView> self(this);
    for (int position = 0; position < int(modeTable().size()); ++position) {
        const ModeInfo& info = modeTable()[size_t(position)];
        QAction* action = menu->addAction(Symbols::icon(QString::fromLatin1(info.symbol)), L(info.name));
        action->setShortcut(QKeySequence(Qt::CTRL | info.key));
        // The shortcut is there to be read beside the name. Limited to the menu's own focus, it
        // does not compete with another action that uses the same keys in the window.
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setCheckable(true);
        action->setChecked(info.mode == m_mode);
        action->setData(position);
        connect(action, &QAction::triggered, this, [self, position] {
            if (self && self->onViewMode) self->onViewMode(modeAt(position));
        });
    }
    if (showsCardSizes(m_mode)) {
        menu->addSeparator();
        menu->addSection(L("Card Size"));
        const char* titles[] = {QT_TRANSLATE_NOOP("Kestrove", "Small"),
                                QT_TRANSLATE_NOOP("Kestrove", "Medium"),
                                QT_TRANSLATE_NOOP("Kestrove", "Large")};
        const CardSize current = currentCardSize();
        // The tag indexes both the titles and allCardSizes, so small, medium and large must stand
        // in the same order in each.
        for (int tag = 0; tag < 3; ++tag) {
            QAction* action = menu->addAction(L(titles[tag]));
            action->setCheckable(true);
            action->setChecked(allCardSizes[size_t(tag)] == current);
            action->setData(tag);
            connect(action, &QAction::triggered, this, [self, tag] {
                if (self && self->onCardSize) self->onCardSize(allCardSizes[size_t(tag)]);
            });
        }
    }
    // In tight the New and Inspector buttons are hidden, so their actions move into this menu.
    if (m_layoutMode == LayoutMode::tight) {
        menu->addSeparator();
        QAction* newItem = menu->addAction(Symbols::icon(QStringLiteral("plus")), L("New"));
        newItem->setObjectName(QStringLiteral("new"));
        if (newItemMenu) {
            if (QMenu* submenu = newItemMenu()) {
                // setMenu() does not take ownership, so the submenu is made a child and goes with
                // the outer menu. Its window flags are passed along because setParent() without
                // them would turn the pop-up into an embedded widget.
                submenu->setParent(menu, submenu->windowFlags());
                newItem->setMenu(submenu);
            }
        }
        QAction* inspector = menu->addAction(Symbols::icon(QStringLiteral("sidebar.right")),
                                             m_inspectorShown ? L("Hide Inspector") : L("Show Inspector"));
        connect(inspector, &QAction::triggered, this, [self] {
            if (self && self->onToggleInspector) self->onToggleInspector();
        });
    }
    return menu;
}

QMenu* HeaderView::makeContextMenu() {
    auto* menu = new QMenu(this);
    QAction* customise = menu->addAction(L("Customise Header…"));
    // The entry stays visible but disabled when the pane has set no callback for it.
    customise->setEnabled(bool(onCustomise));
    QPointer<HeaderView> self(this);
    connect(customise, &QAction::triggered, this, [self] {
        if (self && self->onCustomise) self->onCustomise();
    });
    return menu;
}

// childAt() gives the innermost child, so the walk upwards also finds a button or chip from a
// widget inside it. An ignored event passes on to the header's parent.
void HeaderView::contextMenuEvent(QContextMenuEvent* event) {
    // Only the header's own surface offers the menu, not its controls.
    for (QWidget* at = childAt(event->pos()); at && at != this; at = at->parentWidget())
        if (qobject_cast<QAbstractButton*>(at) || qobject_cast<KindChip*>(at) ||
            qobject_cast<OverflowChip*>(at)) {
            event->ignore();
            return;
        }
    QMenu* menu = makeContextMenu();
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(event->globalPos());
    event->accept();
}

void HeaderView::showLocation(const QString& title, const QString& subtitle, const QUrl& url, bool canGoBack,
                              bool canGoForward) {
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    m_back->setEnabled(canGoBack);
    m_forward->setEnabled(canGoForward);
    m_placeless = url.isEmpty();
    // The crumbs are rebuilt even while a page or the location field covers them, so they are
    // right when they return. An empty URL leaves the old ones in place, hidden.
    if (!m_placeless) rebuildCrumbs(url);
    setHidden(m_crumbs, m_pageShown || isEditingLocation() || m_placeless);
    updateCommandButtons();
}

void HeaderView::showPage() {
    // Closing the field can bring the crumbs back, so it comes before they are hidden. Back is
    // then enabled whatever the history holds, because it closes the page.
    endEditingLocation();
    m_pageShown = true;
    setHidden(m_crumbs, true);
    m_back->setEnabled(true);
    m_forward->setEnabled(false);
}

void HeaderView::hidePage(bool canGoBack, bool canGoForward) {
    m_pageShown = false;
    // The crumbs return only if neither the location field nor a location without a folder keeps
    // them hidden.
    setHidden(m_crumbs, isEditingLocation() || m_placeless);
    m_back->setEnabled(canGoBack);
    m_forward->setEnabled(canGoForward);
}

void HeaderView::editLocation(const QString& text, const std::optional<QUrl>& base,
                              std::function<void(const QString&)> done) {
    // Calling this during an edit replaces the callback and the text; the earlier callback is
    // dropped without being called.
    m_locationDone = std::move(done);
    m_location->base = base;
    m_location->setText(text);
    m_location->selectAll();
    setHidden(m_crumbs, true);
    // The field takes the crumbs' row up to the filter.
    m_crumbsSpace->hide();
    m_location->show();
    m_location->setFocus(Qt::ShortcutFocusReason);
}

void HeaderView::endEditingLocation() {
    // Cleared even when the field is already hidden, so no callback outlives its edit.
    m_locationDone = {};
    if (m_location->isHidden()) return;
    // Hidden first: the focus leaving the field must not end it twice.
    m_location->hide();
    m_crumbsSpace->show();
    setHidden(m_crumbs, m_pageShown || m_placeless);
}

bool HeaderView::isEditingLocation() const {
    // Asks for the field's own flag, so an edit still counts while the navigation bar is off
    // screen.
    return !m_location->isHidden();
}

bool HeaderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_location) {
        const auto type = event->type();
        if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
            // Esc belongs to the field while it is typed in, not to the window's keys.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                // Accepting the ShortcutOverride makes Qt deliver Esc as a key press instead of
                // matching it to a shortcut. The edit ends only on that KeyPress, so one Esc acts
                // once.
                event->accept();
                if (type == QEvent::KeyPress) {
                    endEditingLocation();
                    if (onFilterDone) onFilterDone();
                }
                return true;
            }
        } else if (type == QEvent::FocusOut) {
            // A pop-up of the field's own (its context menu) keeps it.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) endEditingLocation();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HeaderView::setInspectorShown(bool shown) {
    // Kept as well as the tint, because the view menu words its entry "Hide" or "Show" from it.
    m_inspectorShown = shown;
    m_inspectorButton->setContentTint(shown ? std::optional<QColor>(Theme::accent()) : std::nullopt);
}

// While a message is up, the newest status replaces the held one and waits. With "5 items" held,
// setStatus("6 items") leaves the message alone, and "6 items" appears when it ends.
void HeaderView::setStatus(const QString& text) {
    if (m_messageTimer && m_messageTimer->isActive()) {
        m_heldStatus = text;
        return;
    }
    m_subtitle->setText(text);
}

void HeaderView::showMessage(const QString& text) {
    if (!m_messageTimer) {
        m_messageTimer = new QTimer(this);
        m_messageTimer->setSingleShot(true);
        connect(m_messageTimer, &QTimer::timeout, this, [this] {
            if (m_heldStatus) m_subtitle->setText(*std::exchange(m_heldStatus, std::nullopt));
        });
    }
    // Only the first message saves the line it covers. During a second one the subtitle holds the
    // first message, and saving that would bring it back as the status. start() then gives the new
    // message its full time.
    if (!m_messageTimer->isActive()) m_heldStatus = m_subtitle->text();
    m_subtitle->setText(text);
    m_messageTimer->start(messageMs);
}

void HeaderView::dismissMessage() {
    if (!m_messageTimer || !m_messageTimer->isActive()) return;
    // Stopping the timer means its timeout will not come, so the held line is put back here.
    m_messageTimer->stop();
    if (m_heldStatus) m_subtitle->setText(*std::exchange(m_heldStatus, std::nullopt));
}

// Dragging the pane by its title.

QRect HeaderView::dragArea(const QRect& titleGeometry) {
    // The left and right edges move out by 8 and the top and bottom by 6, so a title of 100 x 20
    // can be grabbed over 116 x 32.
    return titleGeometry.adjusted(-8, -6, 8, 6);
}

QSize HeaderView::dragImageSize(int titleWidth) {
    // The 28 extra points are the 14 of padding on each side of the text. A title 100 wide gives
    // 128; one 300 wide is capped at 240, which leaves 212 for the elided text.
    return {std::min(titleWidth + 28, 240), 34};
}

void HeaderView::mousePressEvent(QMouseEvent* event) {
    // Each press starts afresh, so a start point left by an earlier press that never became a drag
    // cannot be reused.
    m_dragStart.reset();
    if (event->button() == Qt::LeftButton) {
        // The title's geometry is in the title block's coordinates, so the press is mapped there
        // before the test. The start point itself stays in header coordinates, like the moves
        // compared with it.
        const QPoint inBlock = m_titleBlock->mapFrom(this, event->position().toPoint());
        if (dragArea(m_title->geometry()).contains(inBlock)) {
            // Taking the press keeps the moves that follow coming here.
            m_dragStart = event->position().toPoint();
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void HeaderView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragStart || paneID.isEmpty()) return QWidget::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    const QPoint delta = at - *m_dragStart;
    // The pointer must travel more than 5 points in a straight line: a move of (3, 4) is exactly 5
    // and does not start a drag, (4, 4) does.
    if (std::hypot(double(delta.x()), double(delta.y())) <= 5) return;
    // Cleared before the drag, because exec() blocks until the drop and a later move must not
    // start a second drag from the same press.
    m_dragStart.reset();
    startPaneDrag(at);
}

void HeaderView::startPaneDrag(const QPoint& at) {
    Q_UNUSED(at);
    auto* data = new QMimeData;
    data->setData(paneType, paneID.toUtf8());
    const QString title = m_title->text();
    const QFont font = HeaderPalette::font(13, QFont::DemiBold);
    const QSize size = dragImageSize(m_title->sizeHint().width());
    const qreal ratio = devicePixelRatioF();
    // The pixmap holds physical pixels, while its ratio lets the painter work in points. A 128 x
    // 34 picture at ratio 2 is 256 x 68 pixels and stays sharp.
    QPixmap image(size * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the drag.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(), QSizeF(size)), 10, 10);
        painter.fillPath(path, Theme::accent());
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QRect textRect(14, 9, size.width() - 28, 18);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(font).elidedText(title, Qt::ElideRight, textRect.width()));
    }
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data, so it is not deleted here.
    drag->setMimeData(data);
    drag->setPixmap(image);
    drag->setHotSpot(QPoint(20, 17));
    // Only the application's pane cards know this type; other programs take nothing.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

} // namespace kestrove
