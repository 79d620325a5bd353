/*
 * Sorts failure messages into plain advice by searching them for known phrases. explain() walks
 * the table from rows() top to bottom and stops at the first phrase found, so the order of the
 * rows decides between competing matches.
 */
#include "FileOps/PlainError.h"

#include <array>
#include <initializer_list>

namespace kestrove::PlainError {

namespace {

// Copying a Row doesn't copy its keywords: the list only refers to an array, which lives as long
// as the static table because the rows are initialised in place.
struct Row {
    std::initializer_list<const char*> keywords;
    const char* text;
    bool retryable;
};

// Keywords must be lower case, since only the message is lowered, and plain ASCII, since they are
// compared as Latin-1. The array's size has to grow with each added row.
const std::array<Row, 12>& rows() {
    static const std::array<Row, 12> table{{
        {{"no space", "enospc", "not enough space", "disk full", "out of space"},
         "There isn't enough free space on the destination. Free some space, then retry.",
         true},
        {{"permission", "not permitted", "eacces", "eperm", "access denied"},
         "The system didn't allow this. The item may be owned by another user or protected; check its "
         "permissions in Get Info.",
         false},
        {{"read-only", "erofs", "read only"},
         "The destination is read-only, so nothing can be written to it.",
         false},
        {{"busy", "in use", "ebusy", "resource temporarily unavailable", "eagain"},
         "Another app is using this item. Close it there, then retry.",
         true},
        {{"no such file", "enoent", "doesn't exist", "does not exist", "couldn't be found", "not found"},
         "The item isn't there any more. It may have been moved, renamed or deleted while Kestrove worked.",
         false},
        {{"name too long", "enametoolong", "file name too long"},
         "The name or the path is too long for the destination. Shorten the name or put it in a shallower "
         "folder.",
         false},
        {{"already exists", "eexist", "is already there"},
         "Something with the same name is already there.",
         false},
        {{"file too large", "efbig", "too large"},
         "The file is too big for the destination's format (FAT32 and some drives stop at 4 GB). Reformat "
         "the "
         "drive as exFAT or ext4.",
         false},
        {{"network", "timed out", "etimedout", "connection", "host is down", "not connected", "socket",
          "enetdown", "ehostunreach"},
         "The network connection dropped or the server stopped answering. Check the connection, then retry.",
         true},
        {{"input/output", "eio", "i/o error"},
         "The drive reported a read or write error. It may be failing or its cable may be loose. Retry once; "
         "if it "
         "fails again, check the drive.",
         true},
        {{"cancel"}, "Stopped before it finished.", true},
        {{"verif", "mismatch", "didn't match"},
         "The copy didn't match the original when read back, so it was not kept. Retry; if it happens again, "
         "the "
         "destination drive may be faulty.",
         true},
    }};
    return table;
}

} // namespace

Explanation explain(const QString& message) {
    const QString lower = message.toLower();
    for (const Row& row : rows()) {
        for (const char* keyword : row.keywords) {
            // A keyword matches anywhere, even inside a word: "verif" covers both "verify" and
            // "verification". "Network share not found" hits "not found" before the later network
            // row is reached, so it comes back as not retryable.
            if (lower.contains(QLatin1StringView(keyword)))
                return {QString::fromUtf8(row.text), row.retryable};
        }
    }
    // Gives back the message in its own letter case, not the lowered copy. An empty message also
    // ends here and stays empty.
    return {message, true};
}

} // namespace kestrove::PlainError
