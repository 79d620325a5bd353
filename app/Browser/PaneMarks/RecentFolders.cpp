/*
 * Keeps a list of folder URLs in memory and has note() write the whole of it to the user defaults.
 * The constructor fills the list from the stored paths, then corrects it as the answer about each
 * path comes in. Those corrections touch the memory alone; the stored list follows at the next
 * note().
 */
#include "Browser/PaneMarks/RecentFolders.h"

#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QJsonArray>

namespace kestrove {

RecentFolders& RecentFolders::shared() {
    static RecentFolders instance(UserDefaults::standard());
    return instance;
}

RecentFolders::RecentFolders(UserDefaults& defaults)
    : m_defaults(defaults), m_answers(std::make_unique<QObject>()) {
    const QJsonValue stored = m_defaults.value(key);
    if (!stored.isArray()) return;
    QList<QByteArray> paths;
    for (const QJsonValue& entry : stored.toArray()) {
        if (!entry.isString()) continue;
        const QByteArray path = FileName::encode(entry.toString());
        if (path.isEmpty()) continue;
        paths.append(path);
        urls.append(FileUrl::fromPath(path, true));
    }
    WorkPools::statusOfEach(
        m_answers.get(), paths, [this](const QByteArray& path, const std::optional<FileStatus>& status) {
            // Built the same way as in the loop above, so it equals the entry to look for. note()
            // or clear() may have dropped that entry meanwhile, hence the test of the index.
            const QUrl listed = FileUrl::fromPath(path, true);
            if (!status)
                urls.removeAll(listed);
            else if (const qsizetype at = urls.indexOf(listed); at >= 0 && !status->isDirectory())
                urls.replace(at, FileUrl::fromPath(path, false));
        });
}

RecentFolders::~RecentFolders() = default;

void RecentFolders::note(const QUrl& url) {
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
