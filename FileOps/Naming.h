#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace kestrove {

// The name rules every file action shares: whether a name may be given at
// all, how a name splits into base and extension, and how the free name of a
// kept-both item or of a duplicate is formed. Names are lossless-decoded
// (platform/FileName.h); lengths are counted in the bytes they encode to.
namespace Naming {

// A name cut at its last "." (see split).
struct Parts {
    QString base;
    QString ext; // without the dot; empty when there is none
    bool operator==(const Parts&) const = default;
};

// Tells whether a candidate name is already taken.
using ExistsTest = std::function<bool(const QString& name)>;

// A whole decimal number with an optional "+" or "-" in front; none for
// anything else, including values out of the 64-bit range.
std::optional<int64_t> parseInteger(QStringView text);

// The reason a proposed name is not allowed, or none.
std::optional<QString> problem(const QString& name);
// A folder keeps its whole name; otherwise the name is cut at its last "."
// unless that dot is the first or the last character.
Parts split(const QString& name, bool isFolder);
QString join(const QString& base, const QString& ext);
// The name without its extension.
QString displayName(const QString& name);
// The first free "base N.ext", continuing a trailing " N" (N ≥ 2) of the base,
// else counting from 2. Never the given name itself.
QString keepBoth(const QString& name, bool isFolder, const ExistsTest& exists);
// "base copy.ext", else the first free "base copy N.ext" from 2 on.
QString duplicate(const QString& name, bool isFolder, const ExistsTest& exists);

} // namespace Naming
} // namespace kestrove
