/*
 * Answers the program-wide menu commands, each known by a string id. A command is first claimed,
 * then checked for availability and given its menu title, then carried out; the last two steps
 * offer it to the other responders in `m_services.others` before handling it here. Much of the
 * work passes through optional callbacks in `m_services`: a callback that isn't set makes its
 * command unavailable and its action a no-op, except for asking, beeping and quitting, which have
 * built-in fallbacks. Slow work, such as reading the Trash or checking that a typed folder exists,
 * runs on worker pools and returns to the main thread through `qApp`.
 */
#include "App/AppCommands.h"

#include "App/LiveMenus.h"

#include "App/EmptyTrash.h"
#include "App/GoToFolder.h"
#include "App/OtherWindows.h"
#include "App/Router.h"
#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/ViewLayoutGrouping.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderView.h"
#include "FileCore/FileItem.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <memory>

namespace kestrove {

namespace {

using Handlers = AppCommands::Handlers;

// The commands that only hand over to a service, with the service they need.
const QList<std::pair<QString, std::function<void()> Handlers::*>>& handOvers() {
    // Pointers to members are stored, not the callbacks themselves, so this one static table can
    // be built before any service is set and still finds whatever `m_services` holds when a
    // command arrives. A new hand-over needs just a row here: claiming, validating and performing
    // all look it up through handOver().
    static const QList<std::pair<QString, std::function<void()> Handlers::*>> list = {
        {QStringLiteral("showSettings:"), &Handlers::showSettings},
        {QStringLiteral("showUndoHistory:"), &Handlers::showUndoHistory},
        {QStringLiteral("showProblems:"), &Handlers::showProblems},
        {QStringLiteral("showCommandPalette:"), &Handlers::showCommandPalette},
        {QStringLiteral("showShortcuts:"), &Handlers::showShortcuts},
        {QStringLiteral("connectToServer:"), &Handlers::connectToServer},
        {QStringLiteral("showRules:"), &Handlers::showRules},
        {QStringLiteral("organizeDownloads:"), &Handlers::organizeDownloads},
        {QStringLiteral("collectLogs:"), &Handlers::collectLogs},
        {QStringLiteral("reportProblem:"), &Handlers::reportProblem},
        {QStringLiteral("showTimeMachine:"), &Handlers::showBackups},
    };
    return list;
}

// A null result means that the command isn't a hand-over at all. A non-null result says nothing
// about whether the service is set: callers must still test `m_services.*member` before calling
// it.
std::function<void()> Handlers::*handOver(const QString& command) {
    for (const auto& [id, member] : handOvers())
        if (id == command) return member;
    return nullptr;
}

// A new window at the folder new windows show.
BrowserWindowController* openNewWindow() {
    return BrowserWindowController::open(Preferences::shared().newWindowFolder());
}

} // namespace

AppCommands& AppCommands::shared() {
    static AppCommands commands;
    return commands;
}

// Claims a command even when the service behind it is missing; whether it can run now is
// validate()'s answer. With no `showStart` service, "showStart:" gives true here, false from
// validate(), and perform() does nothing. An id handled in perform() must be in this list, in the
// hand-over table or with another responder to be claimed.
bool AppCommands::respondsTo(const QString& command) const {
    static const QStringList commands = {
        QStringLiteral("newBrowserWindow:"),
        QStringLiteral("showStart:"),
        QStringLiteral("showLibrary:"),
        QStringLiteral("closeAll:"),
        QStringLiteral("quit:"),
        QStringLiteral("undo:"),
        QStringLiteral("redo:"),
        QStringLiteral("goToPlace:"),
        QStringLiteral("focusSearchMac:"),
        QStringLiteral("goToFolder:"),
        QStringLiteral("togglePathBar:"),
        QStringLiteral("toggleStatusBar:"),
        QStringLiteral("toggleHiddenFiles:"),
        QStringLiteral("emptyTrash:"),
        QStringLiteral("chooseTheme:"),
        QStringLiteral("toggleShelf:"),
        QStringLiteral("goToBookmark:"),
        QStringLiteral("editLocation:"),
        QStringLiteral("orderFrontStandardAboutPanel:"),
        QStringLiteral("arrangeInFront:"),
        QStringLiteral("hide:"),
        QStringLiteral("hideOtherApplications:"),
        QStringLiteral("unhideAllApplications:"),
        QStringLiteral("groupBy:"),
    };
    if (commands.contains(command) || handOver(command)) return true;
    for (CommandResponder* other : m_services.others)
        if (other->respondsTo(command)) return true;
    return false;
}

// The first other responder that claims the command decides alone, and perform() searches in the
// same order, so the one that validates a command is also the one that runs it. Besides returning
// the availability, this sets titles and check marks; the commands that set a text write straight
// to `item` and need one.
bool AppCommands::validate(const QString& command, QAction* item) {
    for (CommandResponder* other : m_services.others)
        if (other->respondsTo(command)) return other->validate(command, item);
    const Preferences& p = Preferences::shared();
    if (command == u"togglePathBar:") {
        item->setText(p.showPathBar() ? L("Hide Path Bar") : L("Show Path Bar"));
    } else if (command == u"toggleStatusBar:") {
        item->setText(p.showStatusBar() ? L("Hide Status Bar") : L("Show Status Bar"));
    } else if (command == u"toggleHiddenFiles:") {
        item->setText(p.showHidden() ? L("Hide Hidden Files") : L("Show Hidden Files"));
    } else if (command == u"groupBy:") {
        // Without an item there is no mode to check against, so the command as a whole counts as
        // available.
        if (!item) return true;
        // The item's data holds the mode's name. A name that isn't recognised gives an empty
        // optional, which equals no current mode: the item is left unchecked and reported as
        // unavailable.
        const std::optional<GroupBy::Mode> mode = GroupBy::fromString(item->data().toString());
        item->setCheckable(true);
        item->setChecked(mode == GroupBy::current());
        return mode.has_value();
    } else if (command == u"arrangeInFront:") {
        return !BrowserWindowController::all().isEmpty();
    } else if (command == u"hide:") {
        const QList<QWidget*> windows = LiveMenus::openWindows();
        // Available while at least one window is still up. With no windows at all any_of gives
        // false, so there is nothing to hide.
        return std::any_of(windows.begin(), windows.end(), [](QWidget* w) { return !w->isMinimized(); });
    } else if (command == u"hideOtherApplications:") {
        return OtherWindows::available();
    } else if (command == u"unhideAllApplications:") {
        return !LiveMenus::openWindows().isEmpty();
    } else if (command == u"undo:" || command == u"redo:") {
        const OperationCenter& center = OperationCenter::shared();
        const bool undo = command == u"undo:";
        // The title is added only when the step can really be taken: a title of "Move" with an
        // undo available gives "Undo Move", while an empty title or nothing to undo gives the bare
        // "Undo".
        const QString title = undo ? center.undoTitle() : center.redoTitle();
        const QString verb = undo ? L("Undo") : L("Redo");
        // The title quotes a name: marks for its tabs and line breaks, and a "&" that stays one.
        item->setText(title.isEmpty() || !(undo ? center.canUndo() : center.canRedo())
                          ? verb
                          : verb + u' ' + DisplayName::visible(title).replace(u'&', QStringLiteral("&&")));
        return undo ? center.canUndo() : center.canRedo();
    } else if (command == u"showStart:") {
        return bool(m_services.showStart);
    } else if (command == u"showLibrary:") {
        return bool(m_services.showLibrary);
    } else if (command == u"focusSearchMac:") {
        return bool(m_services.focusSearch);
    } else if (command == u"chooseTheme:") {
        return bool(m_services.chooseTheme);
    } else if (command == u"toggleShelf:") {
        return bool(m_services.toggleShelf);
    } else if (const auto member = handOver(command)) {
        // `member` is known to be non-null here; what is tested is whether the callback it points
        // to has been set.
        return bool(m_services.*member);
    }
    // Commands with no condition of their own, such as "quit:" or "closeAll:", end here. So does
    // an id nobody knows, so true means something only for a command that respondsTo() has
    // claimed.
    return true;
}

// Branches that need a service test it in their condition. When it is missing the chain falls
// through to the hand-over lookup, finds nothing there and ends without acting.
void AppCommands::perform(const QString& command) {
    for (CommandResponder* other : m_services.others)
        if (other->respondsTo(command)) return other->perform(command);
    Preferences& p = Preferences::shared();
    const QVariant argument = CommandRouter::shared().argument();
    if (command == u"newBrowserWindow:") {
        openNewWindow()->showStartIfWanted();
    } else if (command == u"showStart:" && m_services.showStart) {
        m_services.showStart(openNewWindow());
    } else if (command == u"showLibrary:" && m_services.showLibrary) {
        m_services.showLibrary(openNewWindow());
    } else if (command == u"closeAll:") {
        // Held in a list of its own, so the loop keeps walking the same windows even if closing
        // one changes what all() would return.
        const QList<BrowserWindowController*> windows = BrowserWindowController::all();
        for (BrowserWindowController* c : windows)
            c->window()->close();
    } else if (command == u"quit:") {
        quit();
    } else if (command == u"undo:") {
        OperationCenter::shared().performUndo();
    } else if (command == u"redo:") {
        OperationCenter::shared().performRedo();
    } else if (command == u"goToPlace:") {
        // The exact type is checked because a QVariant holding a string can also convert to a
        // QUrl; only a real QUrl opens a window.
        if (argument.canConvert<QUrl>() && argument.userType() == QMetaType::QUrl)
            BrowserWindowController::open(argument.toUrl());
    } else if (command == u"goToBookmark:") {
        // A pane answers it first; without one a window opens there.
        if (const std::optional<QUrl> bookmark = Bookmarks::at(argument.toInt()))
            BrowserWindowController::open(*bookmark);
    } else if (command == u"focusSearchMac:" && m_services.focusSearch) {
        // The window may be closed before the timer fires, so it is held by a QPointer. Its
        // controller is not kept but looked up again by window, which avoids calling through a
        // stale controller pointer.
        QPointer<QMainWindow> window(openNewWindow()->window());
        // Once the new window has laid out its header.
        QTimer::singleShot(0, qApp, [this, window] {
            if (!window) return;
            for (BrowserWindowController* c : BrowserWindowController::all())
                if (c->window() == window) m_services.focusSearch(c);
        });
    } else if (command == u"togglePathBar:") {
        p.setShowPathBar(!p.showPathBar());
    } else if (command == u"toggleStatusBar:") {
        p.setShowStatusBar(!p.showStatusBar());
    } else if (command == u"toggleHiddenFiles:") {
        p.setShowHidden(!p.showHidden());
    } else if (command == u"goToFolder:" || command == u"editLocation:") {
        BrowserWindowController* window = BrowserWindowController::active();
        FolderViewController* pane = window ? window->folder() : nullptr;
        // Set only when the active pane shows a local folder. It stays empty with no window, no
        // pane or a remote folder, and then typed text has no folder to be resolved against.
        std::optional<QUrl> base;
        if (pane && pane->folder().isLocalFile()) base = pane->folder();
        // The user may take a while to type, and the pane can be closed meanwhile; the QPointer
        // then turns null and goToTypedFolder() carries on without a pane.
        QPointer<FolderViewController> target(pane);
        const auto go = [this, target](const QUrl& url, const QString& typed) {
            goToTypedFolder(url, typed, target);
        };
        // Editing the location turns the pane's breadcrumbs into a field,
        // starting from the folder the pane shows.
        HeaderView* header = pane ? pane->header() : nullptr;
        // Editing in place needs a local folder and a visible breadcrumb bar. Failing either,
        // "editLocation:" falls back to the same dialog as "goToFolder:".
        if (command == u"editLocation:" && base && header && header->navBar() &&
            header->navBar()->isVisible()) {
            header->editLocation(FileUrl::displayPath(*base), base, [base, go](const QString& typed) {
                go(CompletingField::resolve(typed, base), typed);
            });
        } else {
            // Only "editLocation:" fills the dialog in beforehand, with the pane's folder;
            // "goToFolder:" passes no text.
            std::optional<QString> text;
            if (command == u"editLocation:" && base) text = FileUrl::displayPath(*base);
            GoToFolder::ask(window ? window->window() : nullptr, base, text, go);
        }
    } else if (command == u"emptyTrash:") {
        emptyTrash();
    } else if (command == u"orderFrontStandardAboutPanel:") {
        OperationCenter::shared().alert(
            L("Kestrove %1").arg(QCoreApplication::applicationVersion()).trimmed(),
            L("A file manager for Linux: panes, a terminal, tools for tidying up, and servers beside your "
              "folders."));
    } else if (command == u"arrangeInFront:") {
        BrowserWindowController* active = BrowserWindowController::active();
        // The active window is skipped here and raised after the loop, so that it ends up above
        // the others.
        for (BrowserWindowController* c : BrowserWindowController::all())
            if (c != active && c->window() && c->window()->isVisible()) c->window()->raise();
        if (active && active->window()) {
            active->window()->raise();
            active->window()->activateWindow();
        }
    } else if (command == u"hide:") {
        // Hiding the program: every window of it goes to the taskbar.
        for (QWidget* window : LiveMenus::openWindows())
            window->showMinimized();
    } else if (command == u"hideOtherApplications:") {
        // Hiding the others: every other program's window goes to the taskbar.
        OtherWindows::hideOthers(LiveMenus::openWindows());
    } else if (command == u"unhideAllApplications:") {
        // Showing all: the windows Hide Others put down come back, then
        // every window of this program, the one that was active on top.
        OtherWindows::showHidden();
        QWidget* active = QApplication::activeWindow();
        for (QWidget* window : LiveMenus::openWindows()) {
            if (window->isMinimized()) window->showNormal();
            if (window != active) window->raise();
        }
        if (active) {
            active->raise();
            active->activateWindow();
        }
    } else if (command == u"groupBy:") {
        // An unknown mode name leaves the current grouping as it is.
        if (const std::optional<GroupBy::Mode> mode = GroupBy::fromString(argument.toString()))
            GroupBy::setCurrent(*mode);
    } else if (command == u"chooseTheme:" && m_services.chooseTheme) {
        // toString() would also turn a number into text, so anything but a real string is ignored.
        if (argument.userType() == QMetaType::QString) m_services.chooseTheme(argument.toString());
    } else if (command == u"toggleShelf:" && m_services.toggleShelf) {
        m_services.toggleShelf();
        BrowserWindowController* window = BrowserWindowController::active();
        FolderViewController* pane = window ? window->folder() : nullptr;
        // With a remote folder, an empty selection or no `addToShelf` service, the command does
        // nothing beyond the toggle.
        if (pane && pane->folder().isLocalFile() && m_services.addToShelf) {
            const QList<QUrl> selected = pane->selectedURLs();
            if (!selected.isEmpty()) m_services.addToShelf(selected);
        }
    } else if (const auto member = handOver(command); member && m_services.*member) {
        (m_services.*member)();
    }
}

void AppCommands::emptyTrash(std::function<void()> done) {
    // Reading and deleting run on a worker; the answers come back here.
    auto finish = std::make_shared<std::function<void()>>(std::move(done));
    // `end` is copied into several callbacks; the shared pointer lets all the copies refer to one
    // `done`, which may be empty. Each way out has to reach `end`: nothing to erase, the question
    // declined, or the erasing, which is handed `end` to call.
    const auto end = [finish] {
        if (*finish) (*finish)();
    };
    // Each volume's Trash is read on that volume's pool.
    EmptyTrash::gather(
        qApp, FreedesktopTrash::currentUser().homeTrash,
        [] { return EmptyTrash::trashMountPoints(MountTable::read()); },
        [this, end](const QList<FreedesktopTrash::Seen>& items) {
            if (items.isEmpty()) {
                beep();
                end();
                return;
            }
            if (Preferences::shared().warnBeforeEmptyTrash()) {
                OperationCenter::Question question;
                question.message = L("Are you sure you want to permanently erase the items in the Trash?");
                question.informative = L("You can't undo this action.");
                question.buttons = {L("Empty Trash"), L("Cancel")};
                question.warning = true;
                // The answer is the index of the button in `buttons`: 0 is "Empty Trash", and any
                // other value leaves the Trash alone. Reordering the buttons would change what
                // this test means.
                if (ask(question) != 0) {
                    end();
                    return;
                }
            }
            // Passes on the list gathered before the question was asked, not a fresh reading of
            // the Trash.
            OperationCenter::shared().eraseTrashItems(items, end);
        });
}

// Gives no question when nothing is running. Transfers take precedence over other changes: 2
// transfers and 3 changes ask "Stop the copies and quit?" without mentioning the changes, while 0
// and 3 ask "Stop the changes and quit?". quit() relies on "Stop and Quit" being button 0.
std::optional<OperationCenter::Question> AppCommands::quitQuestion(int transfers, int changes) {
    if (transfers <= 0 && changes <= 0) return std::nullopt;
    OperationCenter::Question question;
    question.warning = true;
    if (transfers > 0) {
        question.message = LN("Stop the copy and quit?", "Stop the copies and quit?", transfers);
        question.informative = L("Files are still being copied or moved. If you quit now, the items already "
                                 "done stay where they are and the rest stays where it was.");
    } else {
        question.message = L("Stop the changes and quit?");
        question.informative = L("Kestrove is still changing files. If you quit now, what is done stays done "
                                 "and the rest is left as it was.");
    }
    question.buttons = {L("Stop and Quit"), L("Cancel")};
    return question;
}

// Nothing is stopped until the user agrees; any answer but the first button returns with the work
// still running. With no work running there is no question and the program quits at once.
void AppCommands::quit() {
    OperationCenter& center = OperationCenter::shared();
    if (const auto question = quitQuestion(center.running(), center.changesRunning())) {
        if (ask(*question) != 0) return;
        // Stopped work ends quickly; the centre waits for it as the program ends.
        center.stopAll();
    }
    if (m_services.quit)
        m_services.quit();
    else
        QApplication::quit();
}

// `typed` is carried along only for the warning, which quotes what the user entered and not the
// location it was resolved to. `pane` may be null from the start or become null while the check
// runs.
void AppCommands::goToTypedFolder(const QUrl& url, const QString& typed,
                                  QPointer<FolderViewController> pane) {
    // Whether anything is there is read off the main thread.
    WorkPools::run(
        WorkPools::forUrl(url), qApp, [url] { return FileItem::make(url).has_value(); },
        [this, url, typed, pane](bool found) {
            if (found) {
                Router::reveal(url, pane.data());
                // Tested after the reveal, since the QPointer is null if the pane no longer exists
                // by then.
                if (pane) pane->focusFileView();
                return;
            }
            OperationCenter::Question warning;
            warning.message = L("The folder can't be found.");
            warning.informative = L("\u201C%1\u201D doesn't exist.", typed);
            warning.buttons = {L("OK")};
            warning.warning = true;
            ask(warning);
        });
}

// Returns the index of the chosen button. Callers here treat 0 as consent, so a replacement set in
// `m_services.ask` must number its answers the same way.
int AppCommands::ask(const OperationCenter::Question& question) const {
    if (m_services.ask) return m_services.ask(question);
    return OperationCenter::shared().ask(question);
}

void AppCommands::beep() const {
    if (m_services.beep)
        m_services.beep();
    else
        QApplication::beep();
}

} // namespace kestrove
