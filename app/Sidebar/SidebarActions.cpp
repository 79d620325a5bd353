/*
 * Turns sidebar rows, hovering drags and typed names into plain values that SidebarController
 * carries out: a Click, a list of menu items, a Decision or a FolderName. The functions keep no
 * state between calls, so a result depends on the arguments and the helpers asked. rowKind picks
 * the case that menu builds, while click runs its own tests, and in both the order of the tests
 * settles rows that fit more than one. transfer is the one that acts, by handing the work to the
 * OperationCenter.
 */
#include "Sidebar/SidebarActions.h"

#include "FileOps/Naming.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "Operations/OperationCenter.h"
#include "Sidebar/SidebarSections.h"
#include "Support/Preferences.h"
#include "Support/TrashPlace.h"
#include "platform/FileUrl.h"

namespace kestrove::SidebarActions {

// Tests go from the particular to the general and the first match wins. A saved search is told by
// its path ending, so that test must come before the local-file fallback, which would show it as a
// folder.
Click click(const SidebarPlace& place, int workspaceCount) {
    if (place.isTag()) return Click::tag;
    const QUrl& url = place.url;
    const QString scheme = url.scheme();
    if (url.path().endsWith(QStringLiteral(".savedSearch"))) return Click::smartFolder;
    if (scheme == u"kestrove-catalog") return Click::catalog;
    if (scheme == u"kestrove-workspace") {
        // Workspace numbers start at 0. With two saved workspaces, 0 and 1 open; 2, or a row with
        // no number, asks to save instead. A caller that gets openWorkspace can therefore rely on
        // the index being there and in range.
        const std::optional<int> n = SidebarSections::workspaceIndex(url);
        return n && *n >= 0 && *n < workspaceCount ? Click::openWorkspace : Click::saveWorkspace;
    }
    if (url == SidebarSections::startURL()) return Click::start;
    if (url == SidebarSections::libraryURL()) return Click::library;
    if (scheme == u"kestrove-remote")
        return url == SidebarSections::addServerURL() ? Click::addServer : Click::server;
    if (scheme == u"kestrove-phone") return Click::phone;
    if (scheme == u"kestrove-live") return Click::liveSearch;
    // This has to stay below the tests for the app's own schemes: their URLs aren't local files
    // either and would be taken for network hosts.
    if (!url.isLocalFile()) return Click::connectHost;
    return Click::select;
}

RowKind rowKind(const SidebarPlace* place) {
    if (!place) return RowKind::emptySpace;
    const QString scheme = place->url.scheme();
    if (scheme == u"kestrove-workspace") return RowKind::workspace;
    if (scheme == u"kestrove-remote") return RowKind::server;
    if (scheme == u"kestrove-live") return RowKind::liveSearch;
    if (scheme == u"kestrove-catalog") return RowKind::offlineDisk;
    if (place->isTag()) return RowKind::tag;
    // Both the symbol and the URL must say Trash. A row that leads to the same place with another
    // symbol gets the ordinary menu, without Empty Trash.
    if (place->symbol == u"trash" && TrashPlace::isPlace(place->url)) return RowKind::trash;
    return RowKind::place;
}

namespace {

MenuItem item(const QString& title, Command command) {
    MenuItem i;
    i.title = title;
    i.command = command;
    return i;
}

MenuItem separator() {
    // A default MenuItem has no title and no command, which is the pair isSeparator tests.
    return {};
}

} // namespace

// A null place leads to emptySpace, so the other cases may use the pointer unchecked. Cases with a
// fixed menu return from the switch; an ordinary place breaks out of it and has its menu put
// together below from the context.
QList<MenuItem> menu(const SidebarPlace* place, const MenuContext& context) {
    switch (rowKind(place)) {
    case RowKind::emptySpace:
        return {item(L("New Folder…"), Command::newFolderAnywhere),
                item(L("Add Folder to Sidebar…"), Command::addFolderToSidebar), separator(),
                item(L("Save These Windows as a Workspace…"), Command::saveWorkspace)};
    case RowKind::workspace:
        if (!SidebarSections::workspaceIndex(place->url))
            return {item(L("Save These Windows as a Workspace…"), Command::saveWorkspace)};
        return {item(L("Open “%1”", place->title), Command::openWorkspace),
                item(L("Replace with These Windows"), Command::updateWorkspace),
                item(L("Rename…"), Command::renameWorkspace),
                separator(),
                item(L("Save These Windows as a New Workspace…"), Command::saveWorkspace),
                item(L("Delete “%1”", place->title), Command::deleteWorkspace)};
    case RowKind::server:
    case RowKind::liveSearch:
        return {};
    case RowKind::offlineDisk:
        return {item(L("Forget This Disk"), Command::forgetDisk)};
    case RowKind::tag: {
        // The parent item gets a title and a submenu but no command, which is how menuFor tells a
        // submenu from an action.
        MenuItem colours;
        colours.title = L("Colour");
        for (FileTag::Color colour : FileTag::allColors()) {
            MenuItem c = item(FileTag::colorName(colour), Command::recolourTag);
            c.colour = int(colour);
            c.checked = place->tag->color == colour;
            colours.submenu.append(c);
        }
        return {item(L("Rename “%1”…", place->tag->name), Command::renameTag), colours, separator(),
                item(L("Remove from Sidebar"), Command::removeTag)};
    }
    case RowKind::trash:
        return {item(L("Open in New Tab"), Command::openInNewTab), separator(),
                item(L("Empty Trash…"), Command::emptyTrash)};
    case RowKind::place:
        break;
    }
    QList<MenuItem> items;
    const bool file = place->url.isLocalFile();
    // The root gets the health item even when the context doesn't call it a volume.
    if (file && (context.isVolume || FileUrl::path(place->url) == "/"))
        items.append(item(L("Drive Health…"), Command::driveHealth));
    items.append(item(L("Open in New Tab"), Command::openInNewTab));
    if (file && !place->url.path().endsWith(QStringLiteral(".savedSearch")))
        items.append(item(L("New Folder in “%1”…", place->title), Command::newFolderIn));
    items.append(item(L("Add Folder to Sidebar…"), Command::addFolderToSidebar));
    if (context.isFavourite) items.append(item(L("Remove from Sidebar"), Command::removeFavourite));
    if (place->ejectable) {
        items.append(item(L("Back Up Folders to This Disk…"), Command::setUpBackup));
        items.append(item(L("Eject “%1”", place->title), Command::eject));
    }
    return items;
}

// A refusal is a default Decision. The tests run in order: a dragged favourite, then plain folders
// that can become favourites, then a drop onto a row.
Decision decide(const Proposal& proposal, const DragFacts& facts) {
    Decision refuse;
    if (!facts.hasPlaces) return refuse;
    const bool onPlaces = proposal.kind == Proposal::Kind::section && proposal.sectionTitle == u"Places";
    if (facts.isFavourite) {
        if (!onPlaces) return refuse;
        // A drop on the Places header has index -1 and becomes the row count: with 5 rows the
        // favourite goes to index 5, the end.
        return {Decision::What::moveFavourite, Qt::MoveAction,
                proposal.childIndex < 0 ? facts.placesCount : proposal.childIndex};
    }
    if (facts.allPlainFolders) {
        if (onPlaces) return {Decision::What::addFavourites, Qt::LinkAction, proposal.childIndex};
        // Folders over the empty root, another section or a workspace row join the end of Places.
        // Over any other row they fall through and are treated as items to put into it.
        const bool elsewhere = proposal.kind != Proposal::Kind::place ||
                               (proposal.place && proposal.place->url.scheme() == u"kestrove-workspace");
        if (elsewhere) return {Decision::What::addFavourites, Qt::LinkAction, -1};
    }
    if (proposal.kind != Proposal::Kind::place || !proposal.place) return refuse;
    if (proposal.place->isTag() || proposal.childIndex != -1) return refuse;
    const QUrl& url = proposal.place->url;
    if (url.scheme() == u"kestrove-remote")
        return facts.serverSaved && facts.serverSaved(url)
                   ? Decision{Decision::What::server, Qt::CopyAction, -1}
                   : refuse;
    if (!url.isLocalFile() || !facts.operationInto) return refuse;
    // The drag rules have the last word on a folder row, and IgnoreAction from them is a refusal.
    const Qt::DropAction action = facts.operationInto(url);
    if (action == Qt::IgnoreAction) return refuse;
    return {Decision::What::intoPlace, action, -1};
}

// True means that the work was handed over, not that it succeeded.
bool transfer(OperationCenter& center, const QList<QUrl>& urls, const QUrl& folder, Qt::DropAction action) {
    if (urls.isEmpty()) return false;
    if (action == Qt::LinkAction) {
        OperationCenter::Change change;
        change.title = L("Making links");
        change.verb = QStringLiteral("link");
        change.items = {folder};
        // The work holds its own copies of the URLs and the folder, so it doesn't lean on the
        // caller's variables.
        change.work = [urls, into = FileUrl::asDirectory(folder)](const auto&) {
            OperationCenter::Outcome outcome;
            outcome.record = BasicOperations::makeLink(BasicOperations::LinkKind::symlink, urls, into);
            return outcome;
        };
        center.perform(std::move(change));
        return true;
    }
    center.transfer(action == Qt::MoveAction ? OperationCenter::Mode::move : OperationCenter::Mode::copy,
                    urls, FileUrl::asDirectory(folder));
    return true;
}

// Narrows the half-open range from begin to end. For two blanks, "Notes" and one blank, the size
// is 8, begin stops at 2 and end at 7, so mid(2, 5) gives "Notes". When all is blank, begin
// reaches end and the name is empty.
FolderName folderName(const QString& typed) {
    qsizetype begin = 0, end = typed.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(typed.at(begin)))
        ++begin;
    while (end > begin && blank(typed.at(end - 1)))
        --end;
    FolderName result{typed.mid(begin, end - begin), std::nullopt};
    if (result.name.isEmpty()) return result;
    result.problem = Naming::problem(result.name);
    return result;
}

} // namespace kestrove::SidebarActions
