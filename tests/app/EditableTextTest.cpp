#include "Preview/EditableText.h"
#include "AlertAnswers.h"
#include "Design/Modal.h"
#include "Preview/CSVTable.h"
#include "Preview/TextPreview.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::readFile;
using kestrove::test::runFor;
using kestrove::test::statOf;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

class EditableTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        EditableText::answerForTesting.reset();
        previous = test::answerAlerts([this](PaneAlert& alert) {
            questions.append(alert.messageText);
            return answer;
        });
    }
    void TearDown() override {
        host.reset();
        runFor(20);
        test::answerAlerts(previous);
        EditableText::answerForTesting.reset();
    }

    // The preview of a file once its worker has read it (null when it shows none).
    // `shown`: whether a view is expected (then waited for longer).
    EditableText* open(const QByteArray& name, bool shown = true) {
        host.reset(TextPreview::view(dir.url(name), 300));
        if (!host) return nullptr;
        waitFor([&] { return host->findChild<EditableText*>() || host->findChild<CSVTable*>(); },
                shown ? 10000 : 1500);
        return host->findChild<EditableText*>();
    }
    static void type(EditableText* view, const QString& text) {
        QTextCursor cursor(view->textView()->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }
    bool save(EditableText* view) {
        bool done = false;
        bool written = false;
        const QMetaObject::Connection connection =
            QObject::connect(view, &EditableText::saved, view, [&](bool ok) { done = true, written = ok; });
        view->saveEdit();
        waitFor([&] { return done; }, 10000);
        QObject::disconnect(connection);
        return written;
    }
    // Sets a file's modification time to `offset` seconds from the moment the test began.
    void setModified(const QByteArray& name, double offset) {
        const double at = base + offset;
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(at);
        times[0].tv_nsec = times[1].tv_nsec = long((at - double(time_t(at))) * 1e9);
        ::utimensat(AT_FDCWD, dir.path(name).constData(), times, 0);
    }
    static double now() {
        struct timeval tv {};
        ::gettimeofday(&tv, nullptr);
        return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
    }

    double base = now();
    TempDir dir;
    std::unique_ptr<QWidget> host;
    QStringList questions;
    int answer = PaneAlert::firstButton;
    test::AlertAnswer previous;
};

TEST_F(EditableTextTest, EditingAndSavingRoundTripKeepingTheMode) {
    dir.writeFile("note.md", "# Title\n\nSome *text*\n");
    ::chmod(dir.path("note.md").constData(), 0640);
    EditableText* view = open("note.md");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->textView()->toPlainText().contains(QLatin1Char('#'))); // rendered
    EXPECT_TRUE(view->editButton()->isVisibleTo(view));

    view->beginEdit();
    EXPECT_EQ(view->textView()->toPlainText(), "# Title\n\nSome *text*\n"); // the source
    EXPECT_EQ(view->statusText(), "Editing");
    EXPECT_TRUE(view->saveButton()->isEnabled());
    type(view, QStringLiteral("x"));
    EXPECT_EQ(view->statusText(), QStringLiteral("\u25CF Edited \u2014 not saved"));
    QTextCursor cursor(view->textView()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.deletePreviousChar();
    EXPECT_EQ(view->statusText(), "Editing");
    EXPECT_TRUE(view->saveButton()->isEnabled());

    // Save without a change ends editing and writes nothing.
    const struct ::stat before = statOf(dir.path("note.md"));
    view->saveEdit();
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(view->statusText(), "");
    EXPECT_EQ(statOf(dir.path("note.md")).st_ino, before.st_ino);

    view->beginEdit();
    type(view, QStringLiteral("More\n"));
    ASSERT_TRUE(save(view));
    EXPECT_EQ(readFile(dir.path("note.md")), "# Title\n\nSome *text*\nMore\n");
    EXPECT_EQ(statOf(dir.path("note.md")).st_mode & 07777, 0640u);
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(view->statusText(), "Saved");
    EXPECT_TRUE(view->textView()->toPlainText().contains(QLatin1String("More")));
    EXPECT_FALSE(view->textView()->toPlainText().contains(QLatin1Char('#')));
    EXPECT_TRUE(questions.isEmpty());
}

// A 500 KB Markdown file of links nested per character, as the preview of
// Quick Look, the inspector and column view reads it.
TEST_F(EditableTextTest, DeeplyNestedMarkdownIsShownWithoutCrashing) {
    const auto nested = [](qsizetype depth) {
        return QByteArray(depth, '[') + 'x' + QByteArray("](u)").repeated(depth);
    };
    dir.writeFile("deep.md", "# Deep\n" + nested(20000) + '\n' + nested(80000) + "\nthe end\n");
    ASSERT_GE(statOf(dir.path("deep.md")).st_size, 480 * 1024);
    EditableText* view = open("deep.md");
    ASSERT_NE(view, nullptr);
    const QString shown = view->textView()->toPlainText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Deep\n"))) << shown.left(40).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("the end")));
}

TEST_F(EditableTextTest, AFileChangedOnDiskIsOnlyOverwrittenWhenTheUserSaysSo) {
    dir.writeFile("a.txt", "one\n");
    setModified("a.txt", -10);
    EditableText* view = open("a.txt");
    ASSERT_NE(view, nullptr);
    view->beginEdit();
    type(view, QStringLiteral("mine\n"));

    // Touched within half a second, same size: saved without a question.
    setModified("a.txt", -9.6);
    ASSERT_TRUE(save(view));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(readFile(dir.path("a.txt")), "one\nmine\n");

    // Another program saves later: the question comes; "Cancel" keeps the typing unsaved.
    view->beginEdit();
    type(view, QStringLiteral("again\n"));
    dir.writeFile("a.txt", "theirs\n");
    setModified("a.txt", 100);
    answer = PaneAlert::firstButton; // "Cancel"
    EXPECT_FALSE(save(view));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], QStringLiteral("\u201Ca.txt\u201D changed since you started editing."));
    EXPECT_EQ(readFile(dir.path("a.txt")), "theirs\n");
    EXPECT_TRUE(view->isEditing());
    EXPECT_TRUE(view->hasChanges());

    // "Overwrite" writes.
    answer = PaneAlert::firstButton + 1;
    ASSERT_TRUE(save(view));
    EXPECT_EQ(readFile(dir.path("a.txt")), "one\nmine\nagain\n");

    // A file deleted meanwhile is written anew without a question.
    questions.clear();
    view->beginEdit();
    type(view, QStringLiteral("last\n"));
    ::unlink(dir.path("a.txt").constData());
    ASSERT_TRUE(save(view));
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(readFile(dir.path("a.txt")), "one\nmine\nagain\nlast\n");
}

TEST_F(EditableTextTest, BytesThatAreNotUTF8StayIntact) {
    const QByteArray latin = "caf\xe9 \xff\xfe\x80\n";
    dir.writeFile("l.txt", latin);
    EditableText* view = open("l.txt");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isLatin1());
    EXPECT_TRUE(view->textView()->toPlainText().startsWith(QStringLiteral("caf\u00e9")));
    // Unchanged: nothing is written.
    view->beginEdit();
    view->saveEdit();
    EXPECT_EQ(readFile(dir.path("l.txt")), latin);
    // Edited within Latin-1: every other byte kept.
    view->beginEdit();
    type(view, QStringLiteral("x"));
    ASSERT_TRUE(save(view));
    EXPECT_EQ(readFile(dir.path("l.txt")), latin + "x");
    // A character outside Latin-1: the whole text as UTF-8.
    view->beginEdit();
    type(view, QStringLiteral("\u20ac"));
    ASSERT_TRUE(save(view));
    EXPECT_EQ(readFile(dir.path("l.txt")), (QString::fromLatin1(latin) + QStringLiteral("x\u20ac")).toUtf8());

    // Line ends, tabs and no-break spaces come back as they were.
    const QByteArray mixed = "a\r\nb\tc\xc2\xa0"
                             "d\r\n";
    dir.writeFile("m.txt", mixed);
    view = open("m.txt");
    ASSERT_NE(view, nullptr);
    view->beginEdit();
    type(view, QStringLiteral("e"));
    ASSERT_TRUE(save(view));
    EXPECT_EQ(readFile(dir.path("m.txt")), mixed + "e");
}

TEST_F(EditableTextTest, WhatCanNotBeEditedOrShown) {
    // Exactly the cap is shown and editable; one byte more gives no text preview.
    dir.writeFile("cap.txt", QByteArray(TextPreview::sizeLimit, 'a'));
    dir.writeFile("over.txt", QByteArray(TextPreview::sizeLimit + 1, 'a'));
    EditableText* view = open("cap.txt");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->editButton()->isVisibleTo(view));
    EXPECT_EQ(open("over.txt", false), nullptr);
    EXPECT_NE(host->findChild<QLabel*>(QStringLiteral("TextPreviewIcon")), nullptr);

    // Latin-1 text that grows past the cap in UTF-8 is shown but not editable.
    dir.writeFile("wide.txt", QByteArray(300 * 1024, '\xe9'));
    view = open("wide.txt");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->editButton()->isVisibleTo(view));
    view->beginEdit();
    EXPECT_FALSE(view->isEditing());

    // Lone carriage returns would not survive the editor: editing is refused.
    dir.writeFile("cr.txt", "a\rb\nc\r\n");
    view = open("cr.txt");
    ASSERT_NE(view, nullptr);
    view->beginEdit();
    EXPECT_FALSE(view->isEditing());
    EXPECT_FALSE(view->editButton()->isVisibleTo(view));
    EXPECT_FALSE(view->statusText().isEmpty());
    EXPECT_EQ(readFile(dir.path("cr.txt")), "a\rb\nc\r\n");

    if (::geteuid() != 0) {
        dir.writeFile("locked.txt", "x");
        ::chmod(dir.path("locked.txt").constData(), 0444);
        view = open("locked.txt");
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(view->editButton()->isVisibleTo(view));
    }

    // A FIFO or a link to a device never hangs and shows no text.
    ASSERT_EQ(::mkfifo(dir.path("pipe.txt").constData(), 0600), 0);
    dir.makeSymlink("zero.txt", "/dev/zero");
    EXPECT_EQ(open("pipe.txt", false), nullptr);
    EXPECT_EQ(open("zero.txt", false), nullptr);
    // No style: no view at all.
    dir.writeFile("photo.png", "x");
    EXPECT_EQ(TextPreview::view(dir.url("photo.png"), 300), nullptr);
    // A table for comma-separated files.
    dir.writeFile("t.csv", "a,b\n1,2\n");
    EXPECT_EQ(open("t.csv", false), nullptr);
    EXPECT_NE(host->findChild<CSVTable*>(), nullptr);
}

TEST_F(EditableTextTest, SavingThroughALinkRewritesTheLinkedFile) {
    dir.makeFolder("real");
    dir.writeFile("real/file.txt", "old\n");
    dir.makeSymlink("link.txt", dir.path("real/file.txt"));
    EditableText* view = open("link.txt");
    ASSERT_NE(view, nullptr);
    view->beginEdit();
    type(view, QStringLiteral("new\n"));
    ASSERT_TRUE(save(view));
    EXPECT_EQ(readFile(dir.path("real/file.txt")), "old\nnew\n");
    struct ::stat st {};
    ASSERT_EQ(::lstat(dir.path("link.txt").constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(EditableTextTest, CancelAndLeavingAskThroughTheTestingAnswer) {
    dir.writeFile("c.txt", "base\n");
    EditableText* view = open("c.txt");
    ASSERT_NE(view, nullptr);
    view->beginEdit();
    type(view, QStringLiteral("typed"));
    EditableText::answerForTesting = true; // "Keep Editing"
    view->cancelEdit();
    EXPECT_TRUE(view->isEditing());
    EditableText::answerForTesting = false; // "Throw Away"
    view->cancelEdit();
    EXPECT_FALSE(view->isEditing());
    EXPECT_EQ(view->textView()->toPlainText(), "base\n");
    EXPECT_TRUE(questions.isEmpty());

    // A view that goes with unsaved typing: "Don't Save" keeps the file, "Save" writes it.
    view->beginEdit();
    type(view, QStringLiteral("dropped"));
    host.reset();
    runFor(200);
    EXPECT_EQ(readFile(dir.path("c.txt")), "base\n");
    view = open("c.txt");
    ASSERT_NE(view, nullptr);
    view->beginEdit();
    type(view, QStringLiteral("kept"));
    EditableText::answerForTesting = true;
    host.reset();
    EXPECT_TRUE(waitFor([&] { return readFile(dir.path("c.txt")) == "base\nkept"; }, 5000));
    // Without changes nothing is asked.
    EditableText::answerForTesting.reset();
    view = open("c.txt");
    ASSERT_NE(view, nullptr);
    view->beginEdit();
    host.reset();
    runFor(100);
    EXPECT_TRUE(questions.isEmpty());
}

} // namespace
