/*
 * Drives the places history from the service itself up to the pages that show it. The service
 * cases build a PlacesHistory of their own on a temporary file, with a clock the fixture sets. The
 * window cases put a log into the shared history or a list on disk, ask CommandRouter for a page
 * and poll with waitFor until its rows are there, since page and file system answer through the
 * event loop. The plain ActivityTimeline cases call its functions directly. Several window cases
 * also touch state outside their temporary folder, such as the home folder, the recently-used list
 * and the user defaults, so they set it up at the start and tidy it at the end.
 */
#include "PlacesWindowTestSupport.h"
#include "Design/Symbols.h"
#include "Support/Format.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTreeWidget>

namespace kestrove::test {
namespace {

// --- The service ---

class PlacesHistoryTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a places.json written by one case is not
    // seen by the next.
    TempDir dir;
    // The time the service believes it is. It stands still until a test assigns it, which makes
    // the dates of noted events exact enough to compare with EXPECT_EQ.
    Date now = Date::fromUnix(1'750'000'000);

    // Builds a service on the fixture's file, with `persists` deciding whether that file is used
    // at all. The clock reads `now` through `this` at the moment of the call, so a test may change
    // `now` after the service exists. Two services from one test share the same path, which the
    // reading and writing test relies on.
    std::unique_ptr<PlacesHistory> history(bool persists = true) {
        auto h = std::make_unique<PlacesHistory>(dir.path("support/Places/places.json"), persists);
        h->clock = [this] { return now; };
        return h;
    }
};

// Runs one record of each kind through noteChanges and compares the events that come out. The word
// in the detail follows the record's kind, while the path follows the step: a trashed file is
// noted where it was, a moved or renamed one where it is now.
TEST_F(PlacesHistoryTest, ChangesAreNotedByStepWithTheRecordsDetail) {
    using RK = OperationRecord::Kind;
    // The last two rows and the second step of the first move expect silence: a folder made along
    // the way leaves no event, nor does a trash step inside a move record. So the move of /d/a
    // with a made folder /e gives one event, "/e/a Moved", and not two.
    const struct {
        RK kind;
        QList<Step> steps;
        QStringList noted; // "path detail"
    } cases[] = {
        {RK::trash,
         {Step::trashed(file("/d/a"), file("/t/files/a")), Step::trashed(file("/d/b"), file("/t/files/b"))},
         {"/d/a Moved to Trash", "/d/b Moved to Trash"}},
        {RK::move, {Step::moved(file("/d/a"), file("/e/a")), Step::madeFolder(file("/e"))}, {"/e/a Moved"}},
        {RK::rename, {Step::renamed(file("/d/a"), file("/d/b"))}, {"/d/b Renamed"}},
        {RK::newFolder, {Step::created(FileUrl::fromPath("/d/New", true))}, {"/d/New Made"}},
        {RK::tag, {Step::created(file("/d/x")), Step::created(file("/d/y"))}, {"/d/x Tagged", "/d/y Tagged"}},
        {RK::copy, {Step::created(file("/d/c"))}, {"/d/c Copied"}},
        {RK::other, {Step::created(file("/d/o"))}, {"/d/o Changed"}},
        {RK::organize, {Step::madeFolder(file("/d/Pictures"))}, {}},
        {RK::move, {Step::trashed(file("/d/a"), file("/t/files/a"))}, {}},
    };
    // A new service for each row keeps the events of one kind out of the next comparison.
    for (const auto& c : cases) {
        auto h = history(false);
        // The record lies 60 seconds before the service's clock, so the date check below tells an
        // event that took the record's date from one stamped with the current time.
        auto record = OperationRecord::make(c.kind, now.addingSeconds(-60));
        for (const Step& s : c.steps)
            record->add(s);
        h->noteChanges(*record);
        QStringList noted;
        for (const PlaceEvent& e : h->log().events) {
            noted.append(e.path + u' ' + e.detail);
            EXPECT_EQ(e.date, record->date());
            EXPECT_EQ(e.kind, Kind::changed);
        }
        EXPECT_EQ(noted, c.noted) << OperationRecord::toString(c.kind).toStdString();
    }

    // A large operation is cut short: of 100 copied files the first 40 steps are noted, f0 to f39,
    // so one copy cannot push the rest of the history out.
    auto h = history(false);
    auto many = OperationRecord::make(OperationRecord::Kind::copy, now);
    for (int i = 0; i < 100; ++i)
        many->add(Step::created(file("/d/f" + QByteArray::number(i))));
    h->noteChanges(*many);
    EXPECT_EQ(h->log().events.size(), 40);
    EXPECT_EQ(h->log().events.last().path, "/d/f39");
}

// Checks the path rule by itself first, then through noteOpened, which has to apply it to what it
// is given.
TEST_F(PlacesHistoryTest, NeitherTheTrashNorAnotherSelfChecksHomeIsNoted) {
    // Derived from the data folder in use, so the case holds wherever the test run has put its
    // home.
    const QByteArray trash = SupportPaths::dataHome() + "/Trash/files/a.txt";
    const struct {
        QByteArray path;
        bool noted;
    } cases[] = {
        {"/home/ann/Documents/a.txt", true},
        {trash, false},
        {SupportPaths::dataHome() + "/Trash", false},
        {"/media/usb/.Trash-1000/files/a", false},
        {"/media/usb/.Trash/1000/files/a", false},
        {"/media/usb/.Trash/notes", true},
        {"/tmp/kestrove-e2e-home-Ab12Cd34/Documents", false},
        {"relative/path", false},
    };
    // Trash folders are told by their shape: under /media/usb, ".Trash-1000" and ".Trash/1000"
    // count as trash, but ".Trash/notes" has no number after ".Trash" and is noted. A path that is
    // not absolute is refused.
    for (const auto& c : cases)
        EXPECT_EQ(PlacesHistory::isNoted(c.path), c.noted) << c.path.constData();

    // Four addresses go in and two events come out: the file in the trash and the web address are
    // dropped, /d/one and /d/two stay. The events carry the clock's time, since opening a file has
    // no record to take a date from.
    auto h = history(false);
    h->noteOpened(
        {file(trash), QUrl(QStringLiteral("https://example.org/a")), file("/d/one"), file("/d/two")});
    ASSERT_EQ(h->log().events.size(), 2);
    EXPECT_EQ(h->log().events[0].kind, Kind::opened);
    EXPECT_EQ(h->log().events[0].date, now);
}

// Follows one file through its life: read on start, merged with what was noted meanwhile, written
// once, and left alone by a service that does not persist.
TEST_F(PlacesHistoryTest, TheLogIsReadOnStartAndWrittenAfterAQuietSpell) {
    // What was there is kept; a visit noted before the file was read comes after it.
    PlacesLog stored;
    // Stamped with the real time, while the visit noted further down gets the fixture's fixed one.
    // The order expected after loading is therefore stored events first and newer notes behind
    // them, not an order by date.
    stored.note(Kind::visited, "/earlier", {}, Date::now());
    ASSERT_TRUE(SupportPaths::makeFolders(dir.path("support/Places")));
    ASSERT_TRUE(AtomicFile::write(dir.path("support/Places/places.json"), stored.toJson(), 0600));
    auto h = history();
    int saves = 0;
    // Counts completed writes from before the first note, so the single save expected later also
    // has to cover the visit made before loading.
    h->onSaved = [&] { ++saves; };
    // Noted before start() on purpose: the event has to wait in memory and survive the stored log
    // being read in.
    h->noteVisit(FileUrl::fromPath("/meanwhile", true));
    EXPECT_FALSE(h->isLoaded());
    h->start();
    ASSERT_TRUE(waitFor([&] { return h->isLoaded(); }));
    ASSERT_EQ(h->log().events.size(), 2);
    EXPECT_EQ(h->log().events[0].path, "/earlier");
    EXPECT_EQ(h->log().events[1].path, "/meanwhile");

    // Several notes, one write.
    now = Date::now();
    h->noteOpened({file(dir.path("a.txt"))});
    h->noteOpened({file(dir.path("b.txt"))});
    ASSERT_TRUE(waitFor([&] { return saves >= 1; }));
    // The first save has been seen by now; the extra 100 ms give a second one the chance to show
    // up and fail the count.
    runFor(100);
    EXPECT_EQ(saves, 1);
    // Reading the file back must give an equal log, which covers both the JSON form and that
    // nothing noted was left out of the write.
    EXPECT_EQ(PlacesLog::load(h->file()), h->log());

    // Under a screenshot run nothing is read or written.
    auto memory = history(false);
    // This service points at the same places.json. One event in its log means that it did not read
    // the file, and the file still matching the log of `h` means that saveNow() did not write "/x"
    // over it.
    memory->start();
    memory->noteVisit(FileUrl::fromPath("/x", true));
    memory->saveNow();
    runFor(50);
    EXPECT_EQ(memory->log().events.size(), 1);
    EXPECT_EQ(PlacesLog::load(h->file()), h->log());
}

// A history that cannot be parsed starts empty, and its bytes survive under a new name. Exactly
// one entry in the folder shows that the file was renamed rather than copied, and that no fresh
// places.json was written just for loading.
TEST_F(PlacesHistoryTest, AnUnreadableHistoryIsSetAsideNotOverwritten) {
    dir.writeFile("support/Places/places.json", "{\"events\": [broken");
    auto h = history();
    h->start();
    ASSERT_TRUE(waitFor([&] { return h->isLoaded(); }));
    EXPECT_TRUE(h->log().events.isEmpty());
    const QList<QByteArray> names = namesIn(dir.path("support/Places"));
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names[0].startsWith("places.json.corrupt-"));
    EXPECT_EQ(readFile(dir.path("support/Places/" + names[0])), "{\"events\": [broken");
}

// Lets a service of its own listen while the pane is really steered, so the events come from
// navigation and the Return key instead of direct calls to noteVisit or noteOpened.
TEST_F(PlacesWindowTest, VisitsAndOpenedFilesOfRealPanesAreNoted) {
    PlacesHistory h(dir.path("support/places.json"), false);
    h.start();
    QList<QUrl> handedOver;
    test::standInDesktop([&](const QUrl& url) { handedOver.append(url); });
    pane()->goTo(dir.url("B", true));
    ASSERT_TRUE(waitFor([&] { return showing("B"); }));
    ASSERT_EQ(h.log().events.size(), 1);
    EXPECT_EQ(h.log().events[0].path, text(dir.path("B")));
    EXPECT_EQ(h.log().events[0].kind, Kind::visited);

    // Enter on a selected file hands it to its application and notes it.
    pane()->select({dir.url("B/two.txt")}, false);
    // The key goes to whichever widget has the focus, so the pane must have it before Return is
    // sent.
    focus(pane());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !handedOver.isEmpty(); }));
    ASSERT_EQ(h.log().events.size(), 2);
    EXPECT_EQ(h.log().events[1].path, text(dir.path("B/two.txt")));
    EXPECT_EQ(h.log().events[1].kind, Kind::opened);

    // Back in A and again in B within ten minutes: one visit of B, counted twice.
    pane()->goTo(dir.url("A", true));
    ASSERT_TRUE(waitFor([&] { return showing("A"); }));
    pane()->goTo(dir.url("B", true));
    ASSERT_TRUE(waitFor([&] { return showing("B"); }));
    // Four things happened: B visited, two.txt opened, A visited, B visited again. The second
    // visit of B moves its event to the end with a count of 2 instead of adding one, which leaves
    // three: two.txt, A, B.
    EXPECT_EQ(h.log().events.last().count, 2);
    EXPECT_EQ(h.log().events.size(), 3);
}

// Walks the page through its whole use with one log of four events: a folder that exists, a file
// that exists, a file that is gone from an existing folder, and a file whose folder is gone as
// well. The steps build on each other, so the row counts depend on their order.
TEST_F(PlacesWindowTest, RecentPlacesGroupsFiltersAndGoesBack) {
    const Date now = Date::now();
    PlacesLog log;
    log.events = {
        PlaceEvent::make(now.addingSeconds(-30), text(dir.path("B")), Kind::visited, {}, 3),
        PlaceEvent::make(now.addingSeconds(-20), text(dir.path("A/one.txt")), Kind::opened),
        PlaceEvent::make(now.addingSeconds(-10), text(dir.path("A/gone.txt")), Kind::changed,
                         PlacesHistory::movedToTrash),
        PlaceEvent::make(now.addingSeconds(-5), text(dir.path("Nowhere/lost.txt")), Kind::opened),
    };
    PlacesHistory::shared().setLog(log);
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("showRecentPlaces:")));
    RecentPlacesView* view = nullptr;
    // The page may not exist yet when the first poll runs, so the pointer is fetched inside the
    // condition, and the rows are counted once it is set.
    ASSERT_TRUE(waitFor([&] { return (view = page<RecentPlacesView>()) && view->rows().size() == 4; }));
    EXPECT_EQ(RecentPlaces::lastModel(), view->model());
    // The rows' texts once the file system has answered.
    auto rowOf = [&](const QString& name) -> PlaceRow* {
        // `view` is captured by reference, so after the page is closed and shown again the search
        // runs over the rows of the new page. Rows are looked up by name each time because
        // pointers from an earlier page would be stale.
        for (PlaceRow* row : view->rows())
            if (row->event().name() == name) return row;
        return nullptr;
    };
    // Whether a file still exists is found out after the rows are shown, so the label changes
    // later and has to be waited for before the exact texts are compared.
    ASSERT_TRUE(waitFor([&] {
        PlaceRow* gone = rowOf("gone.txt");
        return gone && gone->detailLabel()->text().contains("No longer there");
    }));
    // The 3 is the count given to the event above, and the path behind the dot is the folder that
    // holds B, not B itself.
    EXPECT_EQ(rowOf("B")->detailLabel()->text(), "Visited 3 times · " + text(dir.path()));
    EXPECT_TRUE(
        rowOf("gone.txt")->detailLabel()->text().startsWith("Moved to Trash · No longer there, was in "));
    EXPECT_EQ(rowOf("B")->hintLabel()->text(), "Go");
    EXPECT_EQ(rowOf("one.txt")->hintLabel()->text(), "Show");

    // "Folders" lists the visit only; a filter that matches nothing says so.
    QTest::mouseClick(view->segment(RecentPlacesModel::Show::folders), Qt::LeftButton);
    EXPECT_EQ(view->rows().size(), 1);
    QTest::mouseClick(view->segment(RecentPlacesModel::Show::everything), Qt::LeftButton);
    // Typed in capitals and with spaces around it, the text still finds lost.txt: the filter
    // ignores case and outer blanks.
    QTest::keyClicks(view->filterField(), QStringLiteral(" LOST.TXT "));
    EXPECT_EQ(view->rows().size(), 1);
    view->filterField()->clear();
    QTest::keyClicks(view->filterField(), QStringLiteral("zzz"));
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_EQ(view->emptyLabel()->text(), "Nothing matches.");
    // Clear follows the history and not the filtered rows, so it stays enabled while the filter
    // hides everything. It is disabled at the end of the test, when the history really is empty.
    EXPECT_TRUE(view->clearButton()->isEnabled());
    view->filterField()->clear();

    // A place whose folder is gone too: a beep, the page stays.
    QTest::mouseClick(rowOf("lost.txt"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return desk.beeps == 1; }));
    EXPECT_TRUE(view->isVisible());
    // A file that is gone: its folder.
    pane()->goTo(dir.url("B", true));
    // The pane is brought to B first, so that arriving in A afterwards can only come from the
    // click on gone.txt.
    ASSERT_TRUE(waitFor([&] { return showing("B"); }));
    CommandRouter::shared().perform(QStringLiteral("showRecentPlaces:"));
    ASSERT_TRUE(waitFor([&] { return (view = page<RecentPlacesView>()) && view->rows().size() == 4; }));
    QTest::mouseClick(rowOf("gone.txt"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return showing("A"); }));
    EXPECT_FALSE(page<RecentPlacesView>());

    // From the start page's chip; a visited folder goes there.
    StartPage::show(pane());
    QAbstractButton* chip = nullptr;
    // The start page builds its chips in its own time; a chip that exists but is still hidden
    // could not take the click.
    ASSERT_TRUE(waitFor([&] {
        chip = window->window()->findChild<QAbstractButton*>(QStringLiteral("StartRecentPlacesChip"));
        return chip && chip->isVisible();
    }));
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return (view = page<RecentPlacesView>()) && view->rows().size() == 4; }));
    QTest::mouseClick(rowOf("B"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return showing("B"); }));

    // Forget one place from its menu, then clear everything after asking.
    CommandRouter::shared().perform(QStringLiteral("showRecentPlaces:"));
    ASSERT_TRUE(waitFor([&] { return (view = page<RecentPlacesView>()) && view->rows().size() == 4; }));
    QMenu* menu = rowOf("one.txt")->menu(view);
    QStringList titles;
    for (QAction* a : menu->actions())
        titles.append(a->text());
    // The empty string in the list is the separator, whose action has no text. "Forget This Place"
    // being last is also what the trigger below depends on.
    EXPECT_EQ(titles, (QStringList{"Show in Folder", "Open", "Copy Path", QString(), "Forget This Place"}));
    menu->actions().last()->trigger();
    EXPECT_EQ(view->rows().size(), 3);
    // `answer` is the button the stood-in alert will press. With the second button the three rows
    // stay, with the first they go, and the two alerts counted at the end show that both clicks
    // asked.
    answer = PaneAlert::firstButton + 1;
    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    EXPECT_EQ(view->rows().size(), 3);
    answer = PaneAlert::firstButton;
    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_EQ(view->emptyLabel()->text(),
              "Nothing yet. The folders you go to and the files you open show up here.");
    EXPECT_FALSE(view->clearButton()->isEnabled());
    EXPECT_EQ(alerts.size(), 2);
}

// Files other programs opened (the desktop's recently used list) are listed
// among the openings of their day; one of ours, which is in both lists, is
// listed once, and openings older than two weeks are left out.
TEST_F(PlacesWindowTest, RecentPlacesListFilesOtherProgramsOpened) {
    // One.txt is already in the fixture's folder A; these three are the files that only the
    // desktop's list knows.
    dir.writeFile("C/report.pdf", "%PDF");
    dir.writeFile("C/notes.txt", "n");
    dir.writeFile("C/old.txt", "o");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Makes one entry of the desktop's XBEL list. The time is in UTC, so the ISO text ends in Z,
    // and the same moment stands for added, modified and visited, leaving no doubt about which of
    // them is read.
    const auto bookmark = [&](const QByteArray& relative, qint64 secondsAgo) {
        const QByteArray when = now.addSecs(-secondsAgo).toString(Qt::ISODate).toUtf8();
        return "<bookmark href=\"" + dir.url(relative).toEncoded() + "\" added=\"" + when + "\" modified=\"" +
               when + "\" visited=\"" + when + "\"/>\n";
    };
    // Three entries, of which two may show: report.pdf from 120 seconds ago and one.txt from 40,
    // while old.txt at 20 days is past the two weeks. Our own log has one.txt at 41 seconds, so
    // the two openings differ by a second and must still become one row. With B that makes three
    // rows.
    ASSERT_TRUE(AtomicFile::write(RecentlyUsed::filePath(),
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n" +
                                      bookmark("C/report.pdf", 120) + bookmark("A/one.txt", 40) +
                                      bookmark("C/old.txt", 20 * 86400) + "</xbel>\n"));
    PlacesLog log;
    log.events = {
        PlaceEvent::make(Date::fromDateTime(now.addSecs(-300)), text(dir.path("B")), Kind::visited),
        PlaceEvent::make(Date::fromDateTime(now.addSecs(-41)), text(dir.path("A/one.txt")), Kind::opened),
    };
    PlacesHistory::shared().setLog(log);

    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("showRecentPlaces:")));
    RecentPlacesView* view = nullptr;
    // Gives each row as its name and the first word of its detail, as in "B|Visited". Sorting
    // leaves the order of the rows out of the comparison.
    const auto names = [&] {
        QStringList shown;
        for (PlaceRow* row : view->rows())
            shown.append(row->event().name() + u'|' + row->detailLabel()->text().section(u' ', 0, 0));
        shown.sort();
        return shown;
    };
    ASSERT_TRUE(waitFor([&] { return (view = page<RecentPlacesView>()) && view->rows().size() == 3; }));
    EXPECT_EQ(names(), (QStringList{"B|Visited", "one.txt|Opened", "report.pdf|Opened"}));
    QTest::mouseClick(view->segment(RecentPlacesModel::Show::opened), Qt::LeftButton);
    EXPECT_EQ(names(), (QStringList{"one.txt|Opened", "report.pdf|Opened"}));

    // Forgetting it takes it off the page; clearing leaves nothing.
    for (PlaceRow* row : view->rows())
        if (row->event().name() == u"report.pdf") row->forget();
    EXPECT_EQ(names(), (QStringList{"one.txt|Opened"}));
    answer = PaneAlert::firstButton;
    // Back to all kinds before clearing, so that an empty page means the visit of B went too and
    // is not merely hidden by the chosen kind.
    QTest::mouseClick(view->segment(RecentPlacesModel::Show::everything), Qt::LeftButton);
    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(view->rows().isEmpty());
    EXPECT_FALSE(view->clearButton()->isEnabled());
    // The list lies outside the temporary folder and would otherwise still be there for the tests
    // that follow.
    QFile::remove(QFile::decodeName(RecentlyUsed::filePath()));
}

// A row shows the icon the views give the file; a place chosen after its
// pane has gone opens in a new tab, the file selected there.
TEST_F(PlacesWindowTest, RowsShowTheFilesIconAndAPlaceWithoutItsPaneOpensInANewTab) {
    const Date now = Date::now();
    PlacesLog log;
    log.events = {
        PlaceEvent::make(now.addingSeconds(-30), text(dir.path("B")), Kind::visited),
        PlaceEvent::make(now.addingSeconds(-20), text(dir.path("A/one.txt")), Kind::opened),
    };
    PlacesHistory::shared().setLog(log);
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("showRecentPlaces:")));
    RecentPlacesView* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = page<RecentPlacesView>()) && view->rows().size() == 2; }));
    // Reads the icon through its accessible name, which says the file type in words. An empty
    // string stands for a row or icon that is not there yet, so the function can be polled.
    const auto iconOf = [&](const QString& name) {
        for (PlaceRow* row : view->rows())
            if (row->event().name() == name)
                if (auto* icon = row->findChild<QLabel*>(QStringLiteral("PlaceRowIcon")))
                    return icon->accessibleName();
        return QString();
    };
    ASSERT_TRUE(waitFor([&] {
        return iconOf(QStringLiteral("one.txt")) == QStringLiteral("Plain text document");
    })) << iconOf(QStringLiteral("one.txt")).toStdString();
    EXPECT_EQ(iconOf(QStringLiteral("B")), QStringLiteral("Folder"));

    auto* pane = new FolderViewController(dir.url("B", true));
    RecentPlacesModel model(PlacesHistory::shared(), pane);
    // The model was given this pane and outlives it, so go() has to notice that the pane is gone
    // and find another place to open the file.
    delete pane;
    const int windows = int(BrowserWindowController::all().size());
    model.go(log.events[1]);
    BrowserWindowController* opened = nullptr;
    // Looks for a controller other than the fixture's own that shows folder A. The selection is
    // part of the condition because it can only be made once the new tab has listed its files.
    ASSERT_TRUE(waitFor([&] {
        for (BrowserWindowController* each : BrowserWindowController::all())
            if (each != window && FileUrl::path(each->folder()->folder()).startsWith(dir.path("A")))
                opened = each;
        return opened && opened->folder()->selectedURLs() == QList<QUrl>{dir.url("A/one.txt")};
    }));
    // A new tab counts as a controller of its own here, so exactly one more shows that the file
    // was not opened twice.
    EXPECT_EQ(int(BrowserWindowController::all().size()), windows + 1);
    EXPECT_EQ(desk.beeps, 0);
}

// In a narrow window Clear History goes under the kinds and the filter,
// which keeps room for its text; beside them in a wide one.
TEST_F(PlacesWindowTest, RecentPlacesClearHistoryGoesUnderTheFilterInANarrowWindow) {
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("showRecentPlaces:")));
    RecentPlacesView* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = page<RecentPlacesView>()) != nullptr; }));
    const auto* filter = view->findChild<QLineEdit*>(QStringLiteral("RecentPlacesFilter"));
    const auto* clear = view->findChild<QPushButton*>(QStringLiteral("RecentPlacesClear"));
    ASSERT_TRUE(filter && clear);
    QWidget* top = view->window();
    for (const auto& [width, under] : {std::pair{800, true}, std::pair{1400, false}}) {
        top->resize(width, 600);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Both rectangles are mapped into the view's coordinates; the widgets may have different
        // parents, and their own positions could not be compared.
        const QRect field(filter->mapTo(view, QPoint(0, 0)), filter->size());
        const QRect button(clear->mapTo(view, QPoint(0, 0)), clear->size());
        // QRect's bottom() and right() are the last pixel inside the rectangle, so "greater than"
        // means that the button starts beyond the field without overlapping it. At 800 it must be
        // below, at 1400 to the right.
        EXPECT_EQ(button.top() > field.bottom(), under) << width;
        EXPECT_EQ(button.left() > field.right(), !under) << width;
        // Room for "Filter by name" either way.
        EXPECT_GE(field.width(), filter->fontMetrics().horizontalAdvance(filter->placeholderText()) + 24)
            << width;
        EXPECT_LE(button.right(), view->width()) << width;
    }
}

// Works with a fixed time in UTC, so days and headings do not depend on where or when the test
// runs.
TEST(ActivityTimeline, EntriesAndDayHeadings) {
    const QTimeZone utc = QTimeZone::utc();
    const Date now = Date::fromUnix(1'749'988'800); // 15 June 2025, 12:00 UTC
    // Noon less 43,200 seconds is 1,749,945,600, the start of 15 June. A period counts today as
    // its first day, so seven days go back six more, to the start of 9 June.
    EXPECT_EQ(ActivityTimeline::periodStart(1, now, utc), Date::fromUnix(1'749'945'600));
    EXPECT_EQ(ActivityTimeline::periodStart(7, now, utc), Date::fromUnix(1'749'945'600 - 6 * 86400));
    PlacesLog log({
        PlaceEvent::make(now.addingSeconds(-100), "/home/u/Docs", Kind::visited),
        PlaceEvent::make(now.addingSeconds(-90), "/home/u/a.txt", Kind::opened),
        PlaceEvent::make(now.addingSeconds(-10 * 86400), "/home/u/old.txt", Kind::opened),
        PlaceEvent::make(now.addingSeconds(-80), "/home/u/.config/x", Kind::opened),
        PlaceEvent::make(now.addingSeconds(-70), "/home/u/p/node_modules/m.js", Kind::changed, "Copied"),
        PlaceEvent::make(now.addingSeconds(-60), "/elsewhere/b.txt", Kind::opened),
        PlaceEvent::make(now.addingSeconds(-50), "/home/u/gone.txt", Kind::changed,
                         PlacesHistory::movedToTrash),
    });
    // Adds a second source, dated 14 June at noon. copy.txt is known from here alone; a.txt is in
    // the log as well, and its later opening wins.
    auto record = OperationRecord::make(OperationRecord::Kind::copy, now.addingSeconds(-86400));
    record->add(Step::created(FileUrl::fromPath("/home/u/copy.txt")));
    record->add(Step::created(FileUrl::fromPath("/home/u/a.txt")));
    const QList<ActivityTimeline::Entry> entries = ActivityTimeline::entries(
        log, {record}, {QStringLiteral("/home/u")}, ActivityTimeline::periodStart(7, now, utc));
    // Of the seven logged events a.txt alone is left. The others fall out for being a folder, ten
    // days old, in a hidden folder, in node_modules, outside the given root, or moved to the
    // trash. copy.txt from the record makes two.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], (ActivityTimeline::Entry{"/home/u/a.txt", now.addingSeconds(-90)}));
    EXPECT_EQ(entries[1].path, "/home/u/copy.txt");
    const QList<ActivityTimeline::Row> rows = ActivityTimeline::rows(entries, now, utc);
    // Two entries on two days give four rows: "Today", a.txt, "Yesterday", copy.txt. Headings
    // carry a label, file rows an entry.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].label, "Today");
    EXPECT_EQ(rows[2].label, "Yesterday");
    EXPECT_EQ(rows[3].entry->path, "/home/u/copy.txt");
}

// Sets a file's last modification `seconds` before now.
void age(const QByteArray& path, int64_t seconds) {
    // utimensat takes the access time first and the modification time second; both are set to the
    // same moment. With AT_SYMLINK_NOFOLLOW a link would be dated itself and not its target.
    const struct timespec when = {std::time(nullptr) - seconds, 0};
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.constData();
}

TEST(ActivityTimeline, RootsWalkAndMerge) {
    // Five places and a home folder come down to two roots: the trailing slash is cut, so /home/u
    // and /data/photos are recognised as repeats, while "/" and the sftp address are not walked.
    EXPECT_EQ(
        ActivityTimeline::roots("/home/u/", {FileUrl::fromPath("/home/u", true), FileUrl::fromPath("/"),
                                             FileUrl::fromPath("/data/photos/", true),
                                             QUrl("sftp://host/home/u"), FileUrl::fromPath("/data/photos")}),
        (QStringList{"/home/u", "/data/photos"}));

    TempDir dir;
    // The period starts three days ago, which lets new files in and keeps old.txt, aged five days,
    // out.
    const Date start = Date::now().addingSeconds(-3 * 86400);
    dir.writeFile("new.txt");
    age(dir.writeFile("old.txt"), 5 * 86400);
    dir.writeFile(".hidden.txt");
    dir.writeFile(".config/x.txt");
    dir.writeFile("p/node_modules/m.js");
    dir.writeFile("p/src/main.c");
    dir.writeFile("inner/note.txt");
    dir.writeFile(".stash/kept.txt");
    TempDir far;
    far.writeFile("far.txt");
    dir.makeSymlink("shortcut", far.path());
    // A place inside another on the same file system comes once; one the
    // other's walk does not enter (a hidden folder, a link) is walked itself.
    const QString root = text(dir.path());
    // inner is reached by the walk from root and must not come again from its own entry. .stash
    // and shortcut are skipped by that walk, so their files appear because they are named as
    // roots.
    const QList<ActivityTimeline::Entry> found =
        ActivityTimeline::walked({root, root + "/inner", root + "/.stash", root + "/shortcut"}, start);
    QStringList paths;
    // The extra 1 removes the slash after the root, leaving "inner/note.txt" and the like.
    for (const ActivityTimeline::Entry& e : found)
        paths.append(e.path.mid(root.size() + 1));
    paths.sort();
    EXPECT_EQ(paths, (QStringList{".stash/kept.txt", "inner/note.txt", "new.txt", "p/src/main.c",
                                  "shortcut/far.txt"}));
    // The last argument asks whether to stop; answering yes from the start must end the walk with
    // nothing found.
    EXPECT_TRUE(ActivityTimeline::walked({root}, start, [] { return true; }).isEmpty());

    const Date now = Date::now();
    // /a is in both lists and keeps its later date, 10 seconds ago instead of 50. The result runs
    // from newest to oldest: 10, 30, 40.
    const QList<ActivityTimeline::Entry> both =
        ActivityTimeline::merged({{"/a", now.addingSeconds(-50)}, {"/b", now.addingSeconds(-40)}},
                                 {{"/a", now.addingSeconds(-10)}, {"/c", now.addingSeconds(-30)}});
    EXPECT_EQ(both, (QList<ActivityTimeline::Entry>{{"/a", now.addingSeconds(-10)},
                                                    {"/c", now.addingSeconds(-30)},
                                                    {"/b", now.addingSeconds(-40)}}));
}

// Files changed in the home folder and the user's places are listed though
// Kestrove never touched them.
TEST_F(PlacesWindowTest, ActivityListsFilesChangedInTheHomeFolderAndThePlaces) {
    const QByteArray home = SupportPaths::home();
    const QByteArray folder = home + "/ActivityWalk";
    // The folder is in the home of the test run, not in a temporary one, so remains of a run that
    // broke off are removed first.
    removeTree(folder);
    ASSERT_TRUE(SupportPaths::makeFolders(folder));
    const auto write = [](const QByteArray& path) {
        FILE* f = std::fopen(path.constData(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    };
    write(folder + "/fresh.txt");
    write(folder + "/.notes");
    write(folder + "/older.txt");
    age(folder + "/older.txt", 4 * 86400);
    write(folder + "/ancient.txt");
    age(folder + "/ancient.txt", 60 * 86400);
    // A place outside the home folder; B is none.
    ASSERT_TRUE(SidebarFavourites::write(UserDefaults::standard(), {dir.url("A", true)}));
    // With an empty history, the files expected below have to come from walking the folders.
    PlacesHistory::shared().setLog(PlacesLog{});

    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("showTimeline:")));
    ActivityTimelineView* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = page<ActivityTimelineView>()) != nullptr; }));
    // Heading rows have no entry and are passed over, so the list holds file paths alone.
    const auto listed = [&] {
        QStringList paths;
        for (const ActivityTimeline::Row& row : view->rows())
            if (row.entry) paths.append(row.entry->path);
        return paths;
    };
    // Choosing the index that is already set sends no change, so that case calls reload() itself.
    // The spy exists before either is started, and false after five seconds means that the page
    // was not filled again.
    const auto reloaded = [&](int period) {
        QSignalSpy filled(view, &ActivityTimelineView::filled);
        if (view->period()->currentIndex() == period)
            view->reload();
        else
            view->period()->setCurrentIndex(period);
        return filled.wait(5000);
    };
    ASSERT_TRUE(reloaded(2)); // "Last 7 days"
    QStringList paths = listed();
    EXPECT_TRUE(paths.contains(text(folder + "/fresh.txt")));
    EXPECT_TRUE(paths.contains(text(folder + "/older.txt")));
    EXPECT_TRUE(paths.contains(text(dir.path("A/one.txt"))));
    // B lies beside A in the same temporary folder but was not made a favourite, so its file must
    // stay out although it is just as new.
    EXPECT_FALSE(paths.contains(text(dir.path("B/two.txt"))));
    EXPECT_FALSE(paths.contains(text(folder + "/.notes")));
    EXPECT_FALSE(paths.contains(text(folder + "/ancient.txt")));
    EXPECT_FALSE(paths.contains(text(folder)));
    EXPECT_EQ(paths.count(text(folder + "/fresh.txt")), 1);

    // older.txt was changed four days ago: inside the seven days, outside today.
    ASSERT_TRUE(reloaded(0)); // "Today"
    paths = listed();
    EXPECT_TRUE(paths.contains(text(folder + "/fresh.txt")));
    EXPECT_FALSE(paths.contains(text(folder + "/older.txt")));

    UserDefaults::standard().remove(SidebarFavourites::key);
    view->period()->setCurrentIndex(ActivityTimeline::defaultPeriod);
    removeTree(folder);
}

// A file another program opened today, though changed long ago, is listed
// from the desktop's recently-used list under "Today", with its type's icon
// and the time without seconds; the page has its heading.
TEST_F(PlacesWindowTest, ActivityListsFilesOtherProgramsOpened) {
    Symbols::install();
    const QByteArray home = SupportPaths::home();
    const QByteArray folder = home + "/ActivityOpened";
    removeTree(folder);
    ASSERT_TRUE(SupportPaths::makeFolders(folder));
    // Set back 40 days, the files are too old for the walk of the home folder, so a listed one
    // must owe its place to the recently-used list.
    for (const char* name : {"/report.pdf", "/.secret.txt", "/stale.txt"}) {
        FILE* f = std::fopen((folder + name).constData(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
        age(folder + name, 40 * 86400);
    }
    PlacesHistory::shared().setLog(PlacesLog{});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto bookmark = [&](const QByteArray& name, qint64 secondsAgo) {
        const QByteArray when = now.addSecs(-secondsAgo).toString(Qt::ISODate).toUtf8();
        return "<bookmark href=\"" + FileUrl::fromPath(folder + name).toEncoded() + "\" added=\"" + when +
               "\" modified=\"" + when + "\" visited=\"" + when + "\"/>\n";
    };
    // Four openings with one to be listed: .secret.txt is hidden, gone.txt was not created on
    // disk, and stale.txt was opened 20 days ago.
    ASSERT_TRUE(AtomicFile::write(RecentlyUsed::filePath(),
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n" +
                                      bookmark("/report.pdf", 60) + bookmark("/.secret.txt", 60) +
                                      bookmark("/gone.txt", 60) + bookmark("/stale.txt", 20 * 86400) +
                                      "</xbel>\n"));
    // Runs on leaving the test by whatever way, including an ASSERT that fails further down, so
    // the list and the folder do not leak into other tests.
    const auto cleanUp = qScopeGuard([&] {
        AtomicFile::write(RecentlyUsed::filePath(), QByteArray());
        removeTree(folder);
    });

    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("showTimeline:")));
    ActivityTimelineView* view = nullptr;
    ASSERT_TRUE(waitFor([&] { return (view = page<ActivityTimelineView>()) != nullptr; }));
    auto* heading = view->findChild<QLabel*>(QStringLiteral("ActivityHeading"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), "Activity");
    EXPECT_TRUE(heading->isVisible());
    qsizetype reportRow = -1;
    QStringList listed;
    // Each poll fetches the page again and starts `listed` afresh, so after success it holds one
    // complete reading. The home folder may add files of its own, which the prefix check skips.
    ASSERT_TRUE(waitFor([&] {
        if (!(view = page<ActivityTimelineView>())) return false;
        listed.clear();
        const QList<ActivityTimeline::Row>& rows = view->rows();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (!rows[i].entry || !rows[i].entry->path.startsWith(text(folder))) continue;
            listed.append(rows[i].entry->path.mid(folder.size()));
            if (rows[i].entry->path == text(folder + "/report.pdf")) reportRow = i;
        }
        return reportRow >= 0;
    })) << listed.join(u' ').toStdString();
    // Hidden, missing and older openings are left out.
    EXPECT_EQ(listed, QStringList{"/report.pdf"});
    EXPECT_EQ(view->rows()[0].label, "Today");
    // The table has one top-level item per row, headings included, so the index found in rows()
    // serves for the table too.
    const QTreeWidgetItem* item = view->table()->topLevelItem(int(reportRow));
    const Date opened = view->rows()[reportRow].entry->date;
    // The list stores whole seconds: an opening at 12:00:00.9 is read back as 12:00:00. The margin
    // of 1.5 seconds covers that rounding.
    EXPECT_LT(std::abs(opened.unixSeconds() - Date::fromDateTime(now.addSecs(-60)).unixSeconds()), 1.5);
    EXPECT_EQ(item->text(2), Format::shortTime(opened.toDateTime().toLocalTime().time()));
    EXPECT_FALSE(QRegularExpression(QStringLiteral("\\d:\\d\\d:\\d\\d")).match(item->text(2)).hasMatch())
        << item->text(2).toStdString();
    FileItem pdf;
    pdf.parent = FileUrl::fromPath(folder, true);
    pdf.name = QStringLiteral("report.pdf");
    // QIcon has no comparison, so both are drawn at 16 by 16 and compared as images. Differing
    // from the "doc" symbol as well shows that the row has the file type's icon and not the
    // general one.
    const QImage icon = item->icon(0).pixmap(16, 16).toImage();
    EXPECT_EQ(icon, Format::icon(pdf).pixmap(16, 16).toImage());
    EXPECT_NE(icon, Symbols::icon(QStringLiteral("doc")).pixmap(16, 16).toImage());
}

TEST_F(PlacesWindowTest, ActivityOpensFromTheMenuAndRevealsAFile) {
    const QByteArray home = SupportPaths::home();
    const QByteArray folder = home + "/ActivityFixture";
    removeTree(folder);
    ASSERT_TRUE(SupportPaths::makeFolders(folder));
    FILE* f = std::fopen((folder + "/report.txt").constData(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    // The folder's visit is in the log beside the file's opening, so the page has to pick the file
    // out of both.
    PlacesLog log({PlaceEvent::make(Date::now(), text(folder + "/report.txt"), Kind::opened),
                   PlaceEvent::make(Date::now(), text(folder), Kind::visited)});
    PlacesHistory::shared().setLog(log);
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("showTimeline:")));
    ActivityTimelineView* view = nullptr;
    // The home folder may hold other files changed today; the report is among them.
    qsizetype reportRow = -1;
    ASSERT_TRUE(waitFor([&] {
        if (!(view = page<ActivityTimelineView>())) return false;
        const QList<ActivityTimeline::Row>& rows = view->rows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            if (rows[i].entry && rows[i].entry->path == text(folder + "/report.txt")) reportRow = i;
        return reportRow >= 0;
    }));
    EXPECT_EQ(view->period()->currentText(), "Last 7 days");
    EXPECT_EQ(view->rows()[0].label, "Today");
    QTreeWidgetItem* item = view->table()->topLevelItem(int(reportRow));
    EXPECT_EQ(item->text(0), "report.txt");
    EXPECT_EQ(item->text(1), "~/ActivityFixture");
    // A double click as the window system delivers it: press, release, press, double click, release.
    QWidget* viewport = view->table()->viewport();
    // visualItemRect answers in the viewport's coordinates, which is why the mouse events go to
    // the viewport and not to the table.
    const QPoint at = view->table()->visualItemRect(item).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(viewport, &twice);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    // Two waits, because the pane first changes its folder and can select the report once that
    // folder is listed.
    ASSERT_TRUE(waitFor([&] { return FileUrl::path(pane()->folder()).startsWith(folder); }));
    ASSERT_TRUE(waitFor(
        [&] { return pane()->selectedURLs() == QList<QUrl>{FileUrl::fromPath(folder + "/report.txt")}; }));
    removeTree(folder);
}

TEST_F(PlacesWindowTest, TheWidgetFeedIsWrittenFromTheHistory) {
    PlacesLog log({PlaceEvent::make(Date::now(), text(dir.path("B")), Kind::visited),
                   PlaceEvent::make(Date::now(), text(dir.path("A/one.txt")), Kind::opened),
                   PlaceEvent::make(Date::now(), text(dir.path("missing")), Kind::opened)});
    PlacesHistory::shared().setLog(log);
    Wiring::installPlaces(); // other tests may have reset the refresher
    const QByteArray feedFile = WidgetUpdates::feedPath();
    EXPECT_EQ(feedFile, SupportPaths::dataHome() + "/Kestrove/Widget.json");
    ::unlink(feedFile.constData());
    // The old feed was unlinked just before, so a file found from here on was written by this
    // refresh.
    WidgetUpdates::refresh(true);
    // Written whole, in one rename: once there, it reads.
    QJsonObject feed;
    // While the file is absent the text does not parse and the object is empty, so the poll goes
    // on until real content is there.
    ASSERT_TRUE(waitFor([&] {
        feed = QJsonDocument::fromJson(readFile(feedFile)).object();
        return !feed.isEmpty();
    }));
    const QJsonArray folders = feed["folders"].toArray();
    const QJsonArray files = feed["files"].toArray();
    // The visited folder and the opened file go into separate lists. The third event names a path
    // that does not exist, so files has one entry and not two.
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].toObject()["path"].toString(), text(dir.path("B")));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject()["name"].toString(), "one.txt");
}

} // namespace
} // namespace kestrove::test

// The list's columns fit the page: the file's name takes what Where and Time
// leave (at least its 340 at the usual width), with no sideways scrolling in
// a narrow window.
TEST(ActivityTimeline, TheColumnsFitThePage) {
    for (const int width : {520, 1000}) {
        SCOPED_TRACE(width);
        QWidget pane;
        pane.setFixedSize(width, 500);
        // Owned by `pane`, which deletes it at the end of each round.
        auto* view = new ActivityTimelineView(&pane);
        view->setGeometry(pane.rect());
        pane.show();
        // Lets the show and resize events through first; the column widths are settled on the real
        // viewport size.
        QCoreApplication::processEvents();
        QTreeWidget* table = view->table();
        const int used = table->header()->sectionSize(0) + table->header()->sectionSize(1) +
                         table->header()->sectionSize(2);
        EXPECT_LE(used, table->viewport()->width());
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        // The 340 is promised at the usual width alone. At 520 the name column may be narrower, as
        // long as the three together still fit.
        if (width == 1000) {
            EXPECT_GE(table->header()->sectionSize(0), 340);
        }
    }
}
