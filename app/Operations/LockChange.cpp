/*
 * Builds, without running it, a change whose work locks or unlocks the items and whose
 * administrator step prepares the same for one refused item.
 */
#include "Operations/LockChange.h"

#include "FileOps/Transfer/AdminOperations.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "Support/Preferences.h"

namespace kestrove {

OperationCenter::Change lockChange(const QList<QUrl>& urls, bool lock) {
    OperationCenter::Change change;
    change.title = lock ? L("Locking items") : L("Unlocking items");
    change.items = urls;
    // The closure holds its own copies, as it runs after this function has returned.
    change.work = [urls, lock](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.failures = BasicOperations::setLocked(lock, urls);
        return outcome;
    };
    change.administrator = [lock](const OperationCenter::Failure& failure) {
        return std::optional(PrivilegedOperation::setLocked(failure.url, lock));
    };
    change.administratorWhat = lock ? L("locked") : L("unlocked");
    return change;
}

} // namespace kestrove
