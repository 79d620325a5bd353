/*
 * Exercises the downloads inbox on its model alone and through the page that shows it. A fixture
 * fills a temporary Downloads folder, swaps the model's preview, naming and move hooks for lambdas
 * that record or decline, and answers alerts by itself. Listing the folder and changing files both
 * finish later, so the tests wait for isLoading() to turn false or for waitForChanges() before
 * they check a result. The undo manager, the alert answer and the user defaults outlive a single
 * fixture, so what a test puts into the last two is taken back at its end.
 */
#include "AlertAnswers.h"
#include "Design/Modal.h"
#include "DeskTestSupport.h"
#include "FileOps/Housekeeping/DownloadsInbox.h"
#include "FileOps/OperationError.h"
#include "FileOps/Trash/TrashCan.h"
#include "Housekeeping/InboxModel.h"
#include "Housekeeping/InboxView.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using test::TempDir;

namespace {

// A downloads folder of files with distinct dates (the first is the newest)
// and a model over it whose preview, naming and moves the test controls.
struct Inbox {
    // Declared before the model, so it is destroyed after it: the folder object outlives the model
    // that points into it.
    TempDir dir;
    InboxModel model;
    // One callback per preview asked for, in the order of asking. Nothing calls them until a test
    // does, which lets a preview arrive as late as the test wants.
    QList<std::function<void(const QImage&)>> thumbs;
    // Pairs of item and destination folder. Moves are only noted here, so the files stay where
    // they are on disk.
    QList<QPair<QUrl, QUrl>> moves;
    test::AlertAnswer previous;
    QStringList alerts;

    // The hooks and the alert answer capture this, so an Inbox must stay at the address where it
    // was built; a copy's hooks would still write into the first object.
    explicit Inbox(const QList<QByteArray>& names) {
        dir.makeFolder("Downloads");
        // Three names get 1700000000, 1699999900 and 1699999800 as both access and modification
        // time.
        int64_t when = 1700000000;
        for (const QByteArray& name : names) {
            const QByteArray path = dir.writeFile("Downloads/" + name);
            const struct timespec times[2] = {{when, 0}, {when, 0}};
            ::utimensat(AT_FDCWD, path.constData(), times, 0);
            when -= 100;
        }
        model.folder = dir.url("Downloads", true);
        model.thumbnailer = [this](const QUrl&, QObject*, std::function<void(const QImage&)> done) {
            thumbs.append(std::move(done));
        };
        // Offers no name, so the suggestion falls back to the file's own name without its
        // extension.
        model.namer = [](const QUrl&, Date) { return std::optional<QString>(); };
        model.mover = [this](const QUrl& item, const QUrl& into) { moves.append({item, into}); };
        // Notes each alert's text and presses its first button, so no test hangs on a dialog.
        previous = test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            return PaneAlert::firstButton;
        });
    }
    // The installed answer writes to this object's alerts, so the earlier one has to be back
    // before they are gone.
    ~Inbox() { test::answerAlerts(previous); }

    // An empty string stands for "nothing current", which spares the callers a check of the
    // optional.
    QString currentName() const { return model.current() ? model.current()->name : QString(); }
    // The folder is listed off the main thread: waits for the answer.
    void load() {
        model.load();
        EXPECT_TRUE(test::waitFor([this] { return !model.isLoading(); }));
    }
};

} // namespace

TEST(DownloadsInboxPage, KeepMarksSeenGoesOnAndItsUndoBringsTheFileBack) {
    Inbox inbox({"a.txt", "b.txt", "c.txt"});
    // Items in the queue are ordered by their added date (the status change
    // time here), which the fixture can't set: find the order the model uses.
    inbox.load();
    ASSERT_EQ(inbox.model.queue().size(), 3);
    // Two skips take the index from 0 to 2, the last of three.
    inbox.model.skip();
    inbox.model.skip();
    const QString last = inbox.currentName();
    inbox.model.skip(); // on the last: nothing happens
    EXPECT_EQ(inbox.model.index(), 2);

    // Keeping the item at index 2 leaves two items, so the index has to drop to 1 to stay inside
    // the queue.
    inbox.model.keep();
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(inbox.model.queue().size(), 2);
    EXPECT_EQ(inbox.model.index(), 1);
    EXPECT_EQ(inbox.model.done(), 1);
    EXPECT_TRUE(DownloadsInbox::isSeen(inbox.dir.path("Downloads/" + last.toUtf8())));
    EXPECT_EQ(OperationCenter::shared().undoManager().undoText(), QStringLiteral("Keep"));

    OperationCenter::shared().undoManager().undo();
    // Two waits are needed: this one for the undo itself, the next for the listing it starts.
    ASSERT_TRUE(test::waitForChanges());
    // The undo lists the folder again, off the main thread.
    EXPECT_TRUE(test::waitFor([&] { return !inbox.model.isLoading(); }));
    EXPECT_FALSE(DownloadsInbox::isSeen(inbox.dir.path("Downloads/" + last.toUtf8())));
    EXPECT_EQ(inbox.model.queue().size(), 3);
    EXPECT_EQ(inbox.model.done(), 0);
    // The fresh listing starts at the front again, not at the file that came back.
    EXPECT_EQ(inbox.model.index(), 0);
    inbox.model.stepBack(); // on the first: nothing happens
    EXPECT_EQ(inbox.model.index(), 0);
}

TEST(DownloadsInboxPage, KeepingTheOnlyDownloadFinishesTheInbox) {
    Inbox inbox({"only.txt"});
    inbox.load();
    inbox.model.keep();
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_FALSE(inbox.model.current().has_value());
    // An empty queue keeps index 0 rather than going to -1.
    EXPECT_EQ(inbox.model.index(), 0);
    EXPECT_EQ(inbox.model.suggestion(), QString());
    // With nothing current, the actions do nothing.
    inbox.model.keep();
    ASSERT_TRUE(test::waitForChanges());
    inbox.model.moveTo(inbox.dir.url({}, true));
    // Still 1, from the first keep: the keep and the move made with nothing current add nothing.
    EXPECT_EQ(inbox.model.done(), 1);
    EXPECT_TRUE(inbox.moves.isEmpty());
}

TEST(DownloadsInboxPage, RenameCleansTheSuggestionAndStaysOnTheRenamedFile) {
    Inbox inbox({"Scan 12.PDF"});
    inbox.load();
    // The extension is left out of the suggestion and put back on renaming, with its capitals
    // kept.
    EXPECT_EQ(inbox.model.suggestion(), QStringLiteral("Scan 12"));
    inbox.model.rename(); // the same name: nothing is done
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(inbox.currentName(), QStringLiteral("Scan 12.PDF"));

    // Only blanks leave no usable name, so the model beeps. A count of exactly 1 also shows that
    // the rename to the same name before it made no beep.
    inbox.model.setSuggestion(QStringLiteral("   "));
    inbox.model.rename();
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(inbox.model.beepCount(), 1);

    // The outer blanks go, "/" and ":" each become "-", and the extension is added: "
    // Tax/2024:final " gives "Tax-2024-final.PDF".
    inbox.model.setSuggestion(QStringLiteral("  Tax/2024:final "));
    inbox.model.rename();
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(inbox.currentName(), QStringLiteral("Tax-2024-final.PDF"));
    EXPECT_TRUE(test::exists(inbox.dir.path("Downloads/Tax-2024-final.PDF")));
    EXPECT_EQ(inbox.model.suggestion(), QStringLiteral("Tax-2024-final"));
    // A rename doesn't finish a file: it stays current and still waits for a decision.
    EXPECT_EQ(inbox.model.done(), 0);

    // A taken name is refused with the file's name in the message.
    inbox.dir.writeFile("Downloads/Taken.PDF");
    inbox.load();
    // The order of the two files isn't known, so this skips until the renamed one is current; the
    // bound ends the loop if it never turns up.
    for (int i = 0; i < 2 && inbox.currentName() != QStringLiteral("Tax-2024-final.PDF"); ++i)
        inbox.model.skip();
    inbox.model.setSuggestion(QStringLiteral("Taken"));
    inbox.model.rename();
    ASSERT_TRUE(test::waitForChanges());
    // Comparing the whole list shows that the earlier renames in this test raised no alert.
    EXPECT_EQ(inbox.alerts, QStringList{"\u201cTax-2024-final.PDF\u201d couldn't be renamed."});
    EXPECT_EQ(inbox.currentName(), QStringLiteral("Tax-2024-final.PDF"));
}

TEST(DownloadsInboxPage, AFailedTrashStaysWhileAMoveLeavesAtOnce) {
    Inbox inbox({"a.txt", "b.txt"});
    inbox.load();
    // The model is given only a pointer to the can, so the can must live until the operation is
    // over, which the wait after trash() sees to.
    const TrashCan refusing([](const QUrl&) -> QUrl {
        throw OperationError(OperationError::Code::system, QStringLiteral("busy"));
    });
    inbox.model.trashCan = &refusing;
    const QString first = inbox.currentName();
    inbox.model.trash();
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(inbox.currentName(), first);
    EXPECT_EQ(inbox.model.done(), 0);

    const QUrl into = inbox.dir.url({}, true);
    // Read before the move, because current() is another file afterwards.
    const QUrl item = inbox.model.current()->url();
    inbox.model.moveTo(into);
    EXPECT_EQ(inbox.moves, (QList<QPair<QUrl, QUrl>>{{item, into}}));
    // Checked without a wait: the file leaves the queue and counts as done as soon as the move is
    // handed to the mover, while a trashed file leaves only once the trash has worked.
    EXPECT_EQ(inbox.model.done(), 1);
    EXPECT_EQ(inbox.model.queue().size(), 1);

    // A trash inside the temporary folder keeps the test away from the user's own.
    const TrashCan folderTrash = TrashCan::folder(inbox.dir.url("trash", true));
    inbox.model.trashCan = &folderTrash;
    inbox.model.trash();
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_FALSE(inbox.model.current().has_value());
    EXPECT_EQ(inbox.model.done(), 2);
}

// Other… asks the desktop's chooser for a folder to move to; the file goes
// to the folder chosen, by its own bytes, and a cancel moves nothing.
TEST(DownloadsInboxPage, OtherMovesToTheFolderTheChooserGives) {
    Inbox inbox({"a.txt", "b.txt"});
    // These bytes are not valid UTF-8, so a path that went through a QString on its way would come
    // out changed.
    const QByteArray odd = inbox.dir.makeFolder("Caf\xE9 \xFF");
    InboxView view(&inbox.model);
    view.show();
    // No load() here: showing the view starts the listing.
    ASSERT_TRUE(test::waitFor([&] { return !inbox.model.isLoading(); }));
    auto* other = view.findChild<QPushButton*>(QStringLiteral("inboxOther"));
    ASSERT_TRUE(other);
    test::AnsweringDesk desk;
    // Used up in order: the empty list is the cancel, the second answer picks the folder.
    desk.answers = {{}, {FileUrl::fromPath(odd, true)}};
    const QUrl item = inbox.model.current()->url();

    QTest::mouseClick(other, Qt::LeftButton); // cancelled
    EXPECT_TRUE(inbox.moves.isEmpty());
    QTest::mouseClick(other, Qt::LeftButton);
    ASSERT_EQ(desk.asked.size(), 2);
    EXPECT_EQ(desk.asked.first().pick, Desk::FileQuestion::Pick::folder);
    EXPECT_EQ(desk.asked.first().acceptLabel, QStringLiteral("Move Here"));
    ASSERT_EQ(inbox.moves.size(), 1);
    EXPECT_EQ(inbox.moves.first().first, item);
    EXPECT_EQ(FileUrl::path(inbox.moves.first().second), odd);
}

TEST(DownloadsInboxPage, APreviewThatArrivesAfterTheUserMovedOnIsDropped) {
    Inbox inbox({"a.png", "b.png"});
    inbox.load();
    // Loading asks for the current file's preview only; the skip below asks for the second one.
    ASSERT_EQ(inbox.thumbs.size(), 1);
    inbox.model.skip();
    // A 4 by 4 image is not null, and that is all the checks look at.
    QImage picture(4, 4, QImage::Format_RGB32);
    inbox.thumbs[0](picture);
    EXPECT_TRUE(inbox.model.thumb().isNull());
    inbox.thumbs[1](picture);
    EXPECT_FALSE(inbox.model.thumb().isNull());
}

TEST(DownloadsInboxPage, ThePageFollowsTheModel) {
    Inbox inbox({"a-download-whose-name-is-far-longer-than-the-name-field-of-the-page-can-show-at-once.txt",
                 "b.txt", "c.txt"});
    inbox.dir.makeFolder("Target");
    // Set before the view is built, so that Target is its first destination. The last line of the
    // test removes it for the tests that follow.
    UserDefaults::standard().setValue(QStringLiteral("SidebarFavourites"),
                                      QJsonArray{QString::fromUtf8(inbox.dir.path("Target"))});
    InboxView view(&inbox.model);
    view.resize(900, 700);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // Showing the page lists the folder off the main thread.
    ASSERT_TRUE(test::waitFor([&] { return !inbox.model.isLoading(); }));
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("1 of 3 new \u00b7 0 done this time"));
    EXPECT_FALSE(view.backButton()->isEnabled());
    // The fixture writes its files without content, hence the zero.
    EXPECT_TRUE(view.factsLabel()->text().startsWith(QStringLiteral("Zero bytes \u00b7 ")));
    EXPECT_EQ(view.nameField()->text(), DownloadsInbox::baseName(inbox.currentName()));
    ASSERT_FALSE(view.destinationButtons().isEmpty());
    // A name longer than the field shows from its start.
    EXPECT_EQ(view.nameField()->cursorPosition(), 0);

    // Ctrl+1 moves to the first destination.
    const QUrl item = inbox.model.current()->url();
    QTest::keyClick(&view, Qt::Key_1, Qt::ControlModifier);
    ASSERT_EQ(inbox.moves.size(), 1);
    EXPECT_EQ(inbox.moves[0].first, item);
    EXPECT_EQ(FileUrl::lastComponent(inbox.moves[0].second), QStringLiteral("Target"));
    // One of three files has gone, so two are left and the first of them is current.
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("1 of 2 new \u00b7 1 done this time"));

    // Return in the name field renames like the button.
    view.nameField()->setFocus();
    // With the old name selected, the typed text replaces it instead of being added to it.
    view.nameField()->selectAll();
    QTest::keyClicks(view.nameField(), QStringLiteral("renamed"));
    QTest::keyClick(view.nameField(), Qt::Key_Return);
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(view.nameLabel()->text(), QStringLiteral("renamed.txt"));

    inbox.model.keep();
    ASSERT_TRUE(test::waitForChanges());
    inbox.model.keep();
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("All caught up."));
    // Page 0 of the body is the one for an empty inbox; page 1 shows a file.
    EXPECT_EQ(view.body()->currentIndex(), 0);
    UserDefaults::standard().remove(QStringLiteral("SidebarFavourites"));
}

// However narrow the pane, the key hint shows whole or not at all, and the
// picture never lies over the file's details.
TEST(DownloadsInboxPage, InANarrowPaneTheKeyHintShowsWhole) {
    for (const int width : {1000, 600, 380}) {
        Inbox inbox({"a.txt"});
        // A pane gives the page its room; the page can't widen it.
        QWidget pane;
        pane.resize(width, 600);
        InboxView view(&inbox.model, &pane);
        view.setGeometry(0, 0, width, 600);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        ASSERT_TRUE(test::waitFor([&] { return !inbox.model.isLoading() && view.body()->currentIndex() == 1; }));
        QLabel* hint = nullptr;
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("Ctrl+1"))) hint = label;
        ASSERT_NE(hint, nullptr);
        // Lets pending layout work finish, so the sizes measured next are final.
        QApplication::processEvents();
        if (hint->isVisible()) {
            // The room the text needs at the label's width, against the room it has.
            const QRect room = hint->contentsRect();
            // The height of 100000 leaves the text free to grow downwards, so the result is its
            // true need. Without word wrap a line that is too long shows up as excess width
            // instead.
            const QRect needed = hint->fontMetrics().boundingRect(
                QRect(0, 0, room.width(), 100000), hint->wordWrap() ? int(Qt::TextWordWrap) : 0, hint->text());
            EXPECT_LE(needed.width(), room.width()) << width;
            EXPECT_LE(needed.height(), room.height()) << width;
        }
        QWidget* picture = view.findChild<QWidget*>(QStringLiteral("inboxPreview"));
        ASSERT_NE(picture, nullptr);
        // Of the details, only visible line edits are compared. Both rectangles are mapped to the
        // view first, since the widgets may have different parents.
        if (picture->isVisible())
            for (QWidget* detail : view.findChildren<QWidget*>())
                if (detail->isVisible() && qobject_cast<QLineEdit*>(detail)) {
                    EXPECT_FALSE(QRect(detail->mapTo(&view, QPoint()), detail->size())
                                     .intersects(QRect(picture->mapTo(&view, QPoint()), picture->size())))
                        << width << " " << detail->objectName().toStdString();
                }
        // At 1000 and 600 at least one of hint and picture must show; at 380 both must be hidden.
        EXPECT_EQ(hint->isVisible() || picture->isVisible(), width >= 600) << width;
    }
}
