#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrove {

// Compact JSON text with members in the order they are written (QJsonObject
// sorts its keys, which the stored formats of the file-operation core don't).
namespace JsonWriter {

// A JSON string literal, UTF-8, with quotes, backslashes and control
// characters escaped. Forward slashes are left as they are.
void appendString(QByteArray& out, const QString& text);
// `"key":` (the key must need no escaping).
void appendKey(QByteArray& out, const char* key);
// A number with fraction, as short as round-trips, never in exponent form.
void appendNumber(QByteArray& out, double value);
void appendBool(QByteArray& out, bool value);
// The UUID as upper-case 8-4-4-4-12 text.
QString uuidText(const QUuid& id);
// Reads 8-4-4-4-12 hexadecimal text in either case; none otherwise.
std::optional<QUuid> uuidFromText(const QString& text);
// The JSON object the text holds; none when it isn't one.
std::optional<QJsonObject> objectFrom(const QByteArray& json);

} // namespace JsonWriter
} // namespace kestrove
