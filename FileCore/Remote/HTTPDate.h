#pragma once

#include "platform/Date.h"

#include <QString>
#include <optional>

namespace kestrove {

// Dates of HTTP headers and of WebDAV properties: the three forms of the HTTP
// standard (read as GMT) and ISO 8601 internet dates with a zone.
namespace HTTPDate {
std::optional<Date> parse(const QString& text);
}

} // namespace kestrove
