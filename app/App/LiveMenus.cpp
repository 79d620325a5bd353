#include "App/LiveMenus.h"

#include "App/CommandRouter.h"
#include "Browser/Bookmarks.h"
#include "Browser/RecentFolders.h"
#include "Support/Format.h"
#include "Support/Preferences.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>

namespace kestrove::LiveMenus {

namespace {

QIcon folderIcon() {
    return QIcon::fromTheme(QStringLiteral("folder"));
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

} // namespace

void fillBookmarks(QMenu* menu) {
    menu->clear();
    const QList<QUrl> bookmarks = Bookmarks::all();
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        // The keys belong to the window's own bookmark items (they work
        // without opening this menu); here they are only shown.
        QString title = Format::folderTitle(bookmarks[i]);
        if (i < 9)
            title += u'\t' + QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key(Qt::Key_1 + int(i)))
                                 .toString(QKeySequence::NativeText);
        commandItem(menu, title, QStringLiteral("goToBookmark:"), int(i));
    }
    if (bookmarks.isEmpty()) {
        menu->addAction(L("No bookmarks yet — Alt+Ctrl+B adds this folder"))->setEnabled(false);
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
        commandItem(menu, Format::folderTitle(url), QStringLiteral("goToPlace:"), url);
    if (!recent.isEmpty()) menu->addSeparator();
    QObject::connect(menu->addAction(L("Clear Menu")), &QAction::triggered, menu,
                     [] { RecentFolders::shared().clear(); });
}

void install() {
    CommandRouter::shared().setLiveMenuProvider(QStringLiteral("bookmarks"), fillBookmarks);
    CommandRouter::shared().setLiveMenuProvider(QStringLiteral("recentFolders"), fillRecentFolders);
}

} // namespace kestrove::LiveMenus
