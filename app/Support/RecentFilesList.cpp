/*
 * Listens for files opened in panes and notes each local one in the recently used list, passing
 * from the notification to a serial queue that does the lookup and the writing on a worker.
 */
#include "Support/RecentFilesList.h"

#include "FileCore/Library/RecentlyUsed.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QFile>
#include <QMimeDatabase>
#include <QThreadPool>
#include <QUrl>

namespace kestrove::RecentFilesList {

void install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // One writer at a time, on the pool of the list's volume: each note
    // reads the list and replaces it whole.
    static SerialQueue* writer = new SerialQueue;
    NotificationCenter::shared().addObserver(
        QStringLiteral("KestrovePaneDidOpenFile"), [](const Notification& n) {
            const QUrl url = n.userInfo.value(QStringLiteral("url")).toUrl();
            if (!url.isLocalFile()) return;
            const QByteArray path = FileUrl::path(url);
            // Taken here, not in the job, so that waiting in the queue doesn't shift the time of
            // opening.
            const Date when = Date::now();
            writer->start(WorkPools::forPath(SupportPaths::dataHome()), [path, when] {
                // Matches by file name alone, without reading the content; the list itself gets
                // the undecoded path bytes.
                const QString type =
                    QMimeDatabase()
                        .mimeTypeForFile(QFile::decodeName(path), QMimeDatabase::MatchExtension)
                        .name();
                RecentlyUsed::noteOpen(path, type, when);
            });
        });
}

} // namespace kestrove::RecentFilesList
