/*
 * Turns the two path arrays kept in the settings into lists and sets of folders and back, and
 * works out edited lists. The editing functions take a list by const reference and return a new
 * one, so a change is stored only once its result goes to write. Folders are compared by
 * standardised path, not by URL, so two spellings of one path count as one favourite. Dismissed
 * paths and label keys use that same form, which lets them be looked up directly.
 */
#include "Sidebar/SidebarFavourites.h"

#include "Browser/Pane/FolderViewController.h"
#include "Support/ScriptedRun.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/UserFolders.h"

#include <QJsonArray>
#include <QStandardPaths>
#include <algorithm>

namespace kestrove::SidebarFavourites {

QList<QUrl> defaults() {
    QList<QUrl> list;
    const QUrl home = ScriptedRun::home();
    const QByteArray homePath = identity(home);
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
                                QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
                                QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation}) {
        const QString path = UserFolders::writableLocation(location);
        if (path.isEmpty()) continue;
        // A user folder that is not set up is the home folder itself.
        const QUrl url = FileUrl::fromPath(FileName::encode(path), true);
        const QByteArray standard = identity(url);
        if (standard == homePath ||
            std::any_of(list.cbegin(), list.cend(), [&](const QUrl& u) { return identity(u) == standard; }))
            continue;
        list.append(url);
    }
    // Added without a check, because the loop has already skipped whatever equals the home folder.
    // The default list is therefore never empty.
    list.append(home);
    return list;
}

QList<QUrl> read(const UserDefaults& settings) {
    const QJsonValue stored = settings.storedValue(key);
    // An empty stored array is still an array, so a user who removed every favourite gets an empty
    // list here and not the defaults.
    if (!stored.isArray()) return defaults();
    QList<QUrl> list;
    for (const QJsonValue& entry : stored.toArray()) {
        // One entry that is not a string gives up the whole stored list, including the entries
        // already read.
        if (!entry.isString()) return defaults();
        list.append(FileUrl::fromPath(FileName::encode(entry.toString()), true));
    }
    return list;
}

bool write(UserDefaults& settings, const QList<QUrl>& favourites) {
    QJsonArray paths;
    for (const QUrl& url : favourites)
        paths.append(FileName::decode(FileUrl::path(url)));
    return settings.setValue(key, paths);
}

QSet<QByteArray> dismissed(const UserDefaults& settings) {
    QSet<QByteArray> paths;
    const QJsonValue stored = settings.storedValue(dismissedKey);
    // A missing or non-array value converts to an empty array and so gives an empty set. Unlike in
    // read, a bad entry is skipped and the rest are kept.
    for (const QJsonValue& entry : stored.toArray())
        if (entry.isString()) paths.insert(FileUrl::standardizedPath(FileName::encode(entry.toString())));
    return paths;
}

bool setDismissed(UserDefaults& settings, const QSet<QByteArray>& paths) {
    QList<QByteArray> sorted(paths.begin(), paths.end());
    // A QSet iterates in no fixed order; sorting makes equal sets store equal arrays.
    std::sort(sorted.begin(), sorted.end());
    QJsonArray list;
    for (const QByteArray& path : std::as_const(sorted))
        list.append(FileName::decode(path));
    return settings.setValue(dismissedKey, list);
}

QList<QUrl> merged(const QList<QUrl>& own, const QList<SharedPlaces::Place>& shared,
                   const QSet<QByteArray>& dismissed) {
    QList<QUrl> list = own;
    QSet<QByteArray> taken;
    for (const QUrl& url : own)
        taken.insert(identity(url));
    for (const SharedPlaces::Place& place : shared) {
        const QByteArray path = FileUrl::standardizedPath(place.path);
        if (taken.contains(path) || dismissed.contains(path)) continue;
        // Recorded so that a folder listed twice among the shared places is added once, at its
        // first position.
        taken.insert(path);
        list.append(FileUrl::fromPath(path, true));
    }
    return list;
}

QHash<QByteArray, QString> labels(const QList<SharedPlaces::Place>& shared) {
    QHash<QByteArray, QString> names;
    // When two places share a path, the later non-empty label replaces the earlier one.
    for (const SharedPlaces::Place& place : shared)
        if (!place.label.isEmpty()) names.insert(FileUrl::standardizedPath(place.path), place.label);
    return names;
}

QByteArray identity(const QUrl& url) {
    return FileUrl::standardizedPath(FileUrl::path(url));
}

bool isPlainFolder(const QUrl& url) {
    return url.isLocalFile() && FolderViewController::isFolder(url);
}

QList<QUrl> inserting(const QList<QUrl>& list, const QList<QUrl>& urls, std::optional<int> index,
                      const FolderTest& isFolder) {
    QList<QUrl> result = list;
    // A negative index means the front of the list.
    qsizetype at = index ? std::max(0, *index) : result.size();
    at = std::min(at, result.size());
    // Last to first at one index, so they end up in their given order.
    for (qsizetype i = urls.size() - 1; i >= 0; --i) {
        const QUrl& url = urls.at(i);
        if (!url.isLocalFile() || !isFolder(url)) continue;
        const QByteArray path = identity(url);
        bool taken = false;
        for (const QUrl& existing : std::as_const(result))
            taken = taken || identity(existing) == path;
        // The check covers URLs inserted earlier in this loop, so the last of several duplicates
        // wins: A, B, A dropped into an empty list gives B, A.
        if (taken) continue;
        result.insert(at, FileUrl::fromPath(path, true));
    }
    return result;
}

QList<QUrl> removing(const QList<QUrl>& list, const QUrl& url) {
    const QByteArray path = identity(url);
    QList<QUrl> result;
    for (const QUrl& entry : list)
        if (identity(entry) != path) result.append(entry);
    return result;
}

std::optional<QList<QUrl>> moving(const QList<QUrl>& list, const QByteArray& path, int childIndex) {
    qsizetype from = -1;
    // Either the path as stored or its standardised form matches, and the first match is the one
    // moved.
    for (qsizetype i = 0; i < list.size() && from < 0; ++i)
        if (FileUrl::path(list.at(i)) == path || identity(list.at(i)) == path) from = i;
    if (from < 0) return std::nullopt;
    QList<QUrl> result = list;
    const QUrl moved = result.takeAt(from);
    qsizetype to = std::max(0, childIndex);
    // childIndex counts positions before the removal, which shifts later entries down by one.
    // Moving A to 2 in A, B, C leaves B, C and turns 2 into 1, giving B, A, C.
    if (from < to) --to;
    to = std::min(to, result.size());
    result.insert(to, moved);
    return result;
}

} // namespace kestrove::SidebarFavourites
