// The pane commands of a browser window: the active pane, the other pane,
// splitting, closing, cycling, zooming, swapping, dual and linked panes, and
// the module panes; then the menu routing of all of them.
#include "Browser/Window/BrowserWindowController.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneFileCommands/PaneFileCommands.h"
#include "Browser/Window/TabHost.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTimer>

namespace kestrove {

// Searches m_recent from its end, skipping entries that are empty, active or no longer in m_panes,
// then falls back to the first other pane in m_panes order. Null means that the active pane is the
// only file pane; module panes don't count here.
FolderViewController* BrowserWindowController::otherPane() const {
    for (auto it = m_recent.crbegin(); it != m_recent.crend(); ++it)
        if (*it && *it != m_folder && m_panes.contains(it->data())) return *it;
    for (FolderViewController* pane : m_panes)
        if (pane != m_folder) return pane;
    return nullptr;
}

// m_panes and m_modules are copies of what m_panesHolder holds, stale after an insert or a remove
// until they are read again here. The active pane becomes `preferring` if it is still held, else
// m_folder stays, else the first pane takes over; with no file pane left nothing is activated.
void BrowserWindowController::syncPanes(FolderViewController* preferring) {
    m_panes = m_panesHolder->allPanes();
    m_modules = m_panesHolder->modules();
    FolderViewController* next = preferring && m_panes.contains(preferring) ? preferring
                                 : m_panes.contains(m_folder)               ? m_folder
                                                                            : m_panes.value(0);
    if (!next) return;
    activate(next);
    next->focusFileView();
}

// Returns the new pane, or null after a beep at the pane limit. A null or unknown `pane` falls
// back to the active one, and without `url` the new pane opens at the base's folder: splitting a
// pane at /a gives two panes at /a.
FolderViewController* BrowserWindowController::split(FolderViewController* pane, PaneEdge edge,
                                                     std::optional<QUrl> url) {
    if (paneTotal() >= maximumPanes) {
        QApplication::beep();
        return nullptr;
    }
    FolderViewController* base = pane && m_panes.contains(pane) ? pane : m_folder;
    // Holds until the function returns by any path, then gives back the former value rather than
    // plain false, so a caller that had already set the flag keeps it set.
    const QScopedValueRollback reshaping(m_reshaping, true);
    if (m_panesHolder->zoomedPane()) m_panesHolder->unzoom();
    auto* created = new FolderViewController(url.value_or(base->folder()), nullptr, m_paneServices);
    wire(created);
    m_panesHolder->insert(created, edge, base);
    // This brings the new pane into m_panes but leaves m_folder active; the two calls after it
    // move the activity and the focus to the new pane.
    syncPanes(nullptr);
    activate(created);
    created->focusFileView();
    return created;
}

void BrowserWindowController::splitPaneRight() {
    split(m_folder, PaneEdge::right);
}

void BrowserWindowController::splitPaneDown() {
    split(m_folder, PaneEdge::bottom);
}

// Closes one thing per call: the module pane holding the focus, else the active file pane while
// another file pane remains, else the window. So a single file pane with a module beside it closes
// the window unless the focus is in that module.
void BrowserWindowController::closePane() {
    if (ModulePaneController* module = focusedModule()) {
        closeModule(module);
        return;
    }
    if (m_panes.size() > 1) {
        const QScopedValueRollback reshaping(m_reshaping, true);
        FolderViewController* closing = m_folder;
        if (m_panesHolder->zoomedPane()) m_panesHolder->unzoom();
        m_panesHolder->remove(closing);
        m_recent.removeAll(closing);
        // Asked while m_folder is still the closing pane, so that otherPane() skips it although
        // m_panes still lists it. After syncPanes m_folder is the survivor, and the answer would
        // be some other pane or null.
        FolderViewController* next = otherPane();
        syncPanes(next);
        // Deletion waits for the event loop, so code of this pane that is still on the call stack
        // can finish first.
        closing->deleteLater();
        return;
    }
    close();
}

// Moves the activity by `step` places, wrapping at both ends. cycleThroughModules takes over when
// module panes take part; otherwise only file panes are walked. While a pane is zoomed the list
// holds just the active pane, so the size test below ends the call and no hidden pane gets the
// focus.
void BrowserWindowController::cycle(int step) {
    if (cycleThroughModules(step)) return;
    const QList<FolderViewController*> list =
        m_panesHolder->zoomedPane() ? QList<FolderViewController*>{m_folder} : m_panes;
    if (list.size() < 2) return;
    const qsizetype index = list.indexOf(m_folder);
    if (index < 0) return;
    const qsizetype count = list.size();
    // The remainder of a negative number is negative in C++, hence the added count. With three
    // panes, index 0 and step -1: -1 % 3 is -1, plus 3 is 2, so the last pane comes next; index 2
    // and step 1 gives 0.
    FolderViewController* next = list.at(((index + step) % count + count) % count);
    activate(next);
    next->focusFileView();
}

// A single pane has nothing to hide, so zooming it only beeps, but an existing zoom can be undone
// whatever the pane count.
void BrowserWindowController::toggleZoomPane() {
    if (paneTotal() <= 1 && !m_panesHolder->zoomedPane()) {
        QApplication::beep();
        return;
    }
    // Read before the arrangement changes, since it depends on where the keyboard focus is now. It
    // picks both what gets zoomed and what gets the focus back at the end.
    ModulePaneController* module = focusedModule();
    const QScopedValueRollback reshaping(m_reshaping, true);
    if (m_panesHolder->zoomedPane())
        m_panesHolder->unzoom();
    else
        m_panesHolder->zoom(module ? static_cast<QWidget*>(module) : m_folder);
    if (module)
        module->focusContent();
    else
        m_folder->focusFileView();
}

// The panes keep their places and exchange folders. Both folders are read before the first goTo,
// as `a` may already report its new folder afterwards. A null pane, or a pane swapped with itself,
// changes nothing.
void BrowserWindowController::swap(FolderViewController* a, FolderViewController* b) {
    if (!a || !b || a == b) return;
    const QUrl first = a->folder(), second = b->folder();
    // Unlinked during the exchange: otherwise follow() could take the active pane's move for a
    // step up or down and send the other pane elsewhere. With /x and /x/y swapped, each move looks
    // like such a step.
    const bool linked = std::exchange(m_panesLinked, false);
    a->goTo(second);
    b->goTo(first);
    QPointer<BrowserWindowController> self(this);
    // The flag goes back on a later turn of the event loop, so a follow() call that the two moves
    // cause before then still finds the panes unlinked. With `this` as context, the timer is
    // dropped if the window goes first.
    QTimer::singleShot(0, this, [self, linked] {
        if (self) self->m_panesLinked = linked;
    });
}

void BrowserWindowController::swapPanes() {
    FolderViewController* other = otherPane();
    if (!other) {
        QApplication::beep();
        return;
    }
    swap(m_folder, other);
}

// The dragged pane is looked up by identifier among this window's file panes only, so an
// identifier from elsewhere matches nothing and the drop is ignored. A pane dropped on itself is
// stopped by swap().
void BrowserWindowController::paneDropped(const QString& paneIdentifier, FolderViewController* onto) {
    if (!onto || !m_panes.contains(onto)) return;
    for (FolderViewController* pane : std::as_const(m_panes)) {
        if (pane->paneIdentifier() == paneIdentifier) {
            swap(pane, onto);
            return;
        }
    }
}

void BrowserWindowController::equalizePanes() {
    m_panesHolder->equalize();
}

void BrowserWindowController::mirrorToOtherPane() {
    FolderViewController* other = otherPane();
    if (!other) {
        QApplication::beep();
        return;
    }
    // With linked panes this move isn't answered by a further one, because follow() ignores a pane
    // that isn't the active one.
    other->goTo(m_folder->folder());
}

// Decides by file panes alone. From one pane it splits to the right and hands the activity back to
// the first pane, since split() leaves it with the new one. From two or more it removes every file
// pane but the active one; module panes stay.
void BrowserWindowController::toggleDualPane() {
    if (m_panes.size() == 1) {
        FolderViewController* first = m_folder;
        if (!split(nullptr, PaneEdge::right)) return;
        activate(first);
        first->focusFileView();
        return;
    }
    const QScopedValueRollback reshaping(m_reshaping, true);
    if (m_panesHolder->zoomedPane()) m_panesHolder->unzoom();
    // Walks a copy of the list, so the loop doesn't depend on m_panes staying unchanged while
    // panes are removed. syncPanes then refreshes the list once, with m_folder still held and so
    // still active.
    for (FolderViewController* pane : QList<FolderViewController*>(m_panes)) {
        if (pane == m_folder) continue;
        m_panesHolder->remove(pane);
        pane->deleteLater();
    }
    syncPanes(nullptr);
}

void BrowserWindowController::toggleLinkedPanes() {
    m_panesLinked = !m_panesLinked;
}

// Repeats a one-level move of the active pane in the pane otherPane() names. Other jumps, such as
// /a to /b/c, move nothing. Since moves of an inactive pane are ignored, the follower's own goTo
// doesn't come back here as a new step.
void BrowserWindowController::follow(FolderViewController* pane, const QUrl& from, const QUrl& to) {
    if (!m_panesLinked || pane != m_folder) return;
    FolderViewController* follower = otherPane();
    if (!follower) return;
    if (m_services.coverings && m_services.coverings->showsPage(follower)) return;
    // Both URLs are brought to the same directory form first, so that a difference in spelling,
    // such as a closing slash, doesn't hide a parent and child relation.
    const QUrl previous = FileUrl::standardized(FileUrl::asDirectory(from));
    const QUrl current = FileUrl::standardized(FileUrl::asDirectory(to));
    if (FileUrl::path(FileUrl::parent(current)) == FileUrl::path(previous) && current != previous) {
        // One level down: the follower opens its own subfolder of that name when it has one.
        // Whether it has one is asked off the main thread; the follower goes only if it still
        // shows the folder it showed then.
        const QUrl shown = follower->folder();
        // From /a to /a/b with the follower at /x, the target is /x/b. The name is passed on as
        // bytes, without a detour through text.
        const QUrl target = FileUrl::appendingBytes(shown, FileUrl::lastComponentBytes(current), true);
        QPointer<FolderViewController> weak(follower);
        WorkPools::run(
            WorkPools::forUrl(target), follower, [target] { return FolderViewController::isFolder(target); },
            [weak, shown, target](bool isFolder) {
                // The answer can come late: the follower may be deleted by then, or the user may
                // have moved it, and then the step is dropped.
                if (isFolder && weak && weak->folder() == shown) weak->goTo(target);
            });
    } else if (FileUrl::path(FileUrl::parent(previous)) == FileUrl::path(current) && current != previous) {
        // One level up: from /a/b to /a, a follower at /x/y goes to /x, whatever its folder is
        // called. At the root it stays.
        if (FileUrl::path(follower->folder()) != "/") follower->goTo(FileUrl::parent(follower->folder()));
    }
}

PaneLayout BrowserWindowController::currentLayout() {
    return m_panesHolder->layout();
}

// The focus usually lies in a child widget of the module, such as a text field, hence the ancestor
// test. The focus widget is that of the whole application, so the result is null while another
// window has it.
ModulePaneController* BrowserWindowController::focusedModule() const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return nullptr;
    for (ModulePaneController* module : m_modules)
        if (module == focus || module->isAncestorOf(focus)) return module;
    return nullptr;
}

// Null when no maker is installed or the maker returns none; callers must test the result. The
// module isn't in the arrangement yet, and inserting it is left to the caller.
ModulePaneController* BrowserWindowController::makeModule(ModuleKind kind) {
    ModuleMaker* const maker = m_services.modules;
    if (!maker) return nullptr;
    ModulePaneController* module = maker->makeModule(kind, this);
    if (module) module->showSource(m_folder);
    return module;
}

// Adds a module pane next to an anchor. At the pane limit or without a maker it beeps and changes
// nothing. Only m_modules is reread after the insert, because the file panes and the active one
// stay as they were.
void BrowserWindowController::addModule(ModuleKind kind, FolderViewController* beside, PaneEdge edge) {
    if (paneTotal() >= maximumPanes || !m_services.modules) {
        QApplication::beep();
        return;
    }
    const QScopedValueRollback reshaping(m_reshaping, true);
    if (m_panesHolder->zoomedPane()) m_panesHolder->unzoom();
    ModulePaneController* module = makeModule(kind);
    if (!module) return;
    // Beside the given pane, else the focused module pane, else the active pane.
    QWidget* anchor = beside && m_panes.contains(beside) ? static_cast<QWidget*>(beside) : nullptr;
    if (!anchor) anchor = focusedModule();
    if (!anchor) anchor = m_folder;
    m_panesHolder->insert(module, edge, anchor);
    m_modules = m_panesHolder->modules();
    module->showSource(m_folder);
    // A terminal or a note is there to type into; a preview or the shelf leaves the focus.
    if (kind == ModuleKind::terminal || kind == ModuleKind::notes) module->focusContent();
}

// The kind arrives as text in the command's argument; an unknown name is dropped without a beep.
void BrowserWindowController::addModulePane(const QVariant& kindName) {
    if (const std::optional<ModuleKind> kind = moduleKindFromString(kindName.toString()))
        addModule(*kind, nullptr, PaneEdge::right);
}

void BrowserWindowController::closeModule(ModulePaneController* module) {
    if (!module || !m_modules.contains(module)) return;
    // Must be read before the removal, after which the focus may already have left the module.
    // Only a module that had the focus passes it to the active file pane, so closing another one
    // doesn't interrupt typing.
    const bool hadFocus = focusedModule() == module;
    const QScopedValueRollback reshaping(m_reshaping, true);
    if (m_panesHolder->zoomedPane()) m_panesHolder->unzoom();
    m_panesHolder->remove(module);
    // Called while the module is still whole, ahead of its deferred deletion.
    module->paneWillClose();
    module->deleteLater();
    m_modules = m_panesHolder->modules();
    if (hadFocus) m_folder->focusFileView();
}

// Returns false to let cycle() walk the file panes alone: without modules, while zoomed, or when
// no starting point is found. True means that the step was handled here.
bool BrowserWindowController::cycleThroughModules(int step) {
    if (m_modules.isEmpty() || m_panesHolder->zoomedPane()) return false;
    const QList<QWidget*> contents = m_panesHolder->allContents();
    if (contents.size() < 2) return false;
    QWidget* focus = QApplication::focusWidget();
    qsizetype index = -1;
    for (qsizetype i = 0; i < contents.size(); ++i)
        if (focus && (contents.at(i) == focus || contents.at(i)->isAncestorOf(focus))) index = i;
    // With the focus outside all contents, for example in the sidebar, the walk starts from the
    // active pane.
    if (index < 0) index = contents.indexOf(m_folder);
    if (index < 0) return false;
    const qsizetype count = contents.size();
    QWidget* next = contents.at(((index + step) % count + count) % count);
    // A file pane becomes the active one when reached. A module only takes the focus, so m_folder
    // stays and remains the source that modules show.
    if (auto* pane = dynamic_cast<FolderViewController*>(next)) {
        activate(pane);
        pane->focusFileView();
    } else if (auto* module = dynamic_cast<ModulePaneController*>(next)) {
        module->focusContent();
    }
    return true;
}

// Points every module at the active pane again, for use when m_folder or what it shows has
// changed.
void BrowserWindowController::refreshModules() {
    for (ModulePaneController* module : std::as_const(m_modules))
        module->showSource(m_folder);
}

// Menu routing.

namespace {

// respondsTo() claims these names and perform() has a branch for each, so a new command needs an
// entry in both places. Scene numbers and tab commands are matched separately.
const QStringList& windowCommands() {
    static const QStringList commands = {
        QStringLiteral("performClose:"),      QStringLiteral("newWindowForTab:"),
        QStringLiteral("toggleSidebarPane:"), QStringLiteral("splitPaneRight:"),
        QStringLiteral("splitPaneDown:"),     QStringLiteral("closePane:"),
        QStringLiteral("focusNextPane:"),     QStringLiteral("focusPreviousPane:"),
        QStringLiteral("toggleZoomPane:"),    QStringLiteral("swapPanes:"),
        QStringLiteral("equalizePanes:"),     QStringLiteral("mirrorToOtherPane:"),
        QStringLiteral("toggleDualPane:"),    QStringLiteral("toggleLinkedPanes:"),
        QStringLiteral("showStart:"),         QStringLiteral("showLibrary:"),
        QStringLiteral("showScenes:"),        QStringLiteral("saveScene:"),
        QStringLiteral("addModulePane:"),     QStringLiteral("toggleTabBar:"),
        QStringLiteral("toggleFullScreen:"),  QStringLiteral("performMiniaturize:"),
        QStringLiteral("performZoom:"),
    };
    return commands;
}

// "Show Tab Bar": every browser window shows its tab bar even with one tab
// (stored under "ShowTabBar"); otherwise from two tabs on.
const QString showTabBarKey = QStringLiteral("ShowTabBar");

bool tabBarAlwaysShown() {
    return UserDefaults::standard().boolValue(showTabBarKey, false);
}

void showTabBarAlways(bool always) {
    UserDefaults::standard().setValue(showTabBarKey, always);
    // Applied to open windows at once. Auto-hide in QTabWidget hides the bar below two tabs, so
    // "always" is its opposite. Tabs sharing a host set the same value again.
    for (BrowserWindowController* c : BrowserWindowController::all())
        if (TabHost* host = c->host()) host->tabWidget()->setTabBarAutoHide(!always);
}

// A server pane leaves the commands meant for local files alone; its window
// answers them for it, as unavailable there.
bool localCommandOff(FolderViewController* pane, const QString& command) {
    // True only if all three hold: the session is remote, the command is a pane file command, and
    // the pane doesn't answer it itself. respondsTo() then claims the command and validate() turns
    // it off.
    return pane && pane->session().isRemote() && PaneFileCommands::commands().contains(command) &&
           !pane->respondsTo(command);
}

// "openSceneNumber1:" … "openSceneNumber9:": the scene's 1-based number, else 0.
int sceneNumber(const QString& command) {
    static const QString prefix = QStringLiteral("openSceneNumber");
    // The two extra characters are the digit and the colon. "openSceneNumber3:" gives 3, while
    // "openSceneNumber12:" is one character too long and "openSceneNumber0:" fails the range test,
    // so both give 0.
    if (command.size() != prefix.size() + 2 || !command.startsWith(prefix) || !command.endsWith(u':'))
        return 0;
    const QChar digit = command.at(prefix.size());
    return digit >= u'1' && digit <= u'9' ? digit.digitValue() : 0;
}

} // namespace

bool BrowserWindowController::respondsTo(const QString& command) const {
    return windowCommands().contains(command) || sceneNumber(command) > 0 || isTabCommand(command) ||
           localCommandOff(m_folder, command);
}

// Tells whether a command is available now and brings the menu item's text or check mark up to
// date. Commands without a branch count as available: splitting stays enabled at the pane limit,
// where split() beeps.
bool BrowserWindowController::validate(const QString& command, QAction* item) {
    // Comes before all other tests, so that a command claimed only on behalf of a remote pane is
    // never reported as available.
    if (localCommandOff(m_folder, command)) return false;
    if (isTabCommand(command)) return validateTabCommand(command, item);
    const Services& s = m_services;
    QMainWindow* top = window();
    if (command == u"toggleSidebarPane:") {
        if (item) item->setText(m_sidebar && !m_sidebar->isHidden() ? L("Hide Sidebar") : L("Show Sidebar"));
    } else if (command == u"toggleTabBar:") {
        if (item) item->setText(tabBarAlwaysShown() ? L("Hide Tab Bar") : L("Show Tab Bar"));
        return bool(m_host);
    } else if (command == u"toggleFullScreen:") {
        if (item) item->setText(top && top->isFullScreen() ? L("Exit Full Screen") : L("Enter Full Screen"));
        return top != nullptr;
    } else if (command == u"performMiniaturize:" || command == u"performZoom:") {
        return top && !top->isFullScreen();
    } else if (command == u"toggleDualPane:") {
        item->setCheckable(true);
        item->setChecked(m_panes.size() > 1);
    } else if (command == u"toggleZoomPane:") {
        // Zooming hides the other panes; a zoomed pane can always give the room back.
        return paneTotal() > 1 || m_panesHolder->zoomedPane();
    } else if (command == u"focusNextPane:" || command == u"focusPreviousPane:" ||
               command == u"equalizePanes:") {
        return paneTotal() > 1;
    } else if (command == u"swapPanes:" || command == u"mirrorToOtherPane:") {
        return otherPane() != nullptr;
    } else if (command == u"toggleLinkedPanes:") {
        item->setCheckable(true);
        item->setChecked(m_panesLinked);
        return m_panes.size() > 1;
    } else if (command == u"showStart:") {
        return s.startPage != nullptr;
    } else if (command == u"showLibrary:") {
        return s.library != nullptr;
    } else if (command == u"showScenes:") {
        return s.scenes != nullptr;
    } else if (command == u"saveScene:") {
        return s.scenes != nullptr;
    } else if (sceneNumber(command) > 0) {
        // Scene numbers start at 1, so with three stored layouts 3 is available and 4 is not.
        return s.scenes != nullptr && sceneNumber(command) <= s.scenes->layouts().size();
    } else if (command == u"addModulePane:") {
        return m_services.modules && paneTotal() < maximumPanes;
    }
    return true;
}

// Runs the first matching branch; an unknown command does nothing. The test for a missing
// top-level window sits just above the full-screen, minimize and zoom branches, the ones that use
// `top`, so the others work without it. The exclusive-or flips one state bit and keeps the rest: a
// maximized window made full screen is maximized again afterwards.
void BrowserWindowController::perform(const QString& command) {
    // A command may end this window; nothing here touches it afterwards.
    if (isTabCommand(command))
        performTabCommand(command);
    else if (command == u"performClose:")
        close();
    else if (command == u"newWindowForTab:")
        newWindowForTab();
    else if (command == u"toggleSidebarPane:")
        toggleSidebarPane();
    else if (command == u"splitPaneRight:")
        splitPaneRight();
    else if (command == u"splitPaneDown:")
        splitPaneDown();
    else if (command == u"closePane:")
        closePane();
    else if (command == u"focusNextPane:")
        focusNextPane();
    else if (command == u"focusPreviousPane:")
        focusPreviousPane();
    else if (command == u"toggleZoomPane:")
        toggleZoomPane();
    else if (command == u"swapPanes:")
        swapPanes();
    else if (command == u"equalizePanes:")
        equalizePanes();
    else if (command == u"mirrorToOtherPane:")
        mirrorToOtherPane();
    else if (command == u"toggleDualPane:")
        toggleDualPane();
    else if (command == u"toggleLinkedPanes:")
        toggleLinkedPanes();
    else if (command == u"showStart:")
        showStart();
    else if (command == u"showLibrary:")
        showLibrary();
    else if (command == u"showScenes:")
        showScenes();
    else if (command == u"saveScene:")
        saveScene();
    else if (const int number = sceneNumber(command))
        openSceneNumber(number);
    else if (command == u"addModulePane:")
        addModulePane(Commands::shared().argument());
    else if (command == u"toggleTabBar:")
        showTabBarAlways(!tabBarAlwaysShown());
    else if (QMainWindow* top = window(); !top)
        return;
    else if (command == u"toggleFullScreen:")
        top->setWindowState(top->windowState() ^ Qt::WindowFullScreen);
    else if (command == u"performMiniaturize:")
        top->showMinimized();
    else if (command == u"performZoom:")
        top->setWindowState(top->windowState() ^ Qt::WindowMaximized);
}

} // namespace kestrove
