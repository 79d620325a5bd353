#pragma once

#include "FileCore/FolderContents.h"
#include "Support/Preferences.h"

#include <QJsonObject>
#include <QUrl>
#include <optional>

namespace kestrove {

// Remembers the view mode and sort order chosen per folder (settings key
// `FolderViewSettings`, at most 1,500 folders). Main thread only.
namespace ViewSettings {

struct Entry {
    std::optional<QString> mode;
    std::optional<QString> sortKey;
    std::optional<bool> ascending;

    bool operator==(const Entry&) const = default;
    QJsonObject toJson() const;
    static Entry fromJson(const QJsonObject& object);
};

inline constexpr qsizetype limit = 1500;

void remember(const QUrl& folder, std::optional<ViewMode> mode, std::optional<FileSortOrder> order);
// The folders-first flag always comes from the current `FoldersFirst` setting.
std::optional<FileSortOrder> order(const QUrl& folder);
std::optional<ViewMode> mode(const QUrl& folder);
qsizetype count();
// Forgets what was loaded, so the next call reads the settings again (tests).
void resetForTesting();

} // namespace ViewSettings
} // namespace kestrove
