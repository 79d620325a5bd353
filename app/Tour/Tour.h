#pragma once

#include "App/AppDelegate.h"
#include "App/CommandRouter.h"
#include "Support/RunMode.h"
#include "Support/ScriptedSteps.h"
#include "Tour/TourPages.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrove {

class BrowserWindowController;
class FolderViewController;

// The guided tour: a demo folder of its own in the temporary folder, a tab
// on it beside the user's window, a welcome page over the tab's pane and
// eight steps, each shown with a floating card and acted out on the tab.
// At most one tour runs (`current`). Every wait suspends a coroutine on the
// GUI thread and is bounded; nothing waits on a file-system call there.
class Tour : public QObject, public std::enable_shared_from_this<Tour> {
    Q_OBJECT
public:
    using Task = ScriptedSteps::Task<void>;

    struct Step {
        QString title;
        QString detail;
        QString symbol;
        // The step's action on the tour's tab (a coroutine on the GUI thread).
        Task (*run)(std::shared_ptr<Tour> tour) = nullptr;
    };

    static inline const QString welcomeShownKey = QStringLiteral("WelcomeShown");
    static inline const QString toolIdentifier = QStringLiteral("tour");
    // Card placement: width, and distance from the content's right and bottom.
    static constexpr int cardWidth = 400;
    static constexpr int cardMargin = 20;

    static Tour* current();
    // False in a run that offers no tour (a scripted one); else whether
    // "WelcomeShown" is still unset or false.
    static bool wantsFirstLaunch(const RunMode& mode);
    // At launch: when wanted, notes "WelcomeShown" and opens the tour 0.4 s
    // later; `behind` when the launch named folders to show, whose tab stays
    // in front with the focus while the tour's tab waits beside it.
    static void showIfFirstLaunch(bool behind = false);
    // Brings the running tour's window forward, or opens a new tour beside
    // `beside` (else the active browser window); with `behind`, a new tour's
    // tab opens without taking the front from the tab it opens beside.
    static Tour* start(bool firstRun, BrowserWindowController* beside = nullptr, bool behind = false);

    // Moves to the welcome page (0 or less), to step n, or past the end
    // (which finishes the tour). Resumes once the step's action has ended.
    Task go(int n);
    void next();
    void back();
    // Ends the tour: card gone, tab closed (when asked), recent folders
    // restored, demo folder removed, the user's window brought back.
    void finish(bool closingTab);
    // The welcome page left its window: ends the tour unless the tour took
    // it away itself.
    void welcomeGone();

    // Shows a folder in a pane and waits (at most 5 s) until it is listed.
    static Task showFolder(QPointer<FolderViewController> pane, QUrl url);
    // A bounded pause on the GUI thread.
    static ScriptedSteps::Pause wait(double seconds) { return ScriptedSteps::wait(seconds); }

    int index() const { return m_index; }
    bool busy() const { return m_busy; }
    bool firstRun() const { return m_firstRun; }
    bool ended() const { return m_ended; }
    bool isOpen() const { return m_opened; }
    QUrl root() const { return m_root; }
    QUrl work() const;
    const QList<Step>& steps() const { return m_steps; }
    // steps[index - 1], or none on the welcome page and past the end.
    const Step* step() const;
    // The tour's tab while it is open (none once it closed).
    BrowserWindowController* window() const;
    FolderViewController* pane() const;
    QWidget* card() const { return m_card; }
    int cardBottom() const { return m_cardBottom; }
    void setCardBottom(int distance);

    // Makes the demo folder afresh (off the GUI thread), leaving out a file
    // that can't be written; the folder that couldn't be made, when one couldn't.
    static std::optional<TourFixtures::Failure> makeDemoFolder(const QByteArray& root);
    static QList<Step> makeSteps();

    ~Tour() override;

Q_SIGNALS:
    // The index, the busy flag or the step changed.
    void changed();

private:
    explicit Tour(bool firstRun);
    Task open(QPointer<BrowserWindowController> beside, bool behind);
    void showWelcome();
    void showCard();
    void removeCard();
    void placeCard();
    Task reset();
    bool eventFilter(QObject* watched, QEvent* event) override;

    int m_index = 0;
    bool m_busy = false;
    bool m_running = false;
    bool m_firstRun = false;
    bool m_opened = false;
    bool m_ended = false;
    QUrl m_root;
    QPointer<BrowserWindowController> m_window;
    QPointer<QWidget> m_returnTo;
    QPointer<QWidget> m_card;
    int m_cardBottom = cardMargin;
    QList<QUrl> m_savedRecents;
    QList<Step> m_steps;
};

// The Help menu's "Show Me Around" in every window.
class TourCommands : public CommandResponder {
public:
    static TourCommands& shared();
    bool respondsTo(const QString& command) const override;
    void perform(const QString& command) override;
};

// At the end of a first launch, the tour (`Tour::showIfFirstLaunch`),
// behind the places the command line named.
class TourAtLaunch final : public LaunchScript {
public:
    explicit TourAtLaunch(const AppDelegate& delegate) : m_delegate(delegate) {}
    void start() override;

private:
    const AppDelegate& m_delegate;
};

} // namespace kestrove
