/*
 * Holds a pane's terminals as tabs stacked in one grid cell, with a strip of buttons above them
 * that appears from the second tab on. Tab changes end in rebuildStrip, and those that move the
 * selection pass through select, which also tells the owner and brings the shell to the pane's
 * folder. Directory reports from a session go the other way and can navigate the pane. Which
 * direction is active is decided by TerminalFollow, asked at each event. The owner connects
 * through the callbacks folder, navigate and shellFolderChanged, which may be unset.
 */
#include "Terminal/PaneTerminal.h"

#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/Terminal/TerminalScreen.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Terminal/TerminalSession.h"
#include "Terminal/TerminalSettings.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace kestrove {

namespace {

constexpr int stripHeight = 28;

} // namespace

PaneTerminal::PaneTerminal(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PaneTerminal"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_strip = new QWidget(this);
    m_strip->setObjectName(QStringLiteral("TerminalTabStrip"));
    m_strip->setAutoFillBackground(true);
    QPalette palette = m_strip->palette();
    palette.setColor(QPalette::Window, Theme::panel());
    m_strip->setPalette(palette);
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(8, 3, 8, 3);
    m_stripLayout->setSpacing(2);
    m_strip->setFixedHeight(0);
    m_strip->hide();
    column->addWidget(m_strip);

    m_holder = new QWidget(this);
    m_holder->setObjectName(QStringLiteral("TerminalTabHolder"));
    auto* grid = new QGridLayout(m_holder);
    grid->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_holder, 1);

    // The strip's and the holder's layouts must exist by now, since adding a tab uses both. The
    // owner has had no chance to set its callbacks yet, so the code reached from here has to test
    // them first.
    addTab(true);
}

// Menu actions are children of a terminal view and may be gone already; the guarded pointers are
// then null, and deleting null does nothing.
PaneTerminal::~PaneTerminal() {
    for (const QPointer<QAction>& item : std::as_const(m_menuItems))
        delete item.data();
}

TerminalView* PaneTerminal::makeTerminal() {
    auto* view = new TerminalView(m_holder);
    // The callbacks below are stored in the view and its session, so they hold guarded pointers
    // and check them instead of relying on either object still being there.
    QPointer<PaneTerminal> weak(this);
    QPointer<TerminalView> weakView(view);
    // The session starts in the home folder when the place is not a folder.
    view->startFolder = [weak] { return weak ? weak->localPlace().value_or(QUrl()) : QUrl(); };
    view->extraMenuItems = [weak, weakView] {
        if (!weak || !weakView) {
            // Without its tabs, only the follow items (owned by the view).
            QList<QAction*> items;
            if (!weakView) return items;
            auto* separator = new QAction(weakView);
            separator->setSeparator(true);
            items << separator << TerminalFollow::menuItems(weakView);
            return items;
        }
        return weak->extraMenuItems(weakView);
    };
    view->onTabCommand = [weak](TerminalView::TabCommand command) { return weak && weak->handle(command); };
    view->session().onSent = [weak, weakView] {
        // Input sent in a background tab does not concern the owner, which is told about the
        // current tab only.
        if (weak && weakView && weak->currentTab() == weakView && weak->shellFolderChanged)
            weak->shellFolderChanged();
    };
    // A new directory in any tab can change its title, so the strip is rebuilt first. The
    // remaining steps are for the current tab: tell the owner, then, if the pane follows the shell
    // and shows a local folder, navigate to the shell's folder when it differs.
    view->session().onDirectory = [weak, weakView](const QUrl& shellFolder) {
        if (!weak || !weakView) return;
        weak->rebuildStrip(); // titles may have changed
        if (weak->currentTab() != weakView) return;
        if (weak->shellFolderChanged) weak->shellFolderChanged();
        if (!TerminalFollow::paneFollowsShell()) return;
        const std::optional<QUrl> local = weak->localPlace();
        if (!local) return;
        TerminalSession::whenDifferent(weak, *local, shellFolder, [weak, weakView, shellFolder] {
            // Checked again at the time of the call, so that a tab that is no longer current
            // cannot move the pane.
            if (weak && weak->currentTab() == weakView && weak->navigate) weak->navigate(shellFolder);
        });
    };
    return view;
}

// Builds the tab and follow items for a view's context menu. The actions belong to the view but
// are also noted in m_menuItems, so the next menu or the destructor can delete them; otherwise
// they would pile up for as long as the view lives.
QList<QAction*> PaneTerminal::extraMenuItems(TerminalView* view) {
    // The items of the menu shown before this one are done with.
    for (const QPointer<QAction>& item : std::as_const(m_menuItems))
        delete item.data();
    m_menuItems.clear();
    QList<QAction*> items;
    auto* newTab = new QAction(L("New Tab"), view);
    newTab->setObjectName(QStringLiteral("TerminalNewTab"));
    QPointer<PaneTerminal> weak(this);
    connect(newTab, &QAction::triggered, this, [weak] {
        if (weak) weak->addTab(true);
    });
    items << newTab;
    if (m_tabs.size() >= 2) {
        auto* closeTab = new QAction(L("Close Tab"), view);
        closeTab->setObjectName(QStringLiteral("TerminalCloseTab"));
        connect(closeTab, &QAction::triggered, this, [weak] {
            // The index is read when the action fires, because positions shift as tabs are closed.
            if (weak) weak->closeTab(weak->m_current);
        });
        items << closeTab;
    }
    auto* separator = new QAction(view);
    separator->setSeparator(true);
    items << separator << TerminalFollow::menuItems(view);
    for (QAction* item : std::as_const(items))
        m_menuItems << item;
    return items;
}

TerminalView* PaneTerminal::addTab(bool selectIt) {
    TerminalView* view = makeTerminal();
    // All views share cell 0,0, so one has to be hidden whenever another is shown; select sees to
    // that.
    static_cast<QGridLayout*>(m_holder->layout())->addWidget(view, 0, 0);
    m_tabs.append(view);
    if (selectIt) {
        select(int(m_tabs.size()) - 1);
    } else {
        view->hide();
        // select would have rebuilt the strip; a tab added in the background needs it done here.
        rebuildStrip();
    }
    // The first tab starts when its view first has a usable size.
    if (m_tabs.size() >= 2) view->startNow();
    return view;
}

// Makes a tab current and brings the views, the strip, the owner and the shell's folder in line
// with it. An index out of range changes nothing. It also runs when the index stays the same,
// which closeTab relies on after the list has shifted.
void PaneTerminal::select(int index) {
    if (index < 0 || index >= m_tabs.size()) return;
    m_current = index;
    for (int i = 0; i < m_tabs.size(); ++i)
        m_tabs[i]->setVisible(i == index);
    rebuildStrip();
    // A hidden terminal must not take the keyboard focus from the rest of the window.
    if (window() && isVisible()) m_tabs[index]->setFocus(Qt::OtherFocusReason);
    if (shellFolderChanged) shellFolderChanged();
    folderChanged();
}

// Closes a tab but refuses to close the last one, so the list never becomes empty here.
void PaneTerminal::closeTab(int index) {
    if (m_tabs.size() < 2 || index < 0 || index >= m_tabs.size()) return;
    TerminalView* closing = m_tabs.takeAt(index);
    closing->session().close(); // hangs its shell up
    closing->hide();
    // Deletion waits for the event loop because the request can come from this very view, through
    // its key command or menu, and its code is still running.
    closing->deleteLater();
    // Tabs after the closed one move down by one. With tab 2 current, closing tab 0 gives 1, which
    // is the same terminal; closing the current tab 1 selects its left neighbour 0; closing the
    // current tab 0 stays at 0, now the former tab 1.
    int next = m_current < index ? m_current : std::max(0, m_current - 1);
    next = std::min(next, int(m_tabs.size()) - 1);
    select(next);
}

void PaneTerminal::folderChanged() {
    if (!TerminalFollow::shellFollowsPane()) return;
    TerminalView* tab = currentTab();
    // A shell still starting goes there once it is at its prompt.
    if (!tab || !(tab->session().hasStarted() || tab->session().isStarting())) return;
    // A place that is not local has no folder for the shell to go to, so the shell stays where it
    // is.
    if (const auto local = localPlace()) tab->session().follow(*local);
}

// The pane's folder when it is a local one; none when the owner has set no callback, the callback
// has no answer, or the place is elsewhere.
std::optional<QUrl> PaneTerminal::localPlace() const {
    const std::optional<QUrl> url = folder ? folder() : std::nullopt;
    if (!url || !url->isLocalFile()) return std::nullopt;
    return url;
}

// Carries out a tab command and returns whether it was taken. A new tab is possible at any time;
// with a single tab the others are declined.
bool PaneTerminal::handle(TerminalView::TabCommand command) {
    using Command = TerminalView::TabCommand;
    if (command == Command::newTab) {
        addTab(true);
        return true;
    }
    const int count = int(m_tabs.size());
    if (count < 2) return false;
    switch (command) {
    case Command::close:
        closeTab(m_current);
        break;
    case Command::next:
        // Wraps around: with three tabs, 2 goes to (2 + 1) % 3 = 0.
        select((m_current + 1) % count);
        break;
    case Command::previous:
        // The count is added because % keeps the sign in C++: from tab 0 of three, (0 - 1 + 3) % 3
        // = 2, while -1 % 3 would be -1, which select ignores.
        select((m_current - 1 + count) % count);
        break;
    case Command::newTab:
        break;
    }
    return true;
}

// Prefers the title set by the running program, then the last part of the shell's directory
// ("/srv/data" gives "data"), then a fixed word.
QString PaneTerminal::title(TerminalView* tab) const {
    if (!tab) return L("Terminal");
    const QString programTitle = tab->session().screen().title();
    if (!programTitle.isEmpty()) return programTitle;
    if (PseudoTerminal* pty = tab->session().pty())
        if (const auto directory = pty->currentDirectory()) {
            const QByteArray folder = FileUrl::standardizedPath(*directory);
            if (folder == "/") return QStringLiteral("/");
            return FileName::displayText(FileName::decode(FileUrl::lastPathComponent(folder)));
        }
    return L("Terminal");
}

// Throws all buttons away and makes new ones. The click handlers capture plain indices, so this
// has to run after any change to the tab list or the current tab, or a button would act on the
// wrong tab.
void PaneTerminal::rebuildStrip() {
    while (QLayoutItem* item = m_stripLayout->takeAt(0)) {
        // takeAt hands over the layout item but leaves its widget alive, so both need deleting.
        // The widget goes later because its own click may have led here, as from a close button
        // through closeTab and select.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    const bool shown = m_tabs.size() >= 2;
    m_strip->setFixedHeight(shown ? stripHeight : 0);
    m_strip->setVisible(shown);
    if (!shown) return;

    QPointer<PaneTerminal> weak(this);
    for (int index = 0; index < m_tabs.size(); ++index) {
        const bool isCurrent = index == m_current;
        const QString text = title(m_tabs[index]);
        auto* tab = new QToolButton(m_strip);
        tab->setObjectName(QStringLiteral("TerminalTabButton"));
        tab->setProperty("tabIndex", index);
        tab->setCheckable(true);
        // A click toggles a checkable button, even the current tab's; the rebuild in select sets
        // the right state again.
        tab->setChecked(isCurrent);
        tab->setAutoRaise(!isCurrent); // the border shows on hover, always for the current tab
        QFont font = tab->font();
        font.setPointSizeF(11.5);
        font.setWeight(isCurrent ? QFont::DemiBold : QFont::Normal);
        tab->setFont(font);
        QPalette palette = tab->palette();
        palette.setColor(QPalette::ButtonText, isCurrent ? Theme::accent() : Theme::secondaryText());
        tab->setPalette(palette);
        tab->setMaximumWidth(180);
        // Of the 180 pixels, 16 are kept for the button's edges, leaving 164 for text. Cutting the
        // middle keeps both ends of a long title readable.
        tab->setText(QFontMetrics(font).elidedText(DisplayName::visible(text), Qt::ElideMiddle, 180 - 16));
        tab->setToolTip(DisplayName::tip(DisplayName::visible(text)));
        tab->setAccessibleName(L("Terminal tab %1", DisplayName::visible(text)));
        connect(tab, &QToolButton::clicked, this, [weak, index] {
            if (weak) weak->select(index);
        });
        m_stripLayout->addWidget(tab);

        auto* close = new QToolButton(m_strip);
        close->setObjectName(QStringLiteral("TerminalTabClose"));
        close->setProperty("tabIndex", index);
        close->setIcon(Symbols::icon(QStringLiteral("xmark")));
        close->setAutoRaise(true);
        close->setFixedWidth(14);
        close->setIconSize(QSize(10, 10));
        close->setAccessibleName(L("Close Tab"));
        connect(close, &QToolButton::clicked, this, [weak, index] {
            if (weak) weak->closeTab(index);
        });
        m_stripLayout->addWidget(close);
    }
    auto* plus = new QToolButton(m_strip);
    plus->setObjectName(QStringLiteral("TerminalNewTabButton"));
    plus->setIcon(Symbols::icon(QStringLiteral("plus")));
    plus->setAutoRaise(true);
    plus->setAccessibleName(L("New Tab"));
    plus->setToolTip(L("New Tab (Ctrl+Shift+T)"));
    connect(plus, &QToolButton::clicked, this, [weak] {
        if (weak) weak->addTab(true);
    });
    m_stripLayout->addWidget(plus);
    // The stretch takes up the spare width, so the buttons stay together at the leading edge.
    m_stripLayout->addStretch(1);
}

} // namespace kestrove
