// The notes module: loading and saving a folder's note on the notes worker,
// never losing typing when the folder changes, taking over other editors'
// saves, and saying when a save failed.
#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Design/HeaderControls.h"
#include "FileCore/FolderNotes.h"
#include "Modules/NotesModule.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"

#include <filesystem>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

class ModuleNotesTest : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        dir.makeFolder("A");
        dir.makeFolder("B");
    }
    void TearDown() override {
        for (const char* name : {"A", "B"})
            FolderNotes::shared().save(QString(), dir.url(name, true));
    }
    ModuleContext at(const char* name) const {
        ModuleContext context;
        context.folder = dir.url(name, true);
        return context;
    }
    // Runs the notes worker and what it hands back to the main thread.
    static void drain() {
        for (int i = 0; i < 4; ++i) {
            NotesModule::queue().waitForDone();
            QApplication::processEvents();
        }
    }
    static void shown(NotesModule& module, const ModuleContext& context) {
        module.show(context);
        drain();
        ASSERT_FALSE(module.isLoading());
    }
};

} // namespace

TEST_F(ModuleNotesTest, TypingIsSavedToTheFolderItWasTypedForWhenTheFolderChanges) {
    NotesModule module;
    EXPECT_TRUE(module.textView()->isReadOnly()); // no folder yet
    shown(module, at("A"));
    EXPECT_FALSE(module.textView()->isReadOnly());
    EXPECT_TRUE(module.textView()->toPlainText().isEmpty());
    EXPECT_EQ(module.placeholder()->text(), "A note for “A”. It’s saved as you type.");
    EXPECT_EQ(module.subtitle(), "for A");

    module.type(QStringLiteral("first line"));
    EXPECT_TRUE(module.isDirty());
    // Switched before the delayed save: the text still goes to A.
    shown(module, at("B"));
    EXPECT_EQ(FolderNotes::shared().textFor(dir.url("A", true)), "first line");
    EXPECT_TRUE(module.textView()->toPlainText().isEmpty());
    EXPECT_FALSE(module.textView()->document()->isUndoAvailable());
    module.type(QStringLiteral("about B"));
    module.saveNow();
    drain();
    EXPECT_EQ(FolderNotes::shared().textFor(dir.url("B", true)), "about B");
    // Back to A: its own note again; the same folder spelled another way changes nothing.
    shown(module, at("A"));
    EXPECT_EQ(module.textView()->toPlainText(), "first line");
    ModuleContext dotted;
    dotted.folder = FileUrl::fromPath(dir.path("B/../A/."), true);
    module.show(dotted);
    EXPECT_FALSE(module.isLoading());

    // Emptying the note removes it; the folder itself never changes.
    module.type(QString());
    module.saveNow();
    drain();
    EXPECT_FALSE(test::exists(FileUrl::path(FolderNotes::shared().fileFor(dir.url("A", true)))));
    EXPECT_EQ(::access(dir.path("A").constData(), F_OK), 0);

    // A server pane: no folder, nothing to type into.
    shown(module, ModuleContext{});
    EXPECT_TRUE(module.textView()->isReadOnly());
    EXPECT_EQ(module.placeholder()->text(), "Notes belong to folders on this computer.");
    EXPECT_EQ(module.subtitle(), "");
}

TEST_F(ModuleNotesTest, ShuttingDownSavesAndANewModuleShowsTheNote) {
    {
        NotesModule module;
        shown(module, at("A"));
        module.type(QStringLiteral("kept"));
        module.shutDown();
        drain();
    }
    EXPECT_EQ(FolderNotes::shared().textFor(dir.url("A", true)), "kept");
    NotesModule again;
    shown(again, at("A"));
    EXPECT_EQ(again.textView()->toPlainText(), "kept");
}

TEST_F(ModuleNotesTest, OtherEditorsSavesAreTakenOverUnlessThereIsUnsavedTyping) {
    NotesModule one, two;
    shown(one, at("A"));
    shown(two, at("A"));
    int posts = 0;
    const auto token = NotificationCenter::shared().addObserver(FolderNotesStrip::noteChanged,
                                                                [&](const Notification&) { ++posts; });
    one.type(QStringLiteral("from one"));
    one.saveNow();
    drain();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(two.textView()->toPlainText(), "from one");
    EXPECT_EQ(one.textView()->toPlainText(), "from one");

    // Unsaved typing in two is not replaced by a later save of one.
    two.type(QStringLiteral("two's own"));
    one.type(QStringLiteral("one again"));
    one.saveNow();
    drain();
    EXPECT_EQ(two.textView()->toPlainText(), "two's own");
    EXPECT_TRUE(two.isDirty());

    // A save by the folder pane's strip reaches a module on that folder.
    two.saveNow();
    drain();
    FolderNotes::shared().save(QStringLiteral("from the strip"), dir.url("A", true));
    NotificationCenter::shared().post(
        FolderNotesStrip::noteChanged, nullptr,
        {{QStringLiteral("folder"), dir.url("A", true)}, {QStringLiteral("from"), qulonglong(1)}});
    drain();
    EXPECT_EQ(one.textView()->toPlainText(), "from the strip");
    NotificationCenter::shared().removeObserver(token);
}

TEST_F(ModuleNotesTest, AFailedSaveIsSaidAndTriedAgain) {
    NotesModule module;
    shown(module, at("A"));
    // The notes folder can't be made where a file stands in its place.
    const QByteArray notes = FileUrl::path(FolderNotes::shared().directory());
    const QByteArray aside = notes + ".aside";
    const bool existed = ::rename(notes.constData(), aside.constData()) == 0;
    dir.writeFile("blocker", "x");
    std::filesystem::create_directories(std::filesystem::path(notes.toStdString()).parent_path());
    ASSERT_EQ(::symlink(dir.path("blocker").constData(), notes.constData()), 0);

    module.type(QStringLiteral("unsaved"));
    module.saveNow();
    drain();
    EXPECT_FALSE(module.problem()->isHidden());
    EXPECT_EQ(module.problem()->text(), "The note for “A” couldn’t be saved.");
    EXPECT_TRUE(module.isDirty()); // written again with the next save

    ::unlink(notes.constData());
    if (existed) ::rename(aside.constData(), notes.constData());
    module.saveNow();
    drain();
    EXPECT_TRUE(module.problem()->isHidden());
    EXPECT_EQ(FolderNotes::shared().textFor(dir.url("A", true)), "unsaved");
}
