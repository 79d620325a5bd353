/*
 * Answers which repository holds a folder and what its Git status is from memory, and starts
 * background work for what is not known yet. `status` asks `root` first, then looks for a stored
 * status, and starts a read when there is none. The results come back through the completion
 * callbacks, which fill the maps and send `updated`; a caller that got none is expected to ask
 * again then. Two sets hold the keys of running lookups and reads, so repeated questions start
 * nothing twice.
 */
#include "Support/GitBadges.h"

#include "Support/Look.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace kestrove {

GitCache& GitCache::shared() {
    static GitCache* instance = new GitCache();
    return *instance;
}

GitCache::GitCache() = default;

bool GitCache::isEnabled() {
    const QJsonValue value = UserDefaults::standard().value(settingKey);
    return value.isBool() ? value.toBool() : true;
}

// The maps, both sets and the argument of `updated` use this one form, so two spellings of a path
// meet in one entry.
QString GitCache::pathKey(const QUrl& url) {
    return FileName::decode(FileUrl::path(FileUrl::standardized(url)));
}

bool GitCache::isRootKnown(const QUrl& folder) const {
    return m_rootFor.contains(pathKey(folder));
}

std::optional<QUrl> GitCache::root(const QUrl& folder) {
    const QString k = pathKey(folder);
    // A stored none is an answer as well: a folder outside a repository is not looked up again.
    if (auto it = m_rootFor.constFind(k); it != m_rootFor.constEnd()) return *it;
    // A folder that is not local is never recorded, so `isRootKnown` stays false for it.
    if (m_lookups.contains(k) || !folder.isLocalFile()) return std::nullopt;
    m_lookups.insert(k);
    ++m_lookupsStarted;
    WorkPools::run(
        WorkPools::forUrl(folder), this, [folder] { return GitStatus::repositoryRoot(folder); },
        [this, k](const std::optional<QUrl>& found) {
            m_lookups.remove(k);
            m_rootFor.insert(k, found);
            // Whoever asked learns of the repository through its first read.
            if (found && isEnabled() && !m_byRoot.contains(pathKey(*found))) refresh(*found);
        });
    return std::nullopt;
}

std::optional<GitStatus> GitCache::status(const QUrl& folder) {
    if (!isEnabled()) return std::nullopt;
    const std::optional<QUrl> r = root(folder);
    if (!r) return std::nullopt;
    if (auto it = m_byRoot.constFind(pathKey(*r)); it != m_byRoot.constEnd()) return *it;
    refresh(*r);
    return std::nullopt;
}

void GitCache::refresh(const QUrl& root) {
    const QString k = pathKey(root);
    if (m_inFlight.contains(k)) return;
    m_inFlight.insert(k);
    ++m_readsStarted;
    WorkPools::run(
        WorkPools::forUrl(root), this, [root] { return GitStatus::read(root); },
        [this, k](const std::optional<GitStatus>& status) { applyRead(k, status); });
}

void GitCache::applyRead(const QString& k, const std::optional<GitStatus>& status) {
    // The mark goes before the result is looked at, so a failed read can be tried again; the last
    // good status stays stored meanwhile.
    m_inFlight.remove(k);
    if (!status) return;
    // An equal status is not announced, so a receiver that refreshes on `updated` does not keep
    // itself going.
    if (auto it = m_byRoot.constFind(k); it != m_byRoot.constEnd() && *it == *status) return;
    m_byRoot.insert(k, *status);
    Q_EMIT updated(k);
}

GitCache::Badge GitCache::badge(GitStatus::State state, bool dark) {
    // The system's orange, green, red, blue and teal, in their light and dark forms.
    const QColor orange = QColor::fromRgb(dark ? 0xFF9F0A : 0xFF9500);
    const QColor green = QColor::fromRgb(dark ? 0x30D158 : 0x34C759);
    const QColor red = QColor::fromRgb(dark ? 0xFF453A : 0xFF3B30);
    const QColor blue = QColor::fromRgb(dark ? 0x0A84FF : 0x007AFF);
    const QColor teal = QColor::fromRgb(dark ? 0x40C8E0 : 0x30B0C7);
    // Tertiary label: the text colour at about a quarter.
    const QColor tertiary = dark ? QColor(255, 255, 255, 64) : QColor(0, 0, 0, 66);
    // Some states share a colour, green for added and untracked, red for deleted and conflicted;
    // their letters tell them apart. Ignored has no letter, only the faint colour.
    switch (state) {
    case GitStatus::State::modified:
        return {QStringLiteral("M"), orange, L("Modified")};
    case GitStatus::State::added:
        return {QStringLiteral("A"), green, L("Added")};
    case GitStatus::State::deleted:
        return {QStringLiteral("D"), red, L("Deleted")};
    case GitStatus::State::renamed:
        return {QStringLiteral("R"), blue, L("Renamed")};
    case GitStatus::State::untracked:
        return {QStringLiteral("U"), green, L("New, not tracked")};
    case GitStatus::State::ignored:
        return {QString(), tertiary, L("Ignored")};
    case GitStatus::State::conflicted:
        return {QStringLiteral("!"), red, L("Conflict")};
    case GitStatus::State::staged:
        return {QStringLiteral("S"), teal, L("Staged")};
    }
    return {QString(), tertiary, QString()};
}

GitCache::Badge GitCache::badge(GitStatus::State state) {
    return badge(state, Look::shared().isDark());
}

} // namespace kestrove
