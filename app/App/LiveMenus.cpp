#include "App/LiveMenus.h"

#include "App/CommandRouter.h"
#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/ViewSupport/ViewLayoutGrouping.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace kestrove::LiveMenus {

namespace {

QIcon folderIcon() {
    return QIcon::fromTheme(QStringLiteral("folder"));
}

// A folder's title as a menu item: its control and direction characters
// show as marks, and a literal "&" is doubled, or it would mark a mnemonic.
QString menuTitle(const QString& folderTitle) {
    return DisplayName::visible(folderTitle).replace(u'&', QStringLiteral("&&"));
}

// An item that runs a command through the router with an argument.
QAction* commandItem(QMenu* menu, const QString& title, const QString& command, const QVariant& argument) {
    QAction* action = menu->addAction(folderIcon(), title);
    action->setObjectName(command);
    action->setData(argument);
    QObject::connect(action, &QAction::triggered, menu,
                     [command, argument] { CommandRouter::shared().perform(command, argument); });
    return action;
}

// A step of the history as its menu names it: a server's own folder by the
// server's name ("Server" when the server is no longer known), any other
// server folder by its name, a local folder as the pane's title names it.
QString historyTitle(const QUrl& step) {
    if (const std::optional<RemoteLocation> location = RemoteLocation::fromUrl(step)) {
        if (!location->isRoot()) return location->name();
        ServerNames* const names = PaneServices::application().serverNames;
        return (names ? names->serverName(step) : std::nullopt).value_or(L("Server"));
    }
    return Format::folderTitle(step);
}

} // namespace

void fillBookmarks(QMenu* menu) {
    menu->clear();
    const QList<QUrl> bookmarks = Bookmarks::all();
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        // The keys belong to the window's own bookmark items (they work
        // without opening this menu); here they are only shown.
        QString title = menuTitle(Format::folderTitle(bookmarks[i]));
        if (i < 9)
            title += u'\t' + QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key(Qt::Key_1 + int(i)))
                                 .toString(QKeySequence::NativeText);
        commandItem(menu, title, QStringLiteral("goToBookmark:"), int(i));
    }
    if (bookmarks.isEmpty()) {
        menu->addAction(L("No bookmarks yet — Ctrl+Alt+B adds this folder"))->setEnabled(false);
        return;
    }
    menu->addSeparator();
    QObject::connect(menu->addAction(L("Clear Bookmarks")), &QAction::triggered, menu,
                     [] { Bookmarks::setAll({}); });
}

void fillRecentFolders(QMenu* menu) {
    menu->clear();
    const QList<QUrl> recent = RecentFolders::shared().urls;
    for (const QUrl& url : recent)
        commandItem(menu, menuTitle(Format::folderTitle(url)), QStringLiteral("goToPlace:"), url);
    if (!recent.isEmpty()) menu->addSeparator();
    QAction* clear = menu->addAction(L("Clear Menu"));
    clear->setEnabled(!recent.isEmpty()); // nothing to clear yet
    QObject::connect(clear, &QAction::triggered, menu, [] { RecentFolders::shared().clear(); });
}

void fillGroupBy(QMenu* menu) {
    menu->clear();
    const std::pair<GroupBy::Mode, const char*> modes[] = {{GroupBy::Mode::none, "None"},
                                                           {GroupBy::Mode::kind, "Kind"},
                                                           {GroupBy::Mode::date, "Date Modified"},
                                                           {GroupBy::Mode::size, "Size"},
                                                           {GroupBy::Mode::name, "Name"}};
    for (const auto& [mode, title] : modes) {
        QAction* action = menu->addAction(L(title));
        action->setObjectName(QStringLiteral("groupBy:"));
        action->setData(GroupBy::toString(mode));
        action->setCheckable(true);
        action->setChecked(mode == GroupBy::current());
        QObject::connect(action, &QAction::triggered, menu, [mode = GroupBy::toString(mode)] {
            CommandRouter::shared().perform(QStringLiteral("groupBy:"), mode);
        });
    }
}

void fillHistory(QMenu* menu, bool back) {
    menu->clear();
    FolderViewController* pane = BrowserWindowController::activeFolder();
    if (!pane) return;
    // Nearest first: the last entry of a history list is one step away.
    // Every step the session keeps is offered.
    const QList<QUrl> steps = back ? pane->session().back() : pane->session().forward();
    for (qsizetype i = steps.size() - 1, n = 1; i >= 0; --i, ++n) {
        QAction* action = menu->addAction(folderIcon(), menuTitle(historyTitle(steps[i])));
        action->setObjectName(QStringLiteral("jumpInHistory:"));
        const int jump = back ? -int(n) : int(n);
        action->setData(jump);
        QObject::connect(action, &QAction::triggered, menu,
                         [jump] { CommandRouter::shared().perform(QStringLiteral("jumpInHistory:"), jump); });
    }
}

QList<QWidget*> openWindows() {
    QList<QWidget*> windows;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isWindow() || top->windowType() != Qt::Window || top->windowTitle().isEmpty()) continue;
        // A minimised window is still open; a hidden one is not.
        if (top->isVisible() || top->isMinimized()) windows.append(top);
    }
    std::stable_sort(windows.begin(), windows.end(), [](const QWidget* a, const QWidget* b) {
        return QString::localeAwareCompare(DisplayName::titleShown(a->windowTitle()),
                                           DisplayName::titleShown(b->windowTitle())) < 0;
    });
    return windows;
}

void fillOpenWindows(QMenu* menu) {
    QWidget* active = QApplication::activeWindow();
    for (QWidget* window : openWindows()) {
        // Named as its title bar names it; "&" in a title is shown as
        // itself, not taken for a mnemonic.
        QAction* action = menu->addAction(
            DisplayName::titleShown(window->windowTitle()).replace(u'&', QStringLiteral("&&")));
        action->setCheckable(true);
        action->setChecked(window == active);
        QObject::connect(action, &QAction::triggered, menu, [window = QPointer<QWidget>(window)] {
            if (!window) return;
            if (window->isMinimized()) window->showNormal();
            window->raise();
            window->activateWindow();
        });
    }
}

void install() {
    CommandRouter& router = CommandRouter::shared();
    router.setLiveMenuProvider(QStringLiteral("bookmarks"), fillBookmarks);
    router.setLiveMenuProvider(QStringLiteral("recentFolders"), fillRecentFolders);
    router.setLiveMenuProvider(QStringLiteral("groupBy"), fillGroupBy);
    router.setLiveMenuProvider(QStringLiteral("historyBack"), [](QMenu* menu) { fillHistory(menu, true); });
    router.setLiveMenuProvider(QStringLiteral("historyForward"),
                               [](QMenu* menu) { fillHistory(menu, false); });
    router.setLiveMenuProvider(QStringLiteral("openWindows"), fillOpenWindows);
}

} // namespace kestrove::LiveMenus
