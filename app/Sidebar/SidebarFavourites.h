#pragma once

#include "FileCore/SharedPlaces.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kestrove {

class UserDefaults;

// The user's favourite folders (the sidebar's Places), stored as an array of
// paths under "SidebarFavourites". A path is kept in its lossless text form,
// so a folder whose name is not valid UTF-8 stays a favourite. Folders that
// are missing stay stored; the sidebar only hides them while they are gone.
namespace SidebarFavourites {

inline const QString key = QStringLiteral("SidebarFavourites");

// The list when nothing was stored: the desktop, documents, downloads,
// music, pictures and videos folders the user's folder settings name (each
// once, none that is the home folder itself), then the home folder.
QList<QUrl> defaults();
// The stored list, else (no key, or not an array of strings) the defaults.
QList<QUrl> read(const UserDefaults& settings);
// Stores the paths of the list; false when the settings could not be written.
bool write(UserDefaults& settings, const QList<QUrl>& favourites);

// The places the desktop shares with other programs (GTK's and KDE's lists)
// that the user removed from the sidebar, by standardised path, under
// "SidebarDismissedPlaces": they stay out while the other program keeps them.
inline const QString dismissedKey = QStringLiteral("SidebarDismissedPlaces");
QSet<QByteArray> dismissed(const UserDefaults& settings);
bool setDismissed(UserDefaults& settings, const QSet<QByteArray>& paths);
// The stored list, then each shared place that is neither in it nor dismissed.
QList<QUrl> merged(const QList<QUrl>& own, const QList<SharedPlaces::Place>& shared,
                   const QSet<QByteArray>& dismissed);
// The names the shared lists give their places, by standardised path.
QHash<QByteArray, QString> labels(const QList<SharedPlaces::Place>& shared);

// The standardised path that identifies a favourite.
QByteArray identity(const QUrl& url);

// Whether a URL may become a favourite: a directory that is not a package
// (false when it cannot be examined).
using FolderTest = std::function<bool(const QUrl&)>;
bool isPlainFolder(const QUrl& url);

// The list with `urls` inserted at `index` (the end when none; capped at the
// end), in their given order, skipping what is no plain folder and what is
// already there.
QList<QUrl> inserting(const QList<QUrl>& list, const QList<QUrl>& urls, std::optional<int> index,
                      const FolderTest& isFolder = isPlainFolder);
// The list without every entry that names the same folder as `url`.
QList<QUrl> removing(const QList<QUrl>& list, const QUrl& url);
// The list with the favourite stored under `path` moved to `childIndex` (one
// less when it stood before that index; capped at the end); none when no
// favourite has that path.
std::optional<QList<QUrl>> moving(const QList<QUrl>& list, const QByteArray& path, int childIndex);

} // namespace SidebarFavourites
} // namespace kestrove
