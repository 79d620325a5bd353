/*
 * Gives panes under test their services by pointing slots of PaneServices::application() at small
 * adapter objects. An adapter's override forwards to a stored std::function, and the function that
 * installs it swaps that stored function and then sets or clears the slot. The adapters are
 * statics reached through inline functions, so a second installation replaces the first answer
 * inside the same object. Nothing here puts back what a slot held before. A function that captures
 * a test's locals therefore has to be replaced or emptied before those locals go away.
 */
#pragma once

// Stand-ins for what panes ask of the parts above them. Each `standIn…`
// puts an object answering with the test's function into its place of the
// application's pane services; an empty function empties the place, as when
// nothing provides the service.

#include "Browser/Session/PaneServices.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/PaneLayout.h"
#include "Terminal/TerminalSession.h"

#include <QElapsedTimer>
#include <functional>
#include <mutex>
#include <utility>

namespace kestrove::test {

inline void standInViewMaker(std::function<std::unique_ptr<FileView>(ViewMode)> make) {
    struct StandIn final : PaneViewMaker {
        std::function<std::unique_ptr<FileView>(ViewMode)> make;
        // Calling an empty std::function throws std::bad_function_call. There is no check here
        // because the installer leaves the slot null when `make` is empty.
        std::unique_ptr<FileView> makeView(ViewMode mode) override { return make(mode); }
    };
    static StandIn object;
    object.make = std::move(make);
    // Tests the stored function, not the parameter: once moved from, the parameter is in an
    // unspecified state. Passing nullptr also yields an empty function, so
    // standInViewMaker(nullptr) clears the slot.
    PaneServices::application().views = object.make ? &object : nullptr;
}

inline void standInDesktop(std::function<void(const QUrl&)> open) {
    struct StandIn final : DesktopOpener {
        std::function<void(const QUrl&)> opened;
        void open(const QUrl& url) override { opened(url); }
    };
    // The object lives until the program ends, so its address stays valid after the slot is
    // cleared. What it forwards to does not: the stored function is empty by then.
    static StandIn object;
    object.opened = std::move(open);
    PaneServices::application().desktop = object.opened ? &object : nullptr;
}

inline void standInTabs(std::function<void(const QUrl& folder, FolderViewController* from)> open) {
    struct StandIn final : TabOpener {
        std::function<void(const QUrl&, FolderViewController*)> opened;
        void openInTab(const QUrl& folder, FolderViewController* from) override { opened(folder, from); }
    };
    static StandIn object;
    object.opened = std::move(open);
    PaneServices::application().tabs = object.opened ? &object : nullptr;
}

inline void standInAlerts(std::function<void(const QString& title, const QString& text)> show) {
    struct StandIn final : PaneAlerts {
        std::function<void(const QString&, const QString&)> shown;
        // The function runs inside the call to `alert`, so no dialog opens and the caller goes on
        // as soon as the function returns.
        void alert(const QString& title, const QString& text) override { shown(title, text); }
    };
    static StandIn object;
    object.shown = std::move(show);
    PaneServices::application().alerts = object.shown ? &object : nullptr;
}

inline void standInMenus(std::function<QMenu*(FolderViewController*, const QList<FileItem>&)> build) {
    struct StandIn final : PaneMenuMaker {
        std::function<QMenu*(FolderViewController*, const QList<FileItem>&)> build;
        // The menu pointer is passed on as returned. The adapter neither keeps nor deletes it, and
        // a null result reaches the caller as null.
        QMenu* contextMenu(FolderViewController* pane, const QList<FileItem>& items) override {
            return build(pane, items);
        }
    };
    static StandIn object;
    object.build = std::move(build);
    PaneServices::application().menus = object.build ? &object : nullptr;
}

inline void standInOrganizer(std::function<void(FolderViewController*, const QUrl& folder)> show) {
    struct StandIn final : OrganizerPage {
        std::function<void(FolderViewController*, const QUrl&)> shown;
        void showOrganizer(FolderViewController* pane, const QUrl& folder) override { shown(pane, folder); }
    };
    static StandIn object;
    object.shown = std::move(show);
    PaneServices::application().organizer = object.shown ? &object : nullptr;
}

inline void standInTerminalApp(std::function<void(const QString& program, const QByteArray& folder)> start) {
    struct StandIn final : TerminalLauncher {
        std::function<void(const QString&, const QByteArray&)> started;
        void startTerminal(const QString& program, const QByteArray& folder) override {
            started(program, folder);
        }
    };
    static StandIn object;
    object.started = std::move(start);
    PaneServices::application().terminalApp = object.started ? &object : nullptr;
}

inline void standInModules(std::function<ModulePaneController*(ModuleKind, BrowserWindowController*)> make) {
    struct StandIn final : ModuleMaker {
        std::function<ModulePaneController*(ModuleKind, BrowserWindowController*)> make;
        // As with menus, the adapter takes no ownership: the pointer `make` returns goes straight
        // to the caller.
        ModulePaneController* makeModule(ModuleKind kind, BrowserWindowController* window) override {
            return make(kind, window);
        }
    };
    static StandIn object;
    object.make = std::move(make);
    PaneServices::application().modules = object.make ? &object : nullptr;
}

inline void standInCategories(std::function<Theme::Category(const FileItem&)> of) {
    struct StandIn final : ItemCategories {
        std::function<Theme::Category(const FileItem&)> of;
        // Nothing is cached, so the function is asked again on each call and may answer
        // differently as the test's state changes.
        Theme::Category categoryOf(const FileItem& item) override { return of(item); }
    };
    static StandIn object;
    object.of = std::move(of);
    PaneServices::application().categories = object.of ? &object : nullptr;
}

inline void standInServerNames(std::function<std::optional<QString>(const QUrl&)> name) {
    struct StandIn final : ServerNames {
        std::function<std::optional<QString>(const QUrl&)> name;
        // An absent name and an empty one stay different answers, because the optional is handed
        // back unaltered.
        std::optional<QString> serverName(const QUrl& location) override { return name(location); }
    };
    static StandIn object;
    object.name = std::move(name);
    PaneServices::application().serverNames = object.name ? &object : nullptr;
}

// Terminals ask for their shell on a worker thread: a start still under way
// when a test puts the stand-in away keeps the answer it asked for.
inline void standInLoginShell(std::function<PseudoTerminal::Shell()> shell) {
    struct StandIn final : TerminalHost {
        // Guards `shell` alone, which the test's thread may replace while a worker thread reads it
        // in loginShell().
        std::mutex lock;
        std::function<PseudoTerminal::Shell()> shell;
        PseudoTerminal::Shell loginShell() override {
            // The function is copied under the lock and called after the lock is released. A slow
            // answer therefore does not block a test that is replacing it, and an answer that
            // itself calls standInLoginShell does not deadlock.
            std::function<PseudoTerminal::Shell()> answer;
            {
                const std::lock_guard guard(lock);
                answer = shell;
            }
            // A worker may have picked up this object just before the slot was emptied and get
            // here once `shell` is already empty. It then receives the real login shell instead of
            // an exception from an empty function.
            return answer ? answer() : PseudoTerminal::loginShell();
        }
    };
    static StandIn object;
    // Noted before the move below empties the parameter. Reading object.shell afterwards instead
    // would need the lock again.
    const bool given = bool(shell);
    {
        const std::lock_guard guard(object.lock);
        object.shell = std::move(shell);
    }
    PaneServices::application().terminal = given ? &object : nullptr;
}

// The views' clocks: the monotonic seconds, the date now or both; what is not
// given is the system's.
namespace detail {
// Unlike the other adapters, this one can be installed with one of its functions missing, so both
// overrides check before they call.
struct StandInClock final : PaneClock {
    std::function<double()> seconds;
    std::function<Date()> date;
    QElapsedTimer timer;
    double monotonicSeconds() override {
        if (seconds) return seconds();
        if (!timer.isValid()) timer.start();
        // Nanoseconds to seconds: 1,500,000,000 becomes 1.5.
        return double(timer.nsecsElapsed()) / 1e9;
    }
    Date now() override { return date ? date() : Date::now(); }
};
inline StandInClock& clock() {
    static StandInClock object;
    return object;
}
// Has to run after either function changes. The slot is cleared when both are empty: with seconds
// and date set, emptying the seconds keeps the clock installed for the date.
inline void installClock() {
    PaneServices::application().clock = clock().seconds || clock().date ? &clock() : nullptr;
}
} // namespace detail

// Leaves a date function set earlier as it is, so clearing the clock entirely takes an empty
// function for both setters.
inline void standInMonotonicClock(std::function<double()> seconds) {
    detail::clock().seconds = std::move(seconds);
    detail::installClock();
}

inline void standInDateClock(std::function<Date()> date) {
    detail::clock().date = std::move(date);
    detail::installClock();
}

// The panes' sounds: an empty function makes no sound; both empty empty the place.
inline void standInSounds(std::function<void()> beep, std::function<void()> trashSound = {}) {
    struct StandIn final : PaneSounds {
        std::function<void()> beeped, trashed;
        void beep() override {
            // The object is installed when just one sound is given, so the other function may be
            // empty here.
            if (beeped) beeped();
        }
        void trashSound() override {
            if (trashed) trashed();
        }
    };
    static StandIn object;
    object.beeped = std::move(beep);
    object.trashed = std::move(trashSound);
    // One function is enough to fill the slot. `standInSounds({})` clears it, since the second
    // parameter defaults to empty as well.
    PaneServices::application().sounds = object.beeped || object.trashed ? &object : nullptr;
}

// The server counterpart of a server pane's file commands, answering the menu
// state with `validate`; the changes themselves do nothing.
inline void
standInServerFiles(std::function<bool(FolderViewController*, const QString&, QAction*)> validate) {
    struct StandIn final : ServerFileCommands {
        std::function<bool(FolderViewController*, const QString&, QAction*)> validated;
        void newFolder(FolderViewController*) override {}
        // Answers false whatever the names, so a caller sees a rename that did not take place.
        bool rename(FolderViewController*, const FileItem&, const QString&) override { return false; }
        void deleteSelection(FolderViewController*) override {}
        void duplicate(FolderViewController*) override {}
        bool validate(FolderViewController* pane, const QString& command, QAction* item) override {
            return validated(pane, command, item);
        }
    };
    static StandIn object;
    object.validated = std::move(validate);
    PaneServices::application().serverFiles = object.validated ? &object : nullptr;
}

inline void standInServerListing(
    std::function<void(const QUrl& location, std::function<void(QList<FileItem>, QString)> done)> list) {
    struct StandIn final : ServerListing {
        std::function<void(const QUrl&, std::function<void(QList<FileItem>, QString)>)> listed;
        void list(const QUrl& location, std::function<void(QList<FileItem>, QString)> done) override {
            // The test's function receives `done` and decides when to call it: at once for an
            // immediate listing, or later to hold the pane in its loading state. `done` is not
            // used again here, so it can be moved.
            listed(location, std::move(done));
        }
    };
    static StandIn object;
    object.listed = std::move(list);
    PaneServices::application().serverListing = object.listed ? &object : nullptr;
}

inline void standInBatchRename(std::function<void(FolderViewController*, const QList<QUrl>&)> rename) {
    struct StandIn final : BatchRenamePage {
        std::function<void(FolderViewController*, const QList<QUrl>&)> renamed;
        void batchRename(FolderViewController* pane, const QList<QUrl>& items) override {
            renamed(pane, items);
        }
    };
    static StandIn object;
    object.renamed = std::move(rename);
    PaneServices::application().batchRename = object.renamed ? &object : nullptr;
}

inline void standInChecksums(std::function<void(const QUrl& file, FolderViewController*)> show) {
    struct StandIn final : ChecksumWindows {
        std::function<void(const QUrl&, FolderViewController*)> shown;
        void showChecksums(const QUrl& file, FolderViewController* pane) override { shown(file, pane); }
    };
    static StandIn object;
    object.shown = std::move(show);
    PaneServices::application().checksums = object.shown ? &object : nullptr;
}

// The info editor: installed when both functions are given.
inline void standInEditInfo(std::function<bool(const QList<FileItem>&)> applies,
                            std::function<void(FolderViewController*, const QList<QUrl>&)> open) {
    // Neither override checks its function, which is why the installer insists on both. Giving one
    // of the two clears the slot just as giving none does.
    struct StandIn final : EditInfoPages {
        std::function<bool(const QList<FileItem>&)> takes;
        std::function<void(FolderViewController*, const QList<QUrl>&)> opened;
        bool applies(const QList<FileItem>& items) override { return takes(items); }
        void editInfo(FolderViewController* pane, const QList<QUrl>& items) override { opened(pane, items); }
    };
    static StandIn object;
    object.takes = std::move(applies);
    object.opened = std::move(open);
    PaneServices::application().editInfo = object.takes && object.opened ? &object : nullptr;
}

// Empties the places of the file commands' neighbours: the sounds, the server
// counterpart, the rename, checksum and info pages.
inline void clearFileCommandNeighbours() {
    // Clears the slots alone. The static adapters keep their stored functions, and whatever those
    // captured, until the next installation replaces them.
    PaneServices& services = PaneServices::application();
    services.sounds = nullptr;
    services.serverFiles = nullptr;
    services.batchRename = nullptr;
    services.checksums = nullptr;
    services.editInfo = nullptr;
}

namespace detail {
// Declared outside the installers because the start page and the library share it. Each of them
// has its own static object of this type, so both slots can be filled at once with different
// functions.
struct StandInOverlayPage final : PaneOverlayPage {
    std::function<void(FolderViewController*)> shown;
    void showOver(FolderViewController* pane) override { shown(pane); }
};
struct StandInFact final : LocationFact {
    std::function<bool(const QUrl&)> fact;
    bool holds(const QUrl& location) override { return fact(location); }
};
} // namespace detail

inline void standInStartPage(std::function<void(FolderViewController*)> show) {
    static detail::StandInOverlayPage object;
    object.shown = std::move(show);
    PaneServices::application().startPage = object.shown ? &object : nullptr;
}

inline void standInLibrary(std::function<void(FolderViewController*)> show) {
    static detail::StandInOverlayPage object;
    object.shown = std::move(show);
    PaneServices::application().library = object.shown ? &object : nullptr;
}

inline void standInCoverings(std::function<bool(FolderViewController*)> showsPage) {
    struct StandIn final : PaneCoverings {
        std::function<bool(FolderViewController*)> covered;
        bool showsPage(FolderViewController* pane) override { return covered(pane); }
    };
    static StandIn object;
    object.covered = std::move(showsPage);
    PaneServices::application().coverings = object.covered ? &object : nullptr;
}

inline void standInQuerySearches(
    std::function<void(FolderViewController*, const QString& rawQuery, const QString& title)> start) {
    struct StandIn final : QuerySearches {
        std::function<void(FolderViewController*, const QString&, const QString&)> started;
        void startSearch(FolderViewController* pane, const QString& rawQuery, const QString& title) override {
            started(pane, rawQuery, title);
        }
    };
    static StandIn object;
    object.started = std::move(start);
    PaneServices::application().querySearches = object.started ? &object : nullptr;
}

// The saved scenes, installed by `standInScenes`: what is not given has no
// layouts, saves nothing, shows no picker and applies a layout at once.
struct StandInScenes final : SceneStore {
    std::function<QList<PaneLayout>()> listed;
    std::function<void(const QString&, const PaneLayout&, const QImage&)> saved;
    std::function<void(BrowserWindowController*, const PaneLayout&)> applied;
    // The functions are looked at when a call arrives, not at installation, so a test may fill
    // them in after standInScenes() has returned.
    QList<PaneLayout> layouts() override { return listed ? listed() : QList<PaneLayout>(); }
    void save(const QString& name, const PaneLayout& layout, const QImage& thumbnail) override {
        if (saved) saved(name, layout, thumbnail);
    }
    void showPicker(BrowserWindowController*) override {}
    void apply(BrowserWindowController* window, const PaneLayout& layout) override {
        if (applied)
            applied(window, layout);
        else
            window->openScene(layout);
    }
};
// Resets the three functions first, so nothing set by an earlier test carries over, and returns
// the object for the caller to fill in. The slot stays filled afterwards: unlike the other
// installers, this one has no argument that clears it.
inline StandInScenes& standInScenes() {
    static StandInScenes object;
    object.listed = nullptr;
    object.saved = nullptr;
    object.applied = nullptr;
    PaneServices::application().scenes = &object;
    return object;
}

// The context menu's facts of a location: archives.
inline void standInArchives(std::function<bool(const QUrl&)> isArchive) {
    static detail::StandInFact object;
    object.fact = std::move(isArchive);
    // The facts sit in the nested `contextMenu` group of the services. This sets `isArchive` and
    // leaves the rest of the group alone.
    PaneServices::application().contextMenu.isArchive = object.fact ? &object : nullptr;
}

} // namespace kestrove::test
