#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstdint>

namespace kestrove {

// The documents that the content finders (receipts, sensitive files, search
// by meaning) read: the walk that collects them below a set of folders. It
// reads no file contents.
namespace DocumentText {

// The user's Downloads, Documents and Desktop folders, in this order (the
// desktop's standard folders; one that has none is left out).
QList<QUrl> homeFolders();
// Folder names the walk never enters (build and dependency folders).
const QSet<QString>& toolFolders();
// The lower-case extensions of the documents the walk returns.
const QSet<QString>& readable();
// How many folder levels below a root the walk lists at most.
inline constexpr int deepestLevel = 6;

// The readable documents below the roots, in walk order: each root in turn,
// its folders last-found first, each folder's files in listing order. Only
// regular files, not hidden, not cloud-only, smaller than `maxBytes`, with a
// readable extension, at most six levels down and never inside a tool
// folder, a hidden folder, a package or through a symbolic link. The count
// is compared with `limit` before each folder is listed, so the result may
// pass it by the last folder's files. Folders that can't be listed count as
// empty. Blocking: run it on a worker.
QList<FileItem> candidates(const QList<QUrl>& roots, qsizetype limit, int64_t maxBytes);

} // namespace DocumentText
} // namespace kestrove
