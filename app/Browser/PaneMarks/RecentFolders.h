#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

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
    // Loads the stored list at once; whether each folder still exists is
    // asked off the main thread (a stored path may lie on a hung mount), and
    // one that is gone leaves `urls` when its answer comes.
    explicit RecentFolders(UserDefaults& defaults);
    ~RecentFolders();

    // Moves or adds the folder to the front, keeps the newest 12 and stores the list.
    void note(const QUrl& url);
    // Empties the list and removes the stored value.
    void clear();

    QList<QUrl> urls;

private:
    UserDefaults& m_defaults;
    // Answers of the existence checks go to this; they are dropped with it.
    std::unique_ptr<QObject> m_answers;
};

} // namespace kestrove
