#include "Browser/PaneCommands/PaneCompareCommands.h"
#include "PaneCommandsTestSupport.h"
#include "Tools/Compare/CompareWindow.h"
#include "Tools/Compare/FolderDiffPage.h"
#include "Tools/ToolKit/ToolWindow.h"

namespace kestrove::test {
namespace {

using PaneCompareTest = PaneFileCommandsTest;

// An absent URL becomes the text "(none)", so that a missing side can be compared like a path and
// reads clearly in a failure message.
QByteArray pathOf(const std::optional<QUrl>& url) {
    return url ? FileUrl::path(*url) : QByteArray("(none)");
}

// The flag stays up through settle, because closing can leave work behind in the event loop. Only
// after that is it lowered and the saved key removed from the defaults.
void closeWindow(BrowserWindowController* window) {
    WindowState::frozen = true;
    window->close();
    test::settle();
    WindowState::frozen = false;
    UserDefaults::standard().remove(WindowState::key);
}

TEST_F(PaneCompareTest, CompareFoldersPicksTheTwoFolders) {
    dir.makeFolder("A/one");
    dir.makeFolder("A/two");
    dir.makeFolder("A/three");
    dir.writeFile("A/file.txt");
    dir.makeFolder("B");
    dir.makeFolder("Local");
    struct Case {
        const char* name;
        QList<QByteArray> selected;
        const char* other; // the other pane's folder: none, a folder, or "server" (visited after Local)
        QByteArray left;
        QByteArray right; // empty: none
    };
    // The selection counts only when it is exactly two folders: "one" and "two" give A/one against
    // A/two. One folder, three folders, or a folder with a file fall back to the panes' own
    // folders, A against B. Without a second pane the right side stays empty.
    const Case cases[] = {
        {"two folders", {"one", "two"}, "B", "A/one", "A/two"},
        {"one folder", {"one"}, "B", "A", "B"},
        {"three folders", {"one", "two", "three"}, "B", "A", "B"},
        {"a folder and a file", {"one", "file.txt"}, "B", "A", "B"},
        {"single pane", {}, nullptr, "A", ""},
        {"single pane, two folders", {"one", "two"}, nullptr, "A/one", "A/two"},
        {"server in the other pane", {}, "server", "A", "Local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
        test::settle();
        FolderViewController* pane = window->folder();
        if (c.other) {
            const bool server = QByteArray(c.other) == "server";
            FolderViewController* other =
                window->split(pane, PaneEdge::right, dir.url(server ? "Local" : c.other, true));
            ASSERT_TRUE(other);
            // The pane was opened on Local and goes to the remote address from there, so it has a
            // local folder in its past. That folder, not the server's path, is the expected right
            // side.
            if (server) other->goTo(RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true));
            test::settle();
            EXPECT_EQ(other->session().isRemote(), server);
        }
        if (!c.selected.isEmpty()) choose(*pane, "A", c.selected);
        EXPECT_TRUE(validate(*pane, QStringLiteral("compareFolders:")));
        pane->perform(QStringLiteral("compareFolders:"));
        // Nothing waits between perform and this line: the model has to be in place when the
        // command returns.
        FolderDiffModel* model = FolderDiffPage::current();
        ASSERT_TRUE(model);
        EXPECT_EQ(model->pane(), pane);
        EXPECT_EQ(pathOf(model->left()), dir.path(c.left));
        EXPECT_EQ(pathOf(model->right()), c.right.isEmpty() ? QByteArray("(none)") : dir.path(c.right));
        EXPECT_TRUE(ToolWindow::window(FolderDiffPage::toolIdentifier));
        // The comparison can still be running once the checks are done, so it gets time to end
        // before its window closes.
        waitFor([&] { return !model->comparing(); });
        closeWindow(window);
    }
}

TEST_F(PaneCompareTest, CompareFilesTakesExactlyTwoFiles) {
    dir.writeFile("A/a.txt", "one\n");
    dir.writeFile("A/b.txt", "two\n");
    dir.writeFile("A/c.txt", "three\n");
    dir.makeFolder("A/folder");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
    test::settle();
    FolderViewController* pane = window->folder();
    // Folders are left out before the files are counted: a.txt, folder and c.txt leave two files
    // and open the window, while "folder" alone leaves none.
    const struct {
        QList<QByteArray> selected;
        bool opens;
    } cases[] = {
        {{"a.txt"}, false},
        {{"a.txt", "b.txt", "c.txt"}, false},
        {{"folder"}, false},
        {{"a.txt", "folder", "c.txt"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected.join(' ').constData());
        // Closes what an earlier row may have opened, so that a window found after the command
        // belongs to this row.
        ToolWindow::close(CompareWindow::toolIdentifier);
        choose(*pane, "A", c.selected);
        const int before = beeps;
        // The command stays enabled for these selections, even the wrong ones. A refusal shows
        // only when it runs, as exactly one beep more than before.
        EXPECT_TRUE(validate(*pane, QStringLiteral("compareFiles:")));
        pane->perform(QStringLiteral("compareFiles:"));
        EXPECT_EQ(beeps, before + (c.opens ? 0 : 1));
        EXPECT_EQ(ToolWindow::window(CompareWindow::toolIdentifier) != nullptr, c.opens);
    }
    // This reads the window left open by the last row, so the row that opens has to stay last. It
    // compares a.txt ("one") with c.txt ("three"), which share no line: one line on each side.
    auto* page = window->window()->findChild<CompareWindow*>();
    ASSERT_TRUE(page);
    EXPECT_TRUE(waitFor([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->summaryText(), "1 line only on the left · 1 line only on the right");
    closeWindow(window);
}

TEST_F(PaneCompareTest, ServerPanesAndThePhone) {
    FolderViewController server(RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true));
    for (const char* command : {"compareFolders:", "compareFiles:", "sendToPhone:", "receiveFromPhone:"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(server.respondsTo(QString::fromLatin1(command)));
        EXPECT_FALSE(validate(server, QString::fromLatin1(command)));
    }

    dir.writeFile("A/note.txt");
    dir.makeFolder("A/Tool.app");
    dir.writeFile("A/Tool.app/Contents/Info.plist", "<plist/>");
    dir.makeFolder("A/plain");
    auto pane = paneAt("A");
    // Without the phone page both phone commands are off.
    PaneServices& services = PaneServices::application();
    PhoneTransfers* const wired = std::exchange(services.phone, nullptr);
    EXPECT_FALSE(validate(*pane, QStringLiteral("sendToPhone:")));
    EXPECT_FALSE(validate(*pane, QStringLiteral("receiveFromPhone:")));

    struct Phone final : PhoneTransfers {
        QList<QUrl> sent;
        QUrl into;
        int opened = 0;
        void openPhone(FolderViewController*, const QList<QUrl>& files, const QUrl& folder) override {
            sent = files;
            into = folder;
            ++opened;
        }
    } phone;
    // The shared services now point at a local object, which is why the old pointer is restored
    // before the function returns.
    services.phone = &phone;
    EXPECT_TRUE(validate(*pane, QStringLiteral("sendToPhone:")));
    choose(*pane, "A", {"note.txt", "Tool.app", "plain"});
    pane->perform(QStringLiteral("sendToPhone:"));
    QList<QByteArray> names;
    for (const QUrl& url : phone.sent)
        names.append(FileUrl::lastComponentBytes(url));
    std::sort(names.begin(), names.end());
    // Tool.app, a folder with Contents/Info.plist inside, is sent as if it were a file; the folder
    // "plain" is left out.
    EXPECT_EQ(names, (QList<QByteArray>{"Tool.app", "note.txt"}));
    EXPECT_EQ(FileUrl::path(phone.into), dir.path("A"));
    pane->perform(QStringLiteral("receiveFromPhone:"));
    EXPECT_EQ(phone.opened, 2);
    // Receiving goes through the same openPhone call but passes no files, although three items are
    // still selected in the pane.
    EXPECT_TRUE(phone.sent.isEmpty());
    EXPECT_EQ(FileUrl::path(phone.into), dir.path("A"));
    services.phone = wired;
}

} // namespace
} // namespace kestrove::test
