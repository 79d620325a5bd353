#pragma once

#include <cstdint>
#include <functional>
#include <sys/stat.h>

namespace kestrove {

// The low-level copier of the file-operation core. Items are named relative
// to open folders, so paths of any depth work. A copy is always exclusive:
// the destination name must be free (O_CREAT|O_EXCL), and a source that is a
// symbolic link is copied as a link, never followed.
namespace FileCopy {

// What a copy saw of its source, so that a move removes only items it copied,
// as they were when copied.
struct SourceFacts {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNs = 0;
    int64_t size = 0;
    uint32_t mode = 0;
    // errno when some of the item's extended attributes or access lists
    // could not be kept on the copy (the copy itself is complete), else 0.
    int attributeError = 0;
};

// Told the bytes copied so far after each chunk of a file's data; returning
// false stops the copy (ECANCELED).
using Progress = std::function<bool(int64_t copiedBytes)>;

// Copies one non-folder item (file, symbolic link, FIFO, device, socket).
// File data goes by clone (FICLONE) where the file system shares extents,
// else copy_file_range, else sendfile, else read/write, in chunks between
// which `progress` is told; a sparse file keeps its holes. Then owner (where
// allowed), mode, the user and ACL extended attributes (trusted ones too
// where this process may use them) and times follow. On failure whatever was created is
// removed and the errno is returned; 0 on success. A source that changed
// into another item between its examination and its opening (replaced, or
// turned into a symbolic link) fails with ENOENT.
int copyItem(int sourceDir, const char* sourceName, int targetDir, const char* targetName,
             const Progress& progress = {}, SourceFacts* facts = nullptr);

// copyItem for an item whose status (lstat) the caller has just read.
int copyItem(int sourceDir, const char* sourceName, const struct ::stat& seen, int targetDir,
             const char* targetName, const Progress& progress = {}, SourceFacts* facts = nullptr);

// Status of the item as copyItem and the folder copy read it.
int examine(int dir, const char* name, SourceFacts* facts);

// Copies owner (where allowed), mode, extended attributes and times from one
// open folder to another. Returns the errno of extended attributes or access
// lists that could not be kept, else 0; other failures are ignored.
int copyFolderMetadata(int sourceFd, int targetFd);

// Read-back check of a finished copy. The copy is flushed to disk and its
// cached pages dropped first, so the comparison reads what the disk holds.
// Interrupted and short reads are continued.
enum class Comparison : uint8_t { same, different, sourceUnreadable, copyUnreadable };
struct CompareResult {
    Comparison result = Comparison::same;
    int error = 0; // errno of an unreadable side
};
CompareResult compare(int sourceDir, const char* sourceName, int copyDir, const char* copyName);

} // namespace FileCopy
} // namespace kestrove
