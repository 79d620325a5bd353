#pragma once

#include "FileOps/OperationRecord.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace kestrove {

// Helpers that folder-rule actions and move plans share.
namespace RuleActions {

// Appends the steps of `from` (with the identities it noted) to `into`.
void append(OperationRecord& into, const OperationRecord& from);
// Makes the missing folders of `path` from the outermost down (mode 0755),
// stopping at the first that can't be made; the folders made, in order.
QList<QByteArray> makeFolders(const QByteArray& path);
// The picture formats a `convertImage` action may name: jpeg, png, heic, tiff.
const QStringList& imageFormats();

} // namespace RuleActions
} // namespace kestrove
