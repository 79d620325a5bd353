/*
 * Turns saved searches into sidebar rows and carries clicks, menu choices and pane commands back
 * to the shared store or to a pane. A row is known by its URL alone: url() builds it from a
 * search's id, id() recovers that id, and open(), count() and menuItems() then ask the store
 * afresh, so clicking a row whose search is gone runs nothing. Opening a row ends in run() or
 * showEditor(). Adding and renaming here change store.list and then call the store's save(), while
 * deleting is a single call to its remove().
 */
#include "Sidebar/LiveSidebar.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "Sidebar/LiveSearchesPage.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QUuid>

namespace kestrove::LiveSidebar {

namespace {

// Must stay lower case, because QUrl lower-cases the scheme it parses and id() and open() compare
// against this text. addURL() spells the same scheme out, so the two have to change together.
const QString scheme = QStringLiteral("kestrove-live");

QString quoted(const QString& name) {
    return u'“' + name + u'”';
}

// A name asked for in a small dialog; none when cancelled.
std::optional<QString> askName(const QString& message, const QString& informative, const QString& proposed,
                               const QString& confirm) {
    PaneAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    auto* field = new QLineEdit(proposed);
    field->setObjectName(QStringLiteral("LiveSearchName"));
    field->setFixedSize(260, 24);
    alert.accessoryView = field;
    // The confirm button has to be added first: only PaneAlert::firstButton counts as a yes below,
    // and any other result gives none.
    alert.addButton(confirm);
    alert.addButton(L("Cancel"));
    alert.layout();
    alert.panel()->initialFirstResponder = field;
    // The guarded pointer turns null if the field is destroyed before the answer is read; the
    // proposed name is then returned instead.
    const QPointer<QLineEdit> answer = field;
    if (alert.run(nullptr) != PaneAlert::firstButton) return std::nullopt;
    return answer ? answer->text() : proposed;
}

QAction* action(const QString& title, QObject* parent, std::function<void()> run) {
    // A search's name in it shows its marks, and a literal "&" is doubled, or
    // it would mark a mnemonic.
    auto* item =
        new QAction(DisplayName::visible(title).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    // The callback runs when the item is triggered, which can be after the function that built the
    // menu has returned, so callers capture values and not references to their locals.
    QObject::connect(item, &QAction::triggered, item, [run = std::move(run)] { run(); });
    return item;
}

QAction* separator(QObject* parent) {
    auto* item = new QAction(parent);
    item->setSeparator(true);
    return item;
}

} // namespace

// With no "//" after the colon the id is the URL's path, which keeps its case; as a host it would
// be lower-cased and no longer match the stored id. An id of "add" would give the add row's URL,
// so no search may have it.
QUrl url(const QString& id) {
    return QUrl(scheme + u':' + id);
}

QUrl addURL() {
    static const QUrl add(QStringLiteral("kestrove-live:add"));
    return add;
}

std::optional<QString> id(const QUrl& url) {
    if (url.scheme() != scheme || url == addURL()) return std::nullopt;
    // Skips the scheme and its colon: for "kestrove-live:7F3A" the scheme has 13 characters, so
    // the id starts at index 14 and is "7F3A".
    return url.toString().mid(scheme.size() + 1);
}

std::optional<QString> count(const QUrl& url) {
    const std::optional<QString> search = id(url);
    if (!search) return std::nullopt;
    return LiveSearches::shared().countText(*search);
}

QList<SidebarPlace> places(const LiveSearchList& list) {
    QList<SidebarPlace> rows;
    for (const LiveSearch& search : list.items)
        rows.append({url(search.id), search.name, QStringLiteral("live-search"), false, std::nullopt});
    rows.append({addURL(), L("Add Search…"), QStringLiteral("live-search-add"), false, std::nullopt});
    return rows;
}

SidebarSection section() {
    LiveSearches& store = LiveSearches::shared();
    store.startCounting();
    return {QStringLiteral("Searches"), places(store.list)};
}

bool open(const QUrl& url, FolderViewController* pane) {
    if (url.scheme() != scheme) return false;
    FolderViewController* target = pane ? pane : ToolWindow::target();
    // True means the URL was one of ours, not that something opened, so the missing pane and the
    // missing search below also return true.
    if (!target) return true;
    if (url == addURL()) {
        showEditor(target);
        return true;
    }
    const std::optional<QString> search = id(url);
    if (!search) return true;
    if (const std::optional<LiveSearch> found = LiveSearches::shared().search(*search)) run(target, *found);
    return true;
}

void rename(const QString& searchID) {
    const std::optional<LiveSearch> search = LiveSearches::shared().search(searchID);
    if (!search) return;
    const std::optional<QString> name =
        askName(L("Rename %1", quoted(search->name)), QString(), search->name, L("Rename"));
    if (!name) return;
    LiveSearches& store = LiveSearches::shared();
    // The rename goes by id rather than by position or through the copy taken before the dialog,
    // so it doesn't depend on the list having stayed the same meanwhile.
    store.list.rename(searchID, *name);
    store.save();
}

// A row whose id finds a search gets the open, rename, edit and delete items. Any other URL,
// including that of a search already deleted, gets the items for adding one.
QList<QAction*> menuItems(const QUrl& rowURL, QObject* parent) {
    QList<QAction*> items;
    const std::optional<QString> searchID = id(rowURL);
    const std::optional<LiveSearch> search =
        searchID ? LiveSearches::shared().search(*searchID) : std::nullopt;
    if (search) {
        const QString identifier = search->id;
        items.append(action(L("Open %1", quoted(search->name)), parent,
                            [rowURL] { open(rowURL, nullptr); }));
        items.append(action(QStringLiteral("Rename…"), parent, [identifier] { rename(identifier); }));
        items.append(action(QStringLiteral("Edit Searches…"), parent, [] {
            if (FolderViewController* pane = ToolWindow::target()) showEditor(pane);
        }));
        items.append(separator(parent));
        items.append(action(L("Delete %1", quoted(search->name)), parent,
                            [identifier] { LiveSearches::shared().remove(identifier); }));
        return items;
    }
    items.append(action(QStringLiteral("New Live Search…"), parent, [] {
        if (FolderViewController* pane = ToolWindow::target()) showEditor(pane);
    }));
    auto* suggested = new QMenu(L("Add a Suggested Search"));
    // A QMenu accepts only a QWidget as parent and this parent is a plain QObject, so the menu's
    // lifetime is tied to it by signal. The menu owns its suggestion items.
    QObject::connect(parent, &QObject::destroyed, suggested, &QObject::deleteLater);
    for (const LiveSearch& suggestion : LiveSearch::suggestions()) {
        // Suggestions already in the list are left out when the menu is built; if that leaves
        // none, the submenu's item is disabled.
        if (LiveSearches::shared().list.contains(suggestion)) continue;
        suggested->addAction(action(suggestion.name, suggested, [suggestion] {
            LiveSearches& store = LiveSearches::shared();
            store.list.add(suggestion);
            store.save();
        }));
    }
    QAction* holder = suggested->menuAction();
    holder->setEnabled(!suggested->actions().isEmpty());
    items.append(holder);
    return items;
}

// --- Pane commands ---

namespace {

// The pane's running search, when its text asks for something.
std::optional<FolderSession::Search> savable(FolderViewController* pane) {
    if (!pane) return std::nullopt;
    const std::optional<FolderSession::Search>& search = pane->session().search();
    if (!search) return std::nullopt;
    if (SearchQuery::parse(search->text, Date::now(), SearchCalendar::current()).isEmpty())
        return std::nullopt;
    return search;
}

} // namespace

void save(FolderViewController* pane) {
    const std::optional<FolderSession::Search> search = savable(pane);
    if (!search) {
        QApplication::beep();
        return;
    }
    // The pane may close while the dialog is up, so it is checked again before saving. saveNow()
    // also reads the pane's search again, and so saves what the pane runs once the name is given.
    QPointer<FolderViewController> weak(pane);
    const std::optional<QString> name =
        askName(L("Save as a live search"),
                L("It goes in the sidebar under Searches, with a count that keeps up as files come and go."),
                LiveSearch::defaultName(search->text), L("Save"));
    if (name && weak) saveNow(weak, *name);
}

std::optional<QString> saveNow(FolderViewController* pane, const QString& typed) {
    const std::optional<FolderSession::Search> search = savable(pane);
    if (!search) return std::nullopt;
    QString name = typed;
    // Only spaces and tabs at the ends are trimmed: "  tax  2024 " becomes "tax  2024". A name of
    // nothing else ends up empty and gets the default one.
    while (name.startsWith(u' ') || name.startsWith(u'\t'))
        name.remove(0, 1);
    while (name.endsWith(u' ') || name.endsWith(u'\t'))
        name.chop(1);
    if (name.isEmpty()) name = LiveSearch::defaultName(search->text);
    LiveSearch live;
    live.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    live.name = name;
    live.text = search->text;
    // A search over the whole computer keeps no folder, which is how run() later tells the two
    // scopes apart.
    if (search->scope != SearchDriver::Scope::mac)
        live.folder = FileName::decode(FileUrl::path(pane->session().url()));
    LiveSearches& store = LiveSearches::shared();
    const QString id = store.list.add(live);
    store.save();
    return id;
}

void run(FolderViewController* pane, const LiveSearch& search) {
    if (!pane) return;
    pane->hideOverlay();
    // The text is parsed at every run with the current time, since the saved search holds the text
    // and not a finished query.
    const SearchQuery query = SearchQuery::parse(search.text, Date::now(), SearchCalendar::current());
    if (HeaderView* header = pane->header()) {
        {
            // The field shows the text; the search below is the one that runs.
            const QSignalBlocker quiet(header->filter());
            header->filter()->setText(search.text);
        }
        header->setScope(search.folder ? SearchScope::folder : SearchScope::mac);
    }
    FolderSession::SavedSearch saved;
    saved.rawQuery = query.spotlightQuery();
    saved.scopes = search.folder ? QStringList{*search.folder} : QStringList{FolderSession::computerScope};
    saved.kestroveText = search.text;
    pane->session().startSaved(saved, search.name);
}

void showEditor(FolderViewController* pane) {
    if (!pane) return;
    const std::optional<FolderSession::Search>& search = pane->session().search();
    std::optional<QUrl> folder;
    // A folder is offered only when the pane shows a local one: a running search, a remote session
    // or a non-file URL leaves it empty, and the editor then hides that choice.
    if (!search && !pane->session().isRemote() && pane->session().url().isLocalFile())
        folder = pane->session().url();
    QPointer<FolderViewController> weak(pane);
    ToolWindow::show(LiveSearchesModel::toolID, QStringLiteral("Live Searches"), QSize(), pane,
                     [folder, weak] {
                         // The model is made without a parent because the view takes ownership of
                         // it.
                         auto* model = new LiveSearchesModel(folder);
                         model->pane = weak;
                         return new LiveSearchesView(model);
                     });
}

} // namespace kestrove::LiveSidebar
