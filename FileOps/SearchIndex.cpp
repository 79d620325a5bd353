/*
 * Finds the optional index module and tells whether its folders cover a given one.
 */
#include "FileOps/SearchIndex.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::SearchIndex {

Index* tracker() {
    return static_cast<Index*>(OptionalModule::entry(QStringLiteral("tracker"), "kestrove_search_index_tracker_1"));
}

bool covers(const QList<QByteArray>& indexed, const QByteArray& folder) {
    for (QByteArray root : indexed) {
        while (root.size() > 1 && root.endsWith('/'))
            root.chop(1);
        if (root.isEmpty()) continue;
        // The added slash keeps /data from covering /database; a root of "/" covers everything.
        if (folder == root || root == "/" || folder.startsWith(root + '/')) return true;
    }
    return false;
}

} // namespace kestrove::SearchIndex
