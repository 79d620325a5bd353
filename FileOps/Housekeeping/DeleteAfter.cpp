/*
 * Keeps a list of paths in the settings and sends the items whose date has come to the Trash.
 * `check` takes the list from `read`, asks Expiry for the date behind a path, trashes due items
 * one by one and merges their steps and failures into one record. Paths that moved or have no date
 * are gathered on the way and taken off the list together at the end. The optional `unmoved` map
 * carries failures from run to run, so that a repeated one isn't reported again.
 */
#include "FileOps/Housekeeping/DeleteAfter.h"

#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <algorithm>
#include <sys/stat.h>

namespace kestrove::DeleteAfterPaths {

QStringList read(const UserDefaults& defaults) {
    const QJsonValue value = defaults.value(key);
    if (!value.isArray()) return {};
    QStringList paths;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isString()) return {};
        paths.append(entry.toString());
    }
    return paths;
}

void write(UserDefaults& defaults, const QStringList& paths) {
    QStringList unique = paths;
    unique.removeDuplicates();
    // QString's own order compares UTF-16 units, which would put U+1F600 (stored from 0xD83D on)
    // before U+FF01; by scalar value it comes after.
    std::sort(unique.begin(), unique.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    defaults.setValue(key, QJsonArray::fromStringList(unique));
}

void append(UserDefaults& defaults, const QStringList& paths) {
    if (paths.isEmpty()) return;
    write(defaults, read(defaults) + paths);
}

namespace {

// How an item failed to move: its date, the item as it is now (which file,
// its size, times and permissions) and the failures' reasons.
QByteArray failedState(Date when, const struct stat& st, const QList<OperationRecord::Failure>& failures) {
    // Seventeen significant digits tell any two doubles apart, so even a slight change of date
    // gives a different state.
    QByteArray state = QByteArray::number(when.unixSeconds(), 'g', 17);
    for (const int64_t field :
         {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_mode), int64_t(st.st_uid), int64_t(st.st_gid),
          int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec),
          int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)})
        state += ' ' + QByteArray::number(qlonglong(field));
    for (const OperationRecord::Failure& failure : failures)
        state += '\n' + failure.url.toEncoded() + ' ' + failure.reason.toUtf8();
    return state;
}

} // namespace

Check check(UserDefaults& defaults, Date now, const TrashCan& trash, const std::function<bool()>& stopped,
            Unmoved* unmoved) {
    Check result;
    result.record = OperationRecord::make(OperationRecord::Kind::trash);
    // A path stored twice (as older versions could leave it) is still one item to move.
    QStringList tracked = read(defaults);
    tracked.removeDuplicates();
    // Done up front, since the loop below visits tracked paths and would never reach the entries
    // of others.
    if (unmoved) {
        const QSet<QString> kept(tracked.begin(), tracked.end());
        unmoved->removeIf([&kept](const Unmoved::iterator& entry) { return !kept.contains(entry.key()); });
    }
    QStringList dropped;
    for (const QString& path : std::as_const(tracked)) {
        const QUrl url = FileUrl::fromPath(FileName::encode(path));
        const std::optional<Date> when = Expiry::date(url);
        // An item dated exactly `now` is due. One dated later stays tracked, one without a date is
        // dropped from the list, and both lose their remembered failure.
        if (!when || *when > now) {
            if (unmoved) unmoved->remove(path);
            if (!when) dropped.append(path);
            continue;
        }
        if (stopped && stopped()) {
            result.stopped = true;
            break;
        }
        const OperationRecordPtr sent = BasicOperations::trash({url}, trash);
        for (const OperationRecord::Step& step : sent->steps())
            result.record->add(step);
        QList<OperationRecord::Failure> failures = sent->failures();
        struct stat st {};
        // Looks at the item itself, so a link whose target is gone still counts as in place. What
        // is found at the path decides whether the item moved, not whether failures were reported.
        const bool stayed = ::lstat(FileUrl::path(url).constData(), &st) == 0;
        if (unmoved) {
            if (!stayed || failures.isEmpty()) {
                unmoved->remove(path);
            } else {
                // The same item failing the same way again was recorded already.
                const QByteArray state = failedState(*when, st, failures);
                // A path not in the map gives an empty value and a state is never empty, so a
                // first failure is always recorded. If date, stat fields and reasons are the same
                // on the next run, the states match and the failures are left out.
                if (unmoved->value(path) == state)
                    failures.clear();
                else
                    unmoved->insert(path, state);
            }
        }
        for (const OperationRecord::Failure& failure : std::as_const(failures))
            result.record->fail(failure.url, failure.reason, failure.cause);
        // Not added to `dropped`, so the path stays tracked and the next run tries again.
        if (stayed) continue;
        result.moved.append(url);
        dropped.append(path);
    }
    // Reached after a stop as well, so items moved before it still leave the list.
    if (dropped.isEmpty()) return result;
    // A link that went (or was replaced) no longer needs its date kept.
    for (const QString& path : std::as_const(dropped))
        Expiry::setLinkDate(UserDefaults::standard(), FileName::encode(path), std::nullopt);
    // Read again: paths dated while the run went on stay tracked.
    QStringList remaining = read(defaults);
    for (const QString& path : std::as_const(dropped))
        remaining.removeAll(path);
    write(defaults, remaining);
    return result;
}

} // namespace kestrove::DeleteAfterPaths
