#pragma once

#include "Browser/Session/FolderSession.h"
#include "FileCore/Search/DriveCatalog.h"
#include "FileCore/Search/SearchQuery.h"
#include "FileOps/Finders/SearchIndex.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrove {

class LockedCounter;

// Runs the search of one pane. A query of words is asked of the desktop's
// search index (Tracker or Baloo) in the folders it keeps, when one runs; everywhere
// else a walk of the folder tree plays the index's part: in the folder scopes
// the pane's folder and everything below it, on the whole computer the home
// folder and the volumes mounted for the user. `foundBy` tells which was used. A whole-computer search also
// lists the catalogued entries of drives that are not connected. Results
// from all sources are merged by path and handed over complete, on the main
// thread, each time a source contributes; `finished` is true once every
// source has ended. Each start or stop opens a new generation: nothing of an
// earlier search is delivered after it.
class SearchController final : public SearchDriver {
public:
    using Scope = SearchDriver::Scope;

    // At most this many walk matches and catalogue entries per search.
    static constexpr qsizetype walkLimit = 5000;
    static constexpr qsizetype catalogLimit = 1000;

    using Found = std::function<void(QList<FileItem> batch)>;
    // Where results come from. Every source but `now` and `calendar` runs on a worker.
    struct Sources {
        std::function<Date()> now;
        std::function<SearchCalendar()> calendar;
        std::function<void(const SearchQuery&, const QUrl& root, bool includeHidden, qsizetype limit,
                           const std::function<bool()>& isCancelled, const Found& found)>
            walk;
        std::function<QList<std::pair<DriveCatalog::Drive, DriveCatalog::Entry>>(const SearchQuery&,
                                                                                 qsizetype limit)>
            catalog;
        // Whether a catalogued drive is connected now (its live files are walked instead).
        std::function<bool(const DriveCatalog::Drive&)> isConnected;
        // The roots of a whole-computer search.
        std::function<QList<QUrl>()> computerRoots;
        // The names of an item's tags.
        std::function<QStringList(const FileItem&)> tagNames;
        // The desktop's search index that runs now (none: the folder walk everywhere).
        // Asked for word queries in the folders it keeps; the walk covers
        // every other folder.
        std::function<SearchIndex::Index*()> index;
        // The picture search (words found in pictures and PDF files).
        std::function<void(const SearchQuery&, const QUrl& root, const std::function<bool()>& isCancelled,
                           const Found& found)>
            pictureSearch;
    };
    // The folder walk, the drive catalogue and the system's clock and calendar.
    static Sources standardSources();
    // The home folder, then each volume mounted under /media, /run/media or
    // /mnt that the home folder doesn't hold.
    static QList<QUrl> computerRoots();

    explicit SearchController(Sources sources = standardSources());
    ~SearchController() override;

    bool asksForNothing(const QString& text) const override;
    void start(const QString& text, Scope scope, const QUrl& folder) override;
    void start(const SearchQuery& query, Scope scope, const QUrl& folder);
    // A raw index query (a saved search of another program): the tag query
    // the sidebar's tag rows make (`tagQuery`) runs as a walk of the scopes
    // for items carrying the tag; any other that `queryOfRaw` reads runs as
    // that query over each scope, through the index where it keeps the
    // scope; one it can't read finds nothing.
    void startRaw(const QString& rawQuery, const QStringList& scopes) override;
    // The tag of a query of the form kMDItemUserTags == "name" (with \\ and \"
    // escapes); none for anything else.
    static std::optional<QString> tagOfRawQuery(const QString& rawQuery);
    // The query a raw index query of name and text terms asks
    // (kMDItemFSName, kMDItemDisplayName, kMDItemTextContent,
    // kMDItemContentTypeTree joined with && and ||, as saved searches
    // write them); none for anything else.
    static std::optional<SearchQuery> queryOfRaw(const QString& rawQuery);
    void stop() override;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    Sources m_sources;
};

} // namespace kestrove
