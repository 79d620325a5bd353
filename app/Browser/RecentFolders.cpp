/*
 * Keeps a short list of folders in memory and writes it out whole on each note, so a later launch
 * can load it again. The constructor only reads: entries it drops stay stored until the next note
 * or clear.
 */
#include "Browser/RecentFolders.h"

#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

namespace kestrove {

RecentFolders& RecentFolders::shared() {
    static RecentFolders instance(UserDefaults::standard());
    return instance;
}

RecentFolders::RecentFolders(UserDefaults& defaults) : m_defaults(defaults) {
    const QJsonValue stored = m_defaults.value(key);
    if (!stored.isArray()) return;
    for (const QJsonValue& entry : stored.toArray()) {
        if (!entry.isString()) continue;
        const QByteArray path = FileName::encode(entry.toString());
        if (path.isEmpty()) continue;
        const std::optional<FileStatus> status = FileStatus::read(path, true);
        if (!status) continue;
        urls.append(FileUrl::fromPath(path, status->isDirectory()));
    }
}

void RecentFolders::note(const QUrl& url) {
    // Taking out an equal URL first keeps each folder in the list once: noting B in A, B, C gives
    // B, A, C.
    urls.removeAll(url);
    urls.prepend(url);
    while (urls.size() > limit)
        urls.removeLast();
    QJsonArray paths;
    for (const QUrl& folder : urls)
        paths.append(FileName::decode(FileUrl::path(folder)));
    m_defaults.setValue(key, paths);
}

void RecentFolders::clear() {
    urls.clear();
    m_defaults.remove(key);
}

} // namespace kestrove
