#pragma once

#include "FileOps/DeleteAfterDate.h"
#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

class TrashCan;
class UserDefaults;

// The paths of the items given a Delete After date, kept in the settings so
// that the check finds them again without walking the disk. The list may
// hold paths whose item lost its date; the check drops them.
namespace DeleteAfterPaths {

inline const QString key = QStringLiteral("DeleteAfterPaths");

// The stored array; empty when it is missing or not an array of strings.
QStringList read(const UserDefaults& defaults);
// Stores the paths without duplicates, sorted by their Unicode scalars.
void write(UserDefaults& defaults, const QStringList& paths);
// The stored paths followed by `paths` (stored unique and sorted).
void append(UserDefaults& defaults, const QStringList& paths);

// One run of the check: the due items went to `trash` one after another
// (one record of kind trash, empty when nothing was due) and `moved` are
// those no longer at their place, in tracked order. The tracked list loses
// the moved items and the paths without a date; it is written only when it
// changed. `stopped`, asked before each item goes, ends the run there: the
// items not moved yet stay where they are and stay tracked.
struct Check {
    OperationRecordPtr record;
    QList<QUrl> moved;
    bool stopped = false;
};
// What earlier runs recorded of the items they could not move, by path: the
// item's date, its state and why it failed. Given one, a run leaves out of
// its record the failures of an item that fails again the same way, with the
// same date and unchanged (they were recorded already), and brings the
// memory up to date: it forgets items that moved, aren't due or aren't
// tracked any more.
using Unmoved = QHash<QString, QByteArray>;
Check check(UserDefaults& defaults, Date now, const TrashCan& trash,
            const std::function<bool()>& stopped = {}, Unmoved* unmoved = nullptr);

} // namespace DeleteAfterPaths
} // namespace kestrove
