#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>

namespace kestrove {

// Apple's sparse disk images (.sparseimage): a 4096-byte header ("sprs",
// big-endian numbers) that gives the band size and the disk's size, then
// the bands the disk has written, in the order they were written. The
// header's table names each stored band's place on the disk (counted from
// 1; 0 ends the table); a band never written isn't stored and reads as
// zeros. When the table is full, a further index node of the same size,
// named by the header (and each node by the one before), lists the bands
// stored after it.
namespace SparseImage {

// The size in bytes of the disk an image holds, when the file open at `fd`
// begins with a sparse image's header; none for any other file.
std::optional<qint64> diskSize(int fd);

enum class Outcome {
    done,
    notSparse,   // no sparse image's header
    damaged,     // its tables or its bands don't fit the file
    unreadable,  // reading the image failed
    writeFailed, // writing the copy failed (`error` says why)
    stopped,     // `stopped` answered true
};

// Writes the disk the image at `input` holds to `output`, from its start:
// a file of the disk's size whose unwritten bands stay holes. `stopped` is
// asked between the bands; `progress` hears the bytes written of the bytes
// stored. The copy is left as it is on any outcome but `done`.
Outcome convert(int input, int output, const std::function<bool()>& stopped = {},
                const std::function<void(qint64 done, qint64 total)>& progress = {}, int* error = nullptr);

} // namespace SparseImage
} // namespace kestrove
