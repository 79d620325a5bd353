#pragma once

#include "FileOps/Journal/OperationJournal.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <vector>

// The parts of the batch rename that applying a rename plan uses too.
namespace kestrove::RenameApply {

// One item of a batch, named within its folder (open as `folder`).
struct Item {
    int folder = -1;     // while the batch is gathered, the folder's place in its list
    QByteArray from;     // path
    QByteArray to;       // path
    QByteArray fromName; // names within the folder
    QByteArray toName;
    // The folder's path, when known beforehand (else worked out from
    // `from`); `from` and `to` are then that path, "/" and the name. Held
    // by the caller, so that the items of a folder share it untouched.
    const QByteArray* folderPath = nullptr;
    QByteArray temporary; // given when the journal notes an item that takes the temporary step
    // Renamed straight to its new name: no item of the batch holds that
    // name, so it needs no temporary step (only cycles, swaps and changes
    // of letter case do).
    bool direct = false;
    // Read when the journal notes the item, before it is renamed.
    bool isFolder = false;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// The batch rename of `renameAll` over `items` (their paths set), its
// journal entry still held when it succeeds, for the caller to end.
// `afterNoted` (when set) runs on the journal's thread once every item is
// noted, while the renames go on; each item's identity and kind are read by
// then.
OperationJournal::Entry renameAllHeld(std::vector<Item>& items, const std::function<void()>& afterEachRename,
                                      const std::function<bool()>& stopped = {},
                                      std::function<void()> afterNoted = {});

} // namespace kestrove::RenameApply
