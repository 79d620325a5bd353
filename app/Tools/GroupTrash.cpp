/*
 * Narrows groups of files to the ticked ones that may go, then trashes them on a worker pool. The
 * worker also checks which listed files have vanished; recording, reporting and the callback then
 * run on the application object's thread.
 */
#include "Tools/GroupTrash.h"

#include "FileOps/BasicOperations.h"
#include "FileOps/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <cerrno>

namespace kestrove::GroupTrash {

// With a, b and c all ticked the result is b and c, so the group keeps its first file; with only a
// and c ticked both are returned.
QList<QUrl> chosen(const QList<QList<QUrl>>& groups, const QSet<QByteArray>& ticked) {
    QList<QUrl> result;
    for (const QList<QUrl>& group : groups) {
        QList<QUrl> inGroup;
        for (const QUrl& url : group)
            if (ticked.contains(FileUrl::path(url))) inGroup.append(url);
        if (!inGroup.isEmpty() && inGroup.size() == group.size()) inGroup.removeFirst();
        result += inGroup;
    }
    return result;
}

void trash(QObject* context, const QList<QUrl>& chosen, const QList<QUrl>& listed,
           std::function<void(const QSet<QByteArray>& gone)> done, Confirm confirm) {
    QPointer<QObject> guard(context);
    WorkPools::forUrls(chosen)->start([guard, chosen, listed, done = std::move(done),
                                       confirm = std::move(confirm)] {
        QList<OperationRecord::Failure> left;
        // An empty confirm lets the whole list through. Files it refuses go into left and join the
        // record below, so they are reported with the failures of the trashing itself.
        const QList<QUrl> going = confirm ? confirm(chosen, left) : chosen;
        const OperationRecordPtr record = BasicOperations::trash(going, TrashCan::system());
        for (const OperationRecord::Failure& failure : left)
            record->fail(failure.url, failure.reason);
        QSet<QByteArray> gone;
        for (const QUrl& url : listed) {
            const QByteArray path = FileUrl::path(url);
            // Another read error, such as a denied permission, doesn't count as gone, so that
            // file's row can stay.
            if (!FileStatus::read(path, false) && errno == ENOENT) gone.insert(path);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, record, gone, done] {
                // The record is kept whether or not the page is still there.
                OperationCenter::shared().record(record);
                OperationCenter::shared().report(record->failures(), QStringLiteral("change"));
                if (guard) done(gone);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove::GroupTrash
