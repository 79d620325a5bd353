/*
 * Keeps the bookmarked folders as an array of path strings in the standard defaults. `add` and
 * `at` start from a fresh `all`, so an index refers to the list as stored at that moment.
 */
#include "Browser/Bookmarks.h"

#include "Support/Sounds.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

namespace kestrove::Bookmarks {

QList<QUrl> all() {
    const QJsonValue stored = UserDefaults::standard().value(key);
    if (!stored.isArray()) return {};
    QList<QUrl> folders;
    for (const QJsonValue& entry : stored.toArray()) {
        if (!entry.isString()) return {};
        // `FileName::encode` undoes the `decode` in `setAll`; the two must stay a pair for a
        // stored path to lead back to its folder.
        folders.append(FileUrl::fromPath(FileName::encode(entry.toString()), true));
    }
    return folders;
}

void setAll(const QList<QUrl>& folders) {
    QJsonArray paths;
    for (const QUrl& folder : folders)
        paths.append(FileName::decode(FileUrl::path(folder)));
    UserDefaults::standard().setValue(key, paths);
}

QUrl target(const QList<FileItem>& selection, const QUrl& paneFolder) {
    for (const FileItem& item : selection)
        if (item.kind == FileItem::Kind::folder) return item.url();
    return paneFolder;
}

void add(const QUrl& folder) {
    QList<QUrl> folders = all();
    const QByteArray path = FileUrl::path(folder);
    // Compared by path, not by URL, so a folder bookmarked again moves to the end.
    folders.removeIf([&](const QUrl& url) { return FileUrl::path(url) == path; });
    folders.append(folder);
    // The oldest are at the front: a tenth folder removes one entry there.
    if (folders.size() > limit) folders.remove(0, folders.size() - limit);
    setAll(folders);
    Sounds::play(Sounds::Sound::tink);
}

std::optional<QUrl> at(qsizetype index) {
    const QList<QUrl> folders = all();
    if (index < 0 || index >= folders.size()) return std::nullopt;
    return folders.at(index);
}

} // namespace kestrove::Bookmarks
