/*
 * Opens two panes on temporary folders and takes one pane's dock through selecting, trashing and
 * deselecting, with the files on disk showing which pane the command reached.
 */
#include "Browser/Pane/FolderViewController.h"
#include "Design/SelectionDock.h"
#include "common/TestSupport.h"

#include <QLabel>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::waitFor;

// The dock follows the pane's selection, and its buttons act on its own pane
// even while another pane has the keyboard focus.
TEST(PaneDock, FollowsTheSelectionAndActsOnItsOwnPane) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "12345");
    dir.writeFile("f/b.txt", "1");
    dir.writeFile("g/other.txt", "1");
    FolderViewController pane(dir.url("f", true)), other(dir.url("g", true));
    pane.resize(800, 500);
    pane.show();
    other.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && other.isListed(); }));
    pane.select({dir.url("f/a.txt"), dir.url("f/b.txt")}, false);
    auto* dock = pane.findChild<SelectionDock*>();
    ASSERT_NE(dock, nullptr);
    EXPECT_TRUE(dock->shown());
    EXPECT_TRUE(dock->label()->text().contains(QLatin1Char('2'))) << dock->label()->text().toStdString();

    // The focus moves away before the command is sent: a dock that went by focus would act on
    // folder g and leave f/a.txt where it is.
    other.focusFileView();
    pane.select({dir.url("f/a.txt")}, false);
    dock->onCommand(QStringLiteral("moveToTrash:"));
    struct stat st;
    // A failing lstat means that the path is gone; the move ends some time after onCommand, hence
    // the wait.
    EXPECT_TRUE(waitFor([&] { return ::lstat(dir.path("f/a.txt").constData(), &st) != 0; }));
    EXPECT_EQ(::lstat(dir.path("g/other.txt").constData(), &st), 0);

    pane.select({}, false);
    EXPECT_FALSE(dock->shown());
}
