#pragma once

#include "FileOps/OperationError.h"
#include "platform/AtomicFile.h"
#include "platform/Date.h"
#include "platform/FileCalls.h"
#include "platform/TemporaryNames.h"

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace kestrove {

class OperationRecord;
class TrashCan;
namespace ScratchJournal {
class Scratch;
}

// Replacing a user's file with new contents while keeping what makes it
// theirs (owner, mode, extended attributes, ACLs, dates), without ever
// losing either version: the new file is written beside the old one under a
// temporary name, synced, then swapped with it in one step
// (renameat2 RENAME_EXCHANGE). The swap happens only while the name still
// holds the file the caller read, unchanged: the same file, of the same
// size, with the same modification and status change times to the
// nanosecond (a program that saves in place, truncating the file and
// writing it again, changes these). That is checked again after the swap
// (size and modification time: the swap itself moves the status change time
// on): when another program saved a newer version in between, the swap is
// undone at once, so the newer version is never overwritten nor moved away.
// The temporary name is noted in the scratch journal before it is made, so
// that the next launch removes one a crash left behind.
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
    // The temporary names' beginning (one of TemporaryNames' scratch
    // prefixes); the journal entry's id follows.
    const char* prefix = TemporaryNames::replacePrefix;
    // Dates of the new file: the old file's (`keepDates`), this modification
    // (and access) date, or else the time of writing.
    bool keepDates = true;
    std::optional<Date> dates;
    // Test seam: runs after the name was checked and before the swap.
    std::function<void()> beforeExchange;
    // Test seam: runs after each step of replaceTrashingOld*, the points where
    // the program may be stopped.
    enum class Step : uint8_t {
        prepared,       // the new file is beside the name
        linkedInTrash,  // the old file also lies in the Trash (a hard link)
        exchanged,      // the name holds the new file, the old one lies beside it
        oldMovedToTrash, // without a hard link: the old file is in the Trash, the name is free
        named,          // the new file holds the name; nothing is left beside it
    };
    std::function<void(Step)> afterStep;
};

struct Replaced {
    struct ::stat status {}; // the new file's, as written
    QByteArray oldName;      // the old file, now under this name in the folder
    // The journal entry of `oldName`: when the last copy of this goes, the
    // old file goes too if it is still beside the name.
    std::shared_ptr<ScratchJournal::Scratch> scratch;
};

// The error when another program changed the file named `name` since it was
// read (EBUSY): "“name” was changed by another program meanwhile, so it was
// left as that program saved it."
OperationError changedError(const QByteArray& name);

// Replaces the target with `data`. Throws OperationError (the target is then
// untouched and no temporary name is left behind): `system` with the error
// number when a step fails; `changedError` when the name no longer holds the
// target as it was read.
// The old file stays under `oldName` for the caller to send to the Trash or
// to `discardOld`.
Replaced replace(const Target& target, const QByteArray& data, const Options& options = {});
// The first half on its own, for a caller that moves the old file away
// itself (to the Trash under its own name) before the new one takes the
// name exclusively: the new file written beside the target under a
// temporary name, made the target's in all but contents and synced. Throws
// OperationError, leaving nothing behind.
struct Prepared {
    QByteArray name;         // the new file's temporary name in the folder
    struct ::stat status {}; // the new file's, as written
    // The journal entry of `name`, removing it (when still there) once the
    // last copy of this goes.
    std::shared_ptr<ScratchJournal::Scratch> scratch;
};
Prepared prepareFromFile(const Target& target, int source, const Options& options = {});
// Whether the name still holds the target as it was read (errno EBUSY when
// another file took it or the file was changed, or the error of looking).
bool stillHolds(const Target& target);
// Removes the old file; false (errno set) when it couldn't be.
bool discardOld(const Target& target, const Replaced& replaced);

// The change of a user's file as one step that can be undone: the new
// contents are written beside it as above; while the name still holds the
// target, the old file is given a second name in `trash` (a hard link under
// its own name, its ".trashinfo" written first, so it can be put back from
// there), and the new one then takes the name in one swap, whose taken file
// is checked to be the target; the old file's name beside then goes. So the
// name holds the old or the new version at every instant. What was linked
// into the Trash is checked to be the target as it was read: for a newer
// version saved in between the link goes again and nothing is replaced; a
// newer file that took the name after that keeps it, and the old version
// stays in the Trash (a version saved in place then, into the very file the
// Trash links to, takes its link out of the Trash again).
// Where no hard link can be made (a Trash that can't link, a file system
// without hard links, the Trash across a mount) or the swap isn't supported,
// the old file is moved to the Trash and the new one then takes the name
// exclusively: stopped between the two, the name is empty for a moment (the
// old version is in the Trash, the new one beside the name), and should a
// crash stop it there the next launch's scratch journal recovery gives the
// new one the name. Throws
// OperationError (`changedError` for a newer version) or what `trash` throws, leaving
// the target in place; on success `record` gets the two steps (trashed,
// created) and both files' identities. `url` is the target's.
void replaceTrashingOld(const QUrl& url, const Target& target, const QByteArray& data, OperationRecord& record,
                        const TrashCan& trash, const Options& options = {});
void replaceTrashingOldFromFile(const QUrl& url, const Target& target, int source, OperationRecord& record,
                                const TrashCan& trash, const Options& options = {});

} // namespace FileReplacement
} // namespace kestrove
