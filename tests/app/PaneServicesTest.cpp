#include "Browser/PaneServices.h"

#include "App/Wiring.h"
#include "Browser/FolderViewController.h"
#include "Browser/ListViewController.h"
#include "Browser/RecentFolders.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <utility>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

// Records the items each context menu was asked for; shows none.
struct PaneServicesMenuRecorder final : PaneMenuMaker {
    QList<QStringList> asked;
    QMenu* contextMenu(FolderViewController*, const QList<FileItem>& items) override {
        QStringList names;
        for (const FileItem& item : items)
            names.append(item.name);
        asked.append(names);
        return nullptr;
    }
};

// Records the folders opened as tabs.
struct PaneServicesTabRecorder final : TabOpener {
    QList<QUrl> opened;
    void openInTab(const QUrl& folder, FolderViewController*) override { opened.append(folder); }
};

// A shown list pane of `folder`, listed.
std::unique_ptr<FolderViewController> paneServicesListPane(const QUrl& folder, PaneServices& services) {
    auto pane = std::make_unique<FolderViewController>(folder, nullptr, services);
    pane->setViewMode(ViewMode::list, false);
    pane->resize(700, 400);
    pane->show();
    waitFor([&] { return pane->isListed(); });
    return pane;
}

FileOutlineView* paneServicesOutline(FolderViewController& pane) {
    return static_cast<ListViewController*>(pane.fileView())->outlineView();
}

QUrl paneServicesPlain(const QUrl& url) {
    return url.adjusted(QUrl::StripTrailingSlash);
}

} // namespace

// A pane reaches the parts above it through the services it was made with:
// a right click and a command go to those, never to the application's.
TEST(PaneServices, APaneAsksTheServicesItWasMadeWith) {
    test::TempDir dir;
    dir.writeFile("f/a.txt");
    dir.makeFolder("f/box");
    PaneServicesMenuRecorder ownMenus, applicationMenus;
    PaneServicesTabRecorder ownTabs;
    PaneServices own;
    own.menus = &ownMenus;
    own.tabs = &ownTabs;
    PaneMenuMaker* const installedMenus = std::exchange(PaneServices::application().menus, &applicationMenus);
    TabOpener* const installedTabs = std::exchange(PaneServices::application().tabs, nullptr);
    {
        auto pane = paneServicesListPane(dir.url("f", true), own);
        ASSERT_TRUE(pane->isListed());
        EXPECT_EQ(&pane->services(), &own);
        FileOutlineView* outline = paneServicesOutline(*pane);
        const QPoint below(20, outline->viewport()->height() - 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, below, outline->viewport()->mapToGlobal(below));
        QApplication::sendEvent(outline->viewport(), &event);
        ASSERT_EQ(ownMenus.asked.size(), 1);
        EXPECT_TRUE(ownMenus.asked[0].isEmpty());
        EXPECT_TRUE(applicationMenus.asked.isEmpty());

        // The application has no tab opener; this pane's own opens the folder.
        pane->select({dir.url("f/box", true)}, false);
        EXPECT_TRUE(pane->validate(QStringLiteral("openInNewTab:"), nullptr));
        pane->perform(QStringLiteral("openInNewTab:"));
        ASSERT_EQ(ownTabs.opened.size(), 1);
        EXPECT_EQ(paneServicesPlain(ownTabs.opened[0]), dir.url("f/box"));
    }
    PaneServices::application().menus = installedMenus;
    PaneServices::application().tabs = installedTabs;
}

// The shell's panes note every local folder they enter, newest first (Go ›
// Recent Folders); the folder a pane opens with is not entered.
TEST(PaneServices, TheShellsPanesNoteTheFoldersTheyEnter) {
    Wiring::install();
    ASSERT_NE(PaneServices::application().recentFolders, nullptr);
    test::TempDir dir;
    dir.makeFolder("top/inner");
    RecentFolders::shared().clear();
    {
        auto pane = paneServicesListPane(dir.url("top", true), PaneServices::application());
        ASSERT_TRUE(pane->isListed());
        pane->select({dir.url("top/inner", true)}, false);
        QTest::keyClick(paneServicesOutline(*pane), Qt::Key_Down, Qt::ControlModifier);
        ASSERT_TRUE(waitFor(
            [&] { return paneServicesPlain(pane->folder()) == dir.url("top/inner") && pane->isListed(); }));
        QTest::keyClick(paneServicesOutline(*pane), Qt::Key_Up, Qt::ControlModifier);
        ASSERT_TRUE(
            waitFor([&] { return paneServicesPlain(pane->folder()) == dir.url("top") && pane->isListed(); }));
    }
    QList<QUrl> noted;
    for (const QUrl& url : RecentFolders::shared().urls)
        noted.append(paneServicesPlain(url));
    EXPECT_EQ(noted, (QList<QUrl>{dir.url("top"), dir.url("top/inner")}));
    RecentFolders::shared().clear();
}
