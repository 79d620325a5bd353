#pragma once

#include "FileOps/OperationRecord.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <functional>

namespace kestrove {

// Sending the ticked members of groups of alike files to the Trash, as the
// duplicate and look-alike pages do.
namespace GroupTrash {

// The ticked members (by path) of each group, group after group; a group
// whose every member is ticked keeps its first one.
QList<QUrl> chosen(const QList<QList<QUrl>>& groups, const QSet<QByteArray>& ticked);

// Sends the chosen items to the system Trash on the worker, each checked
// right before it goes, and gives the record: the items trashed, and those
// left with the reason among its failures.
using Send = std::function<OperationRecordPtr(const QList<QUrl>& chosen)>;

// Trashes `chosen` (through `send`, when given) on a worker as one undoable
// operation and reports its failures; then, on the main thread and only
// while `context` lives, gives `done` the paths of the `listed` items that
// are no longer there (trashed, or gone by other means).
void trash(QObject* context, const QList<QUrl>& chosen, const QList<QUrl>& listed,
           std::function<void(const QSet<QByteArray>& gone)> done, Send send = {});

} // namespace GroupTrash
} // namespace kestrove
