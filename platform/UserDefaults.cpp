#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QHash>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrove {

namespace {
std::mutex g_domainsLock;
QHash<QString, std::shared_ptr<UserDefaults>>& domains() {
    static QHash<QString, std::shared_ptr<UserDefaults>> d;
    return d;
}

// Domains whose file misses changes because its last write failed: for
// them an unchanged value is written all the same.
std::mutex g_unsavedLock;
QSet<const UserDefaults*>& unsaved() {
    static QSet<const UserDefaults*> s;
    return s;
}
bool isUnsaved(const UserDefaults* d) {
    std::lock_guard guard(g_unsavedLock);
    return unsaved().contains(d);
}
void noteWritten(const UserDefaults* d, bool written) {
    std::lock_guard guard(g_unsavedLock);
    if (written)
        unsaved().remove(d);
    else
        unsaved().insert(d);
}
} // namespace

UserDefaults::UserDefaults(QString domain) : m_domain(std::move(domain)) {}

UserDefaults& UserDefaults::standard() {
    return domain(QString::fromLatin1(standardDomain));
}

UserDefaults& UserDefaults::domain(const QString& name) {
    std::lock_guard guard(g_domainsLock);
    auto& map = domains();
    auto it = map.find(name);
    if (it == map.end()) it = map.insert(name, std::make_shared<UserDefaults>(name));
    return **it;
}

void UserDefaults::resetAllForTesting() {
    std::lock_guard guard(g_domainsLock);
    for (auto& d : domains()) {
        std::lock_guard inner(d->m_lock);
        d->m_loaded = false;
        d->m_unreadable = false;
        d->m_values = {};
        d->m_defaults = {};
    }
    std::lock_guard unsavedGuard(g_unsavedLock);
    unsaved().clear();
}

QByteArray UserDefaults::filePath() const {
    return FileUrl::joinPath(SupportPaths::settingsFolder(), FileName::encode(m_domain) + ".json");
}

void UserDefaults::loadLocked() const {
    if (m_loaded) return;
    m_loaded = true;
    const AtomicFile::ReadResult read = AtomicFile::readRegular(filePath());
    if (read.status == AtomicFile::ReadStatus::missing) return;
    QJsonParseError error{};
    const QJsonDocument doc = read.ok() ? QJsonDocument::fromJson(read.data, &error) : QJsonDocument();
    if (read.ok() && error.error == QJsonParseError::NoError && doc.isObject())
        m_values = doc.object();
    else
        m_unreadable = true;
}

bool UserDefaults::saveLocked() const {
    const QByteArray path = filePath();
    if (m_unreadable) {
        // Never written over: what could not be read stays beside the new file.
        if (AtomicFile::setAside(path).isEmpty() &&
            AtomicFile::readRegular(path).status != AtomicFile::ReadStatus::missing) {
            noteWritten(this, false);
            return false;
        }
        m_unreadable = false;
    }
    const bool written = AtomicFile::write(path, QJsonDocument(m_values).toJson(QJsonDocument::Compact));
    noteWritten(this, written);
    return written;
}

void UserDefaults::registerDefaults(const QJsonObject& defaults) {
    std::lock_guard guard(m_lock);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_defaults.insert(it.key(), it.value());
}

QJsonValue UserDefaults::value(const QString& key) const {
    std::lock_guard guard(m_lock);
    loadLocked();
    auto it = m_values.constFind(key);
    if (it != m_values.constEnd()) return *it;
    return m_defaults.value(key);
}

QJsonValue UserDefaults::storedValue(const QString& key) const {
    std::lock_guard guard(m_lock);
    loadLocked();
    return m_values.value(key);
}

bool UserDefaults::contains(const QString& key) const {
    return !value(key).isUndefined();
}

bool UserDefaults::setValue(const QString& key, const QJsonValue& value) {
    if (value.isUndefined()) return remove(key);
    std::lock_guard guard(m_lock);
    loadLocked();
    // The same value again is no change: the file, written and synced to the
    // disk each time, stays as it is (callers on the main thread store their
    // state after every step), unless it misses an earlier change.
    if (!m_unreadable && m_values.value(key) == value && !isUnsaved(this)) return true;
    m_values.insert(key, value);
    return saveLocked();
}

bool UserDefaults::remove(const QString& key) {
    std::lock_guard guard(m_lock);
    loadLocked();
    if (!m_values.contains(key)) return true;
    m_values.remove(key);
    return saveLocked();
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    const QJsonValue v = value(key);
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) return v.toDouble() != 0;
    return fallback;
}

qint64 UserDefaults::integerValue(const QString& key, qint64 fallback) const {
    const QJsonValue v = value(key);
    if (v.isDouble()) return qint64(v.toDouble());
    if (v.isBool()) return v.toBool() ? 1 : 0;
    return fallback;
}

double UserDefaults::doubleValue(const QString& key, double fallback) const {
    const QJsonValue v = value(key);
    return v.isDouble() ? v.toDouble() : fallback;
}

QString UserDefaults::stringValue(const QString& key, const QString& fallback) const {
    const QJsonValue v = value(key);
    return v.isString() ? v.toString() : fallback;
}

QStringList UserDefaults::stringList(const QString& key) const {
    QStringList out;
    const QJsonValue v = value(key);
    if (!v.isArray()) return out;
    for (const QJsonValue& e : v.toArray())
        if (e.isString()) out.append(e.toString());
    return out;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isString()) return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

bool UserDefaults::setData(const QString& key, const QByteArray& data) {
    return setValue(key, QString::fromLatin1(data.toBase64()));
}

QJsonObject UserDefaults::dictionaryRepresentation() const {
    std::lock_guard guard(m_lock);
    loadLocked();
    return m_values;
}

} // namespace kestrove
