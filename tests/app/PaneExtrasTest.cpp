#include "Browser/Pane/PaneExtras.h"

#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Browser/Pane/FolderViewController.h"
#include "Design/HeaderControls.h"
#include "FileCore/FolderPins.h"
#include "app/WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

QStringList namesOf(const FolderViewController& pane) {
    QStringList names;
    for (const FileItem& item : pane.visibleItems())
        names.append(item.name);
    return names;
}

} // namespace

TEST(PaneExtras, PinningMovesTheSelectionFirstInEveryPaneOnTheFolderAndUnpinningPutsItBack) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "1");
    dir.writeFile("f/b.txt", "1");
    dir.writeFile("f/c.txt", "1");
    dir.writeFile("f/sub/x", "1");
    dir.writeFile("g/other", "1");
    FolderViewController pane(dir.url("f", true)), twin(dir.url("f", true)), elsewhere(dir.url("g", true));
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && twin.isListed() && elsewhere.isListed(); }));
    PaneExtras extras(&pane);
    PaneExtras twinExtras(&twin);
    PaneExtras otherExtras(&elsewhere);
    const QStringList before = namesOf(pane);
    ASSERT_EQ(before.first(), QStringLiteral("sub")); // folders first

    // The pins file is in the home: pinning writes it on its volume's pool.
    const QByteArray pinsFile = FileUrl::path(FolderPins::shared().file());
    const test::LookupPools pools(pinsFile);

    // Nothing selected: no pin, and the menus say so.
    EXPECT_FALSE(extras.validate(QStringLiteral("pinToTop:")).enabled);
    const QUrl c = dir.url("f/c.txt");
    pane.select({c}, false);
    EXPECT_EQ(extras.validate(QStringLiteral("pinToTop:")).title, QStringLiteral("Pin to Top"));
    extras.pinToTop();
    EXPECT_TRUE(FolderPins::shared().isPinned(c));
    EXPECT_TRUE(waitFor([&] { return namesOf(pane).first() == QStringLiteral("c.txt"); }));
    EXPECT_TRUE(waitFor([&] { return namesOf(twin).first() == QStringLiteral("c.txt"); }));
    EXPECT_TRUE(waitFor([&] { return pane.selectedURLs() == QList<QUrl>{c}; }));
    EXPECT_EQ(extras.validate(QStringLiteral("pinToTop:")).title, QStringLiteral("Unpin"));

    // A mixed selection is pinned as a whole.
    const QUrl a = dir.url("f/a.txt");
    pane.select({a, c}, false);
    EXPECT_EQ(extras.validate(QStringLiteral("pinToTop:")).title, QStringLiteral("Pin to Top"));
    extras.pinToTop();
    EXPECT_TRUE(FolderPins::shared().isPinned(a) && FolderPins::shared().isPinned(c));
    extras.pinToTop(); // all pinned now: unpins both
    EXPECT_FALSE(FolderPins::shared().isPinned(a) || FolderPins::shared().isPinned(c));
    EXPECT_TRUE(waitFor([&] { return namesOf(pane) == before; }));
    ASSERT_TRUE(FolderPins::shared().waitForWrites(5000));
    EXPECT_EQ(pools.of(pinsFile), QSet<QString>{test::LookupPools::volumePool(pinsFile)});
    EXPECT_FALSE(FolderPins(FolderPins::shared().file()).isPinned(c)); // the file ends with the last change
}

TEST(PaneExtras, ButtonsFollowTheLocation) {
    test::TempDir dir;
    dir.writeFile("proj/package.json", "{}");
    dir.writeFile("proj/src/deep/file.js", "1");
    dir.writeFile("plain/file", "1");
    FolderViewController pane(dir.url("proj/src/deep", true));
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    PaneExtras extras(&pane);
    extras.folderChanged();
    ASSERT_TRUE(extras.project().has_value());
    EXPECT_FALSE(extras.projectButton()->isHidden());
    EXPECT_EQ(extras.projectButton()->toolTip(),
              QStringLiteral("Node project “proj”: branch, changes, scripts and README"));
    EXPECT_TRUE(extras.validate(QStringLiteral("showProjectPage:")).enabled);
    EXPECT_FALSE(extras.notesButton()->isHidden());
    EXPECT_EQ(extras.notesButton()->toolTip(), QStringLiteral("Write a note about this folder"));
    EXPECT_EQ(extras.validate(QStringLiteral("toggleFolderNotes:")).checked, false);
    extras.notes()->toggle();
    EXPECT_EQ(extras.validate(QStringLiteral("toggleFolderNotes:")).checked, true);
    EXPECT_FALSE(extras.validate(QStringLiteral("saveLiveSearch:")).enabled);

    pane.goTo(dir.url("plain", true));
    ASSERT_TRUE(
        waitFor([&] { return pane.isListed() && pane.folder().path().endsWith(QStringLiteral("plain/")); }));
    extras.folderChanged();
    EXPECT_FALSE(extras.project().has_value());
    EXPECT_TRUE(extras.projectButton()->isHidden());
    EXPECT_FALSE(extras.validate(QStringLiteral("showProjectPage:")).enabled);
    EXPECT_TRUE(extras.notes()->isHidden()); // opened by hand on the other folder only
}

// Pins driven as a user drives them in a real window: the right-click
// menu's Pin to Top and Unpin, and a pinned file renamed in place.
#include "Browser/ListView/ListOutlineModel.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderView.h"
#include "FileCore/FolderPins.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

class PinsThroughEvents : public ::testing::Test {
protected:
    test::TempDir dir;
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;

    std::optional<test::ShellWiring> wiring;
    QWidget releaseTarget;

    void SetUp() override {
        // QTest keeps its buttons between tests: one an earlier test left
        // held would make this test's pointer moves drag a selection.
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
            if (QGuiApplication::mouseButtons() & button) QTest::mouseRelease(&releaseTarget, button);
        wiring.emplace();
        test::routeCommandsThroughWindows();
        dir.writeFile("f/a.txt", "1");
        dir.writeFile("f/b.txt", "1");
        dir.writeFile("f/c.txt", "1");
        dir.writeFile("f/sub/x", "1");
        window = BrowserWindowController::open(dir.url("f", true));
        ASSERT_TRUE(window);
        pane = window->folder();
        pane->setViewMode(ViewMode::list, false);
        window->window()->resize(900, 600);
        window->window()->show();
        test::settle();
        ASSERT_TRUE(waitFor([&] { return pane->visibleItems().count() == 4; }));
    }
    void TearDown() override {
        FolderPins::shared().unpinSoon({dir.url("f/c.txt"), dir.url("f/c renamed.txt")});
        EXPECT_TRUE(FolderPins::shared().waitForWrites(5000));
        test::closeWindowsAndForget();
    }

    QString first() const {
        return pane->visibleItems().count() ? pane->visibleItems().at(0).name : QString();
    }
    QAbstractItemView* view() const { return qobject_cast<QAbstractItemView*>(pane->fileView()->view()); }
    QRect rowOf(const QString& name) const {
        auto* model = qobject_cast<ListOutlineModel*>(view()->model());
        for (int row = 0; model && row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (const FileItem* item = model->itemAt(index); item && item->name == name)
                return view()->visualRect(index);
        }
        return {};
    }
    // A right click on the row, then a click on the menu item of that title.
    // The menu is closed when the item isn't there or the click didn't take,
    // so that a failure never leaves the test waiting in an open menu.
    bool rightClickAndChoose(const QString& name, const QString& title) {
        // A press of the right button activates the window and focuses the
        // view first (the window system may have taken the activation away
        // when the last menu closed).
        test::focus(pane);
        const QRect row = rowOf(name);
        if (!row.isValid()) return false;
        const QPoint at(row.left() + 40, row.center().y());
        QWidget* viewport = view()->viewport();
        // The pointer is where the click is: a menu takes no click from a
        // pointer that hasn't moved since it opened.
        QTest::mouseMove(viewport, at);
        bool chosen = false;
        // Fires inside the menu's own loop, once the menu is up.
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* action : menu->actions())
                if (action->text() == title && action->isEnabled()) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    chosen = !menu->isVisible();
                    break;
                }
            if (menu->isVisible()) menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        return chosen;
    }
};

TEST_F(PinsThroughEvents, RightClickPinToTopAndUnpinMoveTheFile) {
    test::focus(pane);
    ASSERT_EQ(first(), QStringLiteral("sub"));
    ASSERT_TRUE(rightClickAndChoose(QStringLiteral("c.txt"), QStringLiteral("Pin to Top")));
    EXPECT_TRUE(waitFor([&] { return first() == QStringLiteral("c.txt"); }));
    EXPECT_TRUE(FolderPins::shared().isPinned(dir.url("f/c.txt")));

    ASSERT_TRUE(rightClickAndChoose(QStringLiteral("c.txt"), QStringLiteral("Unpin")));
    EXPECT_TRUE(waitFor([&] { return first() == QStringLiteral("sub"); }));
    EXPECT_FALSE(FolderPins::shared().isPinned(dir.url("f/c.txt")));
}

TEST_F(PinsThroughEvents, APinnedFileRenamedInPlaceStaysOnTop) {
    FolderPins::shared().pinSoon({dir.url("f/c.txt")});
    ASSERT_TRUE(FolderPins::shared().waitForWrites(5000));
    pane->reloadFolder();
    ASSERT_TRUE(waitFor([&] { return first() == QStringLiteral("c.txt"); }));
    pane->select({dir.url("f/c.txt")}, false);
    test::focus(pane);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("c renamed.txt"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return first() == QStringLiteral("c renamed.txt"); }));
    EXPECT_TRUE(FolderPins::shared().isPinned(dir.url("f/c renamed.txt")));
    EXPECT_FALSE(FolderPins::shared().isPinned(dir.url("f/c.txt")));
}

// A file dropped on a crumb of the path bar goes into that folder, as a drop
// on the folder in a view would; a drop on the pane's own folder is refused.
TEST_F(PinsThroughEvents, AFileDroppedOnACrumbMovesIntoItsFolder) {
    CrumbChip* parent = nullptr;
    CrumbChip* here = nullptr;
    for (CrumbChip* chip : pane->header()->crumbs()->findChildren<CrumbChip*>()) {
        if (chip->target() == dir.url({}, true)) parent = chip;
        if (chip->target() == dir.url("f", true)) here = chip;
    }
    ASSERT_TRUE(parent);
    QMimeData data;
    data.setUrls({dir.url("f/a.txt")});
    const auto dropOn = [&](CrumbChip* chip) {
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(QPoint(2, 2), offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chip, &enter);
        QDropEvent drop(QPointF(2, 2), offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(chip, &drop);
        return drop.isAccepted();
    };
    if (here) {
        EXPECT_FALSE(dropOn(here)) << "a file dropped where it already is";
    }
    ASSERT_TRUE(dropOn(parent));
    EXPECT_TRUE(waitFor([&] {
        return QFile::exists(QString::fromUtf8(dir.path("a.txt"))) &&
               !QFile::exists(QString::fromUtf8(dir.path("f/a.txt")));
    }));
    EXPECT_TRUE(waitFor([&] { return pane->visibleItems().count() == 3; }));
}

} // namespace
