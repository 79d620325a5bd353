// The self-check's page blocks: the Start page covers the pane and gives
// way to a folder; the Library catalogues a scratch set of folders by kind,
// with sizes and a download's source, leaves out a project under version
// control and hidden files, narrows by plain words and by source, shows one
// kind, sorts by size, shows a file in its folder and gives way to a folder
// and to the Start page.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/PagePresenter.h"
#include "Library/LibraryCard.h"
#include "Library/LibraryCenter.h"
#include "Library/LibrarySearch.h"
#include "Library/LibraryTiles.h"
#include "Library/LibraryView.h"
#include "platform/AtomicFile.h"
#include "platform/ExtendedAttributes.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QtCore/QUuid>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>

#include <cstdlib>

using namespace kestrove;

namespace E2E {

namespace {

// A null pane or one without pages counts as not showing Start, so a negated test such as
// !showingStart(pane) also passes for a missing pane. showingLibrary answers the same way.
bool showingStart(FolderViewController* pane) {
    return pane && pane->pages() && pane->pages()->isShowingStart();
}
bool showingLibrary(FolderViewController* pane) {
    return pane && pane->pages() && pane->pages()->isShowingLibrary();
}

// Empty when there is no window, which matches neither page's title, so a missing window fails the
// title checks instead of crashing.
QString windowTitle(BrowserWindowController* window) {
    return window && window->window() ? window->window()->windowTitle() : QString();
}

// Both paths go through the same normalising before they are compared, so two spellings of one
// folder do not count as different.
bool isAtFolder(FolderViewController* pane, const QByteArray& folder) {
    return pane &&
           FileUrl::standardizedPath(FileUrl::path(pane->folder())) == FileUrl::standardizedPath(folder);
}

struct LibraryFixture {
    QByteArray root;
    // True only when both attributes were stored. The checks on a download's source depend on it,
    // because some file systems refuse extended attributes.
    bool whereFromWritten = false;
};

// The Library's scratch folders: twelve files of known kinds and sizes.
LibraryFixture makeLibraryFixture(QByteArray root) {
    // The sizes are chosen for the later checks: the nine files to be catalogued total 2004430
    // bytes, report.pdf is the largest and thing.xyz, at 10, the smallest. HEAD, readme.md and
    // .hidden.pdf must stay out of that total.
    const std::pair<const char*, int> files[] = {
        {"Pictures/beach.jpg", 300},        {"Pictures/Screenshot 2026-11-01 at 10.00.00.png", 100},
        {"Movies/clip.mp4", 2000},          {"Music/song.mp3", 900},
        {"Documents/report.pdf", 2000000},  {"Documents/notes.txt", 20},
        {"Documents/project/.git/HEAD", 5}, {"Documents/project/readme.md", 30},
        {"Downloads/setup.dmg", 700},       {"Downloads/ticket.pdf", 400},
        {"Downloads/thing.xyz", 10},        {"Desktop/.hidden.pdf", 10},
    };
    LocalFolder::makeFolders(root);
    // The folder has to exist before its real path can be resolved, hence the order. Every path is
    // then built on the resolved root, and callers must use the returned root, not the one they
    // passed in. If resolving fails, the given path stays.
    if (const QByteArray real = FileCalls::realPath(root); !real.isEmpty()) root = real;
    for (const auto& [name, bytes] : files) {
        const QByteArray path = FileUrl::joinPath(root, name);
        LocalFolder::makeFolders(FileUrl::parentPath(path));
        // The contents are only zero bytes, so nothing but the name and place of a file can tell
        // its kind.
        AtomicFile::write(path, QByteArray(bytes, '\0'), 0644);
    }
    // Where a browser says the download came from (a web-mail attachment).
    const QByteArray ticket = FileUrl::joinPath(root, "Downloads/ticket.pdf");
    const bool origin = ExtendedAttributes::set(ticket, "user.xdg.origin.url",
                                                "https://mail-attachment.googleusercontent.com/a");
    // Set in a statement of its own, so that it is tried even when the first attribute failed.
    const bool referrer =
        ExtendedAttributes::set(ticket, "user.xdg.referrer.url", "https://mail.google.com/");
    return {root, origin && referrer};
}

LibraryView* libraryView(FolderViewController* pane) {
    return pane ? pane->findChild<LibraryView*>() : nullptr;
}

// Gives -1 when there is no search or the tab has no entry, which keeps "not counted" apart from a
// real count of 0.
qsizetype tabCount(const LibrarySearch* search, LibraryTab tab) {
    if (!search) return -1;
    const auto it = search->listing().counts.constFind(tab);
    return it == search->listing().counts.constEnd() ? -1 : it->count;
}

// Keeps the order in which the search shows the files; the sorting check relies on that.
QStringList shownNames(const LibrarySearch* search) {
    QStringList names;
    if (search)
        for (const LibraryFile& file : search->shown())
            names.append(file.name);
    return names;
}

// Typed into the Library's search field, replacing what was there.
void searchFor(LibraryView* view, const QString& text) {
    // Text goes in as key presses, so the field reacts as it does to a user. Backspace removes the
    // selected old text, and an empty text therefore just clears the search.
    QLineEdit* field = view && view->searchBox() ? view->searchBox()->field() : nullptr;
    if (!field) return;
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    if (!text.isEmpty()) QTest::keyClicks(field, text);
}

void clickLibraryTile(LibraryView* view, LibraryTab tab) {
    if (!view) return;
    // Hidden tiles for the same tab are passed over. Without a match nothing is clicked, and the
    // check that follows runs into its time limit.
    for (LibraryTile* tile : view->findChildren<LibraryTile*>())
        if (tile->tab() == tab && tile->isVisible()) {
            click(tile);
            return;
        }
}

// The title must equal the action's text exactly; the menu is never opened, its action is
// triggered directly.
void chooseSort(LibraryView* view, const QString& title) {
    if (!view) return;
    for (QMenu* menu : view->findChildren<QMenu*>(QStringLiteral("LibrarySortMenu")))
        for (QAction* action : menu->actions())
            if (action->text() == title) {
                action->trigger();
                return;
            }
}

} // namespace

Task<void> startPageScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    BrowserWindowController* const window = run.window;
    if (!pane || !window) co_return;
    chooseMenuItem(window, QStringLiteral("showStart:"));
    co_await wait(0.4);
    check(QStringLiteral("Start covers the pane"), showingStart(pane) && windowTitle(window) == u"Start");
    pane->session().goTo(FileUrl::fromPath(run.path("Sub"), true));
    check(QStringLiteral("going to a folder leaves Start"), co_await until(5, [&] {
              return !showingStart(pane) &&
                     FileUrl::lastPathComponent(FileUrl::path(pane->folder())) == "Sub";
          }));
    // Sub lies directly in the run's folder, so one step up puts the pane back where later
    // scenarios expect it.
    chooseMenuItem(window, QStringLiteral("goUp:"));
    co_await until(5, [&] { return isAtFolder(pane, run.root); });
}

// Points the shared LibraryCenter at scratch folders and back at the home folders at the end. Past
// the first guard there is no early return, so a failed check still reaches that reset; keep it so
// when adding steps.
Task<void> libraryScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    BrowserWindowController* const window = run.window;
    if (!pane || !window) co_return;
    // A sibling of the run's folder, so the scratch files do not turn up in the folder the pane
    // lists. The eight characters from a fresh UUID keep runs apart.
    const QByteArray wanted = FileUrl::joinPath(
        FileUrl::parentPath(run.root),
        "kestrove-e2e-lib-" +
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(8));
    // The lambda holds its own copy of the path, so the work does not reach into this coroutine's
    // variables.
    auto making = offThread([wanted] { return makeLibraryFixture(wanted); });
    const LibraryFixture fixture = co_await making;
    run.scratch.append(fixture.root);
    const QByteArray libraryRoot = fixture.root;

    LibraryCenter::shared().use(LibraryCenter::Places::under(FileUrl::fromPath(libraryRoot, true)));
    chooseMenuItem(window, QStringLiteral("showLibrary:"));
    co_await wait(0.3);
    check(QStringLiteral("the Library covers the pane"),
          showingLibrary(pane) && !showingStart(pane) && windowTitle(window) == u"Library");

    // The view can be destroyed during any co_await, and the QPointer then turns null. The plain
    // search pointer is not guarded like that, so the polling lambdas fetch it anew from the view,
    // and it is read again after the first wait.
    QPointer<LibraryView> view = libraryView(pane);
    LibrarySearch* search = view ? view->search() : nullptr;
    if (!search) {
        check(QStringLiteral("the Library has a search"), false);
    } else {
        // The six kinds add up to everything: 2 + 1 + 1 + 3 + 1 + 1 = 9. Screenshots and downloads
        // cut across them: ticket.pdf counts both as one of the three documents and as one of the
        // three downloads.
        const std::pair<LibraryTab, int> expected[] = {
            {LibraryTab::everything, 9}, {LibraryTab::pictures, 2},    {LibraryTab::videos, 1},
            {LibraryTab::music, 1},      {LibraryTab::documents, 3},   {LibraryTab::archives, 1},
            {LibraryTab::other, 1},      {LibraryTab::screenshots, 1}, {LibraryTab::downloads, 3},
        };
        check(QStringLiteral("the Library lists the folders' files by kind"), co_await until(15, [&] {
                  return view && std::all_of(std::begin(expected), std::end(expected), [&](const auto& pair) {
                             return tabCount(view->search(), pair.first) == pair.second;
                         });
              }));
        search = view ? view->search() : nullptr;
        const LibraryListing listing = search ? search->listing() : LibraryListing();
        // Pictures hold 300 + 100 = 400 bytes.
        check(QStringLiteral("each kind says how much it holds"),
              listing.counts.value(LibraryTab::pictures).bytes == 400 && listing.bytes == 2004430);
        // Taken from the index, not from the view's search, so that a file merely filtered from
        // view would still be noticed.
        const QList<LibraryFile> catalogued = LibraryCenter::shared().index()->files();
        check(QStringLiteral("a project under version control and hidden files are left out"),
              std::none_of(catalogued.begin(), catalogued.end(), [](const LibraryFile& file) {
                  return file.name == u"readme.md" || file.name == u".hidden.pdf";
              }));
        if (fixture.whereFromWritten) {
            const auto ticket =
                std::find_if(catalogued.begin(), catalogued.end(),
                             [](const LibraryFile& file) { return file.name == u"ticket.pdf"; });
            QStringList sources;
            for (const LibrarySourceGroup& group : listing.sources)
                sources.append(group.source.name);
            check(QStringLiteral("a download says where it came from"),
                  ticket != catalogued.end() && ticket->source && ticket->source->name == u"Gmail" &&
                      sources == QStringList{QStringLiteral("Gmail")});
        } else {
            skip(QStringLiteral(
                "a download says where it came from: the temporary folder's file system keeps no "
                "extended attributes, so no download source can be written"));
        }

        // Two PDFs are catalogued, report.pdf with 2000000 bytes and ticket.pdf with 400, so the
        // size has to count as well as the kind.
        searchFor(view, QStringLiteral("pdfs over 1 mb"));
        check(QStringLiteral("a search in plain words narrows the Library"), co_await until(5, [&] {
                  const LibrarySearch* s = view ? view->search() : nullptr;
                  // Pictures must be present with a count of 0; a missing entry gives -1 and
                  // fails.
                  return s && s->listing().count() == 1 && shownNames(s).value(0) == u"report.pdf" &&
                         tabCount(s, LibraryTab::documents) == 1 && tabCount(s, LibraryTab::pictures) == 0;
              }));
        if (fixture.whereFromWritten) {
            searchFor(view, QStringLiteral("from gmail"));
            check(QStringLiteral("a search finds a download by its source"), co_await until(5, [&] {
                      return view && shownNames(view->search()) == QStringList{QStringLiteral("ticket.pdf")};
                  }));
        }
        // The query must go first: under "from gmail" the music tile would have no song.mp3 to
        // show.
        searchFor(view, QString());
        clickLibraryTile(view, LibraryTab::music);
        check(QStringLiteral("a kind's tile shows only that kind"), co_await until(5, [&] {
                  return view && shownNames(view->search()) == QStringList{QStringLiteral("song.mp3")};
              }));
        clickLibraryTile(view, LibraryTab::music);
        // If the second click on the music tile did not lift the filter, the tile for everything
        // does. The sorting check needs all nine files.
        if (view && view->search()->tab() != LibraryTab::everything)
            clickLibraryTile(view, LibraryTab::everything);
        chooseSort(view, QStringLiteral("Largest first"));
        check(QStringLiteral("the Library sorts by size"), co_await until(5, [&] {
                  // The size is tested first because first() and last() must not be called on an
                  // empty list.
                  const QStringList names = view ? shownNames(view->search()) : QStringList();
                  return names.size() == 9 && names.first() == u"report.pdf" && names.last() == u"thing.xyz";
              }));
    }

    // Show in Folder from report.pdf's card.
    if (view)
        for (LibraryCard* card : view->findChildren<LibraryCard*>())
            if (card->file().name == u"report.pdf") {
                QMenu* menu = card->makeMenu();
                for (QAction* action : menu->actions())
                    if (action->text() == u"Show in Folder") action->trigger();
                menu->deleteLater();
                // Stop here, since the action may have taken the Library away and the remaining
                // cards are plain pointers.
                break;
            }
    check(QStringLiteral("Show in Folder leaves the Library and shows the file in the pane"),
          co_await until(5, [&] {
              return !showingLibrary(pane) &&
                     FileUrl::lastPathComponent(FileUrl::path(pane->folder())) == "Documents" &&
                     selectedNames(pane).contains(QStringLiteral("report.pdf"));
          }));

    chooseMenuItem(window, QStringLiteral("showLibrary:"));
    co_await wait(0.3);
    pane->session().goTo(FileUrl::fromPath(run.path("Sub"), true));
    check(QStringLiteral("going to a folder leaves the Library"), co_await until(5, [&] {
              // The view must be gone from the pane's children, not just hidden.
              return !showingLibrary(pane) && !libraryView(pane) &&
                     FileUrl::lastPathComponent(FileUrl::path(pane->folder())) == "Sub";
          }));
    chooseMenuItem(window, QStringLiteral("showLibrary:"));
    chooseMenuItem(window, QStringLiteral("showStart:"));
    // Tested without a wait, so the menu command must have swapped the pages by the time it
    // returns.
    check(QStringLiteral("Start replaces the Library in the pane"),
          showingStart(pane) && !showingLibrary(pane));

    pane->hideOverlay();
    LibraryCenter::shared().use(LibraryCenter::Places::home());
    // The overlays left the pane in Sub, so going up ends in the run's folder again.
    chooseMenuItem(window, QStringLiteral("goUp:"));
    co_await until(5, [&] { return isAtFolder(pane, run.root); });
}

} // namespace E2E
