// Connected phones: the sidebar's places, the library page's list, picks,
// copies through the operation centre (undoable) and deletions, against a
// fake device and against a folder acting as a camera through libgphoto2.
#include "App/CommandRouter.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "PaneCommandsTestSupport.h"
#include "Share/PhoneLibrary.h"
#include "Share/ShareCommands.h"
#include "Sidebar/SidebarController.h"
#include "Sidebar/SidebarOutline.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"

#include <QBuffer>
#include <QLabel>
#include <QListView>
#include <QMutex>
#include <QPushButton>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtTest/QTest>
#include <atomic>
#include <sys/stat.h>
#include <utime.h>

namespace kestrove::test {
namespace {

// A phone in memory: its items, the bytes of each, the items whose copy
// fails, and what was asked of it.
class FakePhone : public PhoneDevice {
public:
    FakePhone(QString id, QString name) : m_id(std::move(id)), m_name(std::move(name)) {}

    QString identifier() const override { return m_id; }
    QString name() const override { return m_name; }
    // One queue for every fake, kept until the end (a fake may go on its own queue).
    QThreadPool* queue() const override {
        // Built on first use and never deleted, so it outlives a fake whose last reference is
        // dropped by a task running on it.
        static QThreadPool* pool = [] {
            auto* made = new QThreadPool;
            // A single thread runs the tasks of all fakes one after another, so no two calls made
            // through this queue overlap.
            made->setMaxThreadCount(1);
            return made;
        }();
        return pool;
    }
    void open(const CancelFlag&) override {}
    // Takes the same lock as the setters, so a reading sees either the old list or the new one,
    // never half of each. While locked, it throws before the items are looked at.
    QList<PhoneItem> list(const CancelFlag&) override {
        QMutexLocker lock(&m_lock);
        if (m_locked) throw PhoneDeviceError(QStringLiteral("Unlock the phone to see its photos."), true);
        return m_items;
    }
    // A fake that tells its changes (`tellsChanges`) reports each `announce()` once.
    PhoneChange waitForChange(int timeoutMs, const CancelFlag&) override {
        // Returns at once, without waiting for the timeout. That is the default, so a fake takes
        // part in watching only after a test sets `tellsChanges`.
        if (!tellsChanges) return PhoneChange::unsupported;
        QMutexLocker lock(&m_lock);
        // The flag is tested first so that news announced before the wait began isn't lost. The
        // wait gives up the lock meanwhile, which lets `announce()` in. An early wake-up without
        // news simply reports `none`.
        if (!m_news) m_newsCame.wait(&m_lock, QDeadlineTimer(timeoutMs));
        // Reading the flag also clears it, so the next call waits again. Two announcements made
        // before one wait come out as a single report, since the flag can't count.
        return std::exchange(m_news, false) ? PhoneChange::contents : PhoneChange::none;
    }
    void announce() {
        QMutexLocker lock(&m_lock);
        m_news = true;
        m_newsCame.wakeAll();
    }
    void setLocked(bool locked) {
        QMutexLocker lock(&m_lock);
        m_locked = locked;
    }
    QByteArray thumbnail(const PhoneItem& item) override {
        // Counted before the name is looked at, so a request answered with unusable bytes counts
        // too. The figure is requests made, not pictures delivered.
        ++thumbnails;
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        image.save(&buffer, "PNG");
        // A name starting with "nothumb" gets bytes that no image format decodes, which stands for
        // a phone that answers but has no usable small picture.
        return item.name.startsWith(u"nothumb") ? QByteArray("not a picture") : png;
    }
    void download(const PhoneItem& item, int fd, const CancelFlag&) override {
        // Names starting with "fail" throw before the first byte is written. The message is what
        // the copying test later looks for in the alert.
        if (item.name.startsWith(u"fail")) throw PhoneDeviceError(QStringLiteral("The phone went quiet."));
        // The content follows from the name, so a test can tell which item a copied file came
        // from: `a.jpg` holds "bytes of a.jpg".
        const QByteArray bytes = "bytes of " + item.name.toUtf8();
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            throw PhoneDeviceError(QStringLiteral("short write"));
    }
    void remove(const PhoneItem& item) override {
        // The item goes from the list itself, so the next `list()` no longer returns it, and its
        // key is kept as proof that the device was asked.
        QMutexLocker lock(&m_lock);
        m_items.removeAll(item);
        removedKeys.append(item.key);
    }

    void setItems(const QList<PhoneItem>& items) {
        QMutexLocker lock(&m_lock);
        m_items = items;
    }

    // Atomic because requests raise it on the queue's thread while the test's thread polls it.
    std::atomic<int> thumbnails{0};
    QStringList removedKeys;
    // Read by `waitForChange` before it takes the lock, hence atomic. Set it before the page is
    // opened, so that the first wait already sees it.
    std::atomic<bool> tellsChanges{false};

private:
    QString m_id;
    QString m_name;
    // Guards `m_items`, `m_locked` and `m_news`, which the test's thread changes while the queue
    // or a waiting call reads them.
    QMutex m_lock;
    QWaitCondition m_newsCame;
    bool m_news = false;
    bool m_locked = false;
    QList<PhoneItem> m_items;
};

// Without `secs` the item's `created` is left untouched, which is how the tests make an undated
// item. The key is built from the name, so names must differ within one phone.
PhoneItem phoneItem(const QString& name, std::optional<qint64> secs) {
    PhoneItem item;
    item.key = QStringLiteral("/DCIM/100TEST/") + name;
    item.name = name;
    if (secs) item.created = QDateTime::fromSecsSinceEpoch(*secs);
    return item;
}

// Fixture for tests that need a window, the shared device registry or both. The registry and the
// tool window outlast a single test, so whatever a test puts there has to be taken out again in
// `TearDown`.
class PhoneLibraryTest : public PaneFileCommandsTest {
protected:
    // Devices to take out of the shared registry at the end. `plug()` fills it for fakes; a test
    // that adds another kind of device must append it itself.
    QList<PhoneDevicePtr> plugged;

    void SetUp() override {
        PaneFileCommandsTest::SetUp();
        Wiring::installShare();
        routeCommandsThroughWindows();
        dir.makeFolder("A");
    }
    void TearDown() override {
        // Runs for devices a test has already removed as well, so a test needn't keep this list up
        // to date when it unplugs something.
        for (const PhoneDevicePtr& device : plugged)
            PhoneDevices::shared().removed(device);
        ToolWindow::close(QLatin1String(PhoneLibraryPage::toolIdentifier));
        // The preferred pane is shared by all tests. It is cleared before the windows close, so
        // that it can't point at a pane that is gone.
        ToolWindow::setPreferredPane(nullptr);
        PaneFileCommandsTest::TearDown();
        closeWindowsAndForget();
    }

    // Registers the phone at once and returns it typed as the fake, so that a test can still fill
    // its items, lock it or announce changes before opening the page.
    std::shared_ptr<FakePhone> plug(const QString& id, const QString& name) {
        auto phone = std::make_shared<FakePhone>(id, name);
        plugged.append(phone);
        PhoneDevices::shared().added(phone);
        return phone;
    }

    // The window is really shown, since the tests click and grab at positions taken from the
    // laid-out views.
    BrowserWindowController* windowAt(const QByteArray& folder) {
        BrowserWindowController* window = BrowserWindowController::open(dir.url(folder, true));
        window->window()->show();
        settle();
        return window;
    }

    // Opening a phone doesn't guarantee that its page is there at once, so this waits for it to
    // appear inside the window. It returns null if the wait runs out, which is why callers assert
    // the result first.
    static PhoneLibraryView* pageIn(BrowserWindowController* window) {
        PhoneLibraryView* page = nullptr;
        waitFor([&] { return (page = window->window()->findChild<PhoneLibraryView*>()) != nullptr; });
        return page;
    }

    // Clicks through the viewport as a user would, so picking goes through the grid's own mouse
    // handling. A second click on the same cell takes the pick back. A failed assertion here
    // leaves only this helper, not the calling test.
    static void clickCell(PhoneLibraryView* page, int row) {
        QListView* grid = page->grid();
        const QRect rect = grid->visualRect(grid->model()->index(row, 0));
        ASSERT_TRUE(rect.isValid()) << row;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    }

    static QPushButton* button(PhoneLibraryView* page, const char* name) {
        return page->findChild<QPushButton*>(QLatin1String(name));
    }

    static SidebarController* sidebarOf(BrowserWindowController* window) {
        return window->content()->findChild<SidebarController*>();
    }
};

TEST_F(PhoneLibraryTest, PlacesFollowThePhonesAndOnlyPhoneAddressesOpenPages) {
    EXPECT_TRUE(PhoneDevices::places().isEmpty());
    // The result tells whether the address is a phone's, not whether the phone is there: an
    // unknown phone gives true yet opens no page, while a folder or an address without the scheme
    // gives false.
    EXPECT_TRUE(PhoneDevices::open(QUrl(QStringLiteral("kestrove-phone:none"))));
    EXPECT_FALSE(PhoneDevices::open(dir.url("A", true)));
    EXPECT_FALSE(PhoneDevices::open(QUrl(QStringLiteral("none"))));
    EXPECT_EQ(ToolWindow::window(QLatin1String(PhoneLibraryPage::toolIdentifier)), nullptr);

    int news = 0;
    // Declared after `news`, so it is destroyed first. That cuts the connection before the counter
    // captured by the lambda goes out of scope.
    QObject context;
    QObject::connect(&PhoneDevices::shared(), &PhoneDevices::changed, &context, [&] { ++news; });
    auto unnamed = plug(QStringLiteral("usb:001,007"), {});
    // The same device added twice is listed once and is no news: three calls to `added` give a
    // count of 2.
    PhoneDevices::shared().added(unnamed);
    auto named = plug(QStringLiteral("usb:002,003"), QStringLiteral("Pixel <b>7</b>"));
    runFor(10);
    EXPECT_EQ(news, 2);
    const QList<SidebarPlace> places = PhoneDevices::places();
    ASSERT_EQ(places.size(), 2);
    // A device without a name is listed as "Phone"; a name with markup in it, like the second one,
    // is kept literally.
    EXPECT_EQ(places[0].title, u"Phone");
    EXPECT_EQ(places[0].url, QUrl(QStringLiteral("kestrove-phone:usb:001,007")));
    EXPECT_EQ(places[0].symbol, u"iphone");
    EXPECT_EQ(places[1].title, u"Pixel <b>7</b>");

    // Going away is news even for a device never listed.
    PhoneDevices::shared().removed(std::make_shared<FakePhone>(QStringLiteral("x"), QString()));
    PhoneDevices::shared().removed(unnamed);
    runFor(10);
    // Two more than before: one for the device never listed and one for `unnamed`.
    EXPECT_EQ(news, 4);
    EXPECT_EQ(PhoneDevices::places().size(), 1);
    EXPECT_TRUE(PhoneDevices::open(QUrl(QStringLiteral("kestrove-phone:usb:001,007"))));
    EXPECT_EQ(ToolWindow::window(QLatin1String(PhoneLibraryPage::toolIdentifier)), nullptr);
    (void)named;
}

TEST_F(PhoneLibraryTest, TheListIsNewestFirstAndOnlyTheNewestGetPictures) {
    auto phone = plug(QStringLiteral("fake:1"), QStringLiteral("Camera"));
    // The items are deliberately out of order. They cover equal dates, missing dates and a newest
    // item without a usable picture, so sorting and the limit on pictures are tested together.
    QList<PhoneItem> items;
    items << phoneItem(QStringLiteral("undated-1.jpg"), std::nullopt)
          << phoneItem(QStringLiteral("same-a.jpg"), 5000) << phoneItem(QStringLiteral("old.jpg"), 1000)
          << phoneItem(QStringLiteral("same-b.jpg"), 5000)
          << phoneItem(QStringLiteral("undated-2.jpg"), std::nullopt)
          << phoneItem(QStringLiteral("nothumb-new.jpg"), 9000);
    // Brings the total to 6 + 395 = 401, one more than the 400 pictures asked for. Neighbours
    // share a second, and the last date is 100 - 197 = -97, before 1970 but still a date, so it
    // sorts ahead of the undated items.
    for (int i = 0; i < 395; ++i)
        items << phoneItem(QStringLiteral("bulk-%1.jpg").arg(i), 100 - i / 2);
    phone->setItems(items);
    PhoneLibraryModel model(phone);
    model.open();
    // Checked before events are run again, so the text is the one set by `open()` itself and not
    // yet the outcome of the reading.
    EXPECT_EQ(model.status(), u"Opening the phone… Unlock it and tap Trust if it asks.");
    ASSERT_TRUE(waitFor([&] { return !model.entries().isEmpty(); }));
    EXPECT_EQ(model.status(), u"401 photos and videos");
    QStringList firstNames;
    for (int i = 0; i < 4; ++i)
        firstNames << model.entries()[i].item.name;
    // The two items dated 5000 keep the order in which the phone gave them. Four named items and
    // 395 bulk ones fill rows 0 to 398, which leaves rows 399 and 400 to the undated pair, also in
    // their given order.
    EXPECT_EQ(firstNames, QStringList({"nothumb-new.jpg", "same-a.jpg", "same-b.jpg", "old.jpg"}));
    EXPECT_EQ(model.entries()[399].item.name, u"undated-1.jpg");
    EXPECT_EQ(model.entries()[400].item.name, u"undated-2.jpg");

    // 400 asked for, none for the oldest; data that is no picture leaves a placeholder.
    ASSERT_TRUE(waitFor([&] { return phone->thumbnails == 400; }));
    // The counter rises on the phone's queue before the picture reaches the model, so the count
    // alone doesn't show that row 398 has its image.
    ASSERT_TRUE(waitFor([&] { return !model.entries()[398].thumbnail.isNull(); }));
    // Leaves time for a 401st request to show up; without the pause the next check would pass even
    // if one were on its way.
    runFor(100);
    EXPECT_EQ(phone->thumbnails, 400);
    EXPECT_TRUE(model.entries()[0].thumbnail.isNull());
    EXPECT_FALSE(model.entries()[1].thumbnail.isNull());
    EXPECT_TRUE(model.entries()[400].thumbnail.isNull());

    // Picks of files gone at the next reading are passed over.
    model.selectAll();
    phone->setItems({items[1], items[2]});
    model.reload();
    ASSERT_TRUE(waitFor([&] { return model.entries().size() == 2; }));
    // The selection still remembers all 401 picks after the reload, while `chosen()` returns only
    // those still listed. Code acting on picks must therefore use `chosen()`.
    EXPECT_EQ(model.selection().size(), 401);
    EXPECT_EQ(model.chosen(), QList<PhoneItem>({items[1], items[2]}));

    // A phone with nothing (or still locked).
    phone->setItems({});
    model.reload();
    ASSERT_TRUE(waitFor([&] { return model.entries().isEmpty(); }));
    EXPECT_EQ(model.status(), u"No photos or videos on this phone (or it's still locked).");
}

TEST_F(PhoneLibraryTest, CopyingGoesThroughTheOperationCentreAndCountsWhatArrived) {
    auto phone = plug(QStringLiteral("fake:2"), QStringLiteral("Camera"));
    // Newest first, the rows are a, fail, b, left. In the third name, what follows the slash is
    // "..\n.mov"; without the line break and the leading dots, "mov" remains as the file name
    // expected below.
    phone->setItems({phoneItem(QStringLiteral("a.jpg"), 300), phoneItem(QStringLiteral("fail.jpg"), 200),
                     phoneItem(QStringLiteral("b\x01/..\n.mov"), 100),
                     phoneItem(QStringLiteral("left.jpg"), 50)});
    BrowserWindowController* window = windowAt("A");
    ASSERT_TRUE(PhoneDevices::open(PhoneDevices::url(*phone)));
    PhoneLibraryView* page = pageIn(window);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->grid()->model()->rowCount() == 4; }));
    QPushButton* copy = button(page, "PhoneLibraryCopy");
    QPushButton* remove = button(page, "PhoneLibraryDelete");
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    for (int row : {0, 1, 2, 3})
        clickCell(page, row);
    clickCell(page, 3); // picked, then unpicked
    EXPECT_EQ(page->model()->chosen().size(), 3);
    EXPECT_TRUE(copy->isEnabled());

    // Taken before the click, so that `nextRecord` can tell this copy's record from an earlier
    // one.
    const OperationRecordPtr before = lastRecord();
    QTest::mouseClick(copy, Qt::LeftButton);
    // The model is busy as soon as the click returns, and both buttons are off, so a second copy
    // or a deletion can't be started with the mouse during the first.
    EXPECT_TRUE(page->model()->busy());
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !page->model()->busy(); }));
    EXPECT_EQ(page->statusLabel()->text(), u"Copied 2 of 3 to “A”.");
    // The name's path parts and leading dots went.
    EXPECT_EQ(names("A"), QList<QByteArray>({"a.jpg", "mov"}));
    EXPECT_EQ(readFile(dir.path("A/a.jpg")), "bytes of a.jpg");
    const OperationRecordPtr record = nextRecord(before);
    ASSERT_TRUE(record);
    // Only the two files that arrived are in the record, so undoing has nothing to do for the one
    // that failed.
    EXPECT_EQ(record->results().size(), 2);
    // The failure was told, with its reason.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].informative.contains(u"The phone went quiet."))
        << alerts[0].informative.toStdString();
    // The pane showing the target folder ends with the copies selected.
    ASSERT_TRUE(waitFor([&] { return window->folder()->selectedURLs().size() == 2; }));

    // One Edit › Undo takes both copies away again.
    focus(window->folder());
    // The command is routed by focus, which is why the folder view was given it just before. Redo
    // becoming available then shows that the undo has finished, not merely that the files are
    // gone.
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("undo:")));
    ASSERT_TRUE(waitFor([&] { return names("A").isEmpty(); }));
    ASSERT_TRUE(waitFor([] { return OperationCenter::shared().canRedo(); }));
    // Nothing is left of the copies in the application's own folders.
    ASSERT_TRUE(waitFor([] { return namesIn(PhoneDevices::importFolder()).isEmpty(); }));
}

TEST_F(PhoneLibraryTest, ServerPanesBeepAndDeletingAsksFirst) {
    auto phone = plug(QStringLiteral("fake:3"), QString());
    phone->setItems({phoneItem(QStringLiteral("keep.jpg"), 300), phoneItem(QStringLiteral("drop.jpg"), 200)});
    BrowserWindowController* window = windowAt("A");
    ASSERT_TRUE(PhoneDevices::open(PhoneDevices::url(*phone)));
    PhoneLibraryView* page = pageIn(window);
    ASSERT_TRUE(page);
    // The missing name is worded by place: "Phone" as a title, but “the phone” within the question
    // asked below.
    EXPECT_EQ(page->findChild<ToolHeader*>()->titleLabel()->text(), u"Phone");
    ASSERT_TRUE(waitFor([&] { return page->grid()->model()->rowCount() == 2; }));
    // Row 1 is `drop.jpg`, because its date, 200, is older than the 300 of `keep.jpg`.
    clickCell(page, 1);

    // Cancel: nothing goes, the choice stays.
    answer = PaneAlert::firstButton + 1;
    // The answer set above is the second button, Cancel: buttons are numbered from `firstButton`
    // in the order shown.
    QTest::mouseClick(button(page, "PhoneLibraryDelete"), Qt::LeftButton);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, u"Delete 1 items from “the phone”?");
    EXPECT_EQ(alerts[0].buttons, QStringList({"Delete", "Cancel"}));
    // A deletion would happen on the phone's queue, so it is given time to show before the test
    // claims that none came.
    runFor(100);
    EXPECT_TRUE(phone->removedKeys.isEmpty());
    EXPECT_EQ(page->model()->selection().size(), 1);

    // Delete: the phone loses it and the list is read again.
    answer = PaneAlert::firstButton;
    QTest::mouseClick(button(page, "PhoneLibraryDelete"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return page->grid()->model()->rowCount() == 1; }));
    EXPECT_EQ(phone->removedKeys, QStringList({"/DCIM/100TEST/drop.jpg"}));
    EXPECT_TRUE(page->model()->selection().isEmpty());

    // Select All, then copy while the pane that takes pages shows a server:
    // a beep, nothing else.
    QTest::mouseClick(button(page, "PhoneLibrarySelectAll"), Qt::LeftButton);
    EXPECT_EQ(page->model()->chosen().size(), 1);
    // The id is made up on the spot. What matters is that the pane's address is a remote one,
    // which the copy must refuse as a target.
    BrowserWindowController* other =
        BrowserWindowController::open(RemoteLocation(QUuid::createUuid(), QStringLiteral("/")).url(true));
    settle();
    ToolWindow::setPreferredPane(other->folder());
    // Makes sure the server pane really is the target; otherwise the copy would go to the window
    // with folder A and the beep would prove nothing.
    ASSERT_EQ(ToolWindow::target(), other->folder());
    QTest::mouseClick(button(page, "PhoneLibraryCopy"), Qt::LeftButton);
    // Put back right after the click, so that a failing check below can't leave the preference
    // set.
    ToolWindow::setPreferredPane(nullptr);
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(page->model()->busy());
}

// While its page shows, the page follows what the phone reports: photos
// taken or deleted on it, its locking and unlocking, and its unplugging.
TEST_F(PhoneLibraryTest, ThePageFollowsThePhoneWhileItShows) {
    auto phone = plug(QStringLiteral("fake:watch"), QStringLiteral("Pixel"));
    phone->tellsChanges = true;
    const PhoneItem first = phoneItem(QStringLiteral("first.jpg"), 1000);
    const PhoneItem second = phoneItem(QStringLiteral("nothumb-second.jpg"), 2000);
    const PhoneItem taken = phoneItem(QStringLiteral("taken.mov"), 3000);
    phone->setItems({first, second});
    BrowserWindowController* window = windowAt("A");
    ASSERT_TRUE(PhoneDevices::open(PhoneDevices::url(*phone)));
    PhoneLibraryView* page = pageIn(window);
    ASSERT_TRUE(page);
    QAbstractItemModel* rows = page->grid()->model();
    ASSERT_TRUE(waitFor([&] { return rows->rowCount() == 2; }));

    // Each step is the phone's whole state, not a difference. In "locked" the empty list is never
    // returned, as `list()` throws first, so the page is expected to keep the 2 rows of the step
    // before and change only its status.
    const struct {
        const char* what;
        QList<PhoneItem> items;
        bool locked;
        int rows;
        const char* status;
    } steps[] = {
        {"a photo taken", {first, second, taken}, false, 3, "3 photos and videos"},
        {"one deleted on the phone", {second, taken}, false, 2, "2 photos and videos"},
        {"locked", {}, true, 2, "Unlock the phone to see its photos."},
        {"unlocked", {first, taken}, false, 2, "2 photos and videos"},
    };
    for (const auto& step : steps) {
        // The state is complete before `announce()`, because the report makes the page read the
        // list, and a reading done too early would show the previous step.
        phone->setItems(step.items);
        phone->setLocked(step.locked);
        phone->announce();
        // Text and row count are awaited together. The last three steps all have 2 rows, so the
        // count alone would already match before the page had reacted.
        EXPECT_TRUE(waitFor([&] {
            return page->statusLabel()->text() == QString::fromUtf8(step.status) && rows->rowCount() == step.rows;
        })) << step.what << ": " << page->statusLabel()->text().toStdString();
    }
    EXPECT_EQ(rows->index(0, 0).data().toString(), QStringLiteral("taken.mov"));

    // Unplugged: the page says so and lists nothing.
    PhoneDevices::shared().removed(phone);
    EXPECT_TRUE(waitFor([&] { return rows->rowCount() == 0; }));
    EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("The phone was disconnected."));
}

// A photo whose phone gives no small picture shows a tile with a symbol,
// not a blank box.
TEST_F(PhoneLibraryTest, ATileWithoutAPictureShowsItsKind) {
    auto phone = plug(QStringLiteral("fake:tiles"), QStringLiteral("Pixel"));
    phone->setItems({phoneItem(QStringLiteral("nothumb.jpg"), 2000), phoneItem(QStringLiteral("shown.jpg"), 1000)});
    BrowserWindowController* window = windowAt("A");
    ASSERT_TRUE(PhoneDevices::open(PhoneDevices::url(*phone)));
    PhoneLibraryView* page = pageIn(window);
    ASSERT_TRUE(page);
    QListView* grid = page->grid();
    // Waits until `shown.jpg` in row 1 has its decoded picture, so that the grab isn't taken
    // before pictures arrive. The newer `nothumb.jpg` is in row 0, the tile examined.
    ASSERT_TRUE(waitFor([&] {
        return grid->model()->rowCount() == 2 &&
               !grid->model()->index(1, 0).data(Qt::DecorationRole).value<QImage>().isNull();
    }));
    const QImage drawn = grid->viewport()->grab().toImage();
    const QRect tile = grid->visualRect(grid->model()->index(0, 0));
    // The middle third of the picture's square: more than the one fill colour.
    const int side = 104 / 3;
    // The square is 104 high, so its middle is 52 below the tile's top. With `side` at 34, the
    // loops reach 17 to either side, well inside the square's edges and away from the name.
    const QPoint centre(tile.center().x(), tile.y() + 52);
    QSet<QRgb> colours;
    // The grab can have more pixels than the viewport has units on a high-density screen, so
    // positions are scaled: at a ratio of 2, x = 50 reads pixel 100.
    for (int y = centre.y() - side / 2; y < centre.y() + side / 2; ++y)
        for (int x = centre.x() - side / 2; x < centre.x() + side / 2; ++x)
            colours.insert(drawn.pixel(x * drawn.width() / grid->viewport()->width(),
                                       y * drawn.height() / grid->viewport()->height()));
    EXPECT_GT(colours.size(), 3) << "an empty box";
}

TEST(PhoneDevicesTest, TheCameraLibrarysEventsThatChangeTheList) {
    // libgphoto2's event types: unknown 0, timeout 1, file added 2, folder added 3,
    // capture complete 4, file changed 5.
    const struct {
        int type;
        const char* text;
        PhoneChange change;
    } cases[] = {
        {2, "", PhoneChange::contents},
        {3, "", PhoneChange::contents},
        {5, "", PhoneChange::contents},
        {1, "", PhoneChange::none},
        {4, "", PhoneChange::none},
        {0, "PTP ObjectRemoved, Param1 0000001a", PhoneChange::contents},
        {0, "PTP StoreAdded", PhoneChange::contents},
        {0, "PTP Event 4003, Param1 0000001a", PhoneChange::contents},
        {0, "PTP Event 400c, Param1 00010001", PhoneChange::contents},
        {0, "PTP Property d406 changed", PhoneChange::none},
        {0, "PTP Event 40031, Param1 0", PhoneChange::none},
    };
    // For type 0 the text alone decides, and the event code must match whole: "4003" changes the
    // list, "40031" doesn't. The word "changed" isn't enough either, as the property case shows.
    for (const auto& c : cases)
        EXPECT_EQ(GphotoDevices::changeOf(c.type, QString::fromLatin1(c.text)), c.change) << c.type << " " << c.text;
}

// The real road: a folder is the camera (libgphoto2's directory driver), its
// place is clicked in the sidebar, cells are clicked and copied; a name
// already taken is asked about; names from the device become safe file names.
TEST_F(PhoneLibraryTest, AFolderActingAsACameraIsListedAndImportedThroughTheSidebar) {
    dir.writeFile("cam/DCIM/100TEST/IMG_0001.JPG", "first photo");
    dir.writeFile("cam/DCIM/100TEST/IMG_0002.MOV", "a film");
    dir.writeFile("cam/DCIM/101TEST/odd\tname.jpg", "odd");
    dir.writeFile("cam/DCIM/100TEST/notes.txt", "not a photo");
    dir.writeFile("cam/DCIM/100TEST/.hidden.jpg", "hidden");
    // Set after the files are written, since writing would renew the times. Each is 100 seconds
    // older than the one before, which fixes the listed order.
    const std::pair<const char*, time_t> dates[] = {{"cam/DCIM/100TEST/IMG_0001.JPG", 1700000300},
                                                    {"cam/DCIM/100TEST/IMG_0002.MOV", 1700000200},
                                                    {"cam/DCIM/101TEST/odd\tname.jpg", 1700000100}};
    for (const auto& [path, when] : dates) {
        const struct utimbuf times = {when, when};
        ASSERT_EQ(::utime(dir.path(path).constData(), &times), 0);
    }
    // Takes the name of the first photo in advance, so that the copy runs into a conflict.
    dir.writeFile("A/IMG_0001.JPG", "already here");
    const PhoneDevicePtr camera =
        GphotoDevices::make(QStringLiteral("Directory Browse"),
                            QStringLiteral("disk:") + QString::fromLocal8Bit(dir.path("cam")));
    // `plug()` makes only fakes, so this device is noted by hand for `TearDown` to remove.
    plugged.append(camera);

    BrowserWindowController* window = windowAt("A");
    SidebarController* sidebar = sidebarOf(window);
    ASSERT_TRUE(sidebar);
    // Added after the window is open, so the sidebar has to pick up the new place while it is
    // showing.
    PhoneDevices::shared().added(camera);
    const QUrl place = PhoneDevices::url(*camera);
    QModelIndex row;
    // Matches both the address and the section's title, so the same place under another heading
    // wouldn't do. The search is repeated until the outline has a valid index for it.
    ASSERT_TRUE(waitFor([&] {
        const QList<SidebarSection>& sections = sidebar->sections();
        for (int s = 0; s < sections.size(); ++s)
            for (int r = 0; r < sections.at(s).items.size(); ++r)
                if (sections.at(s).items.at(r).url == place && sections.at(s).title == u"Phones")
                    row = sidebar->outline()->indexOf(s, r);
        return row.isValid();
    }));
    const QRect rect = sidebar->outline()->visualRect(row);
    ASSERT_TRUE(rect.isValid());
    QTest::mouseClick(sidebar->outline()->viewport(), Qt::LeftButton, {}, rect.center());
    PhoneLibraryView* page = pageIn(window);
    ASSERT_TRUE(page);
    // Three of the five files are expected: the text file and the hidden picture are left out. The
    // long limit allows for libgphoto2 loading its driver and reading the folders.
    ASSERT_TRUE(waitFor([&] { return page->model()->entries().size() == 3; }, 30000))
        << page->statusLabel()->text().toStdString();
    EXPECT_EQ(page->statusLabel()->text(), u"3 photos and videos");
    QStringList listed;
    for (const auto& entry : page->model()->entries())
        listed << entry.item.name;
    EXPECT_EQ(listed, QStringList({"IMG_0001.JPG", "IMG_0002.MOV", "odd\tname.jpg"}));

    for (int r : {0, 2})
        clickCell(page, r);
    const OperationRecordPtr before = lastRecord();
    answer = PaneAlert::firstButton; // Keep Both
    QTest::mouseClick(button(page, "PhoneLibraryCopy"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !page->model()->busy(); }, 30000));
    EXPECT_EQ(page->statusLabel()->text(), u"Copied 2 of 2 to “A”.");
    ASSERT_EQ(alerts.size(), 1); // the name already taken
    const QList<QByteArray> arrived = names("A");
    // The three are the file that was there, the first photo under another name, and
    // `oddname.jpg`, whose tab was dropped.
    EXPECT_EQ(arrived.size(), 3) << arrived.join(' ').toStdString();
    EXPECT_TRUE(arrived.contains("oddname.jpg"));
    EXPECT_EQ(readFile(dir.path("A/IMG_0001.JPG")), "already here");
    EXPECT_EQ(readFile(dir.path("A/oddname.jpg")), "odd");
    const OperationRecordPtr record = nextRecord(before);
    ASSERT_TRUE(record);
    // Both files share one record of the ordinary copy kind, so the single undo below takes back
    // both and leaves the older `IMG_0001.JPG` alone.
    EXPECT_EQ(record->kind(), OperationRecord::Kind::copy);
    EXPECT_EQ(record->results().size(), 2);

    focus(window->folder());
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("undo:")));
    ASSERT_TRUE(waitFor([&] { return names("A") == QList<QByteArray>({"IMG_0001.JPG"}); }));
    EXPECT_EQ(readFile(dir.path("A/IMG_0001.JPG")), "already here");
    ASSERT_TRUE(waitFor([] { return OperationCenter::shared().canRedo(); }));

    // Deleting on the camera removes the file from its folder.
    for (int r : {0, 2, 1})
        clickCell(page, r);
    // Rows 0 and 2 were still picked from the copy, so clicking them again unpicked them. Only row
    // 1, `IMG_0002.MOV`, is left to delete.
    ASSERT_EQ(page->model()->chosen().size(), 1);
    answer = PaneAlert::firstButton;
    QTest::mouseClick(button(page, "PhoneLibraryDelete"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return page->model()->entries().size() == 2; }, 30000));
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(dir.path("cam/DCIM/100TEST/IMG_0002.MOV"))));
}

// A camera that isn't there says so on the page instead of a list.
TEST_F(PhoneLibraryTest, ACameraThatCantBeOpenedSaysSo) {
    // The folder exists; it is the model's name that can't be found. The device isn't registered
    // either, as the model works on it directly.
    const PhoneDevicePtr camera =
        GphotoDevices::make(QStringLiteral("No Such Camera Model"),
                            QStringLiteral("disk:") + QString::fromLocal8Bit(dir.path("A")));
    PhoneLibraryModel model(camera);
    model.open();
    // `open()` sets a text starting with "Opening", so any other status means the attempt is over.
    ASSERT_TRUE(waitFor([&] { return !model.status().startsWith(u"Opening"); }, 30000));
    EXPECT_EQ(model.status(), u"The phone was disconnected.");
    EXPECT_TRUE(model.entries().isEmpty());
}

} // namespace
} // namespace kestrove::test

namespace kestrove::test {
namespace {
// Qt's message handler is a plain function without a context argument, so the list to fill has to
// be reached through a global. It is null except while the test below is collecting.
QStringList* refusedConnections = nullptr;
// Qt reports a connection it refuses as a logged warning naming `QObject::connect`, and the
// program carries on. Other messages are dropped while this handler is installed.
void noteRefusedConnection(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (refusedConnections && message.contains(u"QObject::connect")) refusedConnections->append(message);
}
} // namespace

TEST(PhoneDevicesTest, LookingForDevicesKeepsItsTimerConnected) {
    // Phones and cameras plugged in after the start are found by the timer's
    // looks: a connection Qt refused would leave only the first.
    QStringList refused;
    // Set before the handler goes in and cleared only after the previous one is back, so the
    // handler has a list for as long as it is installed and the pointer doesn't outlive `refused`.
    refusedConnections = &refused;
    const QtMessageHandler previous = qInstallMessageHandler(noteRefusedConnection);
    PhoneDevices::shared().start();
    // Restored before the check, so that messages from later tests go their usual way even if this
    // one fails.
    qInstallMessageHandler(previous);
    refusedConnections = nullptr;
    EXPECT_TRUE(refused.isEmpty()) << refused.join(u'\n').toStdString();
}

} // namespace kestrove::test
