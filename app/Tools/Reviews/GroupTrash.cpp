/*
 * Turns ticks into a list of files to remove and carries that removal out as one change of the
 * OperationCenter. The work half does the trashing and then looks at which listed paths have
 * vanished; the completion half hands those paths to the caller. They share no state: the result
 * travels inside the Outcome's value, as a list, and is made a set again on arrival.
 */
#include "Tools/Reviews/GroupTrash.h"

#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <cerrno>

namespace kestrove::GroupTrash {

QList<QUrl> chosen(const QList<QList<QUrl>>& groups, const QSet<QByteArray>& ticked) {
    QList<QUrl> result;
    for (const QList<QUrl>& group : groups) {
        QList<QUrl> inGroup;
        for (const QUrl& url : group)
            if (ticked.contains(FileUrl::path(url))) inGroup.append(url);
        // With a, b and c all ticked, b and c are sent; a ticked group of one sends nothing. The
        // emptiness test keeps removeFirst off an empty list.
        if (!inGroup.isEmpty() && inGroup.size() == group.size()) inGroup.removeFirst();
        result += inGroup;
    }
    return result;
}

void trash(QObject* context, const QList<QUrl>& chosen, const QList<QUrl>& listed,
           std::function<void(const QSet<QByteArray>& gone)> done, Send send) {
    QPointer<QObject> guard(context);
    OperationCenter::Change change;
    change.title = L("Moving %1 items to the Trash", QString::number(chosen.size()));
    change.items = chosen;
    change.work = [chosen, listed, send = std::move(send)](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = send ? send(chosen) : BasicOperations::trash(chosen, TrashCan::system());
        QSet<QByteArray> gone;
        for (const QUrl& url : listed) {
            const QByteArray path = FileUrl::path(url);
            // Only ENOENT counts as gone, so a file whose status can't be read for another reason
            // stays listed.
            if (!FileStatus::read(path, false) && errno == ENOENT) gone.insert(path);
        }
        outcome.value = QVariant::fromValue(gone.values());
        return outcome;
    };
    // The record is kept whether or not the page is still there.
    OperationCenter::shared().perform(std::move(change), [guard, done = std::move(done)](const OperationCenter::Outcome& outcome) {
        const QList<QByteArray> paths = outcome.value.value<QList<QByteArray>>();
        const QSet<QByteArray> gone(paths.begin(), paths.end());
        if (guard) done(gone);
    });
}

} // namespace kestrove::GroupTrash
