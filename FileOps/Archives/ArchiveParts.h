#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <archive.h>
#include <memory>

namespace kestrove::Archives::Parts {

// What expanding and compressing share, within the archive code.
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<archive, WriteDeleter>;

// The library's last error, or a plain sentence when it gives none.
QString message(archive* a);
// Whether an error is a failure of the disk rather than of one entry: the
// expansion can't go on.
bool isDiskFailure(int error);
// A disk writer with the options every writer of an expansion has.
Writer diskWriter();
// The keep-both name for `name` in `folder`.
QByteArray freeName(const QByteArray& folder, const QByteArray& name, bool asFolder);
// The names in a folder, without "." and "..".
QList<QByteArray> namesIn(const QByteArray& folder);
// Moves `item` into `folder` under `name` or its first free keep-both name,
// never replacing anything; the new path.
QByteArray place(const QByteArray& item, const QByteArray& folder, const QByteArray& name, bool asFolder);
// The item's name as the user reads it.
QString shownNameOf(const QByteArray& path);

} // namespace kestrove::Archives::Parts
