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
