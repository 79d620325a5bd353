#pragma once

#include "FileOps/Rename/RenamePlan.h"

#include <vector>

namespace kestrove {

// What the plan worked out, per item in its order: the item's path, its
// folder's path (shared by the items of one folder), and whether the new
// name differs from the current one. It holds the plan's entries too (shared,
// not copied): while the plan's own list is still that one, no entry has
// been changed since.
struct RenamePlan::Prepared {
    QList<Entry> entries;
    std::vector<QByteArray> paths;
    std::vector<QByteArray> folders;
    std::vector<char> changing;
};

} // namespace kestrove
