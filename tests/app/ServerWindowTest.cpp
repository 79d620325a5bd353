/*
 * Checks a server window itself: how it sorts and words what it shows, keeps its history and
 * selection, and runs operations one after another. Plain rules are tested on static functions,
 * the rest on a controller opened by the fixture over a loopback bucket or a client that fails.
 * Operations run in the background while the test thread drives the event loop, so atomic flags
 * carry signals between them and idle() marks the point where rows, status and alerts can be read.
 * Names with control characters and a change of colour scheme are followed to what is displayed.
 */
#include "Design/Appearance.h"
#include "DrawnInk.h"
#include "ServerWindowTestSupport.h"
#include "Support/Format.h"

#include <QHash>
#include <QProgressBar>
#include <QTableView>
#include <QToolButton>
#include <atomic>
#include <cmath>
#include <thread>

using namespace kestrove;
using namespace kestrove::test;

namespace {

RemoteItem file(const QString& name) {
    return RemoteItem(u'/' + name, false, 1);
}
RemoteItem folder(const QString& name) {
    return RemoteItem(u'/' + name, true, 0);
}

// A client whose listings fail.
class BrokenListing : public RemoteFileSystem {
public:
    // Value-initialised, so no optional feature is offered and the window has to manage with the
    // bare minimum.
    RemoteCapabilities capabilities() const override { return {}; }
    QList<RemoteItem> list(const QString&, const TransferContext&) override {
        // The code and text come back in the alert as "Internal Error (500)".
        throw RemoteError::http(500, QStringLiteral("Internal Error"));
    }
    RemoteItem stat(const QString& p, const TransferContext&) override { throw RemoteError::notFound(p); }
    // The remaining operations succeed without doing anything, so a failure seen in a test can
    // come only from list() or stat().
    void download(const QString&, const QUrl&, const Progress&, const TransferContext&) override {}
    void upload(const QUrl&, const QString&, const Progress&, const TransferContext&) override {}
    void makeFolder(const QString&, const TransferContext&) override {}
    void move(const QString&, const QString&, const TransferContext&) override {}
    void deleteItem(const RemoteItem&, const TransferContext&) override {}
    void copy(const QString&, const QString&, const TransferContext&) override {}
};

} // namespace

// Letter case is ignored and digits compare as numbers: "A" comes before "a2", and "a2" before
// "a10", where a plain text comparison would put "a10" first. Folders lead even when their names
// sort last, as "y" and "z" do here.
TEST(ServerWindowRules, RowsAreFoldersFirstThenNaturalOrder) {
    const QList<RemoteItem> listed = {file("b"),   folder("z"), file("A"),
                                      file("a10"), folder("y"), file("a2")};
    QStringList names;
    for (const RemoteItem& item : RemoteBrowserWindowController::ordered(listed))
        names.append(item.name());
    EXPECT_EQ(names, (QStringList{"y", "z", "A", "a2", "a10", "b"}));
    // Equal names keep the server's order.
    const QList<RemoteItem> same = {RemoteItem("/x/same", false, 1), RemoteItem("/y/same", false, 2)};
    // Both items are called "same", as the name is the last part of the path. The sort must be
    // stable, or rows with equal names could swap on a refresh.
    EXPECT_EQ(RemoteBrowserWindowController::ordered(same), same);
}

TEST(ServerWindowRules, TextsOfTheStatusLineTitleAndAlerts) {
    EXPECT_EQ(RemoteBrowserWindowController::countText(0), QStringLiteral("Empty folder"));
    EXPECT_EQ(RemoteBrowserWindowController::countText(1), QStringLiteral("1 item"));
    EXPECT_EQ(RemoteBrowserWindowController::countText(2), QStringLiteral("2 items"));
    EXPECT_EQ(RemoteBrowserWindowController::pathText("Photos", "/"), QStringLiteral("Photos"));
    EXPECT_EQ(RemoteBrowserWindowController::pathText("Photos", "/2024/May"),
              QStringLiteral("Photos/2024/May"));
    // The sentence is made from the label of the running operation: the ellipsis is dropped and
    // the ending added. Labels must therefore end in an ellipsis and read well without it.
    EXPECT_EQ(RemoteBrowserWindowController::failureMessage("Loading…"),
              QStringLiteral("Loading didn't finish."));
    EXPECT_EQ(RemoteBrowserWindowController::failureMessage("Renaming “a”…"),
              QStringLiteral("Renaming “a” didn't finish."));
    EXPECT_EQ(RemoteBrowserWindowController::kindText(RemoteServer::Kind::sftp),
              QStringLiteral("SFTP (beta)"));
}

// The throttle remembers when it last let a report through, so the steps depend on their order.
// The time is an argument, which lets the test run without waiting.
TEST(ServerWindowRules, ThrottlePassesOneReportATenthOfASecondAndEveryFinalOne) {
    ProgressThrottle throttle([](int64_t, int64_t) {});
    // At 10.12 the report is held although 10.00 is more than a tenth of a second ago, because the
    // final report at 10.09 restarted the interval. At 10.20, 0.11 after that, one passes again. A
    // report of 0 of 0 counts as final, and 10.25 is too close to it.
    const struct {
        double at;
        int64_t done, total;
        bool passes;
    } steps[] = {
        {10.00, 1, 100, true},  {10.05, 2, 100, false}, {10.09, 100, 100, true}, // final
        {10.12, 3, 100, false}, {10.20, 4, 100, true},  {10.21, 0, 0, true},     // done not below total
        {10.25, 5, 100, false},
    };
    for (const auto& s : steps)
        EXPECT_EQ(throttle.pass(s.done, s.total, s.at), s.passes) << s.at;
}

// A server's names show as written: its path line is never markup, and
// control and direction characters show as marks there, in the rows and in
// the window's title.
TEST_F(ServerWindowTest, HostileNamesFromTheServerShowAsMarks) {
    // The folder name holds markup, an escape and a bell character; the file name a line break and
    // U+202E, written as its three UTF-8 bytes. That last character reverses the text after it, so
    // "txt.exe" would look like "exe.txt".
    put("<b>x\x1b]0;pwned\x07/a\nb\xe2\x80\xae"
        "txt.exe");
    open();
    controller->load(QStringLiteral("/<b>x\x1b]0;pwned\x07"), true);
    ASSERT_TRUE(idle());
    // Two forms are kept apart. The item has the raw name, which is needed to address the object
    // on the server, while the cell shows U+240A for the line break and a bracketed RLO for the
    // direction change. Using the shown form in a request would miss the object.
    EXPECT_EQ(names(), QStringList{QStringLiteral("a\nb\u202Etxt.exe")}); // the name itself stays
    EXPECT_EQ(controller->table()->model()->index(0, 0).data().toString(),
              QStringLiteral("a\u240Ab\u27E8RLO\u27E9txt.exe"));
    // Plain text has to be set explicitly, since a QLabel left to detect its format may take "<b>"
    // for markup.
    EXPECT_EQ(controller->pathLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(controller->pathLabel()->text(), QStringLiteral("Photos/<b>x\u241B]0;pwned\u2407"));
    EXPECT_TRUE(controller->windowTitle().startsWith(QStringLiteral("<b>x\u241B]0;pwned\u2407 \u2014 ")))
        << controller->windowTitle().toStdString();
}

// The status line quotes a server's name as written: never markup, and a line
// break or a direction change in it shows as a mark.
TEST_F(ServerWindowTest, TheStatusLineShowsAHostileNameAsWritten) {
    open();
    ASSERT_TRUE(idle());
    // The text is set directly, so the replacement is shown to happen in the status line itself
    // and not just where names are listed.
    controller->setStatusText(QStringLiteral("Opening \u201C<b>a\nb\u202Etxt.exe\u201D\u2026"));
    QLabel* status = controller->statusLabel();
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_TRUE(status->text().contains(QStringLiteral("<b>a\u240Ab\u27E8RLO\u27E9txt.exe")))
        << status->text().toStdString();
}

TEST_F(ServerWindowTest, ListsTheBucketAndNavigates) {
    put("b.txt");
    put("A.txt");
    put("2024/May/one.jpg");
    put("2024/two.jpg");
    open();
    // Four objects give three rows: the two keys under "2024/" fold into one folder. "A.txt"
    // stands before "b.txt" as case is ignored.
    EXPECT_EQ(names(), (QStringList{"2024", "A.txt", "b.txt"}));
    EXPECT_EQ(status(), QStringLiteral("3 items"));
    EXPECT_EQ(controller->table()->model()->rowCount(), 3);
    // Column 1 is the size, and a folder has none to show, so it gets a dash instead of zero.
    EXPECT_EQ(controller->table()->model()->index(0, 1).data().toString(), QStringLiteral("—"));
    EXPECT_EQ(controller->pathLabel()->text(), QStringLiteral("Photos"));
    EXPECT_TRUE(controller->windowTitle().startsWith(QStringLiteral("Photos")));
    EXPECT_FALSE(controller->backButton()->isEnabled());
    EXPECT_FALSE(controller->upButton()->isEnabled());
    ASSERT_NE(controller->shareButton(), nullptr); // S3 can share links

    controller->goUp(); // nothing at "/"
    EXPECT_EQ(controller->running(), 0);

    // The closing slash is dropped before the path is stored. Otherwise the second load below,
    // written without it, would count as another folder and add to the history.
    controller->load(QStringLiteral("/2024/May/"), true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(controller->path(), QStringLiteral("/2024/May"));
    EXPECT_EQ(names(), QStringList{"one.jpg"});
    EXPECT_EQ(controller->pathLabel()->text(), QStringLiteral("Photos/2024/May"));
    EXPECT_TRUE(controller->windowTitle().startsWith(QStringLiteral("May")));
    EXPECT_TRUE(controller->backButton()->isEnabled());
    EXPECT_EQ(controller->back(), QStringList{"/"});
    controller->load(QStringLiteral("/2024/May"), true); // the same folder pushes nothing
    ASSERT_TRUE(idle());
    EXPECT_EQ(controller->back(), QStringList{"/"});

    controller->goUp();
    ASSERT_TRUE(idle());
    EXPECT_EQ(controller->path(), QStringLiteral("/2024"));
    // Going up is a move like any other and pushes the folder it left. The most recent entry is
    // last in the list.
    EXPECT_EQ(controller->back(), (QStringList{"/", "/2024/May"}));
    // Two steps are asked for without waiting between them. The first takes "/2024/May" off the
    // list and the second "/", so the history has to change in step with the calls even while
    // listings are pending.
    controller->goBack();
    controller->goBack();
    ASSERT_TRUE(idle());
    EXPECT_EQ(controller->path(), QStringLiteral("/"));
    EXPECT_TRUE(controller->back().isEmpty());
    EXPECT_FALSE(controller->backButton()->isEnabled());
    EXPECT_EQ(names(), (QStringList{"2024", "A.txt", "b.txt"}));
}

TEST_F(ServerWindowTest, RefreshKeepsTheSelectionWhenRowsMove) {
    put("m.txt");
    put("n.txt");
    open();
    // "n.txt" is in row 1 now and in row 2 after "a.txt" appears. The selection has to follow the
    // item; kept by row number it would end up on "m.txt".
    select({"n.txt"});
    put("a.txt");
    controller->refresh();
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(), (QStringList{"a.txt", "m.txt", "n.txt"}));
    ASSERT_EQ(controller->selectedItems().size(), 1);
    EXPECT_EQ(controller->selectedItems().first().name(), QStringLiteral("n.txt"));
    // A clicked row outside the selection is the only one acted on.
    controller->setClickedRow(0);
    EXPECT_EQ(controller->selectedItems().first().name(), QStringLiteral("a.txt"));
    // Row 2 is the selected "n.txt", so the click falls back to the selection. The same item would
    // come back from either rule, and the row 0 case above is the one that tells them apart.
    controller->setClickedRow(2);
    EXPECT_EQ(controller->selectedItems().first().name(), QStringLiteral("n.txt"));
    controller->setClickedRow(-1);
}

TEST_F(ServerWindowTest, ProgressReadsTheLabelAndByteCounts) {
    open();
    std::atomic<bool> release{false};
    // Progress is shown only while an operation runs, so this one is held open until `release` is
    // set. It also ends on cancellation, so closing the window doesn't leave its thread looping.
    controller->run(QStringLiteral("Uploading “a”…"), false,
                    [&release](const RemoteProgress&, const TransferContext& context) {
                        while (!release && !context.isCancelled())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        return RemoteBrowserWindowController::MainStep{};
                    });
    // isVisibleTo() asks whether the button would show if the window did, so the answer doesn't
    // depend on the window being on screen.
    ASSERT_TRUE(waitFor([&] { return controller->stopButton()->isVisibleTo(controller); }));
    controller->showProgress(QStringLiteral("Uploading “a”…"), 0, 5000000);
    EXPECT_EQ(status(), QStringLiteral("Uploading “a”… Zero bytes of ") + Format::byteCount(5000000));
    // A total of 0 means the size is unknown, and the "of" part is left out.
    controller->showProgress(QStringLiteral("Uploading “a”…"), 1024, 0);
    EXPECT_EQ(status(), QStringLiteral("Uploading “a”… ") + Format::byteCount(1024));
    release = true;
    ASSERT_TRUE(idle());
    EXPECT_FALSE(controller->progressBar()->isVisibleTo(controller));
    // Late reports of an ended operation change nothing.
    controller->showProgress(QStringLiteral("Uploading “a”…"), 1, 2);
    EXPECT_EQ(status(), QStringLiteral("Empty folder"));
}

TEST_F(ServerWindowTest, StopCancelsTheRunningOperationAndSkipsTheQueuedOnes) {
    put("a.txt");
    open();
    // `started` makes sure the first operation is truly under way when it is stopped. Without it
    // the cancellation could reach all three while they were still queued, and stopping a running
    // one would go untested.
    std::atomic<bool> started{false};
    std::atomic<int> queuedRan{0};
    controller->run(QStringLiteral("Uploading “big”…"), true,
                    [&started](const RemoteProgress&, const TransferContext& context) {
                        started = true;
                        while (!context.isCancelled())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        context.checkCancelled();
                        return RemoteBrowserWindowController::MainStep{};
                    });
    for (int i = 0; i < 2; ++i)
        controller->run(QStringLiteral("Deleting “x”…"), true,
                        [&queuedRan](const RemoteProgress&, const TransferContext&) {
                            ++queuedRan;
                            return RemoteBrowserWindowController::MainStep{};
                        });
    // running() counts the queued operations along with the active one.
    EXPECT_EQ(controller->running(), 3);
    ASSERT_TRUE(waitFor([&] { return started.load(); }));
    controller->cancelAll();
    ASSERT_TRUE(idle());
    EXPECT_EQ(queuedRan, 0);
    // Cancelling is the user's own wish, so it raises no alert, unlike a failure. The cancelled
    // state is also cleared once the queue is empty, or the refresh below would be skipped like
    // the queued operations.
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(controller->isCancelled());
    EXPECT_EQ(status(), QStringLiteral("1 item"));

    put("b.txt");
    controller->refresh();
    ASSERT_TRUE(idle());
    EXPECT_EQ(names(), (QStringList{"a.txt", "b.txt"}));
}

TEST_F(ServerWindowTest, AFailingListingShowsItsAlertAndTheQueueGoesOn) {
    open(std::make_shared<BrokenListing>());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first(), QStringLiteral("Loading didn't finish. | Internal Error (500)"));
    EXPECT_EQ(status(), QStringLiteral("Empty folder"));
    controller->load(QStringLiteral("/elsewhere"), true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(alerts.size(), 2);
    // The window moves to the new folder and records the old one even though the listing failed,
    // so the user can go back from it.
    EXPECT_EQ(controller->path(), QStringLiteral("/elsewhere"));
    EXPECT_EQ(controller->back(), QStringList{"/"});
}

TEST_F(ServerWindowTest, OneWindowPerServerUntilItCloses) {
    int made = 0;
    const std::shared_ptr<S3Client> fs = client();
    const auto makeClient = [&](const RemoteServer&) {
        ++made;
        return fs;
    };
    // The factory is called when a window is made, so `made` counts windows and not calls of
    // show(). The second call returns the window already open for this record and leaves the count
    // at 1.
    controller = RemoteBrowserWindowController::show(record, opening(makeClient));
    ASSERT_TRUE(idle());
    EXPECT_EQ(RemoteBrowserWindowController::show(record, opening(makeClient)), controller.data());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(RemoteBrowserWindowController::open().size(), 1);

    // Closing while an operation runs cancels it and forgets the window.
    std::atomic<bool> cancelled{false};
    controller->run(QStringLiteral("Uploading “a”…"), true,
                    [&cancelled](const RemoteProgress&, const TransferContext& c) {
                        while (!c.isCancelled())
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        cancelled = true;
                        c.checkCancelled();
                        return RemoteBrowserWindowController::MainStep{};
                    });
    RemoteBrowserWindowController::close(record.id);
    // The window leaves the list at once, while its operation may still be winding down. A new
    // window for the same server can thus be opened without waiting for the old one.
    EXPECT_TRUE(RemoteBrowserWindowController::open().isEmpty());
    // Both conditions are needed: the operation has noticed the cancellation, and the controller
    // has been destroyed, which turns the pointer null.
    ASSERT_TRUE(waitFor([&] { return cancelled.load() && !controller; }));
    EXPECT_TRUE(alerts.isEmpty());

    controller = RemoteBrowserWindowController::show(record, opening(makeClient));
    ASSERT_TRUE(idle());
    EXPECT_EQ(made, 2);
}

TEST_F(ServerWindowTest, AClientThatCantBeMadeOpensNoWindow) {
    // The lambda names its return type because it has no return statement to deduce it from.
    const auto refuse = [](const RemoteServer&) -> std::shared_ptr<RemoteFileSystem> {
        throw RemoteError::configuration(QStringLiteral("Enter a bucket name."));
    };
    EXPECT_EQ(RemoteBrowserWindowController::show(record, opening(refuse)), nullptr);
    // There is no window to attach the message to, so it goes to the application's alerts and
    // `alerts` isn't used.
    EXPECT_EQ(appAlerts, QStringList{"“Photos” can't be opened. | Enter a bucket name."});
    EXPECT_TRUE(RemoteBrowserWindowController::open().isEmpty());
}

// The size and the date read in either scheme, also when the scheme changes
// while the window is open: the rows kept the grey of the scheme they were
// listed in, which on the other scheme's list could hardly be read.
TEST_F(ServerWindowTest, SizesAndDatesReadAfterASwitchOfScheme) {
    put("report.txt", "twelve bytes");
    // The scheme is shared by the whole process and is put back at the end. The checks between are
    // EXPECTs, which don't leave the test early.
    const Appearance::Scheme before = Appearance::shared().scheme();
    Appearance::shared().force(Appearance::Scheme::light);
    open();
    controller->QMainWindow::resize(800, 600);
    // The class has its own static show(), which hides the inherited one, so the base class has to
    // be named.
    controller->QMainWindow::show();
    // The rows are listed in light, so the first round already differs from the scheme they were
    // made in. The sequence then switches in both directions without a new listing.
    for (const auto scheme :
         {Appearance::Scheme::dark, Appearance::Scheme::light, Appearance::Scheme::dark}) {
        SCOPED_TRACE(scheme == Appearance::Scheme::dark ? "dark" : "light");
        Appearance::shared().force(scheme);
        // The repaint after a scheme change waits in the event queue and has to run before the
        // picture is taken.
        QCoreApplication::processEvents();
        QTableView* table = controller->table();
        const QImage shot = table->viewport()->grab().toImage();
        for (const int column : {1, 2}) {
            // A column may reach past the visible part of the table, so the cell is cut to the
            // picture before its pixels are read.
            const QRect cell = table->visualRect(table->model()->index(0, column)).intersected(shot.rect());
            EXPECT_GE(inkContrast(shot, cell), 3.0) << column;
        }
    }
    Appearance::shared().force(before);
}
