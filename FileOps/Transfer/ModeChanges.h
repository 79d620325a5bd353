#pragma once

#include "FileOps/OperationRecord.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace kestrove {

// Changing the permission bits of items without ever following a symbolic
// link: each item is opened as a path descriptor, checked, and changed
// through that descriptor.
namespace ModeChanges {

// Sets the mode of the item at `path`; a link is refused (ELOOP). 0 or the
// errno of the failure.
int setMode(const QByteArray& path, uint16_t mode);

// What a walk below folders did.
struct InsideResult {
    int changed = 0;
    QList<OperationRecord::Failure> failures; // items whose mode could not be set
};
// The mode an item below gets, from its current mode (type bits included)
// and whether it is a folder.
using ModeFor = std::function<uint16_t(uint32_t currentMode, bool isFolder)>;
// Gives everything below each folder the mode `modeFor` says: hidden items
// included, symbolic links never followed nor changed, items of other
// owners than `owner` left alone, and the folders themselves not changed.
// Each folder's names are read before anything in it changes; a folder is
// walked only when it is still the one just changed.
InsideResult applyInside(const QList<QUrl>& folders, uid_t owner, const ModeFor& modeFor);

} // namespace ModeChanges
} // namespace kestrove
