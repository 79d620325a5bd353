// The search subsystem joined to the panes, the sidebar and the shell.

#include "App/AppCommands.h"
#include "Browser/PaneMarks/Bookmarks.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneSearch/SearchController.h"
#include "Browser/PaneSearch/SearchOptions.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/SearchCommands.h"
#include "FileCore/Search/DriveCatalog.h"
#include "FileCore/Search/FolderWalkSearch.h"
#include "FileCore/Search/SavedSearchFile.h"
#include "FileCore/Search/SearchQuery.h"
#include "Places/DriveReport.h"
#include "Sidebar/SidebarServices.h"
#include "Support/LiveSearches.h"
#include "Support/Preferences.h"
#include "Support/SearchPlaces.h"
#include "Support/SystemWake.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

namespace kestrove::Wiring {

namespace {

// A single object fills both roles, so installSearch puts the same address into the panes' search
// and savedSearches services.
class ShellSearches final : public SearchDriverMaker, public SavedSearchOpener {
public:
    std::unique_ptr<SearchDriver> makeSearchDriver() override { return std::make_unique<SearchController>(); }
    void openSavedSearch(FolderViewController* pane, const QUrl& file) override {
        PaneSearchCommands::openSavedSearch(SearchCommands::paneFor(pane), file);
    }
};

} // namespace

// The search subsystem: each pane's search driver, saved-search files, the
// search options form, live-search counts and the offline drive catalogue.
void installSearch() {
    // Every service object below is a function-local static, because the registries are given bare
    // addresses and go on using them after this function has returned. Run it once: a second call
    // would assign the same addresses again, but would also append SearchCommands to the handlers
    // a second time.
    static ShellSearches searches;
    PaneServices::application().search = &searches;

    // Saved-search files and the search options form for the panes' search commands.
    struct Services final : SearchServices {
        QString computerScope() const override { return SavedSearchFile::computerScope; }
        QString queryForm(const QString& text) override {
            // The moment and the calendar are handed over at each call, so a text whose meaning
            // depends on the date is read as of now and not as of launch.
            return SearchQuery::parse(text, Date::now(), SearchCalendar::current()).spotlightQuery();
        }
        std::optional<SavedSearch> read(const QUrl& file) override {
            const std::optional<SavedSearchFile> read = SavedSearchFile::read(file);
            if (!read) return std::nullopt;
            return SavedSearch{read->rawQuery, read->scopes, read->kestroveText};
        }
        // An empty result means the file was written. A failure that left no message therefore has
        // to be given a text, or the caller would take it for success.
        QString write(const SavedSearch& search, const QString& name) override {
            QString error;
            const SavedSearchFile file{search.rawQuery, search.scopes, search.kestroveText};
            return file.write(name, &error) ? QString() : (error.isEmpty() ? L("Unknown error") : error);
        }
        void askOptions(QWidget* window, std::function<void(const QString&, SearchScope)> chosen) override {
            SearchOptionsSheet::ask(window, chosen);
        }
    };
    static Services services;
    PaneSearchCommands::setServices(&services);

    PaneServices::application().savedSearches = &searches;
    AppCommands::shared().services().others.append(&SearchCommands::shared());
    // The sidebar's tag rows: everything carrying the tag, found by a walk.
    struct TagSearches final : QuerySearches {
        // The query arrives already in raw form and is run over the whole computer, not the folder
        // the pane shows. Without a pane nothing happens.
        void startSearch(FolderViewController* pane, const QString& rawQuery, const QString& title) override {
            if (!pane) return;
            pane->hideOverlay();
            pane->session().startSaved({rawQuery, {FolderSession::computerScope}, std::nullopt}, title);
        }
    };
    static TagSearches tagSearches;
    PaneServices::application().querySearches = &tagSearches;

    struct Counting final : LiveSearches::Engine {
        // A text that parses to no conditions gives an empty string instead of a query form.
        QString queryForm(const LiveSearch& search) override {
            const SearchQuery query = SearchQuery::parse(search.text, Date::now(), SearchCalendar::current());
            return query.isEmpty() ? QString() : query.spotlightQuery();
        }
        // All roots share one limit: each walk gets only what the earlier ones left. If the first
        // root stops 30 short of walkLimit, the second may add at most 30. The total is read
        // straight after each walk, so the batches must have arrived by then. A cancelled count
        // returns what was found so far.
        LiveSearches::Count count(const LiveSearch& search, const std::function<bool()>& isCancelled) override {
            const SearchQuery query = SearchQuery::parse(search.text, Date::now(), SearchCalendar::current());
            const QList<QUrl> roots = search.folder
                                          ? QList<QUrl>{FileUrl::fromPath(FileName::encode(*search.folder), true)}
                                          : SearchController::computerRoots();
            LiveSearches::Count count;
            for (const QUrl& root : roots) {
                // Tested before each root, so the remainder passed to the walk is at least 1.
                // Cancellation is looked at here between roots and handed to the walk for the time
                // inside one.
                if (isCancelled() || count.count >= LiveSearches::walkLimit) break;
                WalkSearch::run(query, root, false, LiveSearches::walkLimit - count.count, isCancelled,
                                [&count](const QList<FileItem>& batch) { count.count += batch.size(); });
            }
            return count;
        }
    };
    static Counting counting;
    LiveSearches::setEngine(&counting);
    // Counts and free space are brought up to date after the computer wakes.
    SystemWake::shared().install();

    // Started before the sidebar is given the two row sources below, which both read from
    // SearchPlaces.
    SearchPlaces::shared().start();
    struct SmartFolders final : SmartFolderRows {
        QList<QUrl> smartFolders() override { return SearchPlaces::shared().smartFolders(); }
    };
    static SmartFolders smartFolders;
    SidebarServices::application().smartFolders = &smartFolders;
    struct CatalogueRows final : DriveCatalogueRows {
        QList<SidebarSections::Drive> drives() override {
            QList<SidebarSections::Drive> rows;
            // The drive's id goes into the row twice, as its first and its last field; show and
            // forget get an id back to name the drive.
            for (const DriveCatalog::Drive& drive : SearchPlaces::shared().drives())
                rows.append({drive.id, drive.name, drive.id});
            return rows;
        }
        void forget(const QString& id) override { SearchPlaces::shared().forget(id); }
        // The drive is looked up before anything changes, so an id that is no longer in the
        // catalogue leaves the pane and its overlay as they were.
        void show(FolderViewController* pane, const QString& id) override {
            const std::optional<DriveCatalog::Drive> drive = SearchPlaces::shared().drive(id);
            if (!pane || !drive) return;
            pane->hideOverlay();
            const CatalogDrive shown{drive->id, drive->name, drive->id, drive->mountPath};
            // The drive is captured by value: the optional it came from ends with this method, and
            // the session may ask for the entries later. The catalogue is read only when the
            // function is called.
            pane->session().showCatalog(shown, [found = *drive] {
                QList<CatalogEntry> entries;
                for (const DriveCatalog::Entry& entry : DriveCatalog::entries(found))
                    entries.append({entry.path, entry.size, entry.modified, entry.isFolder});
                return entries;
            });
        }
    };
    static CatalogueRows catalogueRows;
    SidebarServices::application().catalogue = &catalogueRows;
    // A newly mounted drive is catalogued on a worker (the mount handler's).
    struct Cataloguer final : Catalogue::VolumeWork {
        void run(const QUrl& volume) override { DriveCatalog::index(volume); }
    };
    static Cataloguer cataloguer;
    Catalogue::setCatalogue(&cataloguer);
}


} // namespace kestrove::Wiring
