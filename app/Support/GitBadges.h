#pragma once

#include "FileCore/GitStatus.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// The last Git status of each repository that panes show, the repository
// that holds each folder, and background refreshes: at most one read per
// repository at a time, on a worker; `updated` (with the root's path text)
// is sent on the main thread when a read status differs from the stored one. Finding a folder's repository also runs on a
// worker: until it is known, status(for:) answers none and a found
// repository is read and announced. Main thread only.
class GitCache : public QObject {
    Q_OBJECT
public:
    static inline const QString settingKey = QStringLiteral("ShowGitStatus");

    struct Badge {
        QString letter;
        QColor color;
        QString label;
    };

    static GitCache& shared();
    GitCache();

    // On unless the setting holds false.
    static bool isEnabled();

    // The stored status of the repository that holds the folder; none when
    // the setting is off, there is no repository, or none is stored yet (a
    // read is then started).
    std::optional<GitStatus> status(const QUrl& folder);
    // The stored answer for the folder's repository root (none when there is
    // no repository or the answer is not known yet; see isRootKnown).
    std::optional<QUrl> root(const QUrl& folder);
    bool isRootKnown(const QUrl& folder) const;
    // Re-reads a repository's status in the background unless a read of it
    // is running. Does not look at the setting.
    void refresh(const QUrl& root);

    static Badge badge(GitStatus::State state, bool dark);
    static Badge badge(GitStatus::State state);

    int readsStarted() const { return m_readsStarted; }
    int rootLookupsStarted() const { return m_lookupsStarted; }
    bool isReading(const QUrl& root) const { return m_inFlight.contains(pathKey(root)); }

Q_SIGNALS:
    // A read status of the repository at `root` (its path text) differs from the last.
    void updated(const QString& root);

private:
    static QString pathKey(const QUrl& url);
    void applyRead(const QString& rootKey, const std::optional<GitStatus>& status);

    QHash<QString, GitStatus> m_byRoot;
    QHash<QString, std::optional<QUrl>> m_rootFor;
    QSet<QString> m_lookups;
    QSet<QString> m_inFlight;
    int m_readsStarted = 0;
    int m_lookupsStarted = 0;
};

} // namespace kestrove
