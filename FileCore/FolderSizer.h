#pragma once

#include <QByteArray>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrove {

// Measures a folder tree: logical and allocated bytes of its files, the
// number of files and of folders below it. Stays on the folder's own file
// system (a mount point below is counted as a folder but not entered),
// counts a file with several hard links once, counts a symbolic link's own
// bytes but never follows it (a link given as the root measures to zeros,
// like a file). Runs
// synchronously; large trees are walked by a few threads at once, with the
// same result as a plain walk.
namespace FolderSizer {

struct Result {
    int64_t bytes = 0;     // sum of the logical sizes of the counted files and links
    int64_t allocated = 0; // sum of their allocated sizes
    int64_t files = 0;     // files, symbolic links and other non-folder entries
    int64_t folders = 0;   // folders below the root (the root not included)

    Result() = default;
    Result(int64_t bytes, int64_t allocated, int64_t files, int64_t folders)
        : bytes(bytes), allocated(allocated), files(files), folders(folders) {}
    bool operator==(const Result&) const = default;
};

using CancelTest = std::function<bool()>;

// None when the root can't be examined or the walk was cancelled. `isCancelled`
// is called on the caller's thread before the folders that thread reads (and
// while it waits for the other threads); once it answers true the walk stops.
// Measuring a regular file gives zeros.
std::optional<Result> measure(const QUrl& folder, const CancelTest& isCancelled = {});
// The same on an OS path. `threads` 0 picks a number for the machine; 1 walks
// on the caller's thread only.
std::optional<Result> measure(const QByteArray& path, const CancelTest& isCancelled = {}, int threads = 0);

} // namespace FolderSizer
} // namespace kestrove
