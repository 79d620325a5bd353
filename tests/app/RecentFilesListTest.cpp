// A file opened from a pane joins the desktop's list of recently used files.
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "FileCore/Library/FileNotes.h"
#include "FileCore/Library/RecentlyUsed.h"
#include "PaneStandIns.h"
#include "Support/RecentFilesList.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

TEST(RecentFilesList, AFileOpenedFromAPaneIsNotedInTheDesktopsList) {
    TempDir dir;
    // 0xE9 followed by a space is not valid UTF-8, so the path has to survive as raw bytes from
    // the URL through to the stored list.
    const QByteArray file = dir.writeFile(QByteArray("f/caf\xe9 notes.txt"), "hello");
    dir.makeFolder("f/sub");
    QList<QUrl> opened;
    test::standInDesktop([&](const QUrl& url) { opened.append(url); });
    test::standInViewMaker(
        [](ViewMode) -> std::unique_ptr<FileView> { return std::make_unique<ListViewController>(); });
    RecentFilesList::install();
    // Earlier tests in this run opened files too: the list starts empty.
    QFile::remove(QFile::decodeName(RecentlyUsed::filePath()));
    const Date before = Date::now();
    {
        FolderViewController pane(dir.url("f", true));
        ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
        const std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(file));
        const std::optional<FileItem> folder = FileItem::make(FileUrl::fromPath(dir.path("f/sub"), true));
        ASSERT_TRUE(item && folder);
        pane.open({*item}, false);
        ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
        // Entering a folder is no open.
        pane.open({*folder}, false);
        // The note may be written after open returns, so it is waited for before the list file is
        // read.
        ASSERT_TRUE(waitFor([&] { return FileNotes::lastOpened(file).has_value(); }));
    }
    test::standInDesktop(nullptr);
    test::standInViewMaker(nullptr);
    // The margin of a millisecond allows for rounding in the stored time.
    EXPECT_GE(FileNotes::lastOpened(file)->unixSeconds(), before.unixSeconds() - 0.001);
    const std::optional<QByteArray> list = AtomicFile::read(RecentlyUsed::filePath());
    ASSERT_TRUE(list);
    // Comparing the whole key list also shows that entering f/sub added nothing.
    EXPECT_EQ(RecentlyUsed::visits(*list).keys(), QList<QByteArray>{file});
    EXPECT_TRUE(list->contains("name=\"Kestrove\""));
    EXPECT_TRUE(list->contains("type=\"text/plain\""));
    QFile::remove(QFile::decodeName(RecentlyUsed::filePath()));
}
