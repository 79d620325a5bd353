#pragma once

#include "FileCore/Search/SearchQuery.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace kestrove {

// Small text helpers shared by rules and move commands.
namespace RuleText {

// A search kind's stored name ("image" … "screenshot") and back.
QString kindName(SearchQuery::Kind kind);
std::optional<SearchQuery::Kind> kindFromName(const QString& name);

// A byte count in decimal units as file sizes are written: "Zero bytes",
// "1 byte", "532 bytes", "12 KB", "1.2 MB", "3.45 GB".
QString byteCount(int64_t bytes);

// The path with the user's home folder written as "~".
QString abbreviatingHome(const QString& path);
// A leading "~" (the user's home folder) or "~user" expanded; other text as it is.
QString expandingTilde(const QString& path);
// The same, none when "~user" names no user. "~user" is looked up in the
// password database, which may be a directory service slow to answer: call
// it off the window's thread.
std::optional<QString> expandedTilde(const QString& path);

} // namespace RuleText
} // namespace kestrove
