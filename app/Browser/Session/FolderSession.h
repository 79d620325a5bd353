#pragma once

#include "Browser/Session/PaneServices.h"
#include "Design/Theme.h"
#include "FileCore/FolderContents.h"
#include "FileCore/ListingError.h"
#include "FileCore/ProjectInfo.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class FolderWatcher;

// The pane's search driver: runs one search at a time and hands the complete
// list of results found so far, with whether it has finished gathering, to
// `onResults` on the main thread. The search service provides it.
class SearchDriver {
public:
    enum class Scope : uint8_t { filter, folder, mac, ask };
    using Results = std::function<void(const QList<FileItem>& items, bool finished)>;

    virtual ~SearchDriver() = default;
    // Whether the typed text asks for nothing (it then ends a search).
    virtual bool asksForNothing(const QString& text) const { return text.trimmed().isEmpty(); }
    // Stops any running search first.
    virtual void start(const QString& text, Scope scope, const QUrl& folder) = 0;
    // A raw query over folder paths (or the whole computer); stops any running search first.
    virtual void startRaw(const QString& rawQuery, const QStringList& scopes) = 0;
    // No result of the stopped search is handed over after this.
    virtual void stop() = 0;

    Results onResults;
    // How the latest results were found (the search index or a folder walk),
    // as the status line tells it; empty when the driver doesn't say.
    QString foundBy;
};

// An indexed disk that may not be connected, and one entry of its catalogue.
struct CatalogDrive {
    QString id;
    QString name;
    QString volumeUUID;   // the file system's UUID, which tells whether it is mounted
    QByteArray mountPath; // where its items lived when it was indexed
    bool operator==(const CatalogDrive&) const = default;
};
struct CatalogEntry {
    QString path; // relative to the disk, "/"-separated
    int64_t size = 0;
    double modified = 0; // seconds since 1970
    bool isFolder = false;
};

// The model of one folder pane: where it is, what it shows, how it got
// there, and whether a listing is under way or failed. Listings and re-sorts
// run on a private serial worker on copies of the contents; each result is
// accepted on the main thread only while its generation is current. Every
// member is for the main thread.
//
// A listed local folder is followed by its watcher's names: the worker reads
// only the entries named (their status, relative to the open folder) and
// updates its own copy of the contents, which the main thread then takes
// whole, with the rows that changed (FolderContents::rowChanges). Names that
// arrive while the worker is busy wait and go as one batch. The folder is
// listed anew only when the watcher can't name the changes (an overflow, the
// folder itself moved, replaced or removed), when its ".hidden" file changed,
// or when the folder open is no longer the one listed. Each item is tagged
// with its category on the worker (the kind counts come with the contents),
// and the project facts of a folder come with its listing.
class FolderSession {
public:
    // Why the contents changed, told to `onChange`.
    enum class ChangeReason : uint8_t { navigated, refreshed, reordered };
    struct Search {
        QString text;
        SearchDriver::Scope scope = SearchDriver::Scope::folder;
        // A search that names itself (a saved search, a tag's "Tag: Red"):
        // its text is the pane's title, and no folder is its place.
        bool titled = false;
        // The colour of the tag a tag's search finds; invalid for others.
        QColor tagColor;
        bool operator==(const Search&) const = default;
    };
    // The title of a window showing `folder`: the folder's title; for a
    // server folder the folder's name and the server's ("Photos — Office"),
    // the server's name alone at its top.
    static QString windowTitle(const QUrl& folder);
    // The folders whose items are read first, before the rest of a large folder.
    static inline qsizetype firstBatchSize = 4096;
    // How long the watcher gathers changes before reporting them.
    static constexpr double watcherLatency = 0.15;
    static constexpr qsizetype historyLimit = 100;
    static constexpr qsizetype catalogLimit = 50000;

    // What the session uses of the other parts: the slots of a pane's
    // services, read each time they are used (an empty one leaves its part out).
    struct Services {
        SearchDriverMaker* const& search;       // the search driver, made with the session
        RecentFolderNotes* const& recentFolders; // told of each folder shown
        ServerListing* const& serverListing;     // lists server folders
        ItemCategories* const& categories;       // the categories of the kind restriction
        ServerNames* const& serverNames;         // the server names of its titles
        static Services of(PaneServices& services) {
            return {services.search, services.recentFolders, services.serverListing, services.categories,
                    services.serverNames};
        }
    };
    explicit FolderSession(const QUrl& url,
                           const Services& services = Services::of(PaneServices::application()));
    // What lists this session's server folders (none without a server layer).
    ServerListing* serverListing() const { return m_services.serverListing; }
    ~FolderSession();
    FolderSession(const FolderSession&) = delete;
    FolderSession& operator=(const FolderSession&) = delete;

    std::function<void(ChangeReason)> onChange;

    const QUrl& url() const { return m_url; }
    const FolderContents& contents() const { return m_contents; }
    int contentsVersion() const { return m_contentsVersion; }
    const std::optional<ListingError>& error() const { return m_error; }
    const std::optional<QString>& remoteError() const { return m_remoteError; }
    bool isLoading() const { return m_isLoading; }
    const QList<QUrl>& back() const { return m_back; }
    const QList<QUrl>& forward() const { return m_forward; }
    const std::optional<Search>& search() const { return m_search; }
    bool searchFinished() const { return m_searchFinished; }
    const std::optional<Theme::Category>& onlyCategory() const { return m_onlyCategory; }
    // The disk whose catalogue is shown, or none.
    const std::optional<CatalogDrive>& catalog() const { return m_catalog; }
    // A one-shot action after the next successful server listing.
    std::function<void()> afterRemoteLoad;

    void goTo(const QUrl& url);
    void goBack();
    void goForward();
    // Several history steps at once (negative: back), listed once at the end
    // (the history menu). Steps beyond the history's end are dropped.
    void jump(int steps);
    void reload(ChangeReason reason);
    void setOrder(const FileSortOrder& order);
    void setFilter(const QString& text);
    void setOnly(std::optional<Theme::Category> category);
    void setShowHidden(bool show);
    void pinsChanged();

    QString title() const;
    bool canGoUp() const;
    QUrl localURL() const;
    bool isRemote() const { return isRemoteLocation(m_url); }
    static bool isRemoteLocation(const QUrl& url);
    static QUrl standardizedLocation(const QUrl& url);

    // Searches and other sources.
    bool canSearch() const { return m_searcher != nullptr; }
    const SearchDriver* searcher() const { return m_searcher.get(); }
    // Replaces the search driver (tests, and the search service once it exists).
    void setSearchDriver(std::unique_ptr<SearchDriver> driver);
    void startSearch(const QString& text, SearchDriver::Scope scope);
    void endSearch();
    // Ends a search and lists the folder filtered by `text` at once.
    void endSearchFiltering(const QString& text);
    // A saved search: with the application's own text it runs as a typed
    // search (in its first folder scope, or on the whole computer); otherwise
    // by its raw query under `title`.
    struct SavedSearch {
        QString rawQuery;
        QStringList scopes; // folder paths, or the one computer scope
        std::optional<QString> kestroveText;
    };
    static inline const QString computerScope = QStringLiteral("kMDQueryScopeComputer");
    void startSaved(const SavedSearch& saved, const QString& title);
    // The search under way finds a tag of this colour: its rows show it.
    void setSearchTagColor(const QColor& color);
    // Shows an offline disk: its top level without a query (`matches` empty),
    // else every entry the query matches. `entries` runs off the main thread.
    void showCatalog(const CatalogDrive& drive, std::function<QList<CatalogEntry>()> entries,
                     std::function<bool(const FileItem&)> matches = {});
    static FileItem catalogItem(const CatalogDrive& drive, const CatalogEntry& entry);

    // Watcher reports (also what the watcher's handler calls on the main
    // thread): the folder changed in ways unknown (it is listed anew) …
    void foldersChanged(const QSet<QString>& folders);
    // … or these entries changed (names as bytes), or the names can't tell (`rescan`).
    void entriesChanged(const QSet<QByteArray>& names, bool rescan);

    // The code project the folder belongs to (it or up to seven folders
    // above it, below the home folder), found on the worker with the listing.
    const std::optional<ProjectInfo>& project() const { return m_project; }
    // The tag FolderSession gives each item: its category.
    static uint8_t kindTag(const FileItem& item);

private:
    struct Anchor;
    struct SerialQueue;
    struct Mirror;
    void sendPendingNames();
    void leaveServer();
    // Stops a running search without listing (the caller lists next).
    void dropSearch();
    void emptyForSource(ChangeReason reason);
    // Empties the pane for a search whose batches the driver delivers; with
    // `clearsRestrictions` each batch also clears the filter and the kind.
    void beginSearch(Search search, bool clearsRestrictions);
    void listRemote(ChangeReason reason, quint64 generation, FolderContents working);
    // The Trash place: every Trash of the user, listed on the worker.
    void listTrash(ChangeReason reason, quint64 generation, std::shared_ptr<FolderContents> working);
    void watch(const QList<QUrl>& urls);
    void changed(ChangeReason reason);

    const Services m_services;
    QUrl m_url;
    FolderContents m_contents;
    int m_contentsVersion = 0;
    int m_orderRequest = 0;
    // The order of the newest sort request until its result is applied.
    std::optional<FileSortOrder> m_pendingOrder;
    std::optional<ListingError> m_error;
    bool m_isLoading = false;
    bool m_relistPending = false; // the folder changed while it was being listed
    QList<QUrl> m_back;
    QList<QUrl> m_forward;
    quint64 m_generation = 0;
    std::shared_ptr<SerialQueue> m_queue;
    std::shared_ptr<FolderWatcher> m_watcher; // shared with the queue's jobs
    std::optional<QString> m_remoteError;
    std::optional<Search> m_search;
    bool m_searchFinished = true;
    std::unique_ptr<SearchDriver> m_searcher;
    std::optional<Theme::Category> m_onlyCategory;
    std::optional<CatalogDrive> m_catalog;
    std::shared_ptr<Anchor> m_anchor;
    // The worker's copy of the listed contents (only queue jobs touch it).
    std::shared_ptr<Mirror> m_mirror;
    std::optional<ProjectInfo> m_project;
    // Changed names waiting until the listing or update under way has landed.
    QSet<QByteArray> m_pendingNames;
    bool m_updating = false;   // an update of changed names is under way
    int m_settingsVersion = 0; // counts the main thread's changes of filter, hidden, kind, pins
    // The filter the next listing of a folder starts with (it is cleared on arrival otherwise).
    QString m_filterOnArrival;
    int m_filterVersion = 0; // counts the filter's changes: one typed while a folder is listed holds
};

} // namespace kestrove
