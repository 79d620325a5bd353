#pragma once

#include "FileCore/FileTag.h"
#include "FileOps/OperationRecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

namespace kestrove {

class OperationCenter;

// Tag changes on the operation centre's road: made on a worker with a
// progress row, one undo step that puts the earlier tags back (and a redo
// that writes the later ones again), and every file that couldn't be
// written, then or at undo, on the Problems list.
namespace TagChanges {

using TagMap = QHash<QUrl, QList<FileTag>>;

// Worker thread: writes each file's tags; the files that failed, with why.
QList<OperationRecord::Failure> writeAll(const TagMap& tags);
// A tag write's failure as the centre reports it, with its typed cause.
OperationRecord::Failure failureOf(const Tags::Failure& failure);

// Worker thread: adds `tag` to each file that doesn't carry it yet (names
// compared without case), keeping each file's tags before it.
Tags::Toggled adding(const FileTag& tag, const QList<QUrl>& urls);

// Starts a change of the files' tags: `change` runs on a worker and returns
// each file's tags before it and the files it couldn't write. `done` runs
// on the main thread at the end.
void perform(OperationCenter& center, const QString& title, const QList<QUrl>& urls,
             std::function<Tags::Toggled()> change, std::function<void()> done = {});

} // namespace TagChanges
} // namespace kestrove
