#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// The read-only copies Browse Archive unpacks under the cache folder
// (Archives/<key>, one folder per archive version). A copy is shown under
// its archive's name: the title, the crumbs and the header's notice never
// show the key. Main thread only.
namespace BrowsedArchives {

// The folder the copies lie in: the cache folder's "Archives".
QByteArray cacheRoot();
// Notes the archive a copy was unpacked from, for its name.
void remember(const QUrl& copy, const QString& archiveName);

struct Copy {
    QUrl root;           // the copy's own folder (a directory URL)
    QString archiveName; // the archive's file name ("Archive" for a copy of an earlier run)
};
// The copy `folder` lies in (or is), or none.
std::optional<Copy> containing(const QUrl& folder);
// The header's line inside a copy.
QString notice(const QString& archiveName);

} // namespace BrowsedArchives
} // namespace kestrove
