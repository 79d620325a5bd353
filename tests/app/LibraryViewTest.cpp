/*
 * Drives the library page's widgets, its search model and the pane that hosts them, and checks
 * what a user would see after each step. Scans start from the page, run through LibraryCenter and
 * come back over the event loop, so the tests wait with QTRY macros or call flush() before they
 * read the widgets. HeldCenter replaces the disk walk with one that can stop at a semaphore, which
 * makes the states during a scan last long enough to check. Objects that use a centre or a search
 * are declared after it, or removed by a final flush(), because they must go first.
 */
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Design/Theme.h"
#include "FileCore/Library/DownloadSources.h"
#include "FileCore/Library/LibraryScanner.h"
#include "Library/LibraryCenter.h"
#include "Library/LibraryPill.h"
#include "Library/LibrarySearch.h"
#include "Library/LibrarySourceRows.h"
#include "Library/LibraryTiles.h"
#include "Library/LibraryView.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSemaphore>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Made-up folders. The first list is the one the page names: its two entries come back as "Desktop
// and Documents" in the subtitle expected below.
LibraryCenter::Places places() {
    return {{QStringLiteral("/nowhere/Desktop"), QStringLiteral("/nowhere/Documents")},
            QStringLiteral("/nowhere/Downloads"),
            {QStringLiteral("/nowhere/Desktop")}};
}

// A centre whose scans report 1,234 files found and, while `hold` is set,
// wait for the test before they end.
struct HeldCenter {
    LibraryCenter center{places()};
    // These three are shared pointers because the walk keeps its own copies. They are destroyed
    // before the centre, and a worker that is still inside the walk then goes on using live
    // objects.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> scans = std::make_shared<std::atomic<int>>(0);

    HeldCenter() {
        center.walk = [gate = gate, hold = hold,
                       scans = scans](const LibraryCenter::Places&, qsizetype, const std::function<bool()>&,
                                      const std::function<void(qsizetype)>& progress) {
            // Counted before the gate, so a scan that is held there is already included in the
            // number.
            ++*scans;
            progress(1234);
            // The flag is read once per scan. Clearing it later does not free a scan that already
            // waits here; that takes a release() on the gate.
            if (*hold) gate->acquire();
            return LibraryScanner::Result{};
        };
    }
    // The order matters: the flag goes down first so that a scan arriving late passes the gate,
    // then the permits free those already waiting. This body runs before any member is destroyed,
    // so the centre is still whole.
    ~HeldCenter() {
        *hold = false;
        gate->release(100); // no worker stays waiting
    }
};

QStringList texts(const QList<LibraryQueryChip*>& chips) {
    QStringList list;
    for (LibraryQueryChip* chip : chips)
        list.append(chip->text());
    return list;
}

// Asks isHidden() and not isVisible(), because most views here are never shown and isVisible()
// would be false for all their children. A null widget counts as not drawn.
bool drawn(const QWidget* widget) {
    return widget && !widget->isHidden();
}

// Deferred deletions are sent by name because processEvents() alone does not carry out
// deleteLater() when no event loop is running. They go first, so replaced widgets are gone before
// the remaining events are handled.
void flush() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Sets the default locale for one test, since the expected "1,234" needs a comma as group
// separator. The old locale is stored by the member initialiser, before the constructor body
// changes it, and comes back even when an ASSERT leaves the test early.
struct EnglishLocale {
    QLocale before = QLocale();
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(before); }
};

} // namespace

TEST(LibraryView, HeaderTexts) {
    EnglishLocale english;
    // A count of zero shows no number at all, only the word.
    EXPECT_EQ(LibraryTexts::progress(0), QStringLiteral("Looking\u2026"));
    EXPECT_EQ(LibraryTexts::progress(1234), QStringLiteral("Looking\u2026 1,234"));
    EXPECT_EQ(LibraryTexts::lookAgainTip(std::nullopt), QStringLiteral("Lists the folders again."));
    // One date serves both the call and the expected text, so the two cannot fall on different
    // days around midnight.
    const Date read = Date::now();
    EXPECT_EQ(LibraryTexts::lookAgainTip(read), QStringLiteral("Read ") + Theme::shortDate(read) +
                                                    QStringLiteral(". Lists the folders again."));
    EXPECT_EQ(
        LibraryTexts::subtitle(QStringLiteral("Desktop and Music")),
        QStringLiteral("Your pictures, videos, music and documents in one place, from Desktop and Music."));
}

TEST(LibraryView, HeaderAndMiddleFollowTheScan) {
    EnglishLocale english;
    HeldCenter held;
    LibraryCenter& center = held.center;
    // The search and the view hold the centre's address. Declared after it, they are destroyed
    // before it.
    auto search = std::make_shared<LibrarySearch>(&center);
    LibraryView view(&center, search, {});
    EXPECT_EQ(view.subtitleLabel()->text(),
              QStringLiteral(
                  "Your pictures, videos, music and documents in one place, from Desktop and Documents."));
    EXPECT_TRUE(drawn(view.lookAgainButton()));
    EXPECT_FALSE(drawn(view.stopButton()));
    EXPECT_EQ(view.lookAgainButton()->toolTip(), QStringLiteral("Lists the folders again."));

    // The first scan: progress, Stop, and the first-reading state in the middle.
    *held.hold = true;
    // The hold has to be set before this click. Otherwise the scan could end at once and the
    // first-reading state would be over before it is checked.
    view.lookAgainButton()->click();
    EXPECT_TRUE(center.loading());
    EXPECT_TRUE(view.firstReading());
    EXPECT_TRUE(drawn(view.stopButton()));
    EXPECT_FALSE(drawn(view.lookAgainButton()));
    const QList<QWidget*> sections = view.sections();
    // One flag per section, in the order sections() gives them. Index 2 is the section that
    // belongs to the first reading: it is drawn here and expected to be gone after Stop and during
    // later scans.
    const QList<bool> reading = {true, true, true, false, false, false, false, false, true};
    for (qsizetype i = 0; i < sections.size(); ++i)
        EXPECT_EQ(drawn(sections.at(i)), reading.at(i)) << "section " << i;
    // The count is reported from inside the walk and reaches the label later, so the test has to
    // wait for it.
    QTRY_COMPARE(view.progressLabel()->text(), QStringLiteral("Looking\u2026 1,234"));

    // Stop ends the first reading at once: the empty catalogue shows.
    view.stopButton()->click();
    // The hold is still set, so the walk has not been let through the gate. Loading ends because
    // of Stop and not because the scan came back.
    EXPECT_FALSE(center.loading());
    EXPECT_FALSE(view.firstReading());
    EXPECT_TRUE(drawn(view.lookAgainButton()));
    EXPECT_TRUE(drawn(view.tiles()));
    EXPECT_FALSE(drawn(sections.at(2)));

    // A finished scan: tiles and file list, "Look Again" with when it read.
    *held.hold = false;
    // This permit is meant for the stopped scan, which may still wait at the gate. The next scan
    // finds the flag down and needs none.
    held.gate->release();
    view.lookAgainButton()->click();
    QTRY_VERIFY(center.loadedAt().has_value());
    EXPECT_TRUE(drawn(view.lookAgainButton()));
    EXPECT_TRUE(view.lookAgainButton()->toolTip().startsWith(QStringLiteral("Read ")));

    // A later scan keeps the content and changes only the header.
    *held.hold = true;
    view.lookAgainButton()->click();
    // A scan is running again, but the centre has been loaded once, so this is no longer a first
    // reading and the middle keeps its tiles.
    EXPECT_FALSE(view.firstReading());
    EXPECT_TRUE(drawn(view.stopButton()));
    EXPECT_TRUE(drawn(view.tiles()));
    EXPECT_FALSE(drawn(sections.at(2)));
    // The walk may still wait at the gate after this; HeldCenter's destructor lets it go.
    center.stop();
}

TEST(LibraryView, SearchBoxWritesTheModelAndShowsWhatItUnderstood) {
    DownloadSources::install();
    // Saved searches live in the user defaults and outlast a test. One left from an earlier run
    // would make the count of saved chips below two instead of one.
    UserDefaults::standard().remove(LibrarySearch::savedSearchesKey);
    LibraryCenter center(places());
    auto search = std::make_shared<LibrarySearch>(&center);
    LibraryView view(&center, search, {});
    view.resize(900, 700);
    QLineEdit* field = view.searchBox()->field();
    EXPECT_EQ(field->placeholderText(),
              QStringLiteral("Search in plain words: pdfs from last week over 5 mb"));
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Search your files"));

    // Nothing asked: "Try" and the five examples, no clear button.
    EXPECT_EQ(view.chipsCaption()->text(), QStringLiteral("Try"));
    EXPECT_EQ(texts(view.chips()), LibraryTexts::examples());
    EXPECT_FALSE(drawn(view.searchBox()->clearButton()));
    EXPECT_FALSE(view.saveButton());

    // Typing goes to the model as it is typed.
    QTest::keyClicks(field, QStringLiteral("pdfs"));
    // Lets posted updates and deletions run, so that the chips and the save button read next are
    // the current ones.
    flush();
    EXPECT_EQ(search->text(), QStringLiteral("pdfs"));
    EXPECT_TRUE(drawn(view.searchBox()->clearButton()));
    EXPECT_EQ(view.chipsCaption()->text(), QStringLiteral("Understood"));
    // The expected chips come from the model's own summary. This checks that page and model agree,
    // not how the words were parsed.
    EXPECT_EQ(texts(view.chips()), search->typedQuery().summary());
    ASSERT_TRUE(view.saveButton());
    EXPECT_TRUE(search->canSave());
    EXPECT_EQ(view.saveButton()->text(), QStringLiteral("Save Search"));
    EXPECT_TRUE(view.saveButton()->isEnabled());

    // Saving: the button says so and the saved-search row appears.
    view.saveButton()->click();
    flush();
    // The button is asked for again after each flush instead of being kept in a variable, so the
    // test does not rely on one button object living through the changes.
    ASSERT_TRUE(view.saveButton());
    EXPECT_EQ(view.saveButton()->text(), QStringLiteral("Search saved"));
    EXPECT_EQ(view.saveButton()->symbol(), QStringLiteral("bookmark.fill"));
    EXPECT_FALSE(view.saveButton()->isEnabled());
    EXPECT_TRUE(drawn(view.savedRow()));
    EXPECT_EQ(view.savedRow()->chips().size(), 1);

    // Another search may be saved again.
    QTest::keyClicks(field, QStringLiteral(" 2024"));
    flush();
    ASSERT_TRUE(view.saveButton());
    // The text is now "pdfs 2024", which differs from the saved "pdfs", so the button offers
    // saving once more.
    EXPECT_EQ(view.saveButton()->text(), QStringLiteral("Save Search"));

    // The clear button empties the text and lifts a picked source in one press.
    search->setPickedSource(DownloadSource{QStringLiteral("slack"), QStringLiteral("Slack"), true});
    view.searchBox()->clearButton()->click();
    flush();
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(search->pickedSource());
    EXPECT_EQ(view.chipsCaption()->text(), QStringLiteral("Try"));

    // Blanks only: a clear button, still "Try", nothing to save.
    QTest::keyClicks(field, QStringLiteral("   "));
    flush();
    // The clear button goes by the raw text, where three blanks are enough. The caption and the
    // save button go by what the query means, and blanks mean nothing.
    EXPECT_TRUE(drawn(view.searchBox()->clearButton()));
    EXPECT_EQ(view.chipsCaption()->text(), QStringLiteral("Try"));
    EXPECT_FALSE(view.saveButton());

    // An example replaces what was typed.
    view.chips().at(3)->click();
    flush();
    // The fourth example, at index 3. The three blanks typed before are gone, so the text was
    // replaced and not appended to.
    EXPECT_EQ(search->text(), QStringLiteral("from gmail"));
    EXPECT_EQ(field->text(), QStringLiteral("from gmail"));
    EXPECT_EQ(view.chipsCaption()->text(), QStringLiteral("Understood"));

    // A picked source alone: understood, but nothing to clear or save.
    view.searchBox()->clearButton()->click();
    // Set after the clear button is pressed, because that press lifts a picked source as well.
    search->setPickedSource(DownloadSource{QStringLiteral("slack"), QStringLiteral("Slack"), true});
    flush();
    EXPECT_FALSE(drawn(view.searchBox()->clearButton()));
    EXPECT_EQ(view.chipsCaption()->text(), QStringLiteral("Understood"));
    EXPECT_EQ(texts(view.chips()), QStringList{QStringLiteral("From Slack")});
    EXPECT_FALSE(view.saveButton());
    // Leaves no saved search for later tests. The same call at the start covers a run that ended
    // before this line.
    UserDefaults::standard().remove(LibrarySearch::savedSearchesKey);
}

TEST(LibraryView, ReturnGivesUpTheFieldsFocus) {
    LibraryCenter center(places());
    auto search = std::make_shared<LibrarySearch>(&center);
    LibraryView view(&center, search, {});
    view.resize(900, 600);
    view.show();
    view.activateWindow();
    // Keyboard focus needs an active window, so nothing after this line would mean much without
    // one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    EXPECT_FALSE(view.searchBox()->isTyping()); // the page does not take the focus by itself
    QLineEdit* field = view.searchBox()->field();
    field->setFocus();
    QTRY_VERIFY(view.searchBox()->isTyping());
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), QStringLiteral(" ")); // Space in the field is a blank
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_FALSE(view.searchBox()->isTyping());
}

namespace {

// A pane stand-in: its body, its presenter and its window.
struct Pane {
    QWidget window;
    // Owned by the window through Qt's parent link, so nothing deletes it here.
    QWidget* body = new QWidget(&window);
    PagePresenter* pages = new PagePresenter(body);
    Pane() {
        window.resize(800, 600);
        body->resize(800, 600);
        // Answers with a fixed folder, so the presenter works without a real browsing session.
        pages->session = [] { return PagePresenter::SessionState{QUrl(QStringLiteral("file:///tmp/")), {}}; };
    }
};

} // namespace

TEST(LibraryView, ShowingTheLibraryPresentsOnceThenOnlyRescans) {
    HeldCenter held;
    LibraryCenter& center = held.center;
    double clock = 1000000;
    // The centre asks this function for the time, and the test moves the clock by changing the
    // variable instead of waiting.
    center.now = [&clock] { return Date::fromUnix(clock); };
    Pane pane;

    // Gives the new view when it builds a page and null when the library is already showing, as
    // the two later calls check.
    LibraryView* view = LibraryPage::present(pane.pages, center, {}, &pane.window);
    ASSERT_TRUE(view);
    EXPECT_TRUE(pane.pages->isShowingLibrary());
    EXPECT_EQ(pane.pages->overlay()->model.get(), view->search());
    QTRY_VERIFY(center.loadedAt().has_value());
    EXPECT_EQ(*held.scans, 1);
    // QPointers turn null when their object is deleted. The comparisons below therefore prove that
    // the very same page is still there, which a plain pointer to freed memory could not.
    QPointer<QWidget> host = pane.pages->overlay()->host;
    QPointer<LibraryKeyWatch> watch = view->findChild<LibraryKeyWatch*>();
    ASSERT_TRUE(watch);

    // Shown already and read just now: nothing new, no scan.
    EXPECT_FALSE(LibraryPage::present(pane.pages, center, {}, &pane.window));
    EXPECT_EQ(pane.pages->overlay()->host, host);
    // Handles whatever the second call may have posted before the scans are counted.
    flush();
    EXPECT_EQ(*held.scans, 1);

    // Shown already and read 300 s ago: the same page, a new scan.
    clock += 300;
    // Null again although a scan starts: the result tells whether a page was built, not whether
    // the folders are read. The test pins two ages only, 0 s without a new scan and 300 s with
    // one.
    EXPECT_FALSE(LibraryPage::present(pane.pages, center, {}, &pane.window));
    EXPECT_EQ(pane.pages->overlay()->host, host);
    // The cast reads the atomic into a plain int, as the macro needs two values of the same type.
    QTRY_COMPARE(int(*held.scans), 2);
    QTRY_VERIFY(!center.loading());

    // The Space watch ends with the page.
    pane.pages->hideOverlay();
    // Checked before flush(), so the watch has to end inside hideOverlay() itself and not with a
    // later deferred deletion.
    EXPECT_FALSE(watch);
    flush(); // the page and its search model go before this test's centre
}

TEST(LibraryView, SpaceShowsTheFileUnderThePointer) {
    LibraryCenter center(places());
    LibrarySearch search(&center);
    QWidget window;
    auto* card = new QWidget(&window);
    auto* field = new QLineEdit(&window);
    card->setFocusPolicy(Qt::StrongFocus);
    // A second top-level widget that is never shown. Keys are sent to it directly, to stand for a
    // target outside the watched window.
    QWidget other;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QList<QUrl> previewed;
    // Held by a unique_ptr so that the test can end the watch while the window lives on.
    auto watch =
        std::make_unique<LibraryKeyWatch>(&window, &search, [&](const QUrl& url) { previewed.append(url); });

    struct Case {
        const char* what;
        std::optional<QString> hovered;
        Qt::KeyboardModifiers modifiers;
        int key;
        // The widget holding the focus and the widget receiving the key are the same in all rows
        // but the last, which keeps the focus on the card and sends the key to the other window.
        QWidget* focus;
        QWidget* target;
        bool previews;
    };
    // The blank in the name matters: QUrl::path() gives the decoded form, so the comparison below
    // fails if the name was escaped twice on its way into the URL.
    const QString path = QStringLiteral("/home/ann/Pictures/a b.png");
    const QList<Case> cases = {
        {"space over a card", path, Qt::NoModifier, Qt::Key_Space, card, card, true},
        {"shift does not matter", path, Qt::ShiftModifier, Qt::Key_Space, card, card, true},
        {"nothing under the pointer", std::nullopt, Qt::NoModifier, Qt::Key_Space, card, card, false},
        {"control", path, Qt::ControlModifier, Qt::Key_Space, card, card, false},
        {"alt", path, Qt::AltModifier, Qt::Key_Space, card, card, false},
        {"another key", path, Qt::NoModifier, Qt::Key_A, card, card, false},
        {"typing in a field", path, Qt::NoModifier, Qt::Key_Space, field, field, false},
        {"another window", path, Qt::NoModifier, Qt::Key_Space, card, &other, false},
    };
    for (const Case& c : cases) {
        previewed.clear();
        search.hovered = c.hovered;
        c.focus->setFocus();
        QTRY_VERIFY2(QApplication::focusWidget() == c.focus, c.what);
        // Emptied before each key, so the field can hold only what this key typed.
        field->clear();
        QTest::keyClick(c.target, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(previewed.size(), c.previews ? 1 : 0) << c.what;
        if (c.previews && !previewed.isEmpty()) {
            EXPECT_EQ(previewed.first().path(), path) << c.what;
        }
        // The watch must not swallow the key here: the blank has to arrive in the field.
        if (c.focus == field) {
            EXPECT_EQ(field->text(), QStringLiteral(" ")) << c.what;
        }
    }

    // Gone with the page.
    watch.reset();
    // The same hover, focus and key as in the first row, which did preview. The list is still
    // empty from the last row, so a new entry could only come from a watch that outlived its
    // reset.
    search.hovered = path;
    card->setFocus();
    QTest::keyClick(card, Qt::Key_Space);
    EXPECT_TRUE(previewed.isEmpty());
}

TEST(LibraryView, ThePanesActionsHideThePageFirst) {
    test::TempDir dir;
    dir.makeFolder("F");
    dir.writeFile("F/a.txt", "a");
    FolderViewController pane(dir.url("F", true));
    pane.resize(700, 500);
    pane.show();
    ASSERT_TRUE(test::waitFor([&] { return pane.isListed(); }));
    // Made once, before the page is shown, and used for both actions below.
    const LibraryActions actions = LibraryPage::actionsFor(&pane);

    // Show in Folder: the page goes and the pane shows the file's folder.
    LibraryPage::show(&pane);
    // Without this the check that the page is gone would also pass for a page that never appeared.
    ASSERT_TRUE(pane.pages()->isShowingLibrary());
    actions.reveal(dir.url("F/a.txt"));
    EXPECT_FALSE(pane.pages()->isShowingLibrary());

    // A disk chip: the page goes and the pane lists the drive's catalogue.
    LibraryPage::show(&pane);
    ASSERT_TRUE(pane.pages()->isShowingLibrary());
    // An invented drive. The session's catalogue is expected to carry its id and name over.
    DriveCatalog::Drive drive;
    drive.id = QStringLiteral("uuid-archive");
    drive.name = QStringLiteral("Archive");
    drive.mountPath = "/media/archive";
    actions.showDisk(drive, SearchQuery());
    EXPECT_FALSE(pane.pages()->isShowingLibrary());
    ASSERT_TRUE(pane.session().catalog());
    EXPECT_EQ(pane.session().catalog()->id, QStringLiteral("uuid-archive"));
    EXPECT_EQ(pane.session().catalog()->name, QStringLiteral("Archive"));
    // The shared centre outlives this test, so its scan is waited for here and does not run on
    // into the next one.
    QTRY_VERIFY(!LibraryCenter::shared().loading());
}
