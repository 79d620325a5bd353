/*
 * Keeps size limits for folders as one JSON array in the user defaults and decides when a growing
 * folder is worth telling the user about. A change goes through load, an edit in memory, a save of
 * the whole list and then a notification. Folders are matched by comparing path strings, so the
 * functions that take a URL first bring it to one standard form. Decoding is all or nothing: one
 * bad element rejects the list, and load then answers an empty one.
 */
#include "FileOps/Housekeeping/SizeAlerts.h"

#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <array>
#include <cmath>

namespace kestrove {

// The gap between the limit and 95 % of it stops a size that hovers round the limit from telling
// again and again. With limit 100, 101 tells, 102 is silent and 97 leaves `alerted` set, so 103 is
// silent too; 94 clears it and the next 101 tells again. Only this object changes, so the caller
// must save it for `alerted` to last.
bool SizeAlert::measured(int64_t size, Date at) {
    lastSize = size;
    lastChecked = at;
    if (size > limit) {
        if (alerted) return false;
        alerted = true;
        return true;
    }
    if (double(size) < 0.95 * double(limit)) alerted = false;
    return false;
}

std::optional<double> SizeAlert::fill() const {
    if (!lastSize) return std::nullopt;
    if (limit <= 0) return 0.0;
    return double(*lastSize) / double(limit);
}

namespace {

// A JSON number that is a whole 64-bit integer.
std::optional<int64_t> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // The double only screens the value: the bound lies below 2^63, about 9.22e18, so the
    // conversion can't overflow. The result comes from toInteger, which keeps digits that a double
    // would round above 2^53.
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) >= 9.2e18)
        return std::nullopt;
    return value.toInteger();
}

std::optional<SizeAlert> alertFrom(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(u"id");
    const QJsonValue path = object.value(u"path");
    const QJsonValue alerted = object.value(u"alerted");
    const std::optional<int64_t> limit = wholeNumber(object.value(u"limit"));
    if (!id.isString() || !path.isString() || !alerted.isBool() || !limit) return std::nullopt;
    SizeAlert alert;
    alert.id = QUuid::fromString(id.toString());
    // QUuid::fromString also takes a form in braces, 38 characters long; the length check admits
    // only the 36 characters that encode writes.
    if (alert.id.isNull() || id.toString().size() != 36) return std::nullopt;
    alert.path = path.toString();
    alert.limit = *limit;
    alert.alerted = alerted.toBool();
    // The last measurement may be missing or null, as for an alert not yet measured, but a value
    // of the wrong type still fails the element.
    const QJsonValue lastSize = object.value(u"lastSize");
    if (!lastSize.isUndefined() && !lastSize.isNull()) {
        alert.lastSize = wholeNumber(lastSize);
        if (!alert.lastSize) return std::nullopt;
    }
    const QJsonValue lastChecked = object.value(u"lastChecked");
    if (!lastChecked.isUndefined() && !lastChecked.isNull()) {
        if (!lastChecked.isDouble() || !std::isfinite(lastChecked.toDouble())) return std::nullopt;
        alert.lastChecked = Date::fromReference(lastChecked.toDouble());
    }
    return alert;
}

} // namespace

QByteArray SizeAlertStore::encode(const QList<SizeAlert>& alerts) {
    QJsonArray array;
    for (const SizeAlert& alert : alerts) {
        QJsonObject object{
            {QStringLiteral("id"), alert.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("path"), alert.path},
            {QStringLiteral("limit"), qint64(alert.limit)},
            {QStringLiteral("alerted"), alert.alerted},
        };
        if (alert.lastSize) object.insert(QStringLiteral("lastSize"), qint64(*alert.lastSize));
        if (alert.lastChecked)
            object.insert(QStringLiteral("lastChecked"), alert.lastChecked->referenceSeconds());
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// An empty array decodes to an empty list, which is not the same as none. load relies on that
// difference to decide whether to set the stored value aside.
std::optional<QList<SizeAlert>> SizeAlertStore::decode(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<SizeAlert> alerts;
    for (const QJsonValue& value : document.array()) {
        std::optional<SizeAlert> alert = alertFrom(value);
        if (!alert) return std::nullopt;
        alerts.append(std::move(*alert));
    }
    return alerts;
}

QList<SizeAlert> SizeAlertStore::load(UserDefaults& defaults) const {
    const QJsonValue stored = defaults.storedValue(m_key);
    if (stored.isUndefined()) return {};
    // A stored value that isn't data and data that doesn't decode both fall through to the copy
    // under another key.
    if (const std::optional<QByteArray> data = defaults.dataValue(m_key))
        if (std::optional<QList<SizeAlert>> alerts = decode(*data)) return *alerts;
    // Kept for a look later; the next save writes a sound list.
    const QString aside = m_key + QStringLiteral(".corrupt-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The original is removed only when the copy was accepted, so a failed copy doesn't lose it
    // here.
    if (defaults.setValue(aside, stored)) defaults.remove(m_key);
    return {};
}

bool SizeAlertStore::save(const QList<SizeAlert>& alerts, UserDefaults& defaults) const {
    return defaults.setData(m_key, encode(alerts));
}

// An existing alert keeps its id and last measurement. With `alerted` cleared, a folder already
// over the new limit tells at its next measurement.
void SizeAlertStore::set(int64_t limit, const QString& path, QList<SizeAlert>& alerts) {
    for (SizeAlert& alert : alerts)
        if (alert.path == path) {
            alert.limit = limit;
            alert.alerted = false;
            return;
        }
    SizeAlert alert;
    alert.id = QUuid::createUuid();
    alert.path = path;
    alert.limit = limit;
    alerts.append(alert);
}

// "1,5 T" becomes "1.5 t"; the suffix "t" sets the unit to 1e12 and leaves "1.5", which gives
// 1,500,000,000,000.
std::optional<int64_t> SizeAlertStore::parseLimit(const QString& typed, int64_t defaultUnit) {
    auto trim = [](const QString& text) {
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && (text[start] == u' ' || text[start] == u'\t'))
            ++start;
        while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
            --end;
        return text.mid(start, end - start);
    };
    QString text = trim(typed).toLower();
    text.replace(u',', u'.');
    static constexpr std::array<std::pair<const char16_t*, double>, 8> units = {{
        {u"tb", 1e12},
        {u"gb", 1e9},
        {u"mb", 1e6},
        {u"kb", 1e3},
        {u"t", 1e12},
        {u"g", 1e9},
        {u"m", 1e6},
        {u"k", 1e3},
    }};
    double unit = double(defaultUnit);
    for (const auto& [suffix, bytes] : units) {
        const QStringView end(suffix);
        if (text.endsWith(end)) {
            unit = bytes;
            text = trim(text.chopped(end.size()));
            break;
        }
    }
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return std::nullopt;
    const double product = value * unit;
    // The negated comparison refuses infinity as well. Below 9e18 the cast can't overflow; it
    // drops any fraction of a byte.
    if (!(product < 9e18)) return std::nullopt;
    return int64_t(product);
}

namespace SizeAlerts {

SizeAlertStore store() {
    return SizeAlertStore(settingsKey);
}

QString standardizedPath(const QUrl& folder) {
    return FileName::decode(FileUrl::standardizedPath(FileUrl::path(folder)));
}

std::optional<SizeAlert> alert(const QUrl& folder) {
    const QString path = standardizedPath(folder);
    for (const SizeAlert& alert : store().load(UserDefaults::standard()))
        if (alert.path == path) return alert;
    return std::nullopt;
}

void set(int64_t limit, const QUrl& folder) {
    UserDefaults& defaults = UserDefaults::standard();
    QList<SizeAlert> alerts = store().load(defaults);
    SizeAlertStore::set(limit, standardizedPath(folder), alerts);
    store().save(alerts, defaults);
    NotificationCenter::shared().post(changed);
}

// Unlike set and alert, this compares the paths as given, so pass the stored form, such as a
// result of standardizedPath.
void remove(const QStringList& paths) {
    UserDefaults& defaults = UserDefaults::standard();
    QList<SizeAlert> alerts = store().load(defaults);
    alerts.removeIf([&paths](const SizeAlert& alert) { return paths.contains(alert.path); });
    store().save(alerts, defaults);
    NotificationCenter::shared().post(changed);
}

} // namespace SizeAlerts

} // namespace kestrove
