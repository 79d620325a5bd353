#pragma once

#include <QByteArray>
#include <optional>

namespace kestrove {

namespace AtomicFile {

// Writes `data` to a temporary file beside `path`, flushes it and renames it
// over `path`, so readers see the old or the new content, never a mix.
// Creates missing parent folders. Returns false (errno set) on failure.
bool write(const QByteArray& path, const QByteArray& data, int mode = 0600);
// The whole file, or none when it can't be read.
std::optional<QByteArray> read(const QByteArray& path);

} // namespace AtomicFile
} // namespace kestrove
