#pragma once

#include <QByteArray>
#include <functional>

namespace kestrove {

// Test seam standing in for a mount that stops answering: the calls that
// look a path up (FileStatus::read by path, PathCalls::exists and isFolder,
// an attribute read by path, a folder's listing, AtomicFile::readRegular
// and write, a scratch copy's removal, a folder watcher resolving its
// folders, a Trash folder looked for, a file's type read from its first
// bytes, a regular file opened to be read, a desktop settings file read, a disk image opened to be attached or
// read for its volume's identity, a rule folder's "~name" looked up in the
// password database, as "~name") pass the path here first, and a hook set
// by a test may hold them there. Production code never sets a hook; then
// this is one relaxed load.
namespace MountStall {

using Hook = std::function<void(const QByteArray& path)>;
void setHook(Hook hook);
void at(const QByteArray& path);

} // namespace MountStall
} // namespace kestrove
