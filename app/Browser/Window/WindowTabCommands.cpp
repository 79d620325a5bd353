// The tab commands of a browser window: moving between tabs, moving tabs
// between windows, the tabs' names and colours, and the overview of them.
#include "Browser/Window/BrowserWindowController.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/TabHost.h"
#include "Browser/Window/TabOverview.h"
#include "Browser/Window/TabStyle.h"
#include "Browser/Window/WindowState.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "Support/Commands.h"
#include "Support/Format.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QTabWidget>

namespace kestrove {

namespace {

// Has to agree with validateTabCommand and performTabCommand. isTabCommand recognises only the
// names listed here, and a name added here without a branch in performTabCommand would be accepted
// and then do nothing. The colon is part of the name.
const QStringList& tabCommands() {
    static const QStringList commands = {
        QStringLiteral("selectNextTab:"),      QStringLiteral("selectPreviousTab:"),
        QStringLiteral("moveTabToNewWindow:"), QStringLiteral("mergeAllWindows:"),
        QStringLiteral("nameThisTab:"),        QStringLiteral("setTabColour:"),
        QStringLiteral("clearTabName:"),       QStringLiteral("toggleTabOverview:"),
        QStringLiteral("openSceneNumber:"),
    };
    return commands;
}

// The other browser windows, each once, in the order their first tab was opened.
QList<TabHost*> otherHosts(const TabHost* except) {
    QList<TabHost*> hosts;
    // Windows are found through their tabs, and a tab without a host is passed over. With a null
    // `except` no window is left out. The list returned is a fresh one, so mergeAllWindows can
    // empty windows while it walks the list.
    for (BrowserWindowController* tab : BrowserWindowController::all())
        if (TabHost* host = tab->host(); host && host != except && !hosts.contains(host)) hosts.append(host);
    return hosts;
}

} // namespace

bool BrowserWindowController::isTabCommand(const QString& command) {
    return tabCommands().contains(command);
}

bool BrowserWindowController::validateTabCommand(const QString& command, QAction* item) {
    // A controller without a window counts as zero tabs, which turns off the commands that need at
    // least two.
    const int count = m_host ? int(m_host->tabs().size()) : 0;
    if (command == u"selectNextTab:" || command == u"selectPreviousTab:" || command == u"moveTabToNewWindow:")
        return count > 1;
    if (command == u"mergeAllWindows:") return !otherHosts(m_host).isEmpty();
    if (command == u"toggleTabOverview:") {
        if (item) item->setText(TabOverview::of(m_host) ? L("Exit Tab Overview") : L("Show All Tabs"));
        return m_host != nullptr;
    }
    if (command == u"openSceneNumber:") {
        // The menu entry's own data comes first, then the shared command argument. Text that isn't
        // a number becomes 0, which the range below refuses.
        const QVariant argument =
            item && item->data().isValid() ? item->data() : Commands::shared().argument();
        // Only a number with a scene saved under it opens one.
        const int number = argument.toInt();
        // With three scenes saved, 3 passes and 4 doesn't. Above nine scenes the limit stays 9.
        return m_services.scenes && number >= 1 && number <= 9 &&
               number <= m_services.scenes->layouts().size();
    }
    if (command == u"setTabColour:" && item && item->data().isValid()) {
        const std::optional<TabColour> current = TabStyles::of(this).colour;
        const std::optional<TabColour> colour = tabColourFromString(item->data().toString());
        item->setCheckable(true);
        // Two empty optionals compare equal, so an entry that names no colour is ticked while the
        // tab has none.
        item->setChecked(current == colour);
    }
    // Naming a tab and clearing its name don't depend on the other tabs, so they stay enabled. A
    // colour does too; without an entry there is just no tick to set.
    return true;
}

void BrowserWindowController::performTabCommand(const QString& command) {
    if (command == u"selectNextTab:")
        selectNextTab();
    else if (command == u"selectPreviousTab:")
        selectPreviousTab();
    else if (command == u"moveTabToNewWindow:")
        moveTabToNewWindow();
    else if (command == u"mergeAllWindows:")
        mergeAllWindows();
    else if (command == u"nameThisTab:")
        nameThisTab();
    else if (command == u"clearTabName:")
        TabStyles::clearName(this);
    else if (command == u"setTabColour:") {
        // Anything but the name of a colour clears it ("No Colour" carries the empty text).
        const QVariant argument = Commands::shared().argument();
        // The type is tested first because toString() would turn a number into text as well.
        TabStyles::setColour(this, argument.typeId() == QMetaType::QString
                                       ? tabColourFromString(argument.toString())
                                       : std::nullopt);
    } else if (command == u"toggleTabOverview:")
        toggleTabOverview();
    else if (command == u"openSceneNumber:")
        openSceneNumber(Commands::shared().argument().toInt());
}

void BrowserWindowController::selectNextTab() {
    if (m_host) m_host->selectTab(1);
}

void BrowserWindowController::selectPreviousTab() {
    if (m_host) m_host->selectTab(-1);
}

// Moves this tab into `host`, or into a window made here when `host` is null. The old window is
// left before the new one is joined, so the tab isn't in two at once.
void BrowserWindowController::moveTo(TabHost* host, BrowserWindowController* after) {
    TabHost* old = m_host;
    // Read before takeTab(), while the old window is sure to have its place on the screen.
    const QRect frame = old ? old->frameGeometry() : QRect();
    if (old) old->takeTab(this);
    if (!host) {
        // From a window at (100, 80) the new one opens at (124, 104), so the old corner stays
        // visible. Without an old window the frame is invalid and no position is set.
        host = new TabHost;
        if (frame.isValid()) host->move(frame.topLeft() + QPoint(24, 24));
    }
    m_host = host;
    // The panes' navigation bars lived in the old window, which may go now.
    for (FolderViewController* pane : std::as_const(m_panes))
        if (pane->header()) host->keepNavigation(pane->header()->navBar());
    host->addTab(this, after);
    host->setCurrentTab(this);
    host->show();
    host->raise();
    host->activateWindow();
    // Gives the tab the title it already has once more, now that m_host is the new window.
    setTabTitle(m_tabTitle);
    showNavigation();
}

void BrowserWindowController::moveTabToNewWindow() {
    // The same limit as in validateTabCommand: a lone tab would only swap one window for another.
    if (!m_host || m_host->tabs().size() < 2) return;
    moveTo(nullptr, nullptr);
    m_folder->focusFileView();
    // Comes after the move, because the saved list is read from the tabs the windows hold at that
    // moment.
    WindowState::save();
}

void BrowserWindowController::mergeAllWindows() {
    if (!m_host) return;
    TabHost* into = m_host;
    BrowserWindowController* last = into->tabs().isEmpty() ? nullptr : into->tabs().last();
    for (TabHost* other : otherHosts(into))
        for (BrowserWindowController* tab : other->tabs()) {
            // Each moved tab becomes the one the next is placed after, which keeps the order: a1,
            // a2 here with b1, b2 and c1 elsewhere become a1, a2, b1, b2, c1.
            tab->moveTo(into, last);
            last = tab;
        }
    // moveTo() makes the tab it moves the current one, so the tab that gave the command is
    // selected again at the end.
    into->setCurrentTab(this);
    refreshTabTitles();
    m_folder->focusFileView();
    WindowState::save();
}

void BrowserWindowController::nameThisTab() {
    askForName({L("Name this tab"),
                L("The name stays when you go to other folders. Leave it empty to show the folder's name again."),
                TabStyles::of(this).name.value_or(QString()), m_tabTitle, QStringLiteral("TabName"),
                QStringLiteral("Name Tab")},
               [](BrowserWindowController* self, const QString& name) {
                   // The whole style is read and only its name replaced, since a fresh TabStyle
                   // would drop the tab's colour.
                   TabStyle style = TabStyles::of(self);
                   style.name = name;
                   TabStyles::set(self, style);
               });
}

void BrowserWindowController::toggleTabOverview() {
    TabOverview::toggle(m_host);
}

} // namespace kestrove
