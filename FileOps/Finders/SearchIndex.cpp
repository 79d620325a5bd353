/*
 * Looks up the optional desktop indexes by entry name, picks one that is running and tells whether
 * its folders include a given one.
 */
#include "FileOps/Finders/SearchIndex.h"

#include "FileOps/OptionalModule.h"

namespace kestrove::SearchIndex {

Index* tracker() {
    return static_cast<Index*>(OptionalModule::entry(QStringLiteral("searchindex"), "kestrove_search_index_tracker_1"));
}

Index* baloo() {
    return static_cast<Index*>(OptionalModule::entry(QStringLiteral("searchindex"), "kestrove_search_index_baloo_1"));
}

Index* running() {
    for (Index* index : {tracker(), baloo()})
        if (index && index->isRunning()) return index;
    return nullptr;
}

bool covers(const QList<QByteArray>& indexed, const QByteArray& folder) {
    for (QByteArray root : indexed) {
        while (root.size() > 1 && root.endsWith('/'))
            root.chop(1);
        if (root.isEmpty()) continue;
        // The added slash keeps "/home/ann2" from counting as inside "/home/ann". The root folder
        // needs its own test, as "//" would match no ordinary path.
        if (folder == root || root == "/" || folder.startsWith(root + '/')) return true;
    }
    return false;
}

} // namespace kestrove::SearchIndex
