#pragma once

#include "platform/AtomicFile.h"
#include "platform/Date.h"
#include "platform/FileCalls.h"

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/stat.h>

namespace kestrove {

class OperationRecord;
class TrashCan;

// Replacing a user's file with new contents while keeping what makes it
// theirs (owner, mode, extended attributes, ACLs, dates), without ever
// losing either version: the new file is written beside the old one under a
// temporary name, synced, then swapped with it in one step
// (renameat2 RENAME_EXCHANGE). The swap happens only while the name still
// holds the file the caller read, and that is checked again after it: when
// another program put a newer file there in between, the swap is undone at
// once, so the newer file is never overwritten nor moved away.
namespace FileReplacement {

// The file to replace as the caller read it: its folder (open), its name
// there, an open descriptor of it and its status. Not owned.
struct Target {
    int folder = -1;
    QByteArray name;
    int fd = -1;
    struct ::stat status {};
};

// A file opened to be replaced, owning its descriptors: its folder, and the
// file itself opened without following a final link or waiting on a FIFO.
// Only a regular file is taken.
class Opened {
public:
    Opened() = default;
    // Not open (`error` set: EINVAL for an item that is no regular file)
    // when it can't be opened.
    static Opened open(const QByteArray& path);
    bool isOpen() const { return m_file.isOpen(); }
    int error() const { return m_error; }
    const Target& target() const { return m_target; }
    const struct ::stat& status() const { return m_target.status; }
    // Its contents from the start, up to `limit` bytes (tooLarge beyond).
    AtomicFile::ReadResult read(int64_t limit) const;

private:
    FileCalls::Descriptor m_folder;
    FileCalls::Descriptor m_file;
    Target m_target;
    int m_error = 0;
};

struct Options {
    // The temporary names' beginning; a random part and the name follow.
    QByteArray prefix = QByteArrayLiteral(".kestrove-replace-");
    // Dates of the new file: the old file's (`keepDates`), this modification
    // (and access) date, or else the time of writing.
    bool keepDates = true;
    std::optional<Date> dates;
    // Test seam: runs after the name was checked and before the swap.
    std::function<void()> beforeExchange;
};

struct Replaced {
    struct ::stat status {}; // the new file's, as written
    QByteArray oldName;      // the old file, now under this name in the folder
};

// Replaces the target with `data`. Throws OperationError (the target is then
// untouched and no temporary name is left behind): `system` with the error
// number when a step fails; EBUSY when the name no longer holds the target.
// The old file stays under `oldName` for the caller to send to the Trash, to
// `discardOld` or to `restoreOld`.
Replaced replace(const Target& target, const QByteArray& data, const Options& options = {});
// The same with the new contents in the open file `source` (read from its
// start).
Replaced replaceFromFile(const Target& target, int source, const Options& options = {});
// The first half on its own, for a caller that moves the old file away
// itself (to the Trash under its own name) before the new one takes the
// name exclusively: the new file written beside the target under a
// temporary name, made the target's in all but contents and synced. Throws
// OperationError, leaving nothing behind.
struct Prepared {
    QByteArray name;         // the new file's temporary name in the folder
    struct ::stat status {}; // the new file's, as written
};
Prepared prepareFromFile(const Target& target, int source, const Options& options = {});
// Whether the name still holds the target (errno EBUSY when another file
// took it, or the error of looking).
bool stillHolds(const Target& target);
// Removes the old file; false (errno set) when it couldn't be.
bool discardOld(const Target& target, const Replaced& replaced);
// Swaps the old file back under its name, while the name still holds the
// new one; the new one is removed. False (errno set) when it couldn't be.
bool restoreOld(const Target& target, const Replaced& replaced);

// The change of a user's file as one step that can be undone: the new
// contents are written beside it as above; while the name still holds the
// target, the old file goes to `trash` under its own name (so it can be put
// back from there), and the new one then takes the name exclusively. What
// went to the Trash is checked to be the target: a newer file saved in
// between comes straight back and nothing is replaced. Throws
// OperationError (EBUSY for a newer file) or what `trash` throws, leaving
// the target in place; on success `record` gets the two steps (trashed,
// created) and both files' identities. `url` is the target's.
void replaceTrashingOld(const QUrl& url, const Target& target, const QByteArray& data, OperationRecord& record,
                        const TrashCan& trash, const Options& options = {});
void replaceTrashingOldFromFile(const QUrl& url, const Target& target, int source, OperationRecord& record,
                                const TrashCan& trash, const Options& options = {});

} // namespace FileReplacement
} // namespace kestrove
