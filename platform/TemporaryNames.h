#pragma once

namespace kestrove {

// Prefixes and suffixes of the temporary names Kestrove makes beside a
// user's files. They are declared here once: the transfer journal's recovery
// and every writer agree on them, and recovery removes only names it made.
namespace TemporaryNames {

// A file or folder being copied, renamed into place when complete.
inline constexpr char partialPrefix[] = ".kestrove-partial-";
// The middle step of a rename that changes only the case of a name.
inline constexpr char renamePrefix[] = ".kestrove-rename-";
// A download from a server, renamed into place when complete.
inline constexpr char downloadPrefix[] = ".kestrove-dl-";
// An upload to a server, renamed into place on the server when complete.
inline constexpr char uploadPrefix[] = ".kestrove-up-";
// An archive being expanded, renamed into place when complete.
inline constexpr char expandingPrefix[] = ".kestrove-expanding-";
// A picture rotated in place is written under this name beside it first.
inline constexpr char rotatePrefix[] = ".kestrove-rotate-";

} // namespace TemporaryNames
} // namespace kestrove
