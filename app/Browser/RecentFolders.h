#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace kestrove {

class UserDefaults;

// The local folders visited most recently, newest first, at most 12; kept
// in the user defaults under "RecentFolders" as their paths. Every
// navigation of a pane to a local folder notes it; menus and pages read
// `urls`. Main thread only.
class RecentFolders {
public:
    static inline const QString key = QStringLiteral("RecentFolders");
    static constexpr qsizetype limit = 12;

    static RecentFolders& shared();
    // Loads the stored list, keeping only folders that exist now.
    explicit RecentFolders(UserDefaults& defaults);

    // Moves or adds the folder to the front, keeps the newest 12 and stores the list.
    void note(const QUrl& url);
    // Empties the list and removes the stored value.
    void clear();

    QList<QUrl> urls;

private:
    UserDefaults& m_defaults;
};

} // namespace kestrove
