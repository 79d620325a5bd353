/*
 * Runs the guided tour as one shared object whose coroutines make a demo folder on a worker, open
 * a tab on it and then move between the welcome page and the numbered steps. After every wait the
 * code checks again whether the tour has ended or its tab has closed, since either can happen
 * while it is suspended. The tour is held in one global slot, and `finish` empties that slot
 * first, so later calls from closing tabs, timers or buttons do nothing. What the tour changes
 * outside its tab, the recent folders and the front window, is saved on opening and put back at
 * the end.
 */
#include "Tour/Tour.h"

#include "Tour/TourPages.h"

#include "App/AppCommands.h"
#include "App/SettingsPage.h"
#include "App/SnapshotScenes.h"

#include "App/CommandPalette.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderSearch.h"
#include "Design/HeaderView.h"
#include "Design/PagePresenter.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Support/RunMode.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <unistd.h>

namespace kestrove {

namespace {

// Owns the running tour; null when there is none. Coroutines hold further references while they
// run, so emptying this slot does not necessarily delete the tour.
std::shared_ptr<Tour>& currentTour() {
    static std::shared_ptr<Tour> tour;
    return tour;
}

// The demo folder lives in the process's private temporary folder (mode
// 0700, a name of its own under $XDG_RUNTIME_DIR or /tmp), so no other user
// can prepare it or put links in it; whatever is left there goes when the
// program ends. Empty when that folder can't be made (`error` then has why).
QByteArray tourRootPath(int* error) {
    const QByteArray folder = SupportPaths::privateTempFolder(error);
    return folder.isEmpty() ? QByteArray() : FileUrl::joinPath(folder, "Kestrove Tour");
}

// The demo folder made, or what kept it from being made.
struct MadeFolder {
    QByteArray root;
    std::optional<TourFixtures::Failure> failure;
};

void removeTourFolder(const QByteArray& root) {
    PathCalls::removeTree(root);
}

// Both sides are standardized first, so that two spellings of one location do not keep a wait from
// ending.
bool sameFolder(const QUrl& a, const QUrl& b) {
    return FolderSession::standardizedLocation(a) == FolderSession::standardizedLocation(b);
}

void hidePalette() {
    if (CommandPalette::shared().isVisible()) CommandPalette::shared().hide();
}

} // namespace

Tour::Tour(bool firstRun) : m_firstRun(firstRun), m_steps(makeSteps()) {}

// The card is a child of the tab's content, not of the tour, so it has to be deleted here. If the
// content went first, the pointer is already null.
Tour::~Tour() {
    if (m_card) delete m_card.data();
}

Tour* Tour::current() {
    return currentTour().get();
}

bool Tour::wantsFirstLaunch(const RunMode& mode) {
    return mode.offersTour && !UserDefaults::standard().boolValue(welcomeShownKey);
}

// The setting is written before the delay, so a program that quits within the 400 ms does not
// offer the tour again at the next launch.
void Tour::showIfFirstLaunch(bool behind) {
    if (!wantsFirstLaunch(RunMode::current())) return;
    UserDefaults::standard().setValue(welcomeShownKey, true);
    QTimer::singleShot(400, qApp, [behind] { start(true, nullptr, behind); });
}

// Three cases: a tour with an open tab is brought forward, one still being opened is returned as
// it is, and one whose tab has gone is finished and replaced. `firstRun`, `beside` and `behind`
// matter only for a new tour.
Tour* Tour::start(bool firstRun, BrowserWindowController* beside, bool behind) {
    if (Tour* tour = current(); tour && tour->window()) {
        QWidget* w = tour->window()->window();
        w->show();
        w->raise();
        w->activateWindow();
        if (tour->window()->host()) tour->window()->host()->setCurrentTab(tour->window());
        return tour;
    }
    // Still making its folder: the tab follows.
    if (Tour* tour = current(); tour && !tour->m_opened && !tour->m_ended) return tour;
    if (Tour* old = current()) old->finish(true);
    // The last reference may be dropped inside one of the tour's own slots or coroutines;
    // deleteLater puts the deletion off until control is back in the event loop.
    std::shared_ptr<Tour> tour(new Tour(firstRun), [](Tour* t) { t->deleteLater(); });
    // Must come before `open` starts, because `finish` and `go` ignore a tour that is not the
    // current one.
    currentTour() = tour;
    tour->open(QPointer<BrowserWindowController>(beside), behind).start();
    return tour.get();
}

QUrl Tour::work() const {
    return FileUrl::appending(m_root, QStringLiteral("Work"), true);
}

// Steps count from 1 and the list from 0: index 1 gives m_steps[0], index 0 is the welcome page
// and gives null.
const Tour::Step* Tour::step() const {
    if (m_index < 1 || m_index > m_steps.size()) return nullptr;
    return &m_steps.at(m_index - 1);
}

BrowserWindowController* Tour::window() const {
    // A closed tab leaves the list at once, before its controller goes.
    if (!m_window || !BrowserWindowController::all().contains(m_window.data())) return nullptr;
    return m_window.data();
}

FolderViewController* Tour::pane() const {
    BrowserWindowController* w = window();
    return w ? w->folder() : nullptr;
}

Tour::Task Tour::open(QPointer<BrowserWindowController> beside, bool behind) {
    // Keeps the tour alive while this coroutine is suspended, even if `finish` empties the global
    // slot meanwhile.
    const std::shared_ptr<Tour> self = shared_from_this();
    auto making = ScriptedSteps::offThread([] {
        MadeFolder made;
        int error = 0;
        made.root = tourRootPath(&error);
        // A failure without a path means the temporary folder itself is missing, which failureText
        // words differently. EIO stands in when no error code was given, so the failure never
        // carries 0.
        if (made.root.isEmpty())
            made.failure = TourFixtures::Failure{{}, error ? error : EIO};
        else
            made.failure = makeDemoFolder(made.root);
        return made;
    });
    const MadeFolder made = co_await making;
    // The tour may have been finished while the worker ran; no tab may open after that.
    if (m_ended) co_return;
    const QByteArray root = made.root;
    // What was made goes with the tour's end, which puts these back.
    if (!root.isEmpty()) m_root = FileUrl::fromPath(root, true);
    // Taken before the failure check because `finish` clears the recent folders and refills them
    // from this copy; without it a failed start would leave the list empty.
    m_savedRecents = RecentFolders::shared().urls;
    if (made.failure) {
        finish(false);
        OperationCenter::shared().alert(L("The tour's demo folder couldn't be made."),
                                        TourFixtures::failureText(*made.failure));
        co_return;
    }
    BrowserWindowController* nextTo = beside.data();
    // Without a given window, the tab opens beside the active folder's controller, else beside the
    // first visible one.
    if (!nextTo)
        if (FolderViewController* active = BrowserWindowController::activeFolder())
            nextTo = active->windowController();
    if (!nextTo)
        for (BrowserWindowController* c : BrowserWindowController::all())
            if (c->window()->isVisible()) {
                nextTo = c;
                break;
            }
    // A controller can leave the list before it is destroyed, so a pointer that is not null is not
    // enough to open beside it.
    if (nextTo && !BrowserWindowController::all().contains(nextTo)) nextTo = nullptr;
    m_returnTo = nextTo ? nextTo->window() : nullptr;
    BrowserWindowController* opened = BrowserWindowController::open(work(), nextTo, false);
    m_window = opened;
    QWidget* w = opened->window();
    w->show();
    w->raise();
    w->activateWindow();
    // The folders the user asked for stay in front, with the keys.
    if (behind && nextTo && nextTo->host() && opened->host() == nextTo->host()) {
        nextTo->host()->setCurrentTab(nextTo);
        if (FolderViewController* front = nextTo->folder()) front->focusFileView();
    }
    const std::weak_ptr<Tour> weak = self;
    // Here the tab is already going, so `finish` is told not to close it. The weak pointer keeps
    // the connection from holding the tour alive.
    connect(opened, &QObject::destroyed, this, [weak] {
        if (const auto tour = weak.lock()) tour->finish(false);
    });
    // The tab's content leaves the window as soon as the tab closes.
    opened->content()->installEventFilter(this);
    // The welcome page comes once the tab has listed its folder, whose title
    // would otherwise replace the page's.
    co_await showFolder(opened->folder(), work());
    if (m_ended) co_return;
    // Releases a `go` that is waiting for the tab.
    m_opened = true;
    showWelcome();
    Q_EMIT changed();
}

void Tour::showWelcome() {
    removeCard();
    FolderViewController* p = pane();
    if (!p || !p->pages()) return;
    const std::weak_ptr<Tour> weak = weak_from_this();
    auto* page = new TourWelcomePage(this);
    p->pages()->present(PaneOverlay::Kind::tool(toolIdentifier, QStringLiteral("Show Me Around")), nullptr,
                        page, [weak] {
                            if (const auto tour = weak.lock()) tour->welcomeGone();
                        });
    p->pages()->reportPageTitle(QStringLiteral("Show Me Around"));
}

// An existing card is kept from step to step and refreshes itself on `changed`; a new one is made
// only after removeCard.
void Tour::showCard() {
    BrowserWindowController* w = window();
    if (!w || m_card) return;
    auto* card = new TourCard(this, w->content());
    m_card = card;
    card->show();
    card->raise();
    placeCard();
}

// Can be reached from a click on the card's own button, so the card is hidden now and deleted
// later. Clearing the pointer at once lets showCard make a new one straight away.
void Tour::removeCard() {
    if (m_card) {
        m_card->hide();
        m_card->deleteLater();
    }
    m_card = nullptr;
    m_cardBottom = cardMargin;
}

void Tour::setCardBottom(int distance) {
    m_cardBottom = distance;
    placeCard();
}

void Tour::placeCard() {
    if (!m_card || !m_card->parentWidget()) return;
    QWidget* over = m_card->parentWidget();
    // The wrapped text decides the height at the fixed width. In a content area of 1000 by 700, a
    // card 200 high with the default margin of 20 is placed at x = 1000 - 400 - 20 = 580 and y =
    // 700 - 200 - 20 = 480.
    const int height = m_card->heightForWidth(cardWidth) > 0 ? m_card->heightForWidth(cardWidth)
                                                             : m_card->sizeHint().height();
    m_card->setGeometry(over->width() - cardWidth - cardMargin, over->height() - height - m_cardBottom,
                        cardWidth, height);
    m_card->raise();
}

// Watches the tab's content for two things: size or layout changes, which move the card, and
// hiding. Switching to another tab hides the content too, so only a hide after the tab has left
// the window list ends the tour.
bool Tour::eventFilter(QObject* watched, QEvent* event) {
    if (m_card && watched == m_card->parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        placeCard();
    if (m_window && watched == m_window->content() && event->type() == QEvent::Hide && !window()) {
        const std::weak_ptr<Tour> weak = weak_from_this();
        // Put off until the event has been delivered, because `finish` removes this filter and the
        // card from the widget being hidden.
        QTimer::singleShot(0, qApp, [weak] {
            if (const auto tour = weak.lock()) tour->finish(false);
        });
    }
    return QObject::eventFilter(watched, event);
}

// Polls every 0.1 s and gives up silently after 5 s, so callers can't take a return as proof that
// the folder is listed. The pane is checked in each round since it may be deleted during a pause.
Tour::Task Tour::showFolder(QPointer<FolderViewController> pane, QUrl url) {
    if (!pane) co_return;
    pane->hideOverlay();
    if (!sameFolder(pane->folder(), url)) pane->goTo(url);
    QElapsedTimer since;
    since.start();
    while (pane && since.elapsed() < 5000) {
        if (sameFolder(pane->folder(), url) && !pane->session().isLoading()) co_return;
        co_await wait(0.1);
    }
}

// Brings the tab back to a known state before a step: palette, search, filter and page gone, one
// pane, the work folder in list view with nothing selected. Each step can then start without
// knowing which one came before.
Tour::Task Tour::reset() {
    hidePalette();
    m_cardBottom = cardMargin;
    placeCard();
    BrowserWindowController* w = window();
    if (!w) co_return;
    QPointer<FolderViewController> p = w->folder();
    if (!p) co_return;
    if (p->session().search()) p->session().endSearch();
    if (p->header() && p->header()->filter()) p->header()->filter()->clear();
    p->hideOverlay();
    if (w->panes().size() > 1) w->toggleDualPane();
    // Leaving dual pane may change which pane is the active one, so it is asked for again.
    p = window() ? window()->folder() : nullptr;
    co_await showFolder(p, work());
    if (!p || m_ended) co_return;
    p->setViewMode(ViewMode::list, false);
    p->select({}, false);
}

// Moves are serialized: each waits for the tab to open, at most 15 s, then for the running move to
// end, and only then looks at `n`. A tour that ended meanwhile makes the call do nothing.
Tour::Task Tour::go(int n) {
    const std::shared_ptr<Tour> self = shared_from_this();
    if (current() != this) co_return;
    // The tour may still be making its folder; a step waits for its tab.
    QElapsedTimer since;
    since.start();
    while (!m_opened && !m_ended && since.elapsed() < 15000)
        co_await wait(0.1);
    // A move waits for the step before it.
    while (m_running && !m_ended)
        co_await wait(0.05);
    if (m_ended || current() != this) co_return;
    // With eight steps, go(9) ends the tour and closes its tab.
    if (n > m_steps.size()) {
        finish(true);
        co_return;
    }
    // No suspension lies between the wait above and this line, so of two waiting moves on the GUI
    // thread only one gets through at a time.
    m_running = true;
    // Negative numbers mean the welcome page too.
    m_index = std::max(0, n);
    if (n >= 1) {
        // Tells the card to disable its buttons until the step's action is over.
        m_busy = true;
        Q_EMIT changed();
        co_await reset();
        if (!m_ended) {
            showCard();
            Q_EMIT changed();
            if (const auto run = m_steps.at(n - 1).run) co_await run(self);
        }
        m_running = false;
        m_busy = false;
        if (m_ended) co_return;
        Q_EMIT changed();
        // `reset` hid the palette, so one that is visible now was opened since; the window is then
        // not brought forward over it.
        if (!CommandPalette::shared().isVisible())
            if (BrowserWindowController* w = window()) {
                w->window()->raise();
                w->window()->activateWindow();
            }
    } else {
        Q_EMIT changed();
        co_await reset();
        m_running = false;
        if (!m_ended) showWelcome();
    }
}

// Deferred so that the clicked button's handler returns before its card or page is taken away. The
// index is read when the timer fires, and the captured reference keeps the tour alive until then.
void Tour::next() {
    const std::shared_ptr<Tour> self = shared_from_this();
    QTimer::singleShot(0, this, [self] { self->go(self->m_index + 1).start(); });
}

void Tour::back() {
    const std::shared_ptr<Tour> self = shared_from_this();
    QTimer::singleShot(0, this, [self] { self->go(self->m_index - 1).start(); });
}

// Decides a moment later, when the reason is known: a move to a step has already set the index
// above 0, and a move back to the welcome page is still running. Only a page that went away for
// another reason ends the tour.
void Tour::welcomeGone() {
    const std::weak_ptr<Tour> weak = weak_from_this();
    QTimer::singleShot(0, qApp, [weak] {
        const auto tour = weak.lock();
        if (!tour || current() != tour.get() || tour->m_index != 0 || tour->m_running) return;
        // The welcome page is showing again, so the one that went was merely replaced.
        if (FolderViewController* p = tour->pane())
            if (p->pages() && p->pages()->overlay()->kind &&
                p->pages()->overlay()->kind->isTool(toolIdentifier))
                return;
        tour->finish(true);
    });
}

// Takes effect once. Closing the tab can lead back here through the event filter or `destroyed`,
// and those calls stop at the first line because the slot is already empty.
void Tour::finish(bool closingTab) {
    if (current() != this || m_ended) return;
    // Kept alive until this call returns.
    const std::shared_ptr<Tour> self = currentTour();
    currentTour().reset();
    m_ended = true;
    m_running = false;
    m_busy = false;
    hidePalette();
    removeCard();
    if (m_window) {
        // Cut before the tab closes, so its destruction no longer reports to this tour.
        disconnect(m_window.data(), nullptr, this, nullptr);
        if (m_window->content()) m_window->content()->removeEventFilter(this);
    }
    if (closingTab)
        if (BrowserWindowController* w = window()) w->close();
    m_window = nullptr;
    RecentFolders& recents = RecentFolders::shared();
    // The demo folders visited are dropped with everything else, then the saved list is noted
    // again from its last entry to its first, which makes the first saved folder the latest one
    // noted.
    recents.clear();
    for (auto it = m_savedRecents.crbegin(); it != m_savedRecents.crend(); ++it)
        recents.note(*it);
    const QByteArray root = m_root.isEmpty() ? QByteArray() : FileUrl::path(m_root);
    // Removed on a worker: the GUI thread never waits on the file system.
    // After the steps that make the folders, so that a new tour's folder is
    // never removed by an old tour's end.
    if (!root.isEmpty()) ScriptedSteps::startStep([root] { removeTourFolder(root); });
    if (m_returnTo) {
        m_returnTo->raise();
        m_returnTo->activateWindow();
    }
    Q_EMIT changed();
}

TourCommands& TourCommands::shared() {
    static TourCommands commands;
    return commands;
}

bool TourCommands::respondsTo(const QString& command) const {
    return command == u"showMeAround:";
}

void TourCommands::perform(const QString& command) {
    if (command == u"showMeAround:") Tour::start(false);
}

void TourAtLaunch::start() {
    Tour::showIfFirstLaunch(m_delegate.openedNamedPlaces());
}

} // namespace kestrove

namespace kestrove::Wiring {

// "Show Me Around" in the Help menu of every window, in Settings and on the start page.
void installTour() {
    // This and the two registrations below hand over plain pointers, so the objects are static and
    // last as long as the program.
    AppCommands::shared().services().others.append(&TourCommands::shared());
    struct StartTour final : SettingsPage::Command {
        void run() override { Tour::start(false); }
    };
    static StartTour startTour;
    SettingsPage::services().startTour = &startTour;
    // The screenshot driver's "polish:tour:<step>[:first]": the tour at a step.
    struct AtStep final : Snapshot::SnapshotPolish::Scene {
        void show(const QStringList& parts) override {
            // The parts include the scene name: {"tour", "3", "first"} starts a first-run tour and
            // goes to step 3. A missing, zero or unreadable step leaves the tour at its welcome
            // page. `go` itself waits for the tab.
            Tour* tour = Tour::start(parts.size() >= 3, nullptr);
            bool ok = false;
            const int step = parts.value(1).toInt(&ok);
            if (tour && ok && step > 0) tour->go(step).start();
        }
    };
    static AtStep atStep;
    Snapshot::SnapshotPolish::addScene(QStringLiteral("tour"), &atStep);
}

} // namespace kestrove::Wiring
