#include "Browser/PaneMarks/FolderNotesStrip.h"

#include "FileCore/FolderNotes.h"
#include "app/WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

struct Strip {
    QWidget window;
    FolderNotesStrip* strip = new FolderNotesStrip(&window);
    Strip() {
        window.resize(500, 300);
        strip->setGeometry(0, 0, 500, 200);
        window.show();
    }
    QToolButton* button(const char* name) { return strip->findChild<QToolButton*>(QLatin1String(name)); }
    // Shows the folder and waits for its note to be read.
    void showRead(const QUrl& folder) {
        strip->show(folder);
        ASSERT_TRUE(FolderNotesStrip::waitForSaves(5000));
        QCoreApplication::processEvents();
    }
    void type(const QString& text) {
        strip->editor()->setFocus();
        strip->editor()->moveCursor(QTextCursor::End);
        strip->editor()->insertPlainText(text);
    }
};

QUrl folderIn(const QTemporaryDir& dir, const char* name) {
    QDir(dir.path()).mkpath(QLatin1String(name));
    return QUrl::fromLocalFile(dir.filePath(QLatin1String(name)));
}

} // namespace

TEST(FolderNotesStrip, FoldedLineIsTheFirstNonBlankLineWithoutNumberSigns) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"## Plan  \nmore", "Plan"},
        {"\n  \n\tFirst\nSecond", "First"},
        {"###\nNext", ""}, // a line of signs only gives nothing; the next line is not taken
        {"", ""},
        {"a # b", "a  b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderNotesStrip::previewLine(QString::fromUtf8(c.text)), QString::fromUtf8(c.line))
            << c.text;
}

TEST(FolderNotesStrip, StatesFollowNoteEditingAndTheSharedOpenSetting) {
    QTemporaryDir dir;
    const QUrl plain = folderIn(dir, "plain");
    const QUrl noted = folderIn(dir, "noted");
    FolderNotes::shared().save(QStringLiteral("# Plan\nsecond line"), noted);
    UserDefaults::standard().remove(FolderNotesStrip::expandedKey);
    Strip s;

    s.strip->show(plain);
    EXPECT_TRUE(s.strip->isHidden());      // no note, not opened by hand
    EXPECT_EQ(s.strip->editor(), nullptr); // nor an editor made for it
    s.strip->toggle();                     // the Notes button opens an empty editor
    EXPECT_FALSE(s.strip->isHidden());
    EXPECT_TRUE(s.strip->isEditing());
    EXPECT_EQ(s.button("NotesEditButton")->text(), QStringLiteral("Done"));
    EXPECT_TRUE(s.button("NotesFoldButton")->isHidden());
    s.strip->toggle(); // and closes it again: nothing was written
    EXPECT_TRUE(s.strip->isHidden());

    s.showRead(noted);
    EXPECT_FALSE(s.strip->isHidden());
    EXPECT_FALSE(s.strip->isEditing());
    EXPECT_EQ(s.button("NotesEditButton")->text(), QStringLiteral("Edit"));
    EXPECT_FALSE(s.strip->editor()->isHidden()); // open when the setting is missing
    s.button("NotesFoldButton")->click();
    EXPECT_TRUE(s.strip->editor()->isHidden());
    EXPECT_TRUE(s.button("NotesEditButton")->isHidden());
    EXPECT_EQ(s.strip->findChildren<QLabel*>().at(2)->text(), QStringLiteral("Plan"));
    // One setting for every strip: a second strip shows the note folded.
    Strip other;
    other.showRead(noted);
    EXPECT_TRUE(!other.strip->editor() || other.strip->editor()->isHidden());
    EXPECT_EQ(other.strip->findChildren<QLabel*>().at(2)->text(), QStringLiteral("Plan"));
    // Opened, it shows the note rendered.
    other.button("NotesFoldButton")->click();
    ASSERT_NE(other.strip->editor(), nullptr);
    EXPECT_FALSE(other.strip->editor()->isHidden());
    EXPECT_TRUE(other.strip->editor()->isReadOnly());
    EXPECT_EQ(other.strip->editor()->toPlainText(), QStringLiteral("Plan\nsecond line"));
    UserDefaults::standard().remove(FolderNotesStrip::expandedKey);
}

TEST(FolderNotesStrip, TypingIsSavedToTheFolderItWasTypedFor) {
    QTemporaryDir dir;
    const QUrl first = folderIn(dir, "first");
    const QUrl second = folderIn(dir, "second");
    Strip s;
    s.strip->show(first);
    s.strip->beginEditing();
    s.type(QStringLiteral("# Plan\nbuy milk"));
    EXPECT_TRUE(s.strip->isDirty());
    // Moving on before the half-second autosave still stores it in the first folder.
    s.strip->show(second);
    ASSERT_TRUE(FolderNotesStrip::waitForSaves(5000));
    EXPECT_EQ(FolderNotes::shared().textFor(first), QStringLiteral("# Plan\nbuy milk"));
    EXPECT_TRUE(FolderNotes::shared().textFor(second).isEmpty());

    // The autosave writes once the typing stops; white space only deletes the note.
    s.strip->show(first);
    s.strip->beginEditing();
    s.strip->editor()->selectAll();
    s.strip->editor()->insertPlainText(QStringLiteral("   "));
    EXPECT_TRUE(waitFor([&] { return !s.strip->isDirty(); }));
    ASSERT_TRUE(FolderNotesStrip::waitForSaves(5000));
    EXPECT_FALSE(test::exists(FileUrl::path(FolderNotes::shared().fileFor(first))));
}

TEST(FolderNotesStrip, OtherStripsOnTheFolderFollowASaveUnlessTheyHaveTypingOfTheirOwn) {
    QTemporaryDir dir;
    const QUrl folder = folderIn(dir, "shared");
    Strip a, b, c;
    for (Strip* s : {&a, &b, &c})
        s->strip->show(folder);
    c.strip->beginEditing();
    c.type(QStringLiteral("mine"));
    a.strip->beginEditing();
    a.type(QStringLiteral("hello"));
    a.strip->saveNow();
    EXPECT_TRUE(waitFor([&] { return b.strip->text() == QStringLiteral("hello"); }));
    EXPECT_EQ(c.strip->text(), QStringLiteral("mine")); // unsaved typing wins when it saves
    c.strip->saveNow();
    EXPECT_TRUE(waitFor([&] { return a.strip->text() == QStringLiteral("mine"); }));
    EXPECT_EQ(FolderNotes::shared().textFor(folder), QStringLiteral("mine"));
}

TEST(FolderNotesStrip, WithoutAFolderTheButtonBeepsAndEditingDoesNothing) {
    Strip s;
    s.strip->show(std::nullopt);
    s.strip->beginEditing();
    EXPECT_FALSE(s.strip->isEditing());
    s.strip->toggle();
    EXPECT_TRUE(s.strip->isHidden());
}

// The notes live in the home: on a mount that stops answering, showing a
// folder or typing must not wait for them.
TEST(FolderNotesStrip, NotesAreReadAndWrittenOnTheNotesVolumesPool) {
    QTemporaryDir dir;
    const QUrl folder = folderIn(dir, "pooled");
    FolderNotes::shared().save(QStringLiteral("kept"), folder);
    const QByteArray notes = FileUrl::path(FolderNotes::shared().directory());
    const test::LookupPools pools(notes);
    Strip s;
    s.strip->show(folder);
    ASSERT_TRUE(waitFor([&] { return s.strip->text() == QStringLiteral("kept"); }));
    EXPECT_FALSE(s.strip->isHidden());
    s.strip->beginEditing();
    s.type(QStringLiteral(" and more"));
    s.strip->saveNow();
    ASSERT_TRUE(FolderNotesStrip::waitForSaves(5000));
    EXPECT_EQ(pools.of(notes), QSet<QString>{test::LookupPools::volumePool(notes)});
    EXPECT_EQ(FolderNotes::shared().textFor(folder), QStringLiteral("kept and more"));
}

TEST(FolderNotesStrip, ANoteThatDoesNotAnswerHoldsNothingUpAndSavesLandInOrder) {
    QTemporaryDir dir;
    const QUrl folder = folderIn(dir, "slow");
    FolderNotes::shared().save(QStringLiteral("old"), folder);
    const QByteArray file = FileUrl::path(FolderNotes::shared().fileFor(folder));
    Strip s;
    {
        test::StalledFile stalled(file);
        s.strip->show(folder); // comes back at once
        test::runFor(100);
        EXPECT_TRUE(s.strip->isHidden());
        stalled.setStalled(false);
        EXPECT_TRUE(
            waitFor([&] { return !s.strip->isHidden() && s.strip->text() == QStringLiteral("old"); }));
        EXPECT_EQ(stalled.looksOnWindowThread(), 0);
    }
    {
        // Each save waits behind the one before: the newest text is the one kept.
        test::StalledFile stalled(file);
        s.strip->beginEditing();
        for (const char* more : {" 1", " 2", " 3"}) {
            s.type(QLatin1String(more));
            s.strip->saveNow();
        }
        stalled.setStalled(false);
        ASSERT_TRUE(FolderNotesStrip::waitForSaves(5000));
        EXPECT_EQ(stalled.looksOnWindowThread(), 0);
        EXPECT_EQ(FolderNotes::shared().textFor(folder), QStringLiteral("old 1 2 3"));
    }
    {
        // At quit the last typing is on disk before the program goes on ending.
        test::StalledFile stalled(file);
        s.type(QStringLiteral(" bye"));
        std::atomic<bool> held = false;
        std::thread answer([&] {
            // Once the save is held by the file, not before.
            held = stalled.waitForHeld();
            stalled.setStalled(false);
        });
        s.strip->saveBeforeQuit();
        answer.join();
        EXPECT_TRUE(held);
        EXPECT_EQ(FolderNotes::shared().textFor(folder), QStringLiteral("old 1 2 3 bye"));
    }
}

// A note still being read can't be typed over: the keys typed meanwhile go
// nowhere, and the note shows and is kept once it is read.
TEST(FolderNotesStrip, NothingTypedBeforeTheNoteIsReadReplacesIt) {
    QTemporaryDir dir;
    const QUrl folder = folderIn(dir, "slow");
    FolderNotes::shared().save(QStringLiteral("kept"), folder);
    Strip s;
    {
        test::StalledFile stalled(FileUrl::path(FolderNotes::shared().fileFor(folder)));
        s.strip->show(folder);
        s.strip->beginEditing();
        ASSERT_TRUE(s.strip->editor());
        QTest::keyClicks(s.strip->editor(), QStringLiteral("typed"));
        s.strip->saveNow();
        stalled.setStalled(false);
        EXPECT_TRUE(waitFor([&] { return s.strip->text() == QStringLiteral("kept"); }))
            << s.strip->text().toStdString();
    }
    ASSERT_TRUE(FolderNotesStrip::waitForSaves(5000));
    EXPECT_EQ(FolderNotes::shared().textFor(folder), QStringLiteral("kept"));
    // Once read, the note takes typing again.
    s.strip->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(s.strip->editor(), QStringLiteral(" more"));
    s.strip->saveNow();
    ASSERT_TRUE(FolderNotesStrip::waitForSaves(5000));
    EXPECT_EQ(FolderNotes::shared().textFor(folder), QStringLiteral("kept more"))
        << s.strip->text().toStdString();
}
