#pragma once

#include "FileOps/Sync/FolderDiff.h"

#include <ostream>

namespace kestrove::FolderDiff {
inline std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << (s.type == Step::Case::copy   ? "copy("
                  : s.type == Step::Case::mode ? "mode("
                                               : "trash(")
              << s.path.toStdString() << ", " << (s.side == Side::left ? "left" : "right")
              << (s.replaces ? ", replaces" : "") << (s.isFolder ? ", folder" : "")
              << (s.replacesNewer ? ", newer" : "") << ')';
}
} // namespace kestrove::FolderDiff
