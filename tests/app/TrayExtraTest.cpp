// The tray icon's menu: its items and their states, the choice of the latest
// downloads, the rows' texts and their click and drag.
#include "App/TrayExtra.h"
#include "Design/Appearance.h"
#include "DeskTestSupport.h"
#include "DrawnInk.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidgetAction>
#include <gtest/gtest.h>

using namespace kestrove;
using Item = TrayExtra::MenuItem;

namespace {

// Checks the tray menu at three levels: the plain model (menuModel, latestDownloads,
// relativeDate), a real QMenu filled with download rows, and the icon that apply() puts up. The
// state lives in TrayExtra's statics, namely the services, the list of downloads and the tray
// check, so tests set it first and then build the menu or call apply(). The fixture puts the
// services and downloads back; tests that touch the setting or the tray check clean those up
// themselves. The helpers here make items in memory, while the last test lists a real folder.
FileItem file(const QString& name, double modified, std::optional<double> added = std::nullopt,
              FileItem::Kind kind = FileItem::Kind::file, uint32_t flags = 0, int64_t size = 10) {
    // One time fills both leading dates and one size both size arguments. A missing `added` stays
    // empty instead of becoming time 0, which is what lets the sorting test reach the fallback to
    // the modification date.
    return FileItem(1, FileUrl::fromPath("/downloads", true), name, kind, size, size,
                    Date::fromUnix(modified), Date::fromUnix(modified),
                    added ? std::optional(Date::fromUnix(*added)) : std::nullopt, flags, std::nullopt);
}

QStringList namesOf(const QList<FileItem>& items) {
    QStringList names;
    for (const FileItem& item : items)
        names.append(item.name);
    return names;
}

// Tests put pointers to their own local commands into the shared services. The copy taken in SetUp
// is what keeps those pointers from outliving the test that set them.
class TrayExtraTest : public ::testing::Test {
protected:
    void SetUp() override { saved = TrayExtra::services(); }
    void TearDown() override {
        // The commands were locals of the test body and are destroyed by now, so nothing may build
        // a menu before this assignment.
        TrayExtra::services() = saved;
        TrayExtra::setDownloadsForTesting({});
    }
    TrayExtra::MenuServices saved;

    // A command that counts its runs; `available` as set.
    struct Command final : TrayExtra::Command {
        int runs = 0;
        bool there = true;
        void run() override { ++runs; }
        bool available() override { return there; }
    };
    // Keeps the URLs in the order of the calls, so a test can check both how often the command ran
    // and with what.
    struct LocationCommand final : TrayExtra::LocationCommand {
        QList<QUrl> urls;
        void run(const QUrl& url) override { urls.append(url); }
    };
};

TEST_F(TrayExtraTest, TheMenuHasItsItemsInOrderAndDisablesWhatIsMissing) {
    Command shelf;
    LocationCommand reveal;
    // Starts with no commands at all: Jump To, Sort Downloads and Quit are expected off below
    // because nothing is set for them.
    TrayExtra::services() = {};
    TrayExtra::services().shelf = &shelf;
    TrayExtra::services().reveal = &reveal;
    const QUrl home = FileUrl::fromPath("/home/me", true);
    // Twelve folders in all: home, then f0 to f10. The menu keeps ten, so home and f0 to f8 stay
    // and f9 and f10 drop out. Home is written with a trailing slash here and without one in
    // `home`, and must still be recognised.
    QList<QUrl> recent = {FileUrl::fromPath("/home/me/", true)};
    for (int i = 0; i < 11; ++i)
        recent.append(FileUrl::fromPath("/data/f" + QByteArray::number(i), true));
    const QList<Item> items = TrayExtra::menuModel(recent, {}, home);

    // Each item becomes one string, so a wrong order, title, separator or state shows up in a
    // single comparison. The captions count as off, just like the items without a command.
    QStringList shape;
    for (const Item& item : items)
        shape.append(item.kind == Item::Kind::separator ? QStringLiteral("-")
                                                        : item.title + (item.enabled ? "" : " (off)"));
    QStringList expected = {"Jump To… (off)", "-", "Recent Folders (off)", "Home"};
    for (int i = 0; i < 9; ++i)
        expected.append(QStringLiteral("f%1").arg(i));
    expected += {"-",
                 "Latest Downloads — drag one into any app (off)",
                 "Nothing downloaded yet (off)",
                 "Sort Downloads… (off)",
                 "-",
                 "Shelf",
                 "Quit Kestrove (off)"};
    EXPECT_EQ(shape, expected) << "ten recent folders; the home folder is titled Home";

    // Having a command is not enough: its available() is asked when the model is built. The same
    // object gives an item that is off and then on, without touching the services in between.
    Command palette;
    palette.there = false;
    TrayExtra::services().commandPalette = &palette;
    EXPECT_FALSE(TrayExtra::menuModel({}, {}, home).first().enabled) << "the palette is not there yet";
    palette.there = true;
    EXPECT_TRUE(TrayExtra::menuModel({}, {}, home).first().enabled);

    LocationCommand openFile;
    TrayExtra::services().openFile = &openFile;
    const QList<Item> withDownloads = TrayExtra::menuModel({}, {file("a.pdf", 5), file("b.zip", 4)}, home);
    QStringList downloads;
    for (const Item& item : withDownloads)
        if (item.kind == Item::Kind::download) downloads.append(item.title);
    EXPECT_EQ(downloads, (QStringList{"a.pdf", "b.zip"}));
    // The placeholder row must go as soon as there is one download to show.
    for (const Item& item : withDownloads)
        EXPECT_NE(item.name, QStringLiteral("nothingDownloaded"));
}

TEST_F(TrayExtraTest, TheLatestDownloadsLeaveOutWhatIsNotADownloadYet) {
    // The first six entries must be left out: a leading dot, the hidden flag, a folder, and three
    // endings of unfinished downloads, one in capitals to show that case doesn't matter. They are
    // also the newest, so one that slipped through would come out on top. A package and a symlink
    // do count as downloads.
    QList<FileItem> listing = {
        file(".hidden", 100),
        file("listed-hidden", 100, std::nullopt, FileItem::Kind::file, FileItem::hiddenFlag),
        file("Folder", 100, std::nullopt, FileItem::Kind::folder),
        file("movie.mp4.crdownload", 100),
        file("big.iso.PART", 100),
        file("page.download", 100),
        file("App.app", 50, std::nullopt, FileItem::Kind::package),
        file("link", 40, std::nullopt, FileItem::Kind::symlink),
    };
    EXPECT_EQ(namesOf(TrayExtra::latestDownloads(listing)), (QStringList{"App.app", "link"}));
    // Exactly the six entries to be left out, so nothing remains.
    EXPECT_TRUE(TrayExtra::latestDownloads(listing.mid(0, 6)).isEmpty());

    // Fifteen: the ten newest by date added, else by modification date; ties keep listing order.
    QList<FileItem> many;
    for (int i = 0; i < 15; ++i)
        many.append(file(QStringLiteral("f%1").arg(i), 1000 + i, 2000 + i));
    // These three replace f0 to f2. The first sorts by its added date 5000 despite its
    // modification date of 10, the second by its modification date 4000. The third has 2014, the
    // same as f14's added date, and comes before it because it is listed earlier. With f14 down to
    // f8 that makes ten; f3 to f7 fall off the end.
    many[0] = file("old-but-added-late", 10, 5000);
    many[1] = file("no-added-date", 4000);
    many[2] = file("tie", 2014);
    const QStringList latest = namesOf(TrayExtra::latestDownloads(many));
    EXPECT_EQ(latest, (QStringList{"old-but-added-late", "no-added-date", "tie", "f14", "f13", "f12", "f11",
                                   "f10", "f9", "f8"}));
}

TEST_F(TrayExtraTest, RelativeDatesAndDetails) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'000'000'000);
    struct Case {
        qint64 offset;
        const char* text;
    };
    // The largest unit that fits is used and the rest is cut off, not rounded: 20 days are 2.86
    // weeks and read as 2 weeks, 400 days read as 1 year. At 60 seconds the text changes to
    // minutes.
    const Case cases[] = {
        {0, "now"},
        {-1, "1 second ago"},
        {-59, "59 seconds ago"},
        {-60, "1 minute ago"},
        {-7200, "2 hours ago"},
        {-86400, "1 day ago"},
        {-20 * 86400, "2 weeks ago"},
        {-400 * 86400, "1 year ago"},
        {3 * 86400, "in 3 days"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayExtra::relativeDate(now.addSecs(c.offset), now), QString::fromUtf8(c.text)) << c.offset;
    // Modified 1000 seconds before `now`, which is 16 minutes and 40 seconds and reads as 16
    // minutes.
    const FileItem empty = file("empty.txt", 999'999'000, std::nullopt, FileItem::Kind::file, 0, 0);
    EXPECT_EQ(TrayExtra::downloadDetail(empty, now), QStringLiteral("Zero bytes · 16 minutes ago"));
}

// A download's name and detail read in either scheme, also when it changes
// while the menu is open: they kept the colours of the scheme the menu
// opened in.
TEST_F(TrayExtraTest, ARowReadsAfterASwitchOfScheme) {
    using S = Appearance::Scheme;
    const S before = Appearance::shared().scheme();
    // The menu has to open in light, so that the first pass of the loop is already a switch with
    // the menu open. The loop then goes back and forth, which also catches a row that follows only
    // the first change.
    Appearance::shared().force(S::light);
    test::TempDir dir;
    dir.writeFile("a.txt", "x");
    TrayExtra::setDownloadsForTesting({FileItem::make(dir.url("a.txt")).value()});
    QMenu menu;
    TrayExtra::fill(&menu);
    menu.show();
    auto* row = menu.findChild<DownloadMenuRow*>();
    ASSERT_NE(row, nullptr);
    for (const S scheme : {S::dark, S::light, S::dark}) {
        SCOPED_TRACE(scheme == S::dark ? "dark" : "light");
        Appearance::shared().force(scheme);
        // Gives events posted by the switch a chance to arrive before the labels are measured.
        QCoreApplication::processEvents();
        int texts = 0;
        for (QLabel* label : row->findChildren<QLabel*>())
            if (!label->text().isEmpty()) {
                ++texts;
                // The detail is secondary text: the bar for large or secondary text.
                EXPECT_GE(test::labelInkContrast(label), label->objectName() == u"detail" ? 3.0 : 4.5)
                    << label->text().toStdString();
            }
        // The name and the detail. Without this count the loop would pass even if it found no text
        // to measure.
        EXPECT_EQ(texts, 2);
    }
    Appearance::shared().force(before);
}

TEST_F(TrayExtraTest, ARowOpensOnAClickAndDragsWhenMovedFarther) {
    test::TempDir dir;
    dir.writeFile("a.txt", "x");
    LocationCommand openFile;
    // A reference, not a copy, so it shows the URLs that are appended later; the same goes for
    // `dragged`.
    const QList<QUrl>& opened = openFile.urls;
    test::AnsweringDesk desk;
    const QList<QUrl>& dragged = desk.dragged;
    TrayExtra::services() = {};
    TrayExtra::services().openFile = &openFile;
    const FileItem item = FileItem::make(dir.url("a.txt")).value();
    TrayExtra::setDownloadsForTesting({item});
    QMenu menu;
    TrayExtra::fill(&menu);
    menu.show();
    auto* row = menu.findChild<DownloadMenuRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->url(), item.url());

    // Within 4 pixels: a click, which opens the file and closes the menu.
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(20, 20));
    // 3 across and 2 down is about 3.6 pixels in a straight line, but 5 when the two are added up
    // as manhattanLength() does. With that measure this click would turn into a drag.
    QTest::mouseMove(row, QPoint(23, 22));
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(23, 22));
    EXPECT_EQ(opened, QList<QUrl>{item.url()});
    EXPECT_TRUE(dragged.isEmpty());
    EXPECT_FALSE(menu.isVisible());

    // Farther: a drag, and the release opens nothing.
    menu.show();
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(20, 20));
    // 10 pixels across, with the left button marked as held. sendEvent delivers it before
    // returning, so the row has handled the move when the release comes.
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 20), row->mapToGlobal(QPointF(30, 20)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &move);
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_EQ(dragged, QList<QUrl>{item.url()});
    // The one entry is from the click in the first half.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(TrayExtraTest, ApplyingInstallsOnlyWithTheSettingAndATray) {
    // With no stored value the setting counts as off.
    UserDefaults::standard().remove(TrayExtra::settingKey);
    TrayExtra::apply();
    EXPECT_EQ(TrayExtra::item(), nullptr);
    UserDefaults::standard().setValue(TrayExtra::settingKey, true);
    TrayExtra::apply();
    // Applying again with the setting unchanged must do no harm.
    TrayExtra::apply();
    // Whether a tray exists depends on the desktop running the test, so both outcomes are covered.
    // The icon may take a moment to appear, hence the wait; removal below is checked at once.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        EXPECT_TRUE(test::waitFor([] { return TrayExtra::item() != nullptr; }));
    else
        EXPECT_EQ(TrayExtra::item(), nullptr) << "no tray on this desktop";
    UserDefaults::standard().setValue(TrayExtra::settingKey, false);
    TrayExtra::apply();
    EXPECT_EQ(TrayExtra::item(), nullptr);
    UserDefaults::standard().remove(TrayExtra::settingKey);
}

// A tray host that comes up after Kestrove (the panel starting later in the
// session) still gets the icon: the watcher service appears on the bus, a
// host registers with it, and the icon goes up then.
TEST_F(TrayExtraTest, ATrayHostThatStartsLaterGetsTheIcon) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    // Lets the test decide when a host counts as present, apart from what happens on the bus.
    struct HostThere final : TrayExtra::TrayCheck {
        bool there = false;
        bool available() override { return there; }
    } host;
    TrayExtra::setTrayCheck(&host);
    UserDefaults::standard().setValue(TrayExtra::settingKey, true);
    TrayExtra::apply();
    // Checking at once would prove little, since the icon may go up with a delay.
    test::runFor(200);
    EXPECT_EQ(TrayExtra::item(), nullptr);

    // The panel: its watcher service, then its host registering.
    QDBusConnection panel = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("panel"));
    ASSERT_TRUE(panel.isConnected());
    ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    test::runFor(200);
    // Set before the signal goes out, because the check has to say yes by the time the signal is
    // handled.
    host.there = true;
    panel.send(QDBusMessage::createSignal(QStringLiteral("/StatusNotifierWatcher"),
                                          QStringLiteral("org.kde.StatusNotifierWatcher"),
                                          QStringLiteral("StatusNotifierHostRegistered")));
    EXPECT_TRUE(test::waitFor([] { return TrayExtra::item() != nullptr; }));

    UserDefaults::standard().setValue(TrayExtra::settingKey, false);
    TrayExtra::apply();
    EXPECT_EQ(TrayExtra::item(), nullptr);
    UserDefaults::standard().remove(TrayExtra::settingKey);
    // `host` is a local, so the pointer to it must be taken back before the test returns.
    TrayExtra::setTrayCheck(nullptr);
    panel.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
}

TEST_F(TrayExtraTest, TheDownloadsFolderIsListedOffTheMainThread) {
    const QUrl folder = TrayExtra::downloadsFolder();
    ASSERT_TRUE(folder.isValid());
    const QByteArray path = FileUrl::path(folder);
    // Deletes the whole tree at the downloads folder, so that only the two files written below are
    // listed. Whatever downloadsFolder() returns is wiped, so it has to be a disposable folder
    // wherever this runs.
    test::removeTree(path);
    ASSERT_TRUE(SupportPaths::makeFolders(path));
    ASSERT_TRUE(AtomicFile::write(path + "/report.pdf", "%PDF"));
    ASSERT_TRUE(AtomicFile::write(path + "/movie.part", "x"));
    bool done = false;
    // The listing arrives later through the callback; the menu is filled only after `done` is set.
    TrayExtra::refreshDownloads([&] { done = true; });
    ASSERT_TRUE(test::waitFor([&] { return done; }));
    QMenu menu;
    TrayExtra::fill(&menu);
    QStringList titles;
    for (QAction* action : menu.actions())
        if (action->objectName() == u"download") titles.append(action->text());
    // The .part file is left out by the same rule as in the latest downloads.
    EXPECT_EQ(titles, QStringList{"report.pdf"});
    test::removeTree(path);
}

} // namespace
