#pragma once

#include "FileOps/Rename/RenamePlan.h"

#include <vector>

namespace kestrove {

// Per item, in the plan's order: the URL and new name as the plan gave them
// (an entry changed since is worked out again), the item's path, its
// folder's path (shared by the items of one folder), its current name as
// text, whether the new name differs from it, and the new name as bytes.
struct RenamePlan::Prepared {
    QList<QUrl> urls;
    std::vector<QString> newNames;
    std::vector<QByteArray> paths;
    std::vector<QByteArray> folders;
    std::vector<QString> currents;
    std::vector<char> changing;
    std::vector<QByteArray> encodedNames; // the new names as bytes, where worked out (else null)

    // Whether the entry at `index` still holds what the plan gave it.
    bool holds(qsizetype index, const Entry& entry) const {
        if (index >= urls.size() || !entry.newName.isSharedWith(newNames[size_t(index)])) return false;
        // The same URL object (shared), else an equal one.
        QUrl& given = const_cast<QUrl&>(entry.url);
        QUrl& kept = const_cast<QUrl&>(urls.at(index));
        return given.data_ptr() == kept.data_ptr() || given == kept;
    }
};

} // namespace kestrove
