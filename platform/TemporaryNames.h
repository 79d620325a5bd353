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
// A file a phone is sending, renamed to a free name in the receive folder
// once it has arrived whole.
inline constexpr char phoneUploadPrefix[] = ".kestrove-upload-";
// An archive being expanded, renamed into place when complete.
inline constexpr char expandingPrefix[] = ".kestrove-expanding-";
// A picture rotated in place is written under this name beside it first.
inline constexpr char rotatePrefix[] = ".kestrove-rotate-";
// A file rewritten in place (a picture's new metadata, a text saved) is
// written under this name beside it first.
inline constexpr char replacePrefix[] = ".kestrove-replace-";
// A tool's new file (a PDF combined, split or compressed, a converted
// picture or film) is written under this name in its folder first.
inline constexpr char outputPrefix[] = ".kestrove-output-";
// An encrypted folder being made, renamed to "Name.vault" when verified.
inline constexpr char vaultPrefix[] = ".kestrove-vault-";

// The prefixes of names the scratch journal may name; its recovery removes
// a name only when it starts with one of these and its entry's id.
inline constexpr const char* scratchPrefixes[] = {partialPrefix,  expandingPrefix,  rotatePrefix,
                                                  replacePrefix,  outputPrefix,     vaultPrefix,
                                                  downloadPrefix, phoneUploadPrefix};

} // namespace TemporaryNames
} // namespace kestrove
