/*
 * Answers file questions and opens places on behalf of automated actions. A search text is parsed
 * into a query, matched against the library's folders or a walk of one folder, then sorted newest
 * first and cut to the wanted count. The newest download is picked from a single listing of the
 * downloads folder. The remaining functions pass work on to the router or to other pages, or open
 * tabs for given paths. Paths travel as raw bytes and become text only where a set or a scan
 * result is keyed by text.
 */
#include "App/Automation.h"

#include "App/Router.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileCore/DirectoryLister.h"
#include "FileCore/Library/ContentSearch.h"
#include "FileCore/Library/LibraryScanner.h"
#include "FileCore/Search/FolderWalkSearch.h"
#include "FileOps/Organize/OrganizePlan.h"
#include "Finders/MeaningSearchPage.h"
#include "Housekeeping/Housekeeping.h"
#include "Library/LibraryCenter.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QHash>
#include <QUrlQuery>
#include <algorithm>

namespace kestrove::Automation {

namespace {

// One cap shared by the library scan, the folder walk and the search inside documents.
constexpr qsizetype automationScanLimit = 200000;

// The later of the two dates, or the modified date when no added date is known. A file last
// modified in 2019 but added today therefore sorts as today's.
Date automationNewest(const FileItem& item) {
    return item.added && *item.added > item.modified ? *item.added : item.modified;
}

// The query without its name words: what a document found by its text must
// still satisfy.
SearchQuery automationWithoutWords(const SearchQuery& query) {
    // Works on a copy, so the caller's query keeps its words; the other conditions stay in force.
    SearchQuery rest = query;
    rest.words.clear();
    return rest;
}

QList<FileItem> automationLibraryMatches(const SearchQuery& query, const LibraryCenter::Places& places) {
    // Looked up once, before the scan, and only for a query that asks about contents; `keeps`
    // doesn't consult the set otherwise.
    const QSet<QString> holding =
        query.contents ? documentsHolding(query.words, places.roots) : QSet<QString>();
    const LibraryScanner scanner(places.downloads, places.loose, automationScanLimit);
    const LibraryScanner::Result scanned = scanner.scan(places.roots);
    // Each folder is listed once, however many of its files the scan found.
    QHash<QString, QHash<QByteArray, FileItem>> listings;
    QList<FileItem> kept;
    for (const LibraryFile& file : scanned.files) {
        const QString folder = file.folder();
        auto listing = listings.find(folder);
        if (listing == listings.end()) {
            QHash<QByteArray, FileItem> byPath;
            try {
                for (const FileItem& item :
                     DirectoryLister::list(FileUrl::fromPath(FileName::encode(folder), true)))
                    byPath.insert(item.path(), item);
            } catch (const std::exception&) {
                // An unreadable folder gives nothing.
            }
            // A folder that couldn't be read is stored too, with an empty map, so its other files
            // don't cause a second attempt.
            listing = listings.insert(folder, byPath);
        }
        // The scan gives paths as text while the listing is keyed by bytes, so the path is encoded
        // again before the lookup.
        const auto found = listing->constFind(FileName::encode(file.path));
        if (found == listing->cend()) continue; // gone since
        // An empty query keeps every file still present.
        if (query.isEmpty() || keeps(query, *found, holding)) kept.append(*found);
    }
    return kept;
}

QList<FileItem> automationWalkMatches(const SearchQuery& query, const QByteArray& folder) {
    // The walk looks into every kind of text (and documents) for the words a
    // name lacks, "containing" or not, as a pane's search of the folder does.
    QList<FileItem> kept;
    WalkSearch::run(query, FileUrl::fromPath(folder, true), false, automationScanLimit, {},
                    [&](QList<FileItem> batch) {
                        // Files are what the action gives; the walk also finds folders.
                        for (FileItem& item : batch)
                            if (item.kind != FileItem::Kind::folder) kept.append(std::move(item));
                    });
    return kept;
}

} // namespace

QSet<QString> documentsHolding(const QStringList& words, const QStringList& folders) {
    return ContentSearch::paths(words, folders, automationScanLimit);
}

// A full match by the query itself is enough. Otherwise the text may stand in for the name, but
// only for a plain file and a contents query with words: "invoice" keeps scan.pdf when its path is
// in `holding` and it meets the remaining conditions. `holding` must contain decoded paths.
bool keeps(const SearchQuery& query, const FileItem& item, const QSet<QString>& holding) {
    if (query.matches(item)) return true;
    if (!query.contents || query.words.isEmpty() || item.kind != FileItem::Kind::file) return false;
    return automationWithoutWords(query).matches(item) && holding.contains(FileName::decode(item.path()));
}

QList<QByteArray> findFiles(const QString& search, const QByteArray& folder, int limit) {
    // Returns before any disk work when nothing could be given back.
    if (limit < 1) return {};
    const SearchQuery query = SearchQuery::parse(search, Date::now(), SearchCalendar::current());
    // An empty folder means the library. The limit applies only after sorting, since the newest
    // match may be found last.
    return newestPaths(folder.isEmpty() ? automationLibraryMatches(query, LibraryCenter::Places::home())
                                        : automationWalkMatches(query, folder),
                       limit);
}

QList<QByteArray> newestPaths(QList<FileItem> items, int limit) {
    // Stable, so files with equal dates keep the order they were found in.
    std::stable_sort(items.begin(), items.end(), [](const FileItem& a, const FileItem& b) {
        return automationNewest(a) > automationNewest(b);
    });
    QList<QByteArray> paths;
    for (qsizetype i = 0; i < items.size() && i < limit; ++i)
        paths.append(items[i].path());
    return paths;
}

QByteArray downloadsFolder() {
    return FileName::encode(UserFolders::writableLocation(QStandardPaths::DownloadLocation));
}

std::optional<QByteArray> latestDownload() {
    const QByteArray downloads = downloadsFolder();
    if (downloads.isEmpty()) return std::nullopt;
    return latestDownload(downloads);
}

// An unreadable folder and one with nothing suitable both give nullopt. The folder is listed on
// the calling thread.
std::optional<QByteArray> latestDownload(const QByteArray& downloadsFolder) {
    QList<FileItem> listing;
    try {
        listing = DirectoryLister::list(FileUrl::fromPath(downloadsFolder, true));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::optional<FileItem> newest = latestOf(listing);
    if (!newest) return std::nullopt;
    return newest->path();
}

// Here the added date wins whenever there is one, even over a later modification, unlike
// `automationNewest`. A file added on Monday and edited on Friday counts as Monday's.
std::optional<FileItem> latestOf(const QList<FileItem>& listing) {
    std::optional<FileItem> newest;
    for (const FileItem& item : listing) {
        if (item.isHidden() || item.kind == FileItem::Kind::folder || OrganizeKinds::isIncomplete(item.name))
            continue;
        // The first of equals stays.
        if (!newest || item.added.value_or(item.modified) > newest->added.value_or(newest->modified))
            newest = item;
    }
    return newest;
}

QString searchURL(const QString& text) {
    QUrl url;
    url.setScheme(QStringLiteral("kestrove"));
    url.setHost(QStringLiteral("search"));
    QUrlQuery query;
    // QUrlQuery reads percent sequences as already encoded, so a typed "%20" would turn into a
    // space. Doubling the escape, to "%2520", keeps the text as typed.
    query.setQueryItems({{QStringLiteral("q"), QString(text).replace(u'%', QStringLiteral("%25"))},
                         {QStringLiteral("scope"), QStringLiteral("mac")}});
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

void search(const QString& text) {
    Router::handleURL(searchURL(text));
}

void searchByMeaning(const QString& description) {
    MeaningSearchPage::show(description, std::nullopt);
}

void sortDownloads() {
    Housekeeping::showInbox();
}

namespace {

// Opens a tab for each path, a folder's own or a file's folder with the file
// selected, in the order given; the window shown comes to the front.
void revealAll(const QList<QByteArray>& absolute, const QList<bool>& folders) {
    // `folders` runs parallel to `absolute`: entry i says whether path i is a folder.
    for (qsizetype i = 0; i < absolute.size(); ++i) {
        const QByteArray& path = absolute[i];
        const QUrl target =
            folders[i] ? FileUrl::fromPath(path, true) : FileUrl::fromPath(FileUrl::parentPath(path), true);
        // The active window is asked for afresh on each turn, as the previous turn may have
        // changed it.
        BrowserWindowController* window =
            BrowserWindowController::open(target, BrowserWindowController::active());
        if (!window) continue;
        if (!folders[i])
            if (FolderViewController* pane = window->folder())
                pane->selectWhenListed(FileUrl::fromPath(path), 50);
    }
    if (BrowserWindowController* shown = BrowserWindowController::active())
        if (QWidget* top = shown->window()) {
            top->raise();
            top->activateWindow();
        }
}

} // namespace

// Relative paths are dropped without a word. The function returns before any tab opens.
void reveal(const QList<QByteArray>& paths) {
    QList<QByteArray> absolute;
    for (const QByteArray& path : paths)
        if (path.startsWith('/')) absolute.append(path);
    if (absolute.isEmpty()) return;
    // Which of them are folders is read off the main thread, each on its
    // volume's pool; the tabs open in the given order once all are known.
    struct Answers {
        QList<bool> folders;
        qsizetype waiting = 0;
    };
    // Shared by the callbacks, which run after this function has returned; the last one to go
    // frees it.
    auto answers = std::make_shared<Answers>();
    // Sized and counted before the first task starts, because each callback writes to its own
    // index and lowers the count.
    answers->folders.resize(absolute.size());
    answers->waiting = absolute.size();
    for (qsizetype i = 0; i < absolute.size(); ++i)
        WorkPools::run(
            WorkPools::forPath(absolute[i]), qApp,
            [path = absolute[i]] { return FolderViewController::isFolder(FileUrl::fromPath(path)); },
            [absolute, answers, i](bool folder) {
                answers->folders[i] = folder;
                // With three paths answered in the order 2, 0, 1, the count goes 2, 1, 0 and the
                // tabs open on the third answer, still in the order given.
                if (--answers->waiting == 0) revealAll(absolute, answers->folders);
            });
}

// Gives back, in their given order, the paths it didn't show: relative ones, those beyond
// `mostRevealed`, and those the router declined.
QList<QByteArray> revealFromOutside(const QList<QByteArray>& paths) {
    QList<QByteArray> left;
    int taken = 0;
    for (const QByteArray& path : paths) {
        if (!path.startsWith('/') || taken >= mostRevealed) {
            left.append(path);
            continue;
        }
        // Counted before the attempt, so a path the router declines uses up a place as well.
        ++taken;
        // The router gets the standardized path, but the caller gets back the path exactly as it
        // was passed in.
        if (!Router::show(FileUrl::fromPath(FileUrl::standardizedPath(path)))) left.append(path);
    }
    return left;
}

} // namespace kestrove::Automation
