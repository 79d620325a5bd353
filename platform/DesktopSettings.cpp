/*
 * Reads one text setting through GIO and asks at each step whether the next one is possible: the
 * schema must be found, have a path and hold the key, and the key must be of string type. Only
 * then is a GSettings object made, since GLib ends the process on a missing key instead of
 * returning an error.
 */
#include "platform/DesktopSettings.h"

#include <gio/gio.h>

namespace kestrove::DesktopSettings {

std::optional<QString> text(const char* schema, const char* key, const QByteArray& schemaFolder) {
    // GSettings aborts on a schema it can't find: look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchemaSource* own = nullptr;
    if (!schemaFolder.isEmpty()) {
        own = g_settings_schema_source_new_from_directory(schemaFolder.constData(), source, FALSE, nullptr);
        // A folder that can't be read as schemas leaves the default source in use.
        if (own) source = own;
    }
    GSettingsSchema* found = source ? g_settings_schema_source_lookup(source, schema, TRUE) : nullptr;
    // The schema found keeps a reference of its own, so the folder's source can go first.
    if (own) g_settings_schema_source_unref(own);
    if (!found) return std::nullopt;
    std::optional<QString> value;
    // A schema without a path of its own (relocatable) can't be read this way.
    if (g_settings_schema_get_path(found) && g_settings_schema_has_key(found, key)) {
        GSettingsSchemaKey* entry = g_settings_schema_get_key(found, key);
        const bool isText =
            g_variant_type_equal(g_settings_schema_key_get_value_type(entry), G_VARIANT_TYPE_STRING);
        g_settings_schema_key_unref(entry);
        if (isText) {
            GSettings* settings = g_settings_new_full(found, nullptr, nullptr);
            gchar* stored = g_settings_get_string(settings, key);
            value = QString::fromUtf8(stored);
            g_free(stored);
            g_object_unref(settings);
        }
    }
    g_settings_schema_unref(found);
    return value;
}

} // namespace kestrove::DesktopSettings
