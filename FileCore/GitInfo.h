#pragma once

#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

// The Git history facts of the project page, read through libgit2.
namespace GitInfo {

struct Commit {
    QString hash;    // abbreviated commit hash
    QString subject; // first paragraph of the message, as one line
    QString author;  // author's name
    Date date;       // committer date

    const QString& id() const { return hash; }
    bool operator==(const Commit&) const = default;
};

struct AheadBehind {
    qint64 ahead = 0;  // commits of HEAD not in its upstream
    qint64 behind = 0; // commits of the upstream not in HEAD
    bool operator==(const AheadBehind&) const = default;
};

// How far HEAD is from its upstream branch; none without an upstream.
std::optional<AheadBehind> aheadBehind(const QUrl& root);
// The `limit` newest commits reachable from HEAD, newest first.
QList<Commit> recentCommits(const QUrl& root, int limit);

} // namespace GitInfo
} // namespace kestrove
