// The self-check's module-pane block: a Terminal module pane beside the
// folder pane runs a real login shell on a pseudo-terminal (then the
// terminal stretches follow), Notes and Preview module panes follow the
// folder pane, a module pane changes kind in place, module panes are part
// of the recorded layout and the sixteen-pane limit, Next Pane and Close
// Pane reach them, and every shell ends once its pane is gone.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/PaneLayout.h"
#include "Browser/Window/PaneTree.h"
#include "Design/HeaderControls.h"
#include "Design/SelectionDock.h"
#include "FileCore/FolderNotes.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "FileCore/Terminal/TerminalScreen.h"
#include "Modules/ModulePane.h"
#include "Modules/NotesModule.h"
#include "Modules/PreviewModule.h"
#include "Modules/ShelfModule.h"
#include "Modules/TerminalModule.h"
#include "Terminal/PaneTerminal.h"
#include "Terminal/TerminalSession.h"
#include "Terminal/TerminalSettings.h"
#include "Terminal/TerminalView.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/Processes.h"
#include "platform/UserDefaults.h"

#include <QtCore/QJsonDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>

#include <csignal>
#include <dirent.h>

#include <algorithm>

using namespace kestrove;

namespace E2E {

void typeInto(QWidget* terminal, const QString& text) {
    if (!terminal) return;
    for (const QChar c : text) {
        // Return is sent as a key press of its own, the way a user would run the command; the rest
        // goes as ordinary characters.
        if (c == u'\r')
            QTest::keyClick(terminal, Qt::Key_Return);
        else
            QTest::keyClicks(terminal, QString(c));
    }
}

bool shellIsIn(const TerminalView* terminal, const QByteArray& folder) {
    // A missing terminal, a session without a PTY and an unknown directory all answer false, so
    // this can be polled while the shell is still starting.
    const PseudoTerminal* pty = terminal ? terminal->session().pty() : nullptr;
    const std::optional<QByteArray> directory = pty ? pty->currentDirectory() : std::nullopt;
    return directory &&
           TerminalSession::same(FileUrl::fromPath(*directory, true), FileUrl::fromPath(folder, true));
}

bool shellAtPrompt(const TerminalView* terminal) {
    const PseudoTerminal* pty = terminal ? terminal->session().pty() : nullptr;
    // True as soon as no other command holds the foreground. That doesn't prove a prompt has been
    // printed, so a caller that is about to type also waits for text on the screen.
    return pty && pty->isShellInForeground();
}

namespace {

// A click on the close button of a module pane's header.
void closeModulePane(ModulePaneController* module) {
    auto* pane = qobject_cast<ModulePane*>(module);
    if (pane && pane->header() && pane->header()->closeButton()) click(pane->header()->closeButton());
}

// Serves as accessor and as type test: null when the controller is null, is no ModulePane, or
// holds content of another type.
template <typename T> T* contentOf(ModulePaneController* module) {
    auto* pane = qobject_cast<ModulePane*>(module);
    return pane ? qobject_cast<T*>(pane->content()) : nullptr;
}

bool samePath(const std::optional<QUrl>& url, const QByteArray& folder) {
    return url && FileUrl::standardizedPath(FileUrl::path(*url)) == FileUrl::standardizedPath(folder);
}

bool processGone(pid_t pid) {
    return !Processes::exists(pid);
}

// One line of the screen (scrollback included) whose text is exactly `text`.
std::optional<TerminalLine> lineWithText(const TerminalScreen& screen, const QString& text) {
    // The match is on the whole line because the echoed command line contains the same word as its
    // output. Only the output line consists of nothing else.
    for (int i = 0; i < screen.totalLines(); ++i)
        if (screen.line(i).text() == text) return screen.line(i);
    return std::nullopt;
}

// Picks an entry of the module header's kind menu with the keyboard.
void chooseKind(ModulePane* pane, ModuleKind kind) {
    QComboBox* box = pane && pane->header() ? pane->header()->name() : nullptr;
    if (!box) return;
    const int wanted = box->findText(ModuleKinds::title(kind));
    if (wanted < 0) return;
    box->setFocus(Qt::TabFocusReason);
    // The direction is worked out again before each key, so from index 0 to 2 it sends Down twice.
    // The guard ends the loop after eight keys if the box doesn't reach the wanted entry.
    for (int guard = 0; guard < 8 && box->currentIndex() != wanted; ++guard)
        QTest::keyClick(box, box->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
}

// The first text is typed and saved on its own; the second replaces it and is what the reopened
// pane and the scene's Notes pane must show. Its newline is the Return key pressed between the two
// parts.
const QString milk = QStringLiteral("remember the milk");
const QString milkAndBread = QStringLiteral("remember the milk\nand the bread");

// Sorted so that two listings can be compared whatever order the file system returns. A folder
// that can't be read gives an empty list.
QStringList sortedListing(const QByteArray& folder) {
    QStringList names;
    for (const QByteArray& name : FolderEntries::names(folder).value_or(QList<QByteArray>()))
        names.append(QString::fromUtf8(name));
    names.sort();
    return names;
}

// Expects the Terminal pane to be the one module pane open. It leaves three behind, Terminal,
// Notes and Shelf, which moduleLayoutScenarios then counts and records.
Task<void> notesPreviewScenarios(ModuleRun& m) {
    BrowserWindowController* const window = m.window;
    FolderViewController* const pane = m.folderPane;
    if (!window || !pane) co_return;
    const QByteArray root = m.root;
    auto listing = offThread([root] { return sortedListing(root); });
    const QStringList before = co_await listing;

    addModulePane(window, QStringLiteral("notes"));
    // Guarded pointers, because the event loop runs during each co_await and may delete the pane.
    // This is why the conditions test them again after waiting.
    QPointer<ModulePane> first = newestModule(window, ModuleKind::notes);
    QPointer<NotesModule> notes = contentOf<NotesModule>(first);
    check(QStringLiteral("a Notes pane opens on the pane's folder, empty"),
          notes && samePath(notes->folder(), root) && notes->textView()->toPlainText().isEmpty());
    if (notes) {
        // Typing starts once the folder's note has been read.
        co_await until(5, [&] { return notes && !notes->isLoading() && !notes->textView()->isReadOnly(); });
        QTest::keyClicks(notes->textView(), milk);
        // Nothing asks for a save: the text has to reach the store by itself within ten seconds.
        // The listing taken before typing then shows whether a file appeared in the folder.
        const bool saved = co_await until(
            10, [&] { return FolderNotes::shared().textFor(FileUrl::fromPath(root, true)) == milk; });
        auto again = offThread([root] { return sortedListing(root); });
        QStringList after;
        if (saved) after = co_await again;
        check(QStringLiteral("a note is saved by itself, outside the folder"), saved && after == before);

        // The Notes pane isn't touched here. Only the folder pane moves, and the module has to
        // follow it and show an empty note for the folder nobody wrote about.
        pane->session().goTo(FileUrl::fromPath(m.other, true));
        check(QStringLiteral("each folder has its own note"), co_await until(5, [&] {
                  return notes && notes->folder() &&
                         FileUrl::lastPathComponent(FileUrl::path(*notes->folder())) == "Other" &&
                         notes->textView()->toPlainText().isEmpty();
              }));
        pane->session().goTo(FileUrl::fromPath(root, true));
        // Typing has to wait until the first folder's note is loaded and editable again, since a
        // read-only view ignores the keys.
        co_await until(5, [&] {
            return notes && samePath(notes->folder(), root) && !notes->isLoading() &&
                   !notes->textView()->isReadOnly();
        });
        if (notes) {
            // With everything selected, the first key replaces the old note. Without this the
            // first line would be in the note twice and the later comparisons would fail.
            notes->textView()->selectAll();
            QTest::keyClicks(notes->textView(), milk);
            QTest::keyClick(notes->textView(), Qt::Key_Return);
            QTest::keyClicks(notes->textView(), QStringLiteral("and the bread"));
        }
        // The pane is closed right after the last key, without waiting for a save, so the
        // reopening check also covers text that was not yet stored when the pane closed.
        closeModulePane(first);
    } else if (first) {
        // A pane that opened without Notes content is closed as well, to keep the module count
        // right for the check of three further down.
        closeModulePane(first);
    }

    addModulePane(window, QStringLiteral("notes"));
    NotesModule* second = contentOf<NotesModule>(newestModule(window, ModuleKind::notes));
    check(QStringLiteral("reopening Notes shows what was typed"),
          co_await until(5, [&] { return second && second->textView()->toPlainText() == milkAndBread; }));

    addModulePane(window, QStringLiteral("preview"));
    QPointer<ModulePane> preview = newestModule(window, ModuleKind::preview);
    const bool selected = co_await selectByName(pane, QStringLiteral("gamma.txt"));
    const bool previewed =
        selected && co_await until(5, [&] {
            // The content is looked up on each poll rather than kept, so a pane or content that
            // goes away meanwhile gives null and not a dangling pointer.
            auto* content = contentOf<PreviewModule>(preview);
            return content && content->showing() == u"text" && content->subtitle() == u"gamma.txt";
        });
    check(QStringLiteral("the Preview pane shows the selected file"), previewed);
    if (auto* dock = pane->findChild<SelectionDock*>(); dock && dock->clearButton())
        click(dock->clearButton());
    check(QStringLiteral("the Preview pane empties with the selection"), co_await until(5, [&] {
              auto* content = contentOf<PreviewModule>(preview);
              return content && content->showing().isEmpty();
          }));

    // The change must happen inside the same pane object: the pointer stays valid, its kind and
    // content become Shelf, and the window still has three modules.
    chooseKind(preview, ModuleKind::shelf);
    check(QStringLiteral("a module pane switches to another module in place"),
          preview && preview->kind() == ModuleKind::shelf && contentOf<ShelfModule>(preview) &&
              window->modules().size() == 3);
    co_await wait(0.3);
}

// Starts from one folder pane plus the Terminal, Notes and Shelf panes, hence the pane count of 4.
// The steps build on each other: save the scene, close the modules, reopen the scene, fill the
// window to its limit, then empty it again.
Task<void> moduleLayoutScenarios(ModuleRun& m) {
    BrowserWindowController* const window = m.window;
    if (!window) co_return;
    const QByteArray root = m.root;
    // Saved from the menu as a scene: the scene the store wrote to disk.
    const PaneLayout layout = window->currentLayout();
    const QString sceneName = QStringLiteral("Module panes (self-check)");
    // Forgotten before saving, so that a scene of this name from an earlier run can't be taken for
    // the one saved now.
    forgetScene(sceneName);
    auto saving = saveSceneFromMenu(window, sceneName);
    const std::optional<PaneLayout> loaded = co_await saving;
    QStringList kinds = loaded ? loaded->moduleKinds() : QStringList();
    // Sorted to match the alphabetical list expected below; the order of the panes is compared
    // separately, through the whole layout.
    kinds.sort();
    check(QStringLiteral("a layout records module panes with the folder pane"),
          loaded && loaded->paneCount() == 4 && loaded->folders().size() == 1 &&
              kinds ==
                  QStringList{QStringLiteral("notes"), QStringLiteral("shelf"), QStringLiteral("terminal")});
    check(QStringLiteral("a scene with module panes survives saving and loading"),
          loaded && *loaded == layout);

    // Loops over a copy of the list, because closing a pane changes the window's own list during
    // the loop.
    for (ModulePaneController* module : QList<ModulePaneController*>(window->modules()))
        closeModulePane(module);
    check(QStringLiteral("closing the module panes leaves the folder pane"),
          window->panes().size() == 1 && window->modules().isEmpty() && window->folder() == m.folderPane &&
              m.folderPane && m.folderPane->window() == window->window());
    // The first recorded pid is the shell of the Terminal pane just closed. An empty list fails
    // the check, so a shell that never started doesn't pass as one that ended.
    check(QStringLiteral("closing a Terminal pane hangs up its shell"),
          co_await until(15, [&] { return !m.shells.isEmpty() && processGone(m.shells.first()); }));

    bool picked = false;
    if (loaded) {
        auto picking = openSceneFromPicker(window, sceneName);
        picked = co_await picking;
    }
    const bool panesBack = picked && co_await until(10, [&] {
                               QStringList names;
                               for (ModulePaneController* module : window->modules())
                                   names.append(toString(module->kind()));
                               // Unsorted on purpose of the comparison: the modules must return in
                               // the order the layout recorded, beside a single folder pane.
                               return window->panes().size() == 1 && names == layout.moduleKinds();
                           });
    check(QStringLiteral("opening the scene brings the module panes back"), panesBack);
    // The folder pane is fetched anew here, and the remaining steps use this pointer instead of
    // m.folderPane.
    QPointer<FolderViewController> scenePane = window->folder();
    co_await until(15, [&] {
        return scenePane && samePath(scenePane->folder(), root) && scenePane->visibleItems().count() > 0;
    });
    check(QStringLiteral("the scene's Notes pane has the folder's note"), co_await until(5, [&] {
              for (ModulePaneController* module : window->modules())
                  if (module->kind() == ModuleKind::notes) {
                      auto* notes = contentOf<NotesModule>(module);
                      return notes && notes->textView()->toPlainText() == milkAndBread;
                  }
              return false;
          }));

    forgetScene(sceneName);

    // Back in the window the picker was over, in its folder pane.
    if (scenePane) focusFileView(scenePane);
    // More attempts than there is room for. From 1 folder pane and 3 modules, 12 additions reach
    // the limit of 16 and the other 8 must change nothing.
    for (int i = 0; i < 20; ++i)
        addModulePane(window, QStringLiteral("shelf"));
    const qsizetype total = window->panes().size() + window->modules().size();
    // A split counts as refused if the menu item can't be chosen, or if it can but the number of
    // panes is still 16 afterwards. The count is read again here because the total above was taken
    // before the attempt.
    const bool splitRefused = !chooseMenuItem(window, QStringLiteral("splitPaneRight:")) ||
                              window->panes().size() + window->modules().size() == 16;
    check(QStringLiteral("module panes count toward the 16-pane limit"), total == 16 && splitRefused);

    // Next Pane starts from the pane with the keyboard focus, so the focus is put in the folder
    // pane first.
    if (scenePane) focusFileView(scenePane);
    chooseMenuItem(window, QStringLiteral("focusNextPane:"));
    check(QStringLiteral("Next Pane steps into a module pane"),
          co_await until(5, [&] { return window->focusedModule() != nullptr; }));
    chooseMenuItem(window, QStringLiteral("closePane:"));
    // The total drops from 16 to 15 while the folder pane is still there, which shows that the
    // focused module was the one closed.
    check(QStringLiteral("Close Pane with the keyboard in a module closes that module"),
          window->panes().size() + window->modules().size() == 15 && window->panes().size() == 1);

    for (ModulePaneController* module : QList<ModulePaneController*>(window->modules()))
        closeModulePane(module);
    if (scenePane) focusFileView(scenePane);
    check(QStringLiteral("closing every module pane returns to one folder pane"),
          window->panes().size() == 1 && window->modules().isEmpty() &&
              window->currentLayout().paneCount() == 1 && window->folder() &&
              samePath(window->folder()->folder(), root));
    // The pid list holds no shell started by the reopened scene, as nothing here adds it. The
    // count of live sessions covers that one.
    check(QStringLiteral("no shells are left running"), co_await until(20, [&] {
              return std::all_of(m.shells.begin(), m.shells.end(), processGone) &&
                     TerminalSession::liveCountForTesting() == 0;
          }));
}

} // namespace

bool addModulePane(BrowserWindowController* window, const QString& kind) {
    auto* main = window ? qobject_cast<QMainWindow*>(window->window()) : nullptr;
    if (!main || !main->menuBar()) return false;
    QList<QMenu*> menus;
    for (QAction* top : main->menuBar()->actions())
        if (top->menu()) menus.append(top->menu());
    // Walks the menu bar breadth first, queueing submenus as they are found, until an action has
    // both the right name and the wanted kind as its data.
    while (!menus.isEmpty()) {
        QMenu* menu = menus.takeFirst();
        for (QAction* action : menu->actions()) {
            if (action->menu()) {
                menus.append(action->menu());
            } else if (action->objectName() == u"addModulePane:" && action->data().toString() == kind) {
                // The menu validates its items as it opens.
                Q_EMIT menu->aboutToShow();
                // Read after the validation that aboutToShow sets off; before that, the state
                // could be left from an earlier opening. The result tells whether the action was
                // enabled, not whether a pane appeared.
                const bool enabled = action->isEnabled();
                Q_EMIT menu->aboutToHide();
                if (enabled) action->trigger();
                return enabled;
            }
        }
    }
    return false;
}

ModulePane* newestModule(BrowserWindowController* window, ModuleKind kind) {
    if (!window) return nullptr;
    const QList<ModulePaneController*>& modules = window->modules();
    // Searches from the end, so with several panes of one kind it picks the last in the window's
    // list. Null when there is none.
    for (qsizetype i = modules.size() - 1; i >= 0; --i)
        if (modules.at(i)->kind() == kind) return qobject_cast<ModulePane*>(modules.at(i));
    return nullptr;
}

// Runs the whole block in a fixed order, with one ModuleRun carrying the window, the folders, the
// terminal and the shell pids from stretch to stretch. The settings and the environment variable
// it changes are put back at the end.
Task<void> moduleScenarios(Run& run) {
    ModuleRun m;
    m.window = run.window;
    m.folderPane = run.window ? run.window->folder() : nullptr;
    m.root = run.root;
    m.other = run.path("Other");
    // Leaves before any setting has been changed, so there is nothing to put back on this path.
    if (!m.window || !m.folderPane) co_return;
    BrowserWindowController* const window = m.window;

    // The terminals run the system's POSIX shell, whatever the tester's is.
    const QByteArray savedShell = qgetenv("SHELL");
    // Has to be set before the first Terminal pane opens, because its shell starts as soon as the
    // pane is shown.
    qputenv("SHELL", "/bin/sh");
    // The raw stored value is kept, not the effective one. An undefined value means the key was
    // never stored, and it is then removed at the end rather than written.
    const QJsonValue savedShellFollows =
        UserDefaults::standard().storedValue(TerminalFollow::shellFollowsPaneKey);
    const bool savedPaneFollows = TerminalFollow::paneFollowsShell();
    UserDefaults::standard().setValue(TerminalFollow::shellFollowsPaneKey, true);
    TerminalFollow::setPaneFollowsShell(false);

    const QByteArray oldScene =
        R"({"split":{"vertical":true,"children":[{"pane":{"path":"/tmp","mode":"list"}},{"pane":{"path":"/","mode":"icons"}}],"fractions":[0.5,0.5]}})";
    bool decoded = false;
    // A decoding error is caught and becomes a failed check, so the scenarios after it still run.
    try {
        const PaneLayout old = PaneLayout::fromJson(QJsonDocument::fromJson(oldScene).object());
        decoded = old.paneCount() == 2 &&
                  old.folders() == QStringList{QStringLiteral("/tmp"), QStringLiteral("/")} &&
                  old.moduleKinds().isEmpty();
    } catch (...) {
        decoded = false;
    }
    check(QStringLiteral("a scene saved before modules still decodes"), decoded);

    addModulePane(window, QStringLiteral("terminal"));
    co_await wait(0.4);
    m.terminalPane = newestModule(window, ModuleKind::terminal);
    {
        // The two widgets needn't share a parent, so their left edges are compared in window
        // coordinates.
        QWidget* module = m.terminalPane;
        QWidget* folder = m.folderPane;
        check(QStringLiteral("a Terminal module pane opens beside the folder pane"),
              window->panes().size() == 1 && window->modules().size() == 1 && module &&
                  qobject_cast<PaneSplitView*>(module->parentWidget()) && folder &&
                  module->mapTo(window->window(), QPoint()).x() >
                      folder->mapTo(window->window(), QPoint()).x());
    }
    check(QStringLiteral("file commands don't see module panes (no other pane for F5/F6, swap or links)"),
          window->otherPane() == nullptr && window->folder() == m.folderPane);

    auto* terminalModule = contentOf<TerminalModule>(m.terminalPane);
    // Any missing link gives null. That is reported as one failed check and skips the steps that
    // need a terminal, while the drawer, Notes, Preview and layout stretches still run.
    m.terminal = terminalModule && terminalModule->pane() ? terminalModule->pane()->currentTab() : nullptr;
    if (!m.terminal) {
        check(QStringLiteral("the Terminal pane holds a terminal"), false);
    } else {
        // It starts by itself once shown.
        check(QStringLiteral("the terminal runs the login shell on a PTY"), co_await until(20, [&] {
                  return m.terminal && m.terminal->session().pty() &&
                         m.terminal->session().pty()->isRunning();
              }));
        // Recorded while the shell is alive, since the PTY can't be asked once its pane is closed.
        // The hang-up check relies on this pid being first in the list.
        if (m.terminal && m.terminal->session().pty()) m.shells.append(m.terminal->session().pty()->pid());
        check(QStringLiteral("the terminal's shell is in the pane's folder"),
              co_await until(15, [&] { return shellIsIn(m.terminal, m.root); }));
        // Waits for an idle shell and for something on the screen, so that the command isn't typed
        // before the shell is ready to read it.
        co_await until(15, [&] {
            return shellAtPrompt(m.terminal) &&
                   !m.terminal->session().screen().fullText().trimmed().isEmpty();
        });
        // The shell has to do the sum: the echoed input shows "$((6*7))", so "e2e-42-marker" can
        // come from the command's output alone and not from the typed line.
        typeInto(m.terminal, QStringLiteral("echo e2e-$((6*7))-marker\r"));
        check(QStringLiteral("a command typed into the PTY shows on the terminal's screen"),
              co_await until(15, [&] {
                  return m.terminal &&
                         m.terminal->session().screen().fullText().contains(QStringLiteral("e2e-42-marker"));
              }));
        // The backslashes are typed as they are, and printf turns \033 into the escape character.
        // In "1;31" the 1 is bold and 31 is the foreground colour with index 31 - 30 = 1, which
        // the first cell must carry.
        typeInto(m.terminal, QStringLiteral("printf '\\033[1;31mREDTEXT\\033[0m\\n'\r"));
        check(QStringLiteral("colours and bold reach the screen's cells"), co_await until(10, [&] {
                  if (!m.terminal) return false;
                  const std::optional<TerminalLine> line =
                      lineWithText(m.terminal->session().screen(), QStringLiteral("REDTEXT"));
                  return line && !line->cells.isEmpty() &&
                         line->cells.first().style.foreground == TerminalColor::indexed(1) &&
                         line->cells.first().style.flags.contains(TerminalStyle::Flags::bold);
              }));

        co_await terminalFollowScenarios(m);
        co_await terminalFindScenarios(m);
        co_await terminalTabScenarios(m);
    }
    co_await terminalDrawerScenario(m);
    co_await notesPreviewScenarios(m);
    co_await moduleLayoutScenarios(m);

    if (savedShellFollows.isUndefined())
        UserDefaults::standard().remove(TerminalFollow::shellFollowsPaneKey);
    else
        UserDefaults::standard().setValue(TerminalFollow::shellFollowsPaneKey, savedShellFollows);
    TerminalFollow::setPaneFollowsShell(savedPaneFollows);
    // A null array means the variable was not set at all, which differs from set but empty, so it
    // is unset again instead of being given an empty value.
    if (savedShell.isNull())
        qunsetenv("SHELL");
    else
        qputenv("SHELL", savedShell);
    // The scene made a new folder pane; it is the run's pane from now on.
    if (run.window) run.pane = run.window->folder();
}

} // namespace E2E
