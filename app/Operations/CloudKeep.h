#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/SyncClientStatus.h"
#include "Operations/OperationCenter.h"

#include <QList>

namespace kestrove {

// Downloading the items a cloud client keeps online only, and keeping
// downloaded ones online only again, by asking the client that syncs them.
namespace CloudKeep {

// What a selection offers, from the states the panes know (main thread).
struct Offer {
    bool touchesCloud = false;   // an item is a cloud item
    bool canDownload = false;    // and one is kept online only, or is a folder
    bool canRemoveLocal = false; // and one has its copy here
};
Offer of(const QList<FileItem>& items);

// The change that asks for `keep` for the cloud items of `items`; each other
// item, and one that may not lose its copy here, is a failure with its
// reason. Undoing it asks for the opposite.
OperationCenter::Change change(SyncClientStatus::Keep keep, const QList<FileItem>& items);

} // namespace CloudKeep
} // namespace kestrove
