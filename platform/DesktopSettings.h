#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestrove {

// Settings other desktop programs keep in GSettings (dconf), read without
// writing anything. Reading may touch the disk: not on the main thread.
namespace DesktopSettings {

// The text setting `key` of the schema; none when the schema is not
// installed, has no such key or the key holds no text. `schemaFolder`
// (tests) is a folder of compiled schemas looked in first.
std::optional<QString> text(const char* schema, const char* key, const QByteArray& schemaFolder = {});

} // namespace DesktopSettings
} // namespace kestrove
