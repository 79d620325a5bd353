// The self-check's polish group: the Settings page over the pane, its
// sections and a setting that shows in the folder at once; the phone
// page's own web server answering a real page load, a download and a
// multipart upload; share links made through a fake storage
// bucket (the loopback S3 server), their signed form, the bytes behind them
// and a refused upload told on the page; the previews: the PDF pager and
// the film's scrubber in Quick Look, and Markdown edited in the Preview
// pane; and the guided tour, walked and left midway.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "App/CommandPalette.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Design/HeaderControls.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/S3Client.h"
#include "Modules/ModulePane.h"
#include "Modules/PreviewModule.h"
#include "Operations/OperationCenter.h"
#include "Preview/EditableText.h"
#include "Preview/PdfPager.h"
#include "Preview/VideoScrubber.h"
#include "Share/PhoneBridge.h"
#include "Share/ShareLinkPage.h"
#include "Share/ShareLinks.h"
#include "Support/Preferences.h"
#include "Support/RunMode.h"
#include "Tour/Tour.h"
#include "Tour/TourPages.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QUuid>
#include <QtGui/QTextCursor>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextEdit>

using namespace kestrove;

namespace E2E {

namespace {

// The overlay and its kind are each tested before they are read, because this is polled inside
// until() while pages come and go. An overlay can be present without a kind, and that counts as
// not showing the tool.
bool showsTool(FolderViewController* pane, const char* identifier) {
    if (!pane || !pane->pages() || !pane->pages()->overlay()) return false;
    const auto& kind = pane->pages()->overlay()->kind;
    return kind && kind->isTool(QString::fromLatin1(identifier));
}

// Null when the pane, its pages or the overlay is missing, so callers test it before they search
// for children. They ask again after each change of page instead of keeping the pointer.
QWidget* overlayPage(FolderViewController* pane) {
    return pane && pane->pages() && pane->pages()->overlay() ? pane->pages()->overlay()->host.data()
                                                             : nullptr;
}

// What fetch() hands back. status stays 0 when no HTTP answer came, and 0 also passes a test such
// as status < 400, so a check of that form needs done, and some proof of the effect, beside it.
struct Fetched {
    int status = 0;
    QByteArray body;
    bool done = false;
};

// One HTTP exchange on the event loop, bounded.
Task<Fetched> fetch(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb = "GET",
                    QHttpMultiPart* parts = nullptr) {
    // With redirects left to the caller, a 3xx answer is reported as it came and isn't followed,
    // so the status seen is the server's first answer to this very request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // When parts are given the request is a POST and verb isn't read; verb counts just for
    // requests without parts.
    QNetworkReply* reply = parts ? network.post(request, parts) : network.sendCustomRequest(request, verb);
    // The multipart has to live as long as the reply that sends it. As the reply's child it is
    // deleted together with it, so the caller makes it with new and must not delete it.
    if (parts) parts->setParent(reply);
    // The outcome of the wait isn't used here: after 10 seconds the exchange goes on to the lines
    // below either way, and done records whether the reply had finished.
    co_await until(10, [&] { return reply->isFinished(); });
    Fetched result;
    result.done = reply->isFinished();
    // Without a status line the attribute is an invalid QVariant, which toInt() turns into 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is read before abort(), which closes the reply. For a finished reply abort()
    // changes nothing; for one that ran out of time it drops the connection, so nothing goes on
    // loading behind the next check.
    result.body = reply->readAll();
    reply->abort();
    reply->deleteLater();
    co_return result;
}

// A click on a check box's box, where a user clicks to tick it.
void clickBox(QCheckBox* box) {
    if (!box) return;
    // A check box can be wider than its box and label, and a click in the middle of the widget may
    // then miss the part that reacts. The style is asked where it draws the indicator, using the
    // box's own state and text, and the click goes to the centre of that rectangle.
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    click(box, box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center());
}

// Works on the Show hidden files setting and puts everything back: the preference as found, the
// test file removed, the first section chosen and the page closed. The checks that run next count
// on a pane with no page over it.
Task<void> settingsPage(Run& run) {
    FolderViewController* pane = run.pane;
    chooseMenuItem(run.window, QStringLiteral("showSettings:"));
    check(QStringLiteral("Settings opens as a page over the pane"),
          co_await until(5, [&] { return showsTool(pane, "settings"); }));
    QTabBar* tabs = nullptr;
    // Tab bars that are hidden or have a single tab are passed over, since a switch needs another
    // section to go to. tabs stays null when none fits, and the section check then fails without a
    // click.
    if (QWidget* page = overlayPage(pane))
        for (QTabBar* bar : page->findChildren<QTabBar*>())
            if (bar->isVisible() && bar->count() > 1) tabs = bar;
    bool switched = false;
    if (tabs) {
        // The remainder wraps from the last section to the first: with 3 tabs and index 2, (2 + 1)
        // % 3 is 0. As count() is above 1, next always differs from the current index, so the
        // click is a real switch.
        const int next = (tabs->currentIndex() + 1) % tabs->count();
        click(tabs, tabs->tabRect(next).center());
        switched = co_await until(10, [&] { return tabs && tabs->currentIndex() == next; });
        if (tabs) click(tabs, tabs->tabRect(0).center());
    }
    check(QStringLiteral("the Settings page switches sections"), switched);

    // A setting changed on the page takes effect in the window at once, and
    // changing it back restores what the window showed.
    const QByteArray hidden = run.path(".e2e-hidden.txt");
    // The path is captured by copy because the lambda runs on another thread. The file must exist
    // before the setting is flipped, or the folder would have nothing to show or hide.
    auto hiding = offThread([hidden] { return AtomicFile::write(hidden, "h", 0644); });
    co_await hiding;
    QPointer<QCheckBox> showHidden;
    if (QWidget* page = overlayPage(pane))
        for (QCheckBox* box : page->findChildren<QCheckBox*>())
            if (box->text() == u"Show hidden files") showHidden = box;
    // On whichever section it is: the sections are tried in turn.
    for (int i = 0; tabs && showHidden && !showHidden->isVisible() && i < tabs->count(); ++i) {
        // Each section gets up to a second to bring the box into view. The loop condition tests
        // visibility again, so it stops at the section that holds the box, or after one pass over
        // the tabs.
        click(tabs, tabs->tabRect(i).center());
        co_await until(1, [&] { return showHidden && showHidden->isVisible(); });
    }
    const QString hiddenName = QStringLiteral(".e2e-hidden.txt");
    // The state to compare with and to return to. The checks ask for a difference from it, not for
    // a fixed value, so they hold whether hidden files were on or off at the start.
    const bool wasShown = Preferences::shared().showHidden();
    if (showHidden && showHidden->isVisible()) clickBox(showHidden);
    // Both the stored preference and the folder's listing have to flip. If wasShown is false, the
    // preference must read true and the name must be listed; if it is true, the preference must
    // read false and the name must be gone.
    const bool applied = co_await until(5, [&] {
        return Preferences::shared().showHidden() != wasShown &&
               visibleNames(pane).contains(hiddenName) != wasShown;
    });
    if (!applied)
        diag(QStringLiteral("the Show hidden files box was %1 (%2), the setting %3; the folder shows %4")
                 .arg(showHidden
                          ? (showHidden->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))
                          : QStringLiteral("not found"),
                      showHidden && showHidden->isChecked() ? QStringLiteral("ticked")
                                                            : QStringLiteral("not ticked"),
                      Preferences::shared().showHidden() ? QStringLiteral("on") : QStringLiteral("off"),
                      visibleNames(pane).join(u',')));
    check(QStringLiteral("a setting changed on the page shows in the folder at once"), applied);
    if (showHidden && showHidden->isVisible()) clickBox(showHidden);
    check(QStringLiteral("…and changing it back restores the folder as it was"), co_await until(5, [&] {
              return Preferences::shared().showHidden() == wasShown &&
                     visibleNames(pane).contains(hiddenName) == wasShown;
          }));
    // A second click that didn't land would leave the preference changed for the checks that
    // follow, so it is then set back directly.
    if (Preferences::shared().showHidden() != wasShown) Preferences::shared().setShowHidden(wasShown);
    auto unhiding = offThread([hidden] { return removeAt(hidden); });
    co_await unhiding;
    if (tabs) click(tabs, tabs->tabRect(0).center());
    // The page's own Back button closes it.
    QAbstractButton* back = nullptr;
    // The search covers the whole pane and goes by object name. The visibility test keeps a button
    // of a page that isn't showing from being clicked.
    for (QAbstractButton* button : pane->findChildren<QAbstractButton*>(QStringLiteral("ToolFrameBack")))
        if (button->isVisible()) back = button;
    if (back) click(back);
    // With no Back button the && stops before the wait, so the check fails at once and not after
    // 10 seconds.
    const bool settingsClosed = back && co_await until(10, [&] { return !showsTool(pane, "settings"); });
    check(QStringLiteral("the Settings page closes"), settingsClosed);
    // If Back didn't work the page is closed from code, so that the next checks don't start under
    // it.
    if (showsTool(pane, "settings")) pane->hideOverlay();
}

// The page a tour's tab shows over its pane ("" for none).
QString tourPage(Tour* tour) {
    FolderViewController* pane = tour ? tour->pane() : nullptr;
    if (!pane || !pane->pages() || !pane->pages()->overlay() || !pane->pages()->overlay()->kind) return {};
    const PaneOverlay::Kind& kind = *pane->pages()->overlay()->kind;
    // An overlay that isn't a tool, such as Start, gives the same empty string as no overlay at
    // all. That is why the check of step 6 reads the kind itself.
    return kind.which == PaneOverlay::Kind::Case::tool ? kind.identifier : QString();
}

// Null for a tour that has ended, has no card yet or has a card of another type. The card is asked
// for anew at each use, since a tour may be gone after any wait.
TourCard* tourCard(Tour* tour) {
    return tour ? qobject_cast<TourCard*>(tour->card()) : nullptr;
}

// Clicks a button of the tour's card and waits for the step it leads to.
Task<bool> tourClick(QPointer<Tour> tour, QPushButton* (TourCard::*button)() const, int step) {
    // The button is passed as a pointer to a member of TourCard, so one function serves both Next
    // and Back. tour is a QPointer held by the coroutine itself, which turns null if the tour is
    // destroyed during the wait.
    TourCard* card = tourCard(tour);
    QPushButton* pressed = card ? (card->*button)() : nullptr;
    // A button that is missing, hidden or disabled ends the call at once, with no 15 second wait
    // for a step that can't come.
    if (!pressed || !pressed->isVisible() || !pressed->isEnabled()) co_return false;
    click(pressed);
    // The index alone isn't enough: a step can still be at work when its number is reached, so
    // busy() has to be false too before callers look at what the step left in the tab.
    co_return co_await until(15, [&] { return tour && tour->index() == step && !tour->busy(); });
}

// Help › Show Me Around from the window, as a user chooses it; the tour
// once its welcome page shows (none after 15 s).
Task<QPointer<Tour>> startTourFromMenu(QPointer<BrowserWindowController> window) {
    QPointer<Tour> tour;
    if (!window) co_return tour;
    focusFileView(window->folder());
    chooseMenuItem(window, QStringLiteral("showMeAround:"));
    // The poll assigns tour on each pass, so after a timeout it may point to a tour whose welcome
    // page never showed.
    const bool welcomed = co_await until(15, [&] {
        tour = Tour::current();
        return tour && tour->window() && tourPage(tour) == Tour::toolIdentifier;
    });
    // Null is returned in that case too, so a non-null result means the welcome page was seen.
    co_return welcomed ? tour : QPointer<Tour>();
}

// The welcome page's start button of the tour's tab.
void clickTourStart(Tour* tour) {
    // The welcome page is looked for in the tour's own window. The return right after the click
    // matters: the click may take the page down, and the list being walked would then hold stale
    // pointers.
    if (FolderViewController* tab = tour ? tour->pane() : nullptr)
        for (TourWelcomePage* page : views<TourWelcomePage>(tab->window()))
            if (page->isVisible() && page->startButton()) {
                click(page->startButton());
                return;
            }
}

// The guided tour as a user meets it: Help › Show Me Around opens it in a
// tab beside the window, on a demo folder of its own; its welcome page's
// button and its card's Next and Back walk the steps, each leaving the tab
// as the step says; Done at the end closes the tab, removes the demo folder
// and leaves the user's window, folder and recent folders as they were. Two
// more tours are left with Skip Tour, and by leaving the welcome page.
Task<void> guidedTour(Run& run) {
    // QPointers, because windows and tabs open and close during the waits below, and a plain
    // pointer couldn't tell that its object had gone.
    QPointer<BrowserWindowController> mine = run.window;
    QPointer<FolderViewController> pane = run.pane;
    if (!mine || !pane) co_return;
    // With the mark of an earlier welcome removed, the check below can't pass just because the
    // welcome was shown once before. What is left to hold it back is the run mode.
    UserDefaults::standard().remove(Tour::welcomeShownKey);
    check(QStringLiteral("the welcome never opens by itself in a test run"),
          !Tour::wantsFirstLaunch(RunMode::current()));
    // Copied before the tour starts and compared after Done: opening the demo folder must not add
    // to the user's recent folders.
    const QList<QUrl> recents = RecentFolders::shared().urls;
    focusFileView(pane);
    const bool chosen = chooseMenuItem(mine, QStringLiteral("showMeAround:"));
    QPointer<Tour> tour;
    const bool welcomed = co_await until(15, [&] {
        tour = Tour::current();
        return tour && tour->window() && tourPage(tour) == Tour::toolIdentifier;
    });
    // The tour's window is another controller than the user's but has the same host(), which is
    // what makes it a tab beside it. welcomed stands before tour->window() in the test, so a null
    // tour isn't read.
    check(QStringLiteral("Help › Show Me Around opens the tour as a page in a tab of the window"),
          chosen && welcomed && tour->window() != mine && mine && tour->window()->host() == mine->host());
    if (!welcomed) {
        if (tour) tour->finish(true);
        co_return;
    }
    // Kept as a path of its own, because the tour object may be gone by the time the folder's
    // removal is checked.
    const QByteArray demo = FileUrl::path(tour->root());
    const QByteArray notes = FileUrl::joinPath(FileUrl::joinPath(demo, "Work"), "notes.txt");
    // notes.txt shows that the demo files were really made, and step 7 works on the same file. The
    // demo must also lie outside the run's own folder.
    check(QStringLiteral("the tour has its own demo folder"), exists(notes) && !demo.startsWith(run.root));

    TourWelcomePage* welcome = nullptr;
    if (FolderViewController* tab = tour->pane())
        for (TourWelcomePage* page : views<TourWelcomePage>(tab->window()))
            if (page->isVisible()) welcome = page;
    if (welcome && welcome->startButton()) click(welcome->startButton());
    // Index 0 is the welcome page, so the start button leads to index 1.
    const bool first = co_await until(15, [&] { return tour && tour->index() == 1 && !tour->busy(); });
    const QUrl photos = FileUrl::appending(tour->root(), QStringLiteral("Photos"), true);
    bool twoPanes = false;
    // Both sides are standardized before they are compared, so two spellings of the same folder's
    // URL count as equal.
    if (first && tour->window() && tour->window()->panes().size() == 2)
        for (FolderViewController* p : tour->window()->panes())
            if (FileUrl::standardized(p->folder()) == FileUrl::standardized(photos)) twoPanes = true;
    check(QStringLiteral("its first step shows two panes, one on the demo photos"), first && twoPanes);

    bool step = co_await tourClick(tour, &TourCard::nextButton, 2);
    const bool palette = co_await until(10, [] { return CommandPalette::shared().isVisible(); });
    // The pane count is checked as well: the second pane of step 1 has to be gone when step 2
    // shows.
    check(QStringLiteral("Next: step 2 opens Ctrl+K"),
          step && palette && tour && tour->window() && tour->window()->panes().size() == 1);
    step = co_await tourClick(tour, &TourCard::nextButton, 3);
    // Step 3 has to clean up after step 2: the palette must be closed, as well as a search running
    // in the pane.
    check(QStringLiteral("Next: step 3 searches in plain words"),
          step && !CommandPalette::shared().isVisible() && tour && tour->pane() &&
              tour->pane()->session().search().has_value());
    step = co_await tourClick(tour, &TourCard::nextButton, 4);
    // The search of step 3 must have ended here, as well as the two files being selected.
    check(QStringLiteral("Next: step 4 selects two files to show the Dock"),
          step && tour && tour->pane() && tour->pane()->selectedURLs().size() == 2 &&
              !tour->pane()->session().search());
    step = co_await tourClick(tour, &TourCard::nextButton, 5);
    check(QStringLiteral("Next: step 5 opens a page (Settings)"), step && tourPage(tour) == u"settings");
    step = co_await tourClick(tour, &TourCard::nextButton, 6);
    // Start isn't a tool, so tourPage() would give an empty string for it and the kind is compared
    // directly. Each link of the chain is tested first because the wait before it may have ended
    // with the tour gone.
    const bool start = step && tour && tour->pane() && tour->pane()->pages() &&
                       tour->pane()->pages()->overlay() && tour->pane()->pages()->overlay()->kind &&
                       tour->pane()->pages()->overlay()->kind->which == PaneOverlay::Kind::Case::start;
    check(QStringLiteral("Next: step 6 shows Start with the workspaces"), start);
    step = co_await tourClick(tour, &TourCard::backButton, 5);
    check(QStringLiteral("Back goes to the step before"), step && tourPage(tour) == u"settings");

    // Step 7 renames a file and puts it back; the last step is the end, and
    // Done there closes the tour.
    step = co_await tourClick(tour, &TourCard::nextButton, 6);
    // The && keeps step 7 from being tried when step 6 wasn't reached.
    step = step && co_await tourClick(tour, &TourCard::nextButton, 7);
    const QByteArray work = FileUrl::joinPath(demo, "Work");
    // tourClick() returns once the tour is no longer busy, so by then the rename must be undone:
    // the old name is back and the new one isn't there.
    check(QStringLiteral("step 7 renames a file and undoes it"),
          step && exists(notes) && !exists(FileUrl::joinPath(work, "notes (renamed).txt")));
    // Steps count from 1, with the welcome page at 0, so the number of steps is also the index of
    // the last one: with 8 steps, Next from step 7 has to lead to index 8.
    const int last = tour ? int(tour->steps().size()) : 0;
    step = co_await tourClick(tour, &TourCard::nextButton, last);
    check(QStringLiteral("the last step is the end"),
          step && tour && tour->step() && tour->step()->title == u"You're all set");
    // On the last card the Next button is the one that serves as Done.
    if (TourCard* card = tourCard(tour); card && card->nextButton()) click(card->nextButton());
    // Two things must hold: no tour is current, and the old tour object is either destroyed or has
    // let go of its window.
    const bool done = co_await until(5, [&] { return !Tour::current() && (!tour || !tour->window()); });
    const bool doneGone = co_await untilSettled(5, [&] { return !exists(demo); });
    check(QStringLiteral("Done closes the tour's tab and its demo folder"), done && doneGone);
    check(QStringLiteral("…leaving the window, its folder and the recent folders as they were"),
          mine && mine->window()->isVisible() && pane &&
              FileUrl::standardized(pane->folder()) ==
                  FileUrl::standardized(FileUrl::fromPath(run.root, true)) &&
              RecentFolders::shared().urls == recents);

    // A second tour, left with Skip Tour at step 2.
    auto startingSecond = startTourFromMenu(mine);
    QPointer<Tour> second = co_await startingSecond;
    // Stays false unless a second tour really ran. Without a tour, Tour::current() is null anyway,
    // and the check would pass with nothing skipped.
    bool skipped = false;
    if (second) {
        clickTourStart(second);
        co_await until(15, [&] { return second && second->index() == 1 && !second->busy(); });
        co_await tourClick(second, &TourCard::nextButton, 2);
        if (TourCard* card = tourCard(second); card && card->skipButton()) click(card->skipButton());
        skipped = co_await until(5, [] { return !Tour::current(); });
    }
    const bool skippedGone = co_await untilSettled(5, [&] { return !exists(demo); });
    // The palette is part of the check because step 2 opens it: a skip from there has to close it
    // along with the tab.
    check(QStringLiteral("Skip Tour works from any step and closes its tab and demo folder"),
          skipped && skippedGone && !CommandPalette::shared().isVisible());

    // A third: Back from the first step returns to the welcome page, and
    // leaving the welcome page another way ends the tour too.
    auto startingThird = startTourFromMenu(mine);
    QPointer<Tour> third = co_await startingThird;
    const bool thirdStarted = third != nullptr; // an ended tour is gone
    bool welcomeAgain = false;
    if (third) {
        clickTourStart(third);
        co_await until(15, [&] { return third && third->index() == 1 && !third->busy(); });
        co_await tourClick(third, &TourCard::backButton, 0);
        // The index being 0 again isn't the whole of it: the welcome page must show, and the
        // second pane that step 1 opened must be closed.
        welcomeAgain = co_await until(10, [&] {
            return third && third->window() && tourPage(third) == Tour::toolIdentifier &&
                   third->window()->panes().size() == 1;
        });
    }
    check(QStringLiteral("Back from the first step returns to the welcome page"), welcomeAgain);
    co_await wait(0.5);
    // Hiding the page from code stands for leaving it by some way other than its start button.
    if (third && third->pane()) third->pane()->hideOverlay();
    const bool left = co_await until(5, [] { return !Tour::current(); });
    const bool leftGone = co_await untilSettled(5, [&] { return !exists(demo); });
    // thirdStarted is needed because the other two are also true when no third tour ever began.
    check(QStringLiteral("leaving the welcome page another way ends the tour too"),
          thirdStarted && left && leftGone);
    // The mark was removed at the top for the first check; the run ends with it set.
    UserDefaults::standard().setValue(Tour::welcomeShownKey, true);
    if (mine) {
        // The tours opened tabs of their own, so the user's window is brought to the front again
        // for whatever is checked next.
        mine->window()->raise();
        mine->window()->activateWindow();
    }
}

Task<void> phonePage(Run& run) {
    FolderViewController* pane = run.pane;
    // Has to be set before the menu item starts the server. It keeps the server on the loopback
    // address, and it is static, so each way out of this function resets it.
    PhoneBridge::listenAddressForTesting = QHostAddress(QHostAddress::LocalHost);
    // The checks further down rely on this file: its name must be in the page, and its content is
    // the single letter a.
    co_await selectByName(pane, QStringLiteral("alpha.txt"));
    chooseMenuItem(run.window, QStringLiteral("sendToPhone:"));
    const bool shown =
        co_await until(5, [&] { return showsTool(pane, "phone") && PhoneBridge::shared().isRunning(); });
    check(QStringLiteral("Send to Phone shows the phone page with its address"), shown);
    const std::optional<QString> address = PhoneBridge::shared().address();
    if (!shown || !address) {
        pane->hideOverlay();
        PhoneBridge::listenAddressForTesting.reset();
        co_return;
    }
    // The address line (shortened in the middle, whole in its tip).
    QLabel* addressLabel = nullptr;
    if (QWidget* page = overlayPage(pane))
        addressLabel = page->findChild<QLabel*>(QStringLiteral("PhoneAddress"));
    check(QStringLiteral("…the page shows the address to open on the phone"),
          addressLabel && addressLabel->isVisible() && addressLabel->toolTip() == *address);

    // Declared before the requests and alive to the end of the function, as it must outlive the
    // replies it makes.
    QNetworkAccessManager network;
    auto loading = fetch(network, QNetworkRequest(QUrl(*address)));
    const Fetched page = co_await loading;
    check(QStringLiteral("the phone's browser loads the page and sees the offered file"),
          page.status == 200 && page.body.contains("alpha.txt"));
    // The path is appended as text, so the address has to end in a slash: an address path of
    // /token/ becomes /token/f/0, the first offered file.
    auto downloading = fetch(network, QNetworkRequest(QUrl(*address + QStringLiteral("f/0"))));
    const Fetched file = co_await downloading;
    check(QStringLiteral("…and downloads it"), file.status == 200 && file.body == "a");
    // Here the path begins with a slash, so resolved() replaces the whole path, token included,
    // and keeps the host and port. The same server is asked, with another token.
    auto stranger =
        fetch(network, QNetworkRequest(QUrl(*address).resolved(QUrl(QStringLiteral("/wrongtoken/")))));
    check(QStringLiteral("a request without the page's token is refused"), (co_await stranger).status == 404);

    // Made with new and not deleted here: fetch() gives it to the reply.
    auto* parts = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    // The file name in this header is the name looked for in the receive folder below, so the two
    // must stay the same.
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"files\"; filename=\"from-phone.txt\""));
    part.setBody("sent from a phone");
    parts->append(part);
    auto uploading =
        fetch(network, QNetworkRequest(QUrl(*address + QStringLiteral("upload"))), "POST", parts);
    const Fetched upload = co_await uploading;
    const QByteArray received =
        FileUrl::joinPath(FileUrl::path(PhoneBridge::shared().receiveFolder()), "from-phone.txt");
    const bool arrived = co_await untilSettled(5, [&] { return exists(received); });
    // done is tested beside the status because an upload that got no answer has status 0, which is
    // below 400. The file itself being there is the real proof.
    check(QStringLiteral("a file uploaded from the phone lands in the receive folder"),
          upload.done && upload.status < 400 && arrived);
    // Closing the page is what stops the server, and the check below waits for that; the test
    // address is reset after it.
    pane->hideOverlay();
    check(QStringLiteral("leaving the phone page stops its server"),
          co_await until(5, [] { return !PhoneBridge::shared().isRunning(); }));
    PhoneBridge::listenAddressForTesting.reset();
    // The receive folder belongs to the bridge and not to this run, so the uploaded file is taken
    // away again.
    if (arrived) {
        auto removing = offThread([received] { return removeAt(received); });
        co_await removing;
    }
}

Task<void> shareLinks(Run& run) {
    FolderViewController* pane = run.pane;
    // Shared, because the lambdas that start and stop the server run on another thread and each
    // hold a copy that keeps it alive.
    auto server = std::make_shared<LoopbackS3Server>();
    auto starting = offThread([server] { return server->start(); });
    if (!co_await starting) {
        check(QStringLiteral("the fake storage bucket starts"), false);
        co_return;
    }
    ShareLinks& links = ShareLinks::shared();
    const QUuid id = QUuid::createUuid();
    // Built after start(), from the endpoint, region and keys the server itself reports, so what
    // the client signs agrees with what the server knows.
    const S3Client::Config config(server->endpoint(), server->options().region, QStringLiteral("bucket"),
                                  true, server->options().accessKey, server->options().secretKey,
                                  QStringLiteral("e2e"));
    // The target has to be registered under its id before choose(id) is called. The fresh UUID
    // keeps it from colliding with a target the user has set up.
    links.testTargets.insert(id, ShareLinks::Target{id, QStringLiteral("Self-check bucket"),
                                                    QStringLiteral("127.0.0.1"),
                                                    std::make_shared<S3Client>(config)});
    // Read before choose() replaces it, so that the user's own target can be chosen again at the
    // end.
    const std::optional<QUuid> previous = links.targetID();
    links.choose(id);
    // Clears what an earlier upload left. An old finished state would otherwise end the wait for
    // this upload before it began.
    links.setIdle();

    co_await selectByName(pane, QStringLiteral("alpha.txt"));
    chooseMenuItem(run.window, QStringLiteral("getLink:"));
    const bool shown = co_await until(5, [&] { return showsTool(pane, ShareLinkPage::toolIdentifier); });
    check(QStringLiteral("Get Link shows the share-link page"), shown);
    QPushButton* upload = nullptr;
    if (QWidget* page = overlayPage(pane))
        upload = page->findChild<QPushButton*>(QStringLiteral("ShareLinkUpload"));
    if (upload && upload->isVisible() && upload->isEnabled()) click(upload);
    // Idle counts as not finished, because the upload may not have started yet on the first look.
    // The wait therefore ends on success and on failure alike, and the check below tells them
    // apart.
    const bool done = co_await until(15, [&] {
        return links.state().is != ShareLinks::State::Case::uploading &&
               links.state().is != ShareLinks::State::Case::idle;
    });
    // Copied now, because setIdle() further down resets the state that holds the links.
    const QStringList made = links.state().links;
    check(QStringLiteral("uploading through the page makes a link"),
          done && links.state().is == ShareLinks::State::Case::done && made.size() == 1);
    // value(0) gives an empty string when no link was made, where at(0) would be out of range. The
    // checks on the link then fail in the normal way and the download is left out.
    const QString link = made.value(0);
    check(QStringLiteral("…a signed link to the bucket that expires"),
          link.startsWith(server->endpoint().toString()) &&
              link.contains(QStringLiteral("X-Amz-Signature=")) &&
              link.contains(QStringLiteral("X-Amz-Expires=")));
    if (!link.isEmpty()) {
        QNetworkAccessManager network;
        // The signature covers the link as written. StrictMode takes its percent-encoding as it
        // stands, where the tolerant mode might repair it into a link that no longer matches.
        auto getting = fetch(network, QNetworkRequest(QUrl(link, QUrl::StrictMode)));
        const Fetched got = co_await getting;
        check(QStringLiteral("…which fetches the file's bytes"), got.status == 200 && got.body == "a");
    }

    // The bucket refuses the upload: the page says so.
    server->setFaultHookForTesting([](const LoopbackS3Server::Request& request) {
        LoopbackS3Server::Fault fault;
        // Just the PUT of the upload is refused, with the error body S3 uses for denied access.
        // Other requests get an unchanged Fault.
        if (request.method == "PUT") {
            fault.status = 403;
            fault.body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
        }
        return fault;
    });
    // The first upload left the state at done, so it is reset before the second one is watched.
    links.setIdle();
    if (pane) {
        // The first page is closed so that Get Link opens a new one, with its upload button ready.
        pane->hideOverlay();
        co_await selectByName(pane, QStringLiteral("alpha.txt"));
        chooseMenuItem(run.window, QStringLiteral("getLink:"));
        co_await until(5, [&] { return showsTool(pane, ShareLinkPage::toolIdentifier); });
        // The page shown now is a new one: never the first page's button.
        upload = nullptr;
        if (QWidget* page = overlayPage(pane))
            upload = page->findChild<QPushButton*>(QStringLiteral("ShareLinkUpload"));
        if (upload && upload->isVisible() && upload->isEnabled()) click(upload);
    }
    const bool failed =
        co_await until(15, [&] { return links.state().is == ShareLinks::State::Case::failed; });
    // The message must stand in a visible label, not just in the state. An empty message is ruled
    // out first, because any text contains the empty string and every label would match.
    bool told = false;
    if (QWidget* page = overlayPage(pane))
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisible() && !links.state().message.isEmpty() &&
                label->text().contains(links.state().message))
                told = true;
    // The sentence for keys that may not write to the bucket, not the
    // server's own words.
    told = told && links.state().message.contains(QStringLiteral("aren't allowed to add files"));
    if (!failed || !told)
        diag(QStringLiteral("refused upload: page=%1 button=%2 state=%3 message=\"%4\"")
                 .arg(overlayPage(pane) ? QStringLiteral("shown") : QStringLiteral("none"),
                      upload ? QStringLiteral("found") : QStringLiteral("none"))
                 .arg(int(links.state().is))
                 .arg(links.state().message));
    check(QStringLiteral("a refused upload is told on the page in plain words"), failed && told);

    // Undone in this order: the state and the page first, as they may still use the test target,
    // then the target and the user's choice, and the server last, when nothing should be asking it
    // any more.
    links.setIdle();
    if (pane) pane->hideOverlay();
    links.testTargets.remove(id);
    if (previous) links.choose(*previous);
    server->setFaultHookForTesting({});
    auto stopping = offThread([server] {
        server->stop();
        return true;
    });
    co_await stopping;
}

// The editor the Preview pane shows for a text file, if any.
EditableText* shownEditor(ModulePane* module) {
    // Gives null unless the pane shows text, so it can be polled while the preview loads. The
    // result is worth asking for again after a save or a new selection, as the pane may have put
    // another editor in place.
    auto* preview = module ? qobject_cast<PreviewModule*>(module->content()) : nullptr;
    if (!preview || preview->showing() != u"text" || !preview->holder()) return nullptr;
    const QList<EditableText*> editors = views<EditableText>(preview->holder());
    return editors.isEmpty() ? nullptr : editors.first();
}

// A file that can't be opened gives a text that matches none of the expected contents, so it isn't
// mistaken for an empty one.
QByteArray readWhole(const QByteArray& path) {
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Typing at the end of the editor's text, as the keyboard does.
void typeAtEnd(EditableText* editor, const QString& text) {
    if (!editor || !editor->textView()) return;
    QTextEdit* view = editor->textView();
    // The view takes the focus and the caret goes to the end before the keys are sent, so the text
    // is appended wherever the caret was. The keys arrive as real key events and so go through the
    // editor's own undo.
    view->setFocus();
    QTextCursor caret = view->textCursor();
    caret.movePosition(QTextCursor::End);
    view->setTextCursor(caret);
    QTest::keyClicks(view, text);
}

// Markdown edited in place in the Preview pane: Edit, typing, Ctrl+Z that
// undoes the typing and no file operation, Save (atomic, no temporary file
// left), Cancel that throws changes away after asking, and leaving for
// another file with changes not saved, answered Save.
Task<void> markdownEditing(Run& run, QByteArray folder) {
    QPointer<FolderViewController> pane = run.pane;
    QPointer<BrowserWindowController> window = run.window;
    const QByteArray note = FileUrl::joinPath(folder, "note.md");
    // The text has no line break at its end, so what is typed later joins the last line: "First
    // line." becomes "First line. More."
    auto writing = offThread([note] { return AtomicFile::write(note, "# Note\n\nFirst line.", 0644); });
    co_await writing;
    // The file must be listed before it can be selected by name.
    co_await until(5, [&] { return pane && visibleNames(pane).contains(QStringLiteral("note.md")); });
    if (pane) focusFileView(pane);
    if (!addModulePane(window, QStringLiteral("preview"))) {
        check(QStringLiteral("the Preview pane opens"), false);
        co_return;
    }
    QPointer<ModulePane> module = newestModule(window, ModuleKind::preview);
    co_await selectByName(pane, QStringLiteral("note.md"));
    // A QPointer, because the preview may replace its editor during the waits; the tests of editor
    // below then see null.
    QPointer<EditableText> editor;
    check(QStringLiteral("Markdown shows in the Preview pane"), co_await until(5, [&] {
              editor = shownEditor(module);
              return editor != nullptr;
          }));
    if (!editor || !editor->editButton()) {
        check(QStringLiteral("Markdown can be edited in place"), false);
        if (module && module->header() && module->header()->closeButton())
            click(module->header()->closeButton());
        co_return;
    }
    // The undo title and the length of the history are noted before any typing, to show afterwards
    // that Ctrl+Z left the file operations alone.
    OperationCenter& center = OperationCenter::shared();
    const QString undoBefore = center.undoTitle();
    const qsizetype historyBefore = center.history().size();
    click(editor->editButton());
    typeAtEnd(editor, QStringLiteral(" More."));
    check(QStringLiteral("editing shows it isn't saved yet"),
          editor && editor->isEditing() && editor->hasChanges() && !editor->statusText().isEmpty());
    if (editor) {
        // The key goes to the widget with the focus. Without this, Ctrl+Z could reach the file
        // view and undo a file operation.
        editor->textView()->setFocus();
        press(Qt::Key_Z, Qt::ControlModifier);
    }
    // One Ctrl+Z has to take back the whole of " More.", since successive typing is joined into
    // one undo step.
    check(QStringLiteral("Ctrl+Z undoes typing, not a file operation"),
          editor && editor->editedText() == u"# Note\n\nFirst line." && center.undoTitle() == undoBefore &&
              center.history().size() == historyBefore);
    // Typed a second time because the undo has just removed it, and Save needs a change to write.
    typeAtEnd(editor, QStringLiteral(" More."));
    if (editor && editor->saveButton()) click(editor->saveButton());
    // Right content on disk isn't the end of a save: isSaving() must be false too before the
    // editor's state is checked.
    const bool saved = co_await until(
        5, [&] { return readWhole(note) == "# Note\n\nFirst line. More." && editor && !editor->isSaving(); });
    check(QStringLiteral("Save writes the file"), saved && editor && !editor->hasChanges());
    // Hidden entries are listed as well, since a temporary file with a leading dot would otherwise
    // go unseen. note.md itself doesn't begin with a dot, so none of the patterns below matches
    // it.
    auto listing = offThread([folder] {
        return QDir(QString::fromUtf8(folder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    });
    const QStringList names = co_await listing;
    check(QStringLiteral("…atomically, leaving no temporary file beside it"),
          std::none_of(names.cbegin(), names.cend(), [](const QString& name) {
              return name.contains(u".tmp") || name.startsWith(u".dat") || name.startsWith(u".note.md");
          }));
    // Finds the editor anew after the save and waits until it is out of editing, so the next click
    // on Edit starts a fresh round.
    co_await until(10, [&] {
        editor = shownEditor(module);
        return editor && !editor->isEditing();
    });
    if (!editor) {
        if (module && module->header() && module->header()->closeButton())
            click(module->header()->closeButton());
        co_return;
    }
    click(editor->editButton());
    typeAtEnd(editor, QStringLiteral(" Gone."));
    // The answer is set before the click that asks for it, so no dialog waits for a user. False
    // stands for throwing the changes away, true for Save.
    EditableText::answerForTesting = false;
    if (editor && editor->cancelButton()) click(editor->cancelButton());
    // The file must still hold what was saved before, without " Gone."
    check(QStringLiteral("Cancel throws changes away only after asking"),
          editor && !editor->isEditing() && readWhole(note) == "# Note\n\nFirst line. More.");
    if (editor) {
        click(editor->editButton());
        typeAtEnd(editor, QStringLiteral(" Kept."));
    }
    // Set before the selection changes, because leaving the file is what brings up the question.
    EditableText::answerForTesting = true;
    // pages.pdf was put in this folder by previews(), which has to make it before calling this
    // function.
    co_await selectByName(pane, QStringLiteral("pages.pdf"));
    check(QStringLiteral("selecting another file with changes not saved asks, and Save keeps them"),
          co_await until(5, [&] { return readWhole(note) == "# Note\n\nFirst line. More. Kept."; }));
    // Questions are answered by the user again from here on.
    EditableText::answerForTesting.reset();
    if (module && module->header() && module->header()->closeButton()) click(module->header()->closeButton());
    // Waits for the module to be destroyed, so the checks after this don't find a second preview
    // still closing.
    co_await until(10, [&] { return !module; });
}

Task<void> previews(Run& run) {
    FolderViewController* pane = run.pane;
    const QByteArray folder = run.path("PreviewE2E");
    const QByteArray pdf = FileUrl::joinPath(folder, "pages.pdf");
    const QByteArray film = FileUrl::joinPath(folder, "film.mp4");
    struct Made {
        bool pdf = false;
        bool film = false;
        QString why;
    };
    // Captures by copy, as the lambda runs on another thread. If the film can't be made, why
    // carries the reason to the skip message and the PDF checks still run.
    auto making = offThread([=] {
        Made made;
        LocalFolder::makeFolders(folder);
        made.pdf = writeTextPdf(pdf, {QStringLiteral("Page one"), QStringLiteral("Page two")});
        made.film = writeFilm(film, &made.why);
        return made;
    });
    const Made made = co_await making;
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(folder, true));
    // Two items are expected with the film and one without. note.md isn't counted, since it is
    // written later.
    co_await until(10, [&] { return pane->visibleItems().count() == (made.film ? 2 : 1); });

    // Quick Look (Space) pages through the PDF: the next page on a click.
    co_await selectByName(pane, QStringLiteral("pages.pdf"));
    focusFileView(pane);
    // Looks through the top-level windows of the whole application, since Quick Look isn't
    // searched for inside the pane.
    const auto lookShown = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QuickLookPanel* panel : views<QuickLookPanel>(top))
                if (panel->isVisible()) return true;
        return false;
    };
    // Space opens Quick Look (or closes one already open: then once more).
    press(Qt::Key_Space);
    if (!co_await until(3, lookShown)) press(Qt::Key_Space);
    PdfPager* pager = nullptr;
    co_await until(10, [&] {
        // Cleared on each pass, so a pager found earlier and gone since isn't kept. Asking for two
        // pages ties the match to the PDF made above.
        pager = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (PdfPager* p : views<PdfPager>(top))
                if (p->isVisible() && p->pageCount() == 2) pager = p;
        return pager != nullptr;
    });
    if (!pager) {
        QStringList seen;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) {
                seen.append(QString::fromLatin1(top->metaObject()->className()));
                for (PdfPager* p : views<PdfPager>(top))
                    seen.append(
                        QStringLiteral("pager(%1 pages, %2)").arg(p->pageCount()).arg(p->isVisible()));
            }
        diag(QStringLiteral("Quick Look of pages.pdf: shown=") +
             (lookShown() ? QStringLiteral("yes") : QStringLiteral("no")) + QStringLiteral(" sel=") +
             selectedNames(pane).join(u',') + QStringLiteral(" windows=") + seen.join(u','));
    }
    check(QStringLiteral("Quick Look pages through a PDF"), pager != nullptr);
    if (pager && pager->nextButton()) {
        // The click and the wait may outlast the pager, so the poll looks at it through a
        // QPointer.
        QPointer<PdfPager> held(pager);
        click(pager->nextButton());
        // Pages count from 0 here, so 1 is the second page.
        check(QStringLiteral("…Next shows its second page"),
              co_await until(5, [&] { return held && held->currentPage() == 1; }));
    }
    // Closed before the film's turn, because Space closes a Quick Look that is already open.
    QPointer<QWidget> look = pager ? pager->window() : nullptr;
    if (look) look->close();

    // The film plays in Quick Look with a scrubber.
    if (made.film) {
        co_await selectByName(pane, QStringLiteral("film.mp4"));
        focusFileView(pane);
        press(Qt::Key_Space);
        // Filled in by the poll, so that the window found there can be closed after the check.
        QPointer<QWidget> filmLook;
        check(QStringLiteral("a film shows a scrubber in Quick Look"), co_await until(10, [&] {
                  for (QWidget* top : QApplication::topLevelWidgets())
                      for (VideoScrubber* scrubber : views<VideoScrubber>(top))
                          if (scrubber->isVisible()) {
                              filmLook = scrubber->window();
                              return true;
                          }
                  return false;
              }));
        if (filmLook) filmLook->close();
    } else {
        skip(QStringLiteral("the film preview: ") + made.why);
    }

    // Runs while the pane still shows this folder, as it selects files in it by name.
    co_await markdownEditing(run, folder);

    // The pane leaves the folder, and is seen to have left, before the folder is deleted under it.
    pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5, [&] {
        return FileUrl::standardized(pane->folder()) ==
               FileUrl::standardized(FileUrl::fromPath(run.root, true));
    });
    auto removing = offThread([folder] { return removeAt(folder); });
    co_await removing;
}

} // namespace

// Starts the checks from a known place: no page over the pane, the run's folder shown and
// alpha.txt listed, which several of them select.
Task<void> polishGroup(Run& run) {
    if (!run.pane || !run.window) co_return;
    run.pane->hideOverlay();
    run.pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5,
                   [&] { return run.pane && visibleNames(run.pane).contains(QStringLiteral("alpha.txt")); });
    // The order matters at the end: previews() brings the pane back to the run's folder, and
    // guidedTour() checks that the pane is there after the tour. The pane is tested before each
    // part, as an earlier one may have lost it.
    co_await settingsPage(run);
    if (run.pane) co_await phonePage(run);
    if (run.pane) co_await shareLinks(run);
    if (run.pane) co_await previews(run);
    if (run.pane) co_await guidedTour(run);
}

} // namespace E2E
