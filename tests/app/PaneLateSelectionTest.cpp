// A renamed item is selected once the listing shows its new name, but only
// while the pane still shows its folder and the user selected nothing else.
#include "PaneCommandsTestSupport.h"

#include "common/TestSupport.h"
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::PaneFileCommandsTest;
using kestrove::test::runFor;
using kestrove::test::waitFor;

TEST_F(PaneFileCommandsTest, TheLateSelectionAfterARenameGivesWayToTheUser) {
    const struct {
        const char* what;
        // What the user does right after the rename: where the pane ends and
        // what it then shows selected (folder, name).
        std::function<void(FolderViewController&)> meanwhile;
        QByteArray folder, selected;
    } cases[] = {
        {"nothing", [](FolderViewController&) {}, "f", "renamed.txt"},
        {"went to another folder and chose a file there",
         [&](FolderViewController& pane) {
             pane.goTo(dir.url("g", true));
             ASSERT_TRUE(waitFor([&] {
                 return pane.isListed() && pane.folder().matches(dir.url("g", true), QUrl::StripTrailingSlash);
             }));
             choose(pane, "g", {"there.txt"});
         },
         "g", "there.txt"},
        {"chose another file", [&](FolderViewController& pane) { choose(pane, "f", {"other.txt"}); }, "f",
         "other.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.writeFile("f/first.txt", "1");
        dir.writeFile("f/other.txt", "2");
        dir.writeFile("g/there.txt", "3");
        auto pane = paneAt("f");
        choose(*pane, "f", {"first.txt"});
        const OperationRecordPtr before = lastRecord();
        ASSERT_TRUE(pane->rename(itemNamed(*pane, QStringLiteral("first.txt")), QStringLiteral("renamed.txt")));
        nextRecord(before);
        c.meanwhile(*pane);
        // Past the wait for the listing and its tries.
        runFor(1200);
        EXPECT_TRUE(pane->folder().matches(dir.url(c.folder, true), QUrl::StripTrailingSlash));
        EXPECT_EQ(pane->selectedURLs(), QList<QUrl>{dir.url(c.folder + '/' + c.selected)});
        pane.reset();
        ASSERT_EQ(::rename(dir.path("f/renamed.txt").constData(), dir.path("f/first.txt").constData()), 0);
    }
}
