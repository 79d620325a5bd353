#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Search/SearchQuery.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace kestrove {

// The six actions Kestrove offers to scripts and launchers, through its
// session-bus interface and `kestrove --action`. Two give files back and run
// without a window (on any thread but the main one: they read the disk); the
// other four show something in the application (main thread).
namespace Automation {

// "Find Files": the newest files that match the query (the search field's
// language), at most `limit` (the interface keeps it within 1…500; less than
// 1 gives none). Without a folder the Library's places are scanned, files
// that are gone left out; with one, that folder's tree is walked. Newest by
// the later of modified and added date; equal dates keep the walk's order.
constexpr int defaultLimit = 20;
constexpr int mostResults = 500;
QList<QByteArray> findFiles(const QString& search, const QByteArray& folder = {}, int limit = defaultLimit);
// The first `limit` paths, newest first (equal dates keep their order).
QList<QByteArray> newestPaths(QList<FileItem> items, int limit);

// Whether the query keeps the item: its name and facts as the search field
// tests them, or, for a "containing" query, a file among `holding` (the
// documents whose text holds the words) whose facts match.
bool keeps(const SearchQuery& query, const FileItem& item, const QSet<QString>& holding);
// The paths (lossless text) of the documents under the folders whose text
// holds every word: the content search's answer, asked once per run.
QSet<QString> documentsHolding(const QStringList& words, const QStringList& folders);

// "Get Latest Download": the newest item at the top of the Downloads folder
// by its added date (else its modified date), leaving out hidden items,
// folders and downloads still arriving; none when there is nothing.
std::optional<QByteArray> latestDownload();
std::optional<QByteArray> latestDownload(const QByteArray& downloadsFolder);
// The user's Downloads folder (empty when there is none): its volume's pool
// is where the latest download is looked up.
QByteArray downloadsFolder();
// The pick among a folder's listing (the first of equal dates wins).
std::optional<FileItem> latestOf(const QList<FileItem>& listing);

// "Search in Kestrove": the kestrove://search URL of the text, whole-computer
// scope, handed to the application's URL handler.
QString searchURL(const QString& text);
void search(const QString& text);
// "Search by Meaning in Kestrove": the page, searching for the description at once.
void searchByMeaning(const QString& description);
// "Sort My Downloads": the Downloads Inbox page.
void sortDownloads();
// "Show in Kestrove": each path in a tab of its own, a folder opened, a file
// shown selected in its folder. Relative and empty paths are skipped. Which
// are folders is read on each one's volume's pool; the tabs open once every
// answer is there, in the order given.
void reveal(const QList<QByteArray>& paths);
// "Show in Kestrove" asked for by another program (the session bus,
// `kestrove --action reveal`): the first `mostRevealed` paths each go the
// road of every request from outside (Router::show), under its budget.
// Gives back the paths left out: relative ones, those past the first
// `mostRevealed` and those the budget dropped.
constexpr int mostRevealed = 10;
QList<QByteArray> revealFromOutside(const QList<QByteArray>& paths);

} // namespace Automation
} // namespace kestrove
