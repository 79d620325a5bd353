#include "App/Automation.h"
#include "App/AutomationCommand.h"
#include "App/AutomationService.h"
#include "App/Router.h"
#include "App/ShortcutsMenu.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "EventLoopStall.h"
#include "Menus/ContextMenu.h"
#include "Operations/UserScripts.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/SupportPaths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QUrlQuery>
#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <optional>
#include <mutex>
#include <sys/stat.h>

namespace kestrove::test {
namespace {

FileItem item(const QString& name, double modified, std::optional<double> added,
              FileItem::Kind kind = FileItem::Kind::file, uint32_t flags = 0) {
    return FileItem(0, FileUrl::fromPath("/d", true), name, kind, 1, 1, Date::fromUnix(modified),
                    Date::fromUnix(modified), added ? std::optional(Date::fromUnix(*added)) : std::nullopt,
                    flags, std::nullopt);
}

QList<QByteArray> sorted(QList<QByteArray> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(Automation, FoundFilesComeNewestFirstByTheLaterDateUpToTheLimit) {
    const QList<FileItem> items = {
        item("old", 100, 100),
        item("added-late", 100, 900), // the later of the two dates counts
        item("tie-first", 500, std::nullopt),
        item("tie-second", 500, 400),
        item("modified-late", 800, 200),
    };
    const struct {
        int limit;
        QList<QByteArray> paths;
    } cases[] = {
        {20, {"/d/added-late", "/d/modified-late", "/d/tie-first", "/d/tie-second", "/d/old"}},
        {1, {"/d/added-late"}},
        {0, {}},
        {-3, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Automation::newestPaths(items, c.limit), c.paths) << c.limit;
}

TEST(Automation, TheLatestDownloadSkipsHiddenItemsFoldersAndDownloadsStillArriving) {
    using Kind = FileItem::Kind;
    const struct {
        QList<FileItem> listing;
        std::optional<QString> picked;
    } cases[] = {
        {{item("keep.pdf", 100, 100), item("report.pdf.crdownload", 900, 900), item("movie.part", 900, 900),
          item(".secret", 900, 900), item("listed-hidden", 900, 900, Kind::file, FileItem::hiddenFlag),
          item("Folder", 900, 900, Kind::folder)},
         "keep.pdf"},
        // A package and a link count; an item without an added date competes with its modified date.
        {{item("a.txt", 100, 200), item("Tool.app", 300, std::nullopt, Kind::package)}, "Tool.app"},
        {{item("a.txt", 100, 200), item("link", 100, 250, Kind::symlink)}, "link"},
        // Equal dates: the first listed stays.
        {{item("first", 100, 300), item("second", 300, 300)}, "first"},
        {{item(".only-hidden", 1, 1), item("Only Folder", 1, 1, Kind::folder)}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<FileItem> picked = Automation::latestOf(c.listing);
        EXPECT_EQ(picked ? std::optional(picked->name) : std::nullopt, c.picked)
            << (c.picked ? c.picked->toStdString() : "none");
    }

    TempDir dir;
    dir.writeFile("dl/.hidden", "listed-hidden\n");
    dir.writeFile("dl/listed-hidden", "h");
    dir.writeFile("dl/file.zip.part", "p");
    dir.makeFolder("dl/Sub");
    dir.writeFile("dl/song.mp3", "s");
    EXPECT_EQ(Automation::latestDownload(dir.path("dl")), dir.path("dl/song.mp3"));
    EXPECT_EQ(Automation::latestDownload(dir.path("missing")), std::nullopt);
}

TEST(Automation, FindFilesInAFolderWalksItsTreeAndKeepsNamesAsBytes) {
    TempDir dir;
    dir.writeFile("t/report-one.txt", "1");
    dir.writeFile("t/deep/er/Report two.pdf", "2");
    dir.writeFile("t/report-\xff.txt", "3");
    dir.writeFile("t/.report-hidden", "4");
    dir.writeFile("t/other.txt", "5");
    dir.writeFile("t/budget.txt", "6");
    dir.writeFile("t/deep/minutes.txt", "We agreed the budget for next year.");
    const QByteArray t = dir.path("t");
    EXPECT_EQ(sorted(Automation::findFiles("report", t)),
              sorted({t + "/report-one.txt", t + "/deep/er/Report two.pdf", t + "/report-\xff.txt"}));
    EXPECT_EQ(Automation::findFiles("report pdf", t), QList<QByteArray>{t + "/deep/er/Report two.pdf"});
    EXPECT_EQ(Automation::findFiles("report", t, 1).size(), 1);
    EXPECT_TRUE(Automation::findFiles("report", t, 0).isEmpty());
    EXPECT_TRUE(Automation::findFiles("nothing-is-called-this", t).isEmpty());
    // A "containing" query finds the names that hold the word and the texts
    // that do; the rest of the query still applies to those.
    EXPECT_EQ(sorted(Automation::findFiles("containing budget", t)),
              sorted({t + "/budget.txt", t + "/deep/minutes.txt"}));
    EXPECT_EQ(Automation::findFiles("containing budget pdf", t), QList<QByteArray>{});
    // A plain word is looked for in the names and the texts alike, as the search field does.
    EXPECT_EQ(sorted(Automation::findFiles("budget", t)),
              sorted({t + "/budget.txt", t + "/deep/minutes.txt"}));
    // An empty query keeps every file the walk sees.
    EXPECT_EQ(Automation::findFiles("", t).size(), 6);
}

// "containing" looks into the same texts as a plain word does: source
// files and text whose name tells no type as well as prose.
TEST(Automation, FindFilesContainingAWordLooksIntoEveryKindOfText) {
    TempDir dir;
    dir.writeFile("t/sub/trip.md", "Flights to Zanzibar\n");
    dir.writeFile("t/src/tool.cpp", "int zanzibar = 1;\n");
    dir.writeFile("t/src/run.py", "print('zanzibar')\n");
    dir.writeFile("t/NOTES", "zanzibar in May\n");
    dir.writeFile("t/other.txt", "nothing here\n");
    const QByteArray t = dir.path("t");
    const QList<QByteArray> expected =
        sorted({t + "/sub/trip.md", t + "/src/tool.cpp", t + "/src/run.py", t + "/NOTES"});
    for (const char* text : {"containing zanzibar", "zanzibar"})
        EXPECT_EQ(sorted(Automation::findFiles(QString::fromLatin1(text), t)), expected) << text;
}

TEST(Automation, FindFilesWithoutAFolderSearchesTheLibrarysPlaces) {
    const QByteArray documents = SupportPaths::home() + "/Documents";
    TempDir outside; // not among the places
    outside.writeFile("zqx-automation-outside.txt", "o");
    const QByteArray inside = documents + "/zqx-automation-inside.txt";
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(documents)));
    QFile file(QString::fromUtf8(inside));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("i");
    file.close();
    EXPECT_EQ(Automation::findFiles("zqx-automation"), QList<QByteArray>{inside});
    QFile::remove(QString::fromUtf8(inside));
    EXPECT_TRUE(Automation::findFiles("zqx-automation").isEmpty());
}

TEST(Automation, TheSearchURLCarriesTheTextWhole) {
    EXPECT_EQ(Automation::searchURL("tax return"), "kestrove://search?q=tax%20return&scope=mac");
    for (const QString& text : {QStringLiteral("50% & more=x#y+z"), QStringLiteral("naïve ü"), QString()}) {
        const QUrl url(Automation::searchURL(text), QUrl::StrictMode);
        ASSERT_TRUE(url.isValid()) << text.toStdString();
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue("q", QUrl::FullyDecoded), text);
        EXPECT_EQ(query.queryItemValue("scope"), "mac");
    }
}

TEST(AutomationCommand, TheArgumentsAfterTheSwitchAreTheRequest) {
    using Request = AutomationCommand::Request;
    EXPECT_EQ(AutomationCommand::parse({"a", "b"}), std::nullopt);
    EXPECT_EQ(AutomationCommand::parse({"--actions", "x"}), std::nullopt);
    EXPECT_EQ(AutomationCommand::parse({"--action", "find-files", "tax", "/x\xff"}),
              (Request{"find-files", {"tax", "/x\xff"}}));
    EXPECT_EQ(AutomationCommand::parse({"--action"}), (Request{"", {}}));
    // "-0" and "--null" ask for NUL-ended paths wherever they stand.
    EXPECT_EQ(AutomationCommand::parse({"--action", "find-files", "-0", "tax"}), (Request{"find-files", {"tax"}, true}));
    EXPECT_EQ(AutomationCommand::parse({"--action", "latest-download", "--null"}),
              (Request{"latest-download", {}, true}));

    // What is not understood prints the usage and changes nothing.
    const struct {
        Request request;
    } wrong[] = {{{"", {}}},
                 {{"nope", {}}},
                 {{"find-files", {}}},
                 {{"find-files", {"a", "b", "c"}}},
                 {{"latest-download", {"x"}}},
                 {{"search", {}}},
                 {{"reveal", {}}},
                 {{"sort-downloads", {"x"}}}};
    for (const auto& w : wrong) {
        FILE* out = std::tmpfile();
        FILE* err = std::tmpfile();
        EXPECT_EQ(AutomationCommand::run(w.request, "/", "/nonexistent", out, err), 2)
            << w.request.name.toStdString();
        EXPECT_EQ(std::ftell(out), 0);
        EXPECT_GT(std::ftell(err), 0);
        std::fclose(out);
        std::fclose(err);
    }
}

// A name as a terminal shows it: nothing in it acts on the terminal or
// splits the line, and every other character stays as it is.
TEST(AutomationCommand, ATerminalIsShownControlCharactersAsEscapes) {
    const struct {
        QByteArray path;
        QByteArray shown;
    } cases[] = {
        {"/home/a/report one.txt", "/home/a/report one.txt"},
        {"/home/a/caf\xc3\xa9 \xe2\x82\xac.txt", "/home/a/caf\xc3\xa9 \xe2\x82\xac.txt"},
        {"/t/two\nlines", "/t/two\\nlines"},
        {"/t/tab\there\rback", "/t/tab\\there\\rback"},
        {"/t/\x1b[31mred\x07", "/t/\\x1b[31mred\\x07"},
        {"/t/del\x7f", "/t/del\\x7f"},
        {"/t/back\\slash", "/t/back\\\\slash"},
        {"/t/latin\xff\xe9", "/t/latin\\xff\\xe9"},
        {"/t/c1\xc2\x9b" "2J", "/t/c1\\xc2\\x9b2J"},
        {"/t/txt.\xe2\x80\xae" "exe", "/t/txt.\\u202Eexe"},
        {"/t/cut\xe2\x82", "/t/cut\\xe2\\x82"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutomationCommand::terminalText(c.path), c.shown) << c.path.toStdString();
}

// The selection's Shortcuts submenu: the user's scripts, run with the
// selected items, then the actions that need no typed text.
TEST(ShortcutsMenu, ListsTheUsersScriptsAndTheActionsAndRunsAScriptWithTheSelection) {
    // The shell puts the row into the panes' menus.
    ContextMenuRow* const before = PaneServices::application().contextMenu.shortcuts;
    ShortcutsMenu::install();
    TempDir dir;
    // A script of the user's, in the scripts folder of the test's own home.
    const QByteArray script = FileUrl::path(UserScripts::folder()) + "/Note Arguments";
    {
        QFile file(QString::fromUtf8(script));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.out\"\n");
    }
    ::chmod(script.constData(), 0755);
    dir.writeFile("f/one.txt", "1");
    dir.writeFile("f/two words.txt", "2");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    window->window()->show();
    FolderViewController* pane = window->folder();
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    pane->select({dir.url("f/one.txt"), dir.url("f/two words.txt")}, false);
    ASSERT_TRUE(waitFor([&] { return pane->selectedURLs().size() == 2; }));

    std::unique_ptr<QMenu> menu(ContextMenu::build(pane->selectedItems(), pane));
    QMenu* shortcuts = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == u"Shortcuts") shortcuts = a->menu();
    ASSERT_TRUE(shortcuts);
    auto titles = [&] {
        QStringList list;
        for (QAction* a : shortcuts->actions())
            list.append(a->isSeparator() ? QStringLiteral("-") : a->text());
        return list;
    };
    ASSERT_TRUE(waitFor([&] { return titles().contains("Note Arguments"); }))
        << titles().join(u'|').toStdString();
    const QStringList shown = titles();
    EXPECT_EQ(shown.mid(shown.indexOf("-")),
              (QStringList{"-", "Show in Kestrove", "Get Latest Download", "Search by Meaning in Kestrove",
                           "Sort My Downloads"}));
    for (QAction* a : shortcuts->actions())
        if (a->text() == u"Note Arguments") a->trigger();
    EXPECT_TRUE(waitFor([&] { return exists(script + ".out"); }));
    EXPECT_TRUE(waitFor([&] {
        return readFile(script + ".out") == dir.path("f/one.txt") + "\n" + dir.path("f/two words.txt") + "\n";
    })) << readFile(script + ".out").toStdString();

    // Show in Kestrove: each selected item in a tab of its own, selected there.
    const qsizetype windows = BrowserWindowController::all().size();
    for (QAction* a : shortcuts->actions())
        if (a->text() == u"Show in Kestrove") a->trigger();
    EXPECT_TRUE(waitFor([&] { return BrowserWindowController::all().size() == windows + 2; }));
    menu.reset();
    closeWindowsAndForget();
    QFile::remove(QString::fromUtf8(script));
    QFile::remove(QString::fromUtf8(script + ".out"));
    PaneServices::application().contextMenu.shortcuts = before;
}

// The application menu's Services offer the same actions for the active
// pane's selection: Show in Kestrove acts only with something selected.
TEST(ShortcutsMenu, TheApplicationMenusServicesActOnTheActivePanesSelection) {
    closeWindowsAndForget();
    const ShellWiring wiring;
    routeCommandsThroughWindows();
    TempDir dir;
    dir.writeFile("f/one.txt", "1");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    window->window()->show();
    window->window()->activateWindow();
    FolderViewController* pane = window->folder();
    ASSERT_TRUE(
        waitFor([&] { return pane->isListed() && QApplication::activeWindow() == window->window(); }));
    const auto services = [&]() -> QMenu* {
        for (QAction* top : window->window()->menuBar()->actions())
            if (top->menu() && top->text().remove(u'&') == u"Kestrove") {
                Q_EMIT top->menu()->aboutToShow();
                for (QAction* item : top->menu()->actions())
                    if (item->menu() && item->text() == u"Services") {
                        Q_EMIT item->menu()->aboutToShow();
                        return item->menu();
                    }
            }
        return nullptr;
    };
    const auto reveal = [&](QMenu* menu) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == u"Show in Kestrove") return a;
        return nullptr;
    };
    QMenu* menu = services();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(reveal(menu));
    EXPECT_FALSE(reveal(menu)->isEnabled());
    QStringList titles;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) titles.append(a->text());
    for (const char* action : {"Get Latest Download", "Search by Meaning in Kestrove", "Sort My Downloads"})
        EXPECT_TRUE(titles.contains(QString::fromUtf8(action))) << action;

    pane->select({dir.url("f/one.txt")}, false);
    ASSERT_TRUE(waitFor([&] { return pane->selectedURLs().size() == 1; }));
    menu = services();
    ASSERT_TRUE(menu && reveal(menu));
    ASSERT_TRUE(reveal(menu)->isEnabled());
    const qsizetype windows = BrowserWindowController::all().size();
    reveal(menu)->trigger();
    EXPECT_TRUE(waitFor([&] { return BrowserWindowController::all().size() == windows + 1; }));
    closeWindowsAndForget();
}

// Get Latest Download reads the Downloads folder, and shows what it found,
// on the pool of the folder's volume: on the system pool, a Downloads folder
// on a mount that stops answering would hold back every program start and
// bus call.
TEST(ShortcutsMenu, TheLatestDownloadIsLookedUpOnThePoolOfItsVolume) {
    closeWindowsAndForget();
    const QByteArray downloads = Automation::downloadsFolder();
    ASSERT_TRUE(downloads.startsWith('/'));
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(downloads)));
    const QByteArray got = downloads + "/latest.iso";
    writeText(got, "CD001");
    const LookupPools lookups(downloads);
    std::unique_ptr<QMenu> menu(ShortcutsMenu::menu({}, {}, nullptr));
    for (QAction* a : menu->actions())
        if (a->text() == u"Get Latest Download") a->trigger();
    ASSERT_TRUE(waitFor([&] {
        const QList<BrowserWindowController*> windows = BrowserWindowController::all();
        return !windows.isEmpty() &&
               windows.first()->folder()->selectedURLs() == QList<QUrl>{FileUrl::fromPath(got)};
    }));
    EXPECT_EQ(lookups.of(downloads), QSet<QString>{LookupPools::volumePool(got)});
    closeWindowsAndForget();
    ::unlink(got.constData());
}

// The interface on the session bus (a private one: run the suite under
// dbus-run-session), called from a connection of its own as another program would.
class AutomationServiceTest : public ::testing::Test {
protected:
    AutomationService* service = nullptr;
    std::optional<QDBusConnection> client;

    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        service = new AutomationService;
        std::optional<bool> served;
        service->registerOnSessionBus([&](bool ok) { served = ok; });
        ASSERT_TRUE(waitFor([&] { return served.has_value(); }));
        ASSERT_TRUE(*served);
        client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "automation-test-client");
        ASSERT_TRUE(client->isConnected());
    }
    void TearDown() override {
        if (client) QDBusConnection::disconnectFromBus("automation-test-client");
        if (service) {
            QDBusConnection::sessionBus().unregisterService(AutomationService::busName);
            QDBusConnection::sessionBus().unregisterObject(AutomationService::objectPath);
            delete service;
        }
        closeWindowsAndForget();
    }
    // Calls a method and waits for its answer without holding the event loop up.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(AutomationService::busName, AutomationService::objectPath,
                                           AutomationService::interfaceName, method);
        message.setArguments(arguments);
        QDBusPendingCall pending = client->asyncCall(message, 60000);
        EXPECT_TRUE(waitFor([&] { return pending.isFinished(); }, 60000)) << method.toStdString();
        return pending.reply();
    }
};

TEST_F(AutomationServiceTest, TheSixActionsAnswerOnTheBus) {
    TempDir dir;
    dir.writeFile("f/report-a.txt", "a");
    dir.writeFile("f/sub/report-b.txt", "b");
    dir.writeFile("f/other.txt", "o");

    const QDBusMessage found =
        call("FindFiles", {QStringLiteral("report"), FileName::decode(dir.path("f")), 20});
    ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
    QStringList paths = found.arguments().value(0).toStringList();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{FileName::decode(dir.path("f/report-a.txt")),
                                  FileName::decode(dir.path("f/sub/report-b.txt"))}));
    const QDBusMessage one =
        call("FindFiles", {QStringLiteral("report"), FileName::decode(dir.path("f")), 1});
    EXPECT_EQ(one.arguments().value(0).toStringList().size(), 1);

    const QByteArray downloads = SupportPaths::home() + "/Downloads";
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(downloads)));
    QFile got(QString::fromUtf8(downloads + "/got.iso"));
    ASSERT_TRUE(got.open(QIODevice::WriteOnly));
    got.close();
    const QDBusMessage latest = call("LatestDownload");
    ASSERT_EQ(latest.type(), QDBusMessage::ReplyMessage) << latest.errorMessage().toStdString();
    EXPECT_EQ(latest.arguments().value(0).toStringList(),
              QStringList{FileName::decode(downloads + "/got.iso")});
    got.remove();
    EXPECT_EQ(call("LatestDownload").arguments().value(0).toStringList(), QStringList{});

    // Show in Kestrove: a file's folder in a window of its own, the file selected.
    EXPECT_EQ(call("Reveal", {QStringList{FileName::decode(dir.path("f/sub/report-b.txt"))}}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return !BrowserWindowController::all().isEmpty(); }));
    FolderViewController* pane = BrowserWindowController::all().first()->folder();
    ASSERT_TRUE(waitFor([&] { return pane->selectedURLs() == QList<QUrl>{dir.url("f/sub/report-b.txt")}; }));

    // Sort My Downloads, Search and Search by Meaning start work on the whole
    // home that outlives the test: the command-line test
    // (App.AutomationCommandLine) calls them on a Kestrove of its own.

    // A wrong call is the bus's error, not a crash.
    EXPECT_EQ(call("FindFiles", {QStringLiteral("report")}).type(), QDBusMessage::ErrorMessage);
}

// Find Files in a folder walks it, and Latest Download lists the Downloads
// folder, on the pool of that folder's volume: a folder on a mount that
// stops answering holds back nothing but its own work.
TEST_F(AutomationServiceTest, TheFileActionsReadOnThePoolOfTheFoldersVolume) {
    TempDir dir;
    dir.writeFile("f/report-a.txt", "a");
    const QByteArray downloads = Automation::downloadsFolder();
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(downloads)));
    const LookupPools lookups("/");
    const QDBusMessage found =
        call("FindFiles", {QStringLiteral("report"), FileName::decode(dir.path("f")), 20});
    ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
    EXPECT_EQ(found.arguments().value(0).toStringList(),
              QStringList{FileName::decode(dir.path("f/report-a.txt"))});
    EXPECT_EQ(lookups.of(dir.path("f")), QSet<QString>{LookupPools::volumePool(dir.path("f"))});
    ASSERT_EQ(call("LatestDownload").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(lookups.of(downloads), QSet<QString>{LookupPools::volumePool(downloads)});
}

// Another program asks to reveal thousands of places, and asks again and
// again: a few open, what was left out is named in the answer, and the
// window answers throughout.
TEST_F(AutomationServiceTest, ARevealFloodOpensOnlyTheBudgetAndNamesWhatWasLeftOut) {
    closeWindowsAndForget();
    Router::OutsideRequests::shared().reset();
    TempDir dir;
    QStringList many;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        if (i < 40) dir.makeFolder(name);
        many.append(FileName::decode(dir.path(name)));
    }
    std::optional<LongestStall> stall;
    stall.emplace();
    QElapsedTimer clock;
    clock.start();
    const QDBusMessage one = call(QStringLiteral("Reveal"), {many});
    ASSERT_EQ(one.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(one.errorName(), AutomationService::leftOutError);
    const QString told = one.errorMessage();
    EXPECT_TRUE(told.startsWith(
        QStringLiteral("%1 of the 2000 items weren't shown").arg(2000 - Automation::mostRevealed)))
        << told.toStdString();
    // The first left out are named, then counted.
    EXPECT_TRUE(told.contains(QStringLiteral("\u201C%1\u201D").arg(many[Automation::mostRevealed])))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral(" and %1 more.").arg(2000 - Automation::mostRevealed - 3)))
        << told.toStdString();

    // Then call after call, without waiting for the answers. Sending them
    // is the test's own work, with no event handled meanwhile: the window's
    // thread is measured again from when it takes them.
    const qint64 stalledFirst = stall->longest();
    stall.reset();
    QList<QDBusPendingCall> flood;
    for (int i = 0; i < 500; ++i) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(AutomationService::busName, AutomationService::objectPath,
                                           AutomationService::interfaceName, QStringLiteral("Reveal"));
        message.setArguments({QStringList{many[i % 40]}});
        flood.append(client->asyncCall(message, 60000));
    }
    stall.emplace();
    ASSERT_TRUE(waitFor(
        [&] {
            return std::all_of(flood.cbegin(), flood.cend(),
                               [](const QDBusPendingCall& c) { return c.isFinished(); });
        },
        60000));
    ASSERT_TRUE(WorkPools::waitForDone(20000));
    settle();
    const auto refilled = qsizetype(double(clock.elapsed()) / 1000 / Router::OutsideRequests::refillSeconds);
    EXPECT_LE(BrowserWindowController::all().size(), qsizetype(Router::OutsideRequests::capacity) + refilled);
    EXPECT_GE(BrowserWindowController::all().size(), 1);
    // A window for each request would hold the window's thread for many
    // seconds; the budget's few take a fraction of one, a few hundred
    // milliseconds on a machine whose processors are all busy.
    EXPECT_LT(std::max(stalledFirst, stall->longest()), 2500);
    Router::OutsideRequests::shared().reset();
}

// Searches asked for over the bus run one at a time for each caller and
// only a few in all; calls beyond the few that may wait are refused at
// once, and those taken are all answered.
TEST_F(AutomationServiceTest, FindFilesCallsRunOneAtATimePerCallerAndTheRestWaitOrAreRefused) {
    TempDir dir;
    dir.writeFile("f/report-a.txt", "a");
    const QByteArray folder = dir.path("f");
    // Every search holds at its folder until let go.
    std::mutex lock;
    std::condition_variable changed;
    int inside = 0, most = 0;
    bool letGo = false;
    MountStall::setHook([&](const QByteArray& path) {
        if (path != folder || QThread::currentThread() == QCoreApplication::instance()->thread()) return;
        std::unique_lock guard(lock);
        most = std::max(most, ++inside);
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return letGo; });
        --inside;
    });
    const auto insideNow = [&] {
        const std::lock_guard guard(lock);
        return inside;
    };
    const auto findCall = [&](QDBusConnection& from) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(AutomationService::busName, AutomationService::objectPath,
                                           AutomationService::interfaceName, QStringLiteral("FindFiles"));
        message.setArguments({QStringLiteral("report"), FileName::decode(folder), 20});
        return from.asyncCall(message, 60000);
    };
    QList<QDBusPendingCall> flood;
    for (int i = 0; i < 30; ++i)
        flood.append(findCall(*client));
    const int taken = 1 + AutomationService::mostWaitingPerCaller;
    const auto refused = [&] {
        return std::count_if(flood.cbegin(), flood.cend(), [](const QDBusPendingCall& c) {
            return c.isFinished() && c.reply().errorName() == AutomationService::busyError;
        });
    };
    EXPECT_TRUE(waitFor([&] { return refused() == 30 - taken; }));
    EXPECT_EQ(insideNow(), 1);
    // Another caller's call is taken though the first one's queue is full.
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "automation-test-other");
    QDBusPendingCall theirs = findCall(other);
    {
        const std::lock_guard guard(lock);
        letGo = true;
        changed.notify_all();
    }
    EXPECT_TRUE(waitFor(
        [&] {
            return theirs.isFinished() &&
                   std::all_of(flood.cbegin(), flood.cend(),
                               [](const QDBusPendingCall& c) { return c.isFinished(); });
        },
        60000));
    MountStall::setHook({});
    QDBusConnection::disconnectFromBus("automation-test-other");
    EXPECT_LE(most, AutomationService::mostRunning);
    const QStringList expected{FileName::decode(dir.path("f/report-a.txt"))};
    int answered = 0;
    for (QDBusPendingCall& c : flood)
        if (c.reply().type() == QDBusMessage::ReplyMessage) {
            ++answered;
            EXPECT_EQ(c.reply().arguments().value(0).toStringList(), expected);
        }
    EXPECT_EQ(answered, taken);
    EXPECT_EQ(theirs.reply().arguments().value(0).toStringList(), expected);
    // Once the queue is empty again, a call is taken at once.
    EXPECT_EQ(call(QStringLiteral("FindFiles"), {QStringLiteral("report"), FileName::decode(folder), 20})
                  .arguments()
                  .value(0)
                  .toStringList(),
              expected);
}

} // namespace
} // namespace kestrove::test
