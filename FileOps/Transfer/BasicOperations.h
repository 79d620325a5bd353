#pragma once

#include "FileOps/OperationError.h"
#include "FileOps/OperationRecord.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrove {

class TrashCan;

// The one-step file actions done directly on the caller's thread, without the
// transfer engine. Each returns an OperationRecord for the operation centre
// to record and undo, or a list of failures where nothing can be undone.
// Nothing here ever replaces an existing item: renames are exclusive, new
// files are opened exclusively, taken names get the first free number.
namespace BasicOperations {

// What makeLink makes, with the word added to a link made beside its item.
enum class LinkKind : uint8_t { alias = 0, symlink = 1, hardLink = 2 };
QString linkWord(LinkKind kind); // "alias", "link", "hard link"
inline size_t qHash(LinkKind kind, size_t seed = 0) noexcept {
    return ::qHash(uint8_t(kind), seed);
}

// Renames an item where it lies. Throws OperationError: badName (the naming
// rule's text), nameTaken (another item has the name), system.
OperationRecordPtr rename(const QUrl& item, const QString& name);

// Makes a folder (mode 0755) under `name`, or the first free numbered name
// when it is taken. Throws OperationError::system.
OperationRecordPtr newFolder(const QUrl& folder, const QString& name);

// Makes "New Folder With Items" in `folder` (numbered when taken) and moves
// each item into it by an exclusive rename. Items that can't go become
// failures of the record. Throws only when the folder can't be made.
OperationRecordPtr newFolderContaining(const QList<QUrl>& items, const QUrl& folder);

// Makes a new file: empty (mode 0644, opened exclusively) or a copy of the
// template's data and extended attributes, never over an existing item; a
// taken name gets the first free number before its extension.
// Throws OperationError::system.
OperationRecordPtr newFile(const QUrl& folder, const QString& name,
                           const std::optional<QUrl>& templateFile = {});

// Sends each item to the Trash after asking the deletion guard. Refusals and
// failures go into the record; never throws.
OperationRecordPtr trash(const QList<QUrl>& items, const TrashCan& trashCan);

// Removes each item for good (whole folder trees) after asking the deletion
// guard; returns the failures. Nothing is recorded for undo.
QList<OperationRecord::Failure> deleteImmediately(const QList<QUrl>& items);

// Makes a link to each item in `folder`, or beside the item when no folder is
// given ("<name> link", "<name> hard link"). Returns a record of kind
// makeAlias; never throws. Alias files don't exist on this system: an alias
// asked for becomes a failure of its item.
OperationRecordPtr makeLink(LinkKind kind, const QList<QUrl>& items, const std::optional<QUrl>& folder = {});

// Sets (true) or clears (false) the immutable attribute of each item, not
// following symbolic links and changing no other attribute. Needs the
// privilege to change it; without it each item fails with the system's
// "Operation not permitted" (the administrator route can do it). Returns the
// failures.
QList<OperationRecord::Failure> setLocked(bool locked, const QList<QUrl>& items);

// Points the symbolic link `link` at `target` (its absolute path): the old
// link goes to the Trash and a new link takes its name. The record (kind
// other) holds both steps, so one undo brings the old link back. When the new
// link can't be made the old one is put back at once and the record holds
// only the failure; anything at `link` that is not a symbolic link fails
// untouched. Never throws.
OperationRecordPtr relink(const QUrl& link, const QUrl& target, const TrashCan& trashCan);

} // namespace BasicOperations
} // namespace kestrove
