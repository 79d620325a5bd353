#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/ListingError.h"

#include <QList>
#include <QUrl>
#include <functional>

namespace kestrove {

// Lists one local folder into FileItem records: the entries are read in bulk
// (getdents64) and each is examined with one statx relative to the open
// folder, without building paths. Every entry is listed, hidden ones included;
// "." and ".." never are; an entry whose status can't be read is listed with
// what the bulk read gave (FileItem::statusUnavailableFlag). Item URLs start
// from the real path of the opened folder. Runs synchronously on the caller's
// thread; failures are thrown as ListingError (a folder that can be read but
// not searched is cannotOpen with EACCES).
namespace DirectoryLister {

constexpr qsizetype defaultBatchSize = 4096;

// Hands the folder's records to `batch` after a bulk read once at least
// `batchSize` have gathered (a batch may hold more; only the last may hold
// fewer, and an empty rest is never handed over). The callback may move the
// records out of the list it receives; it returns true to go on, false to
// stop (a stop is no error). Records gathered after the last batch are
// dropped when a read fails.
using BatchHandler = std::function<bool(QList<FileItem>& batch)>;
void list(const QUrl& folder, qsizetype batchSize, const BatchHandler& batch);

// Every record of the folder, in the order the file system returned them.
QList<FileItem> list(const QUrl& folder);

// Test seam: consulted before each entry's status is read; a nonzero return
// makes that read fail with that errno. Production code never sets it.
using StatusFault = std::function<int(const char* name)>;
void setStatusFault(StatusFault fault);

} // namespace DirectoryLister
} // namespace kestrove
