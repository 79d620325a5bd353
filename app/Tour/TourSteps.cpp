/*
 * Runs the steps of a guided tour, each a coroutine that acts on the live window, pane or command
 * palette, and lists them with their card texts in the order they play. The steps share the tour
 * object, which gives them the window, the pane and the demo folder's paths. Since the user can
 * close things or end the tour during a wait, steps that wait check the pane or window and the
 * ended flag again before going on. The demo folder is made separately, and the steps find its
 * files by exact name, so a name changed there has to change in the steps too.
 */
#include "Tour/Tour.h"
#include "Tour/TourPages.h"

#include "App/CommandPalette.h"
#include "App/SettingsPage.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderSearch.h"
#include "Design/HeaderView.h"
#include "FileCore/FileItem.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"

#include <QElapsedTimer>
#include <QUndoStack>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

using Task = Tour::Task;

bool tourPathExists(const QByteArray& path) {
    return PathCalls::exists(path);
}

// Looks in the pane's current listing, not on disk, so it turns true only once the view has caught
// up. A null pane counts as not showing, which lets wait conditions pass a QPointer that was
// cleared meanwhile.
bool paneShows(FolderViewController* pane, const QString& name) {
    if (!pane) return false;
    for (const FileItem& item : pane->visibleItems())
        if (item.name == name) return true;
    return false;
}

// Checks at once, then every 0.1 s, for at most 3 s.
template <typename Condition>
Task tourWaitFor(std::shared_ptr<Tour> tour, Condition condition) {
    // Running out of time is not reported: the wait returns the same way whether the condition
    // held, 3 s passed or the tour ended. Callers that depend on the outcome must look for
    // themselves afterwards.
    QElapsedTimer since;
    since.start();
    while (!tour->ended() && since.elapsed() < 3000) {
        if (condition()) co_return;
        co_await Tour::wait(0.1);
    }
}

// Like the other steps, it takes the shared pointer by value, so the coroutine's frame keeps the
// tour alive across its waits.
Task panesSideBySide(std::shared_ptr<Tour> tour) {
    BrowserWindowController* w = tour->window();
    if (!w) co_return;
    // Remembered before the split, as it is the only way the loop below can tell the new pane from
    // the old one.
    QPointer<FolderViewController> first = w->folder();
    w->toggleDualPane();
    // The wait may outlast the window. The condition reads this guarded pointer instead of w,
    // which would dangle.
    QPointer<BrowserWindowController> window = w;
    co_await tourWaitFor(tour, [&] { return window && window->panes().size() == 2; });
    if (!tour->window() || tour->ended()) co_return;
    for (FolderViewController* p : tour->window()->panes()) {
        // Only the first pane that isn't the original is sent to the photos; the original keeps
        // its folder.
        if (p == first) continue;
        co_await Tour::showFolder(p, FileUrl::appending(tour->root(), QStringLiteral("Photos"), true));
        break;
    }
}

Task paletteStep(std::shared_ptr<Tour> tour) {
    BrowserWindowController* w = tour->window();
    CommandPalette::shared().show(w ? w->window() : nullptr);
    co_return;
}

Task searchStep(std::shared_ptr<Tour> tour) {
    QPointer<FolderViewController> pane = tour->pane();
    if (!pane) co_return;
    co_await Tour::showFolder(pane, tour->root());
    if (!pane || tour->ended()) co_return;
    const QString text = QStringLiteral("pdfs older than a year");
    pane->header()->setScope(SearchScope::folder);
    {
        // Nothing connected to the field hears this text change. The search is started once,
        // explicitly, after the blocker's scope has closed.
        const QSignalBlocker quiet(pane->header()->filter());
        pane->header()->filter()->setText(text);
    }
    pane->session().startSearch(text, SearchDriver::Scope::folder);
}

Task dockStep(std::shared_ptr<Tour> tour) {
    tour->setCardBottom(96);
    QPointer<FolderViewController> pane = tour->pane();
    if (!pane) co_return;
    // The item count stands for a listing that has loaded; the demo's Work folder holds five files
    // when all could be made. Selecting before the listing is there could miss the two files.
    co_await tourWaitFor(tour, [&] { return pane && pane->visibleItems().size() >= 3; });
    if (!pane || tour->ended()) co_return;
    pane->select({FileUrl::appending(tour->work(), QStringLiteral("Q3 report.pdf")),
                  FileUrl::appending(tour->work(), QStringLiteral("notes.txt"))},
                 true);
}

Task pagesStep(std::shared_ptr<Tour> tour) {
    if (FolderViewController* pane = tour->pane()) SettingsPage::show(pane);
    co_return;
}

Task workspacesStep(std::shared_ptr<Tour> tour) {
    if (BrowserWindowController* w = tour->window()) w->showStart();
    co_return;
}

// Renames a demo file, lets the user see it, then undoes the rename through the same operation
// center that holds the user's own undo history. That is why the undo is guarded, and why the step
// gives up early when the file isn't listed or the rename is refused.
Task undoStep(std::shared_ptr<Tour> tour) {
    QPointer<FolderViewController> pane = tour->pane();
    if (!pane) co_return;
    const QString before = QStringLiteral("notes.txt");
    const QString after = QStringLiteral("notes (renamed).txt");
    const QUrl a = FileUrl::appending(tour->work(), before);
    const QUrl b = FileUrl::appending(tour->work(), after);
    co_await tourWaitFor(tour, [&] { return paneShows(pane, before); });
    if (!pane || tour->ended()) co_return;
    // Holds a copy of the listed item, so it doesn't depend on the list returned by visibleItems()
    // after the loop.
    std::optional<FileItem> item;
    for (const FileItem& listed : pane->visibleItems())
        if (listed.name == before) item = listed;
    if (!item) co_return;
    if (!pane->rename(*item, after)) co_return;
    co_await tourWaitFor(tour, [&] { return paneShows(pane, after); });
    if (!pane || tour->ended()) co_return;
    pane->select({b}, true);
    // Leaves the new name on screen long enough to be noticed before it is put back.
    co_await Tour::wait(1.6);
    if (!pane || tour->ended()) co_return;
    const QByteArray renamed = FileUrl::path(b);
    // The disk is asked on a worker so the interface doesn't stall. The path is captured by value
    // because the lambda runs on another thread.
    auto check = ScriptedSteps::offThread([renamed] { return tourPathExists(renamed); });
    const bool exists = co_await check;
    OperationCenter& center = OperationCenter::shared();
    // Undo takes back whatever is newest, which may be something the user did during the pause. It
    // runs only when the renamed file is on disk and the newest entry's title speaks of a rename.
    if (exists && center.canUndo() && center.undoTitle().contains(QStringLiteral("Rename"), Qt::CaseInsensitive))
        center.performUndo();
    // When the undo was skipped, this wait simply runs out after 3 s, and the selection below is
    // still tried.
    co_await tourWaitFor(tour, [&] { return paneShows(pane, before); });
    if (!pane || tour->ended()) co_return;
    pane->select({a}, true);
}

// Has nothing to show, but the step table needs a function of this signature for the closing card.
Task allSetStep(std::shared_ptr<Tour>) {
    co_return;
}

} // namespace

// The list order is the order of the tour. The texts describe what the paired function does on
// screen, so the search phrase and the file name quoted here must match those in searchStep and
// undoStep.
QList<Tour::Step> Tour::makeSteps() {
    return {
        {L("Panes, side by side"),
         L("Drag files from one pane to the other, or press F5 to copy and F6 to move them across. View \u203A "
           "Split adds more panes \u2014 up to 16."),
         QStringLiteral("rectangle.split.2x1"), &panesSideBySide},
        {L("Ctrl+K jumps anywhere"),
         L("Press Ctrl+K and type a few letters to go to any folder or file, or to run any command. Esc closes "
           "it."),
         QStringLiteral("command"), &paletteStep},
        {L("Search in plain words"),
         L("Type what you mean in the search box: \u201Cpdfs older than a year\u201D, \u201Cphotos from last "
           "summer\u201D, \u201Cbig videos\u201D. It looks here or across the whole computer."),
         QStringLiteral("text.magnifyingglass"), &searchStep},
        {L("The Dock"),
         L("Select files and the Dock appears under them: open, preview, rename, duplicate, copy to the other "
           "pane, trash. Right-click for everything else."),
         QStringLiteral("dock.rectangle"), &dockStep},
        {L("Pages, not windows"),
         L("Settings, Start, the Library and the tools open here, over the pane, like this. Back or Esc takes "
           "you back to your files."),
         QStringLiteral("rectangle.on.rectangle"), &pagesStep},
        {L("Workspaces"),
         L("Save the windows, tabs and panes you have open as a workspace \u2014 on Start or in the sidebar "
           "\u2014 and open them all again with one click, or Ctrl+Alt+1 to 9."),
         QStringLiteral("rectangle.3.group"), &workspacesStep},
        {L("Undo anything"),
         L("Ctrl+Z undoes changes to your files \u2014 moves, renames, a whole batch at once \u2014 even after a "
           "restart. Watch \u201Cnotes.txt\u201D: it is renamed, then put back."),
         QStringLiteral("arrow.uturn.backward"), &undoStep},
        {L("You're all set"),
         L("That's the tour. Find it again in Help \u203A Show Me Around. Your own files weren't touched \u2014 "
           "the tour used a folder of its own, which goes away now."),
         QStringLiteral("checkmark.seal"), &allSetStep},
    };
}

// Builds the item list and leaves the disk work to makeAll, which goes through it in order. The
// result is empty on success.
std::optional<TourFixtures::Failure> Tour::makeDemoFolder(const QByteArray& root) {
    using namespace TourFixtures;
    const QByteArray work = FileUrl::joinPath(root, "Work");
    const QByteArray photos = FileUrl::joinPath(root, "Photos");
    const QByteArray downloads = FileUrl::joinPath(root, "Downloads");
    // These helpers return functions that makeAll calls later with the item's path. The values are
    // captured by copy, since the helpers' own parameters are gone once they return.
    const auto text = [](const QByteArray& contents) {
        return [contents](const QByteArray& path) { return writeText(path, contents); };
    };
    const auto pdf = [](const QString& words, int pages) {
        return [words, pages](const QByteArray& path) { return writePdf(path, words, pages); };
    };
    const auto aged = [](double days) { return [days](const QByteArray& path) { return age(path, days); }; };
    const auto photo = [](int size, int stripes) {
        return [size, stripes](const QByteArray& path) { return writePhoto(path, size, stripes); };
    };
    // The three folders come first because the files go into them, and a folder that fails stops
    // the rest. Two PDFs are listed twice: written first, then aged, as writing would reset the
    // date. At 800 and 500 days both are older than the year searchStep asks for, while the Q3
    // report stays new.
    return makeAll(
        root, {
                  folderItem(work),
                  folderItem(photos),
                  folderItem(downloads),
                  {FileUrl::joinPath(work, "Q3 report.pdf"), pdf(QStringLiteral("Q3 report"), 2)},
                  {FileUrl::joinPath(work, "Old budget 2023.pdf"), pdf(QStringLiteral("Budget 2023"), 1)},
                  {FileUrl::joinPath(work, "Old budget 2023.pdf"), aged(800)},
                  {FileUrl::joinPath(work, "Contract draft.pdf"), pdf(QStringLiteral("Contract"), 2)},
                  {FileUrl::joinPath(work, "Contract draft.pdf"), aged(500)},
                  {FileUrl::joinPath(work, "notes.txt"), text("Ideas for the launch")},
                  {FileUrl::joinPath(work, "todo.md"), text("# To do\n- Try Kestrove\n")},
                  {FileUrl::joinPath(photos, "beach.jpg"), photo(900, 0)},
                  {FileUrl::joinPath(photos, "city.jpg"), photo(900, 9)},
                  {FileUrl::joinPath(downloads, "song.mp3"), text("x")},
                  {FileUrl::joinPath(downloads, "archive.zip"), text("x")},
              });
}

} // namespace kestrove
