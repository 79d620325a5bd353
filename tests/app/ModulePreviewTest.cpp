// The preview module: what one, several or no selected items show, and
// pictures read on a worker whose late results are dropped.
#include "Design/EmptyStateView.h"
#include "Design/HeaderControls.h"
#include "FileCore/FileItem.h"
#include "Modules/PreviewModule.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Feeds one preview module hand-made selections and reads back what it shows, with no window or
// folder pane involved. SetUp writes a small file for several preview kinds, item() turns a path
// into a FileItem, and context() wraps the items as a selection in folder F. The kind, name and
// detail are there as soon as show() returns, while picture data comes later from a worker. Tests
// about pictures therefore wait or drain before judging the outcome.
class ModulePreviewTest : public ::testing::Test {
protected:
    // Declared before the module, so the files outlive it: members are destroyed in reverse order.
    TempDir dir;
    PreviewModule module;

    void SetUp() override {
        dir.makeFolder("F/sub");
        dir.writeFile("F/notes.md", "# Title\n\nSome text.\n");
        dir.writeFile("F/empty.json", "");
        dir.writeFile("F/data.bin", QByteArray(10, '\1'));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(QString::fromUtf8(dir.path("F/red.png")), "PNG"));
        module.resize(500, 400);
        module.show();
    }
    // A path counts as a folder if it ends in "sub", so another folder added to SetUp would need
    // this test widened. The path has to exist already, as value() needs an item.
    FileItem item(const char* relative) const {
        const bool folder = QByteArray(relative).endsWith("sub");
        return FileItem::make(dir.url(relative, folder)).value();
    }
    ModuleContext context(const QList<FileItem>& selection) const {
        ModuleContext made;
        made.folder = dir.url("F", true);
        made.selection = selection;
        return made;
    }
    QList<QWidget*> held() const {
        return module.holder()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    }
    // Alternates between events and workers, because handling an event can start work and finished
    // work can post an event. The last processEvents() delivers what the final wait produced.
    static void drain() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            WorkPools::waitForDone(-1);
        }
        QApplication::processEvents();
    }
};

} // namespace

TEST_F(ModulePreviewTest, OneItemShowsItsPreviewNameAndDetail) {
    struct Case {
        const char* path;
        const char* showing;
        bool hasSize;
    };
    const Case cases[] = {
        {"F/notes.md", "text", true},
        {"F/red.png", "image", true},
        {"F/sub", "icon", false},
        {"F/data.bin", "quicklook", true},
    };
    for (const Case& c : cases) {
        const FileItem shown = item(c.path);
        module.show(context({shown}));
        EXPECT_EQ(module.showing(), c.showing) << c.path;
        EXPECT_EQ(module.subtitle(), shown.name) << c.path;
        EXPECT_EQ(module.nameLabel()->text(), shown.name) << c.path;
        const QStringList detail = module.detailLabel()->text().split(QStringLiteral(" · "));
        // A sized item has three parts, with the size among them. The folder has no size and gives
        // two.
        EXPECT_EQ(detail.size(), c.hasSize ? 3 : 2) << c.path;
        EXPECT_FALSE(held().isEmpty()) << c.path;
        EXPECT_TRUE(module.emptyView()->isHidden()) << c.path;
    }
    // An empty file says so in its detail line.
    module.show(context({item("F/empty.json")}));
    // The separators on both sides pin the size to a middle part of the line.
    EXPECT_TRUE(module.detailLabel()->text().contains(QStringLiteral(" · Zero bytes · ")));
}

TEST_F(ModulePreviewTest, TheSameUnchangedItemIsNotBuiltAgain) {
    const FileItem text = item("F/notes.md");
    module.show(context({text}));
    const QList<QWidget*> first = held();
    ASSERT_EQ(first.size(), 1);
    // The token stands for one build: unchanged means the content was reused, higher means it was
    // built again.
    const quint64 token = module.token();
    module.show(context({text}));
    EXPECT_EQ(held(), first);
    EXPECT_EQ(module.token(), token);
    // A newer modification date builds it again.
    FileItem changed = text;
    // Just the copy's date moves, not the file on disk, so the rebuild has to come from the item
    // passed in.
    changed.modified = changed.modified.addingSeconds(5);
    module.show(context({changed}));
    EXPECT_GT(module.token(), token);
}

TEST_F(ModulePreviewTest, APictureFillsInUnlessTheSelectionMovedOn) {
    module.show(context({item("F/red.png")}));
    auto* picture = module.holder()->findChild<QLabel*>(QStringLiteral("PreviewPicture"));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(picture->pixmap().isNull()); // shown at once, empty
    EXPECT_TRUE(waitFor([&] { return !picture->pixmap().isNull(); }));

    // Selecting something else before the picture is read drops the result.
    module.show(context({item("F/sub")}));
    // The folder shown in between matters: the same unchanged picture twice running would not be
    // built again.
    module.show(context({item("F/red.png")}));
    QPointer<QLabel> stale = module.holder()->findChild<QLabel*>(QStringLiteral("PreviewPicture"));
    ASSERT_TRUE(stale);
    module.show(context({item("F/notes.md")}));
    // Lets the late result arrive before the checks, which could otherwise pass merely because the
    // worker hadn't finished.
    drain();
    EXPECT_EQ(module.showing(), "text");
    // The old label may be deleted or still waiting for deletion; either will do as long as it got
    // no picture.
    EXPECT_TRUE(stale.isNull() || stale->pixmap().isNull());
    EXPECT_FALSE(module.holder()->findChild<QLabel*>(QStringLiteral("PreviewPicture")));
}

TEST_F(ModulePreviewTest, NothingAndSeveralItems) {
    module.show(context({}));
    EXPECT_EQ(module.showing(), "");
    EXPECT_EQ(module.subtitle(), "F");
    EXPECT_FALSE(module.emptyView()->isHidden());
    EXPECT_EQ(module.emptyView()->title()->text(), "Nothing selected");
    EXPECT_TRUE(held().isEmpty());

    // A server pane gives no folder and no selection.
    module.show(ModuleContext{});
    EXPECT_EQ(module.subtitle(), "");
    EXPECT_EQ(module.shownKey(), "none:");

    const QList<FileItem> three = {item("F/notes.md"), item("F/data.bin"), item("F/sub")};
    module.show(context(three));
    EXPECT_EQ(module.showing(), "summary");
    EXPECT_EQ(module.subtitle(), "3 items");
    EXPECT_EQ(module.emptyView()->title()->text(), "3 items selected");
    // The folder is left out of the sum: 20 bytes of notes.md and 10 of data.bin give "2 files, 30
    // bytes".
    const int64_t total = three[0].size + three[1].size;
    EXPECT_EQ(PreviewModule::summaryLines(three),
              (QStringList{QStringLiteral("2 files, %1 bytes").arg(total), "1 folder"}));
    EXPECT_EQ(module.emptyView()->detail()->text(), PreviewModule::summaryLines(three).join(" · "));
    // A total of 0 reads "Zero bytes", and the same folder listed twice counts as 2, so duplicates
    // aren't merged.
    EXPECT_EQ(PreviewModule::summaryLines({item("F/empty.json"), item("F/sub"), item("F/sub")}),
              (QStringList{"1 file, Zero bytes", "2 folders"}));
}

TEST_F(ModulePreviewTest, AFileLivingOnlyInTheCloudShowsItsIcon) {
    FileItem remote = item("F/notes.md");
    // Set on the copy alone. The same file without the flag shows as "text", so the flag by itself
    // turns the preview into an icon.
    remote.flags |= FileItem::datalessFlag;
    module.show(context({remote}));
    EXPECT_EQ(module.showing(), "icon");
}
