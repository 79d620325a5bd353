/*
 * Runs the tool actions on browser windows opened over temporary folders and checks what they
 * leave behind: clipboard text, the pane's subtitle, the beep count and the alerts raised.
 * ToolActions is one shared object, so its reader and beep counter carry over between tests; the
 * tests that copy text therefore set the reader first and compare beeps with a count taken just
 * before the call. Reading ends later than the call that starts it, so the event loop has to turn
 * until pendingReads() is 0 before the results are checked.
 */
#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "Tools/EditInfo/PhotoDatesWindow.h"
#include "Tools/Small/ToolActions.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Answers alerts for as long as it lives, then puts the former answerer back. The handler captures
// this object and looks up `typed` and `answer` when an alert comes, so a test can change both
// between two commands, but must not copy the object.
struct Alerts {
    QStringList messages;
    QString typed;
    int answer = PaneAlert::firstButton;
    test::AlertAnswer previous;
    Alerts() {
        previous = test::answerAlerts([this](PaneAlert& alert) {
            messages.append(alert.messageText);
            // The text goes in before the answer is returned, so the asking code finds it in the
            // field. An alert without a line edit is only recorded and answered.
            if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data())) field->setText(typed);
            return answer;
        });
    }
    ~Alerts() { test::answerAlerts(previous); }
};

// A browser window on a fixture folder with some of its items selected.
struct Pane {
    // Both pointers are borrowed from the browser; the destructor closes the window but deletes
    // nothing itself.
    BrowserWindowController* window;
    FolderViewController* pane;
    Pane(const QUrl& folder, const QList<QUrl>& selected) {
        window = BrowserWindowController::open(folder);
        QApplication::setActiveWindow(window->window());
        pane = window->folder();
        test::settle();
        pane->select(selected, false);
    }
    ~Pane() {
        window->window()->close();
        test::settle();
    }
    QString subtitle() const { return pane->header()->subtitleLabel()->text(); }
};

// Reads "text of <name>" for names that hold "text", nothing for others.
QString fakeReader(const QUrl& url) {
    // The padding is deliberate: "text1.png" gives "  words in text1.png \n", and the clipboard
    // check below expects it without the outer spaces and newline.
    const QString name = FileUrl::lastComponent(url);
    return name.contains(QStringLiteral("text")) ? QStringLiteral("  words in %1 \n").arg(name) : QString();
}

} // namespace

TEST(ToolPageActions, TextOfSeveralFilesHasAHeaderLineEachAndTheCountIncludesThem) {
    // A single file gets no header line, so its text can be pasted as it is.
    EXPECT_EQ(ToolActions::joinedText({{QStringLiteral("a.png"), QStringLiteral("Hello there")}}),
              QStringLiteral("Hello there"));
    const QString joined = ToolActions::joinedText({{QStringLiteral("a.png"), QStringLiteral("Hello")},
                                                    {QStringLiteral("b.png"), QString()},
                                                    {QStringLiteral("c.pdf"), QStringLiteral("Bye now")}});
    // A file without text keeps its header: after "— b.png —" come the header's own newline,
    // nothing, and the blank line between files, which makes three newlines in a row.
    EXPECT_EQ(joined, QStringLiteral("— a.png —\nHello\n\n— b.png —\n\n\n— c.pdf —\nBye now"));
    // Words are runs between white space, so each dash counts: three headers of three words make
    // 9, "Hello" adds 1 and "Bye now" 2, which gives 12.
    EXPECT_EQ(ToolActions::wordCount(joined), 12);
    EXPECT_EQ(ToolActions::wordCount(QStringLiteral(" one\ttwo\n")), 2);
}

TEST(ToolPageActions, CopyTextReadsTheSelectedPicturesAndPdfsOntoTheClipboard) {
    test::TempDir dir;
    dir.writeFile("text1.png");
    dir.writeFile("blank.jpg");
    dir.writeFile("text2.pdf");
    dir.writeFile("text3.txt");
    // A folder with a picture's extension shows that the name alone does not make an item
    // readable.
    dir.makeFolder("folder.png");
    ToolActions& actions = ToolActions::shared();
    actions.reader = fakeReader;

    {
        Pane one(dir.url({}, true), {dir.url("text1.png")});
        actions.copyTextFromImages(one.pane);
        // Checked before the event loop turns again, while the read is still pending; after the
        // wait the subtitle has moved on to the result.
        EXPECT_EQ(one.subtitle(), QStringLiteral("Reading the text in “text1.png”…"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return actions.pendingReads() == 0; }, 5000));
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("words in text1.png"));
        EXPECT_EQ(one.subtitle(), QStringLiteral("Copied 3 words of text"));
    }
    {
        // A document that is not a PDF and a folder drop out.
        Pane several(dir.url({}, true), {dir.url("text1.png"), dir.url("blank.jpg"), dir.url("text2.pdf"),
                                         dir.url("text3.txt"), dir.url("folder.png", true)});
        actions.copyTextFromImages(several.pane);
        // Three of the five selected items remain: text1.png, blank.jpg and text2.pdf.
        EXPECT_EQ(several.subtitle(), QStringLiteral("Reading the text in 3 files…"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return actions.pendingReads() == 0; }, 5000));
        const QString text = QApplication::clipboard()->text();
        EXPECT_TRUE(text.contains(QStringLiteral("— blank.jpg —\n\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("— text2.pdf —\nwords in text2.pdf")));
        // The count covers the joined text with its headers: 6 words for each of the two files
        // with text and 3 for the blank one's header, 15 in all.
        EXPECT_EQ(several.subtitle(),
                  QStringLiteral("Copied %1 words of text").arg(ToolActions::wordCount(text)));
    }
}

TEST(ToolPageActions, CopyTextWithoutTextOrWithoutPicturesBeeps) {
    test::TempDir dir;
    dir.writeFile("blank1.png");
    dir.writeFile("blank2.png");
    dir.writeFile("notes.txt");
    dir.makeFolder("sub");
    ToolActions& actions = ToolActions::shared();
    actions.reader = fakeReader;
    // Known text on the clipboard shows later that a read without a result does not overwrite or
    // empty it.
    QApplication::clipboard()->setText(QStringLiteral("kept"));

    Pane pane(dir.url({}, true), {dir.url("blank1.png"), dir.url("blank2.png")});
    int beeps = actions.beepCount();
    actions.copyTextFromImages(pane.pane);
    ASSERT_TRUE(QTest::qWaitFor([&] { return actions.pendingReads() == 0; }, 5000));
    EXPECT_EQ(pane.subtitle(), QStringLiteral("No text found in them"));
    EXPECT_EQ(actions.beepCount(), beeps + 1);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));

    pane.pane->select({dir.url("notes.txt"), dir.url("sub", true)}, false);
    beeps = actions.beepCount();
    const QString before = pane.subtitle();
    // With nothing readable selected no read starts, so the beep is already counted when the call
    // returns and the subtitle keeps the earlier message.
    actions.copyTextFromImages(pane.pane);
    EXPECT_EQ(actions.beepCount(), beeps + 1);
    EXPECT_EQ(actions.pendingReads(), 0);
    EXPECT_EQ(pane.subtitle(), before);
}

TEST(ToolPageActions, PhotoToolFolderIsTheOneSelectedFolderElseThePanesFolder) {
    test::TempDir dir;
    dir.makeFolder("Trip");
    dir.makeFolder("Other");
    dir.writeFile("a.jpg");
    Pane pane(dir.url({}, true), {dir.url("Trip", true)});
    EXPECT_EQ(FileUrl::path(ToolActions::photoToolFolder(pane.pane)), dir.path("Trip"));
    pane.pane->select({dir.url("a.jpg")}, false);
    EXPECT_EQ(FileUrl::path(ToolActions::photoToolFolder(pane.pane)), dir.path());
    // Two selected folders leave no single choice, so the pane's own folder is used, just as with
    // a selected file.
    pane.pane->select({dir.url("Trip", true), dir.url("Other", true)}, false);
    EXPECT_EQ(FileUrl::path(ToolActions::photoToolFolder(pane.pane)), dir.path());
}

TEST(ToolPageActions, PlainCommandDialogCancelsOrExplainsTextItCannotRead) {
    Alerts alerts;
    alerts.answer = PaneAlert::firstButton + 1; // Cancel
    alerts.typed = QStringLiteral("trash everything");
    ToolActions::shared().runPlainCommand();
    // Cancel ends the command after the first alert: the typed text is not even tried, or a second
    // message would be listed.
    EXPECT_EQ(alerts.messages, QStringList{QStringLiteral("Tell Kestrove what to do")});

    alerts.messages.clear();
    alerts.answer = PaneAlert::firstButton;
    alerts.typed = QStringLiteral("sing a song");
    ToolActions::shared().runPlainCommand();
    EXPECT_EQ(alerts.messages, (QStringList{QStringLiteral("Tell Kestrove what to do"),
                                            QStringLiteral("Kestrove didn't understand that.")}));
}
