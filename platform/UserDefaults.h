#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrove {

// Settings of one domain, kept as one JSON object in
// $XDG_CONFIG_HOME/Kestrove/<domain>.json and rewritten atomically on every
// change. Registered defaults live in memory only and answer reads of keys
// that hold no stored value. Safe to use from any thread. A file that can't
// be read as a JSON object reads as empty and is set aside (renamed to
// "<file>.corrupt-<date>") before the first write replaces it. Changes return
// false when the file could not be written; the value is kept in memory.
class UserDefaults {
public:
    static constexpr const char* standardDomain = "app.kestrove.Kestrove";

    // The one object of the application's own domain.
    static UserDefaults& standard();
    // The one object of a domain (shared by every caller in the process).
    static UserDefaults& domain(const QString& name);
    // Forgets every loaded domain, so the next access reads the files again
    // (tests that point XDG_CONFIG_HOME elsewhere call this).
    static void resetAllForTesting();

    QString domainName() const { return m_domain; }
    QByteArray filePath() const;

    void registerDefaults(const QJsonObject& defaults);

    // The stored value, else the registered default, else undefined.
    QJsonValue value(const QString& key) const;
    // Only the stored value (no default), undefined when absent.
    QJsonValue storedValue(const QString& key) const;
    bool contains(const QString& key) const; // stored or registered

    bool setValue(const QString& key, const QJsonValue& value);
    bool remove(const QString& key);

    // Typed reads; each returns the fallback when the value is absent or of another kind.
    bool boolValue(const QString& key, bool fallback = false) const;
    qint64 integerValue(const QString& key, qint64 fallback = 0) const;
    double doubleValue(const QString& key, double fallback = 0) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;
    QStringList stringList(const QString& key) const;
    // Bytes are stored base64-encoded.
    std::optional<QByteArray> dataValue(const QString& key) const;
    bool setData(const QString& key, const QByteArray& data);

    // Every stored key and value (no defaults).
    QJsonObject dictionaryRepresentation() const;

    explicit UserDefaults(QString domain);

private:
    void loadLocked() const;
    bool saveLocked() const;

    QString m_domain;
    mutable std::mutex m_lock;
    mutable bool m_loaded = false;
    mutable bool m_unreadable = false; // the file is there but could not be read
    mutable QJsonObject m_values;
    QJsonObject m_defaults;
};

} // namespace kestrove
