#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace kestrove {

// Finds the documents under some folders whose text holds every word of a
// search. Blocking; callers run it on a worker.
namespace ContentSearch {

// True when at least one word is longer than two characters.
bool canAsk(const QStringList& words);
// The paths (lossless text) of the files under `folders` whose text holds
// every word; at most `limit` per content group. Empty when `canAsk` is
// false or there are no folders. `isCancelled` may end the look early.
QSet<QString> paths(const QStringList& words, const QStringList& folders, qsizetype limit,
                    const std::function<bool()>& isCancelled = {});

} // namespace ContentSearch
} // namespace kestrove
