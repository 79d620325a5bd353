/*
 * Builds JSON text piece by piece at the end of a byte array the caller owns, and reads UUIDs and
 * objects back from text. The append functions put in no commas or brackets, so the caller writes
 * the structure around them. Both readers answer bad input with an empty optional.
 */
#include "FileOps/JsonWriter.h"

#include <QJsonDocument>

#include <charconv>
#include <cmath>

namespace kestrove::JsonWriter {

void appendString(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    // Runs of bytes that need no escape go in whole.
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    for (const char* at = run; at != end; ++at) {
        const char c = *at;
        // Bytes of a multi-byte UTF-8 character are 0x80 and up and can be negative as plain char;
        // as unsigned they pass the 0x20 test and go out unescaped.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the bytes before the escape and restarts the run just after it; the append below
        // the loop writes the last run.
        out.append(run, at - run);
        run = at + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default: {
            // The control bytes left are below 0x20, so two digits do: 0x1F splits into 1 and 15
            // and ends in "1f".
            static const char hex[] = "0123456789abcdef";
            out.append("\\u00");
            out.append(hex[u >> 4]);
            out.append(hex[u & 0xF]);
        }
        }
    }
    out.append(run, end - run);
    out.append('"');
}

void appendKey(QByteArray& out, const char* key) {
    out.append('"');
    out.append(key);
    out.append("\":");
}

void appendNumber(QByteArray& out, double value) {
    if (!std::isfinite(value)) value = 0; // JSON has no infinities
    // Room for any finite double in fixed form: the largest has 309 digits, the tiniest over 320
    // decimals.
    char buffer[400];
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (res.ec != std::errc()) {
        out.append(QByteArray::number(value, 'f', 6));
        return;
    }
    out.append(buffer, res.ptr - buffer);
}

void appendBool(QByteArray& out, bool value) {
    out.append(value ? "true" : "false");
}

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text) {
    // QUuid::fromString accepts other forms too, such as braces, so the shape is checked first.
    if (text.size() != 36) return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-')) return std::nullopt;
        } else if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                     (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                     (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

std::optional<QJsonObject> objectFrom(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A top-level array parses without error and is still refused.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

} // namespace kestrove::JsonWriter
