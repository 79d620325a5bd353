#include "Browser/PaneExtras.h"

#include "Browser/FolderNotesStrip.h"
#include "Browser/FolderViewController.h"
#include "Design/HeaderControls.h"
#include "FileCore/FolderPins.h"
#include "common/TestSupport.h"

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
