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
// $XDG_CONFIG_HOME/Kestrove/<domain>.json. A change takes effect in memory at
// once; the file is rewritten atomically (and synced) `writeDelayMs` later on
// the settings' own writer thread, so that a run of changes (a slider
// dragged) makes one write and no caller waits on the disk. `flushAll`
// writes what is pending at once (at quit). Registered defaults live in
// memory only and answer reads of keys that hold no stored value. Safe to use
// from any thread. A file that can't be read as a JSON object reads as empty
// and is set aside (renamed to "<file>.corrupt-<date>") before the first
// write replaces it. Changes return false while the domain's file is known to
// miss changes (its last write failed); the value is kept in memory, and the
// write is tried again with the next change.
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

    // How long after a change its domain's file is written.
    static constexpr int writeDelayMs = 300;
    // Writes every domain's pending changes now, on the calling thread (at
    // quit, and before another program reads the files). True when every
    // file was written.
    static bool flushAll();

    // Told, on the thread that wrote, when a domain's file couldn't be
    // written: once, until a write of that domain succeeds again.
    class WriteFailures {
    public:
        virtual ~WriteFailures() = default;
        virtual void failed(const QString& domain, const QByteArray& file, int error) = 0;
    };
    static void setWriteFailures(WriteFailures* listener);

    QString domainName() const { return m_domain; }
    QByteArray filePath() const;

    void registerDefaults(const QJsonObject& defaults);

    // The stored value, else the registered default, else undefined.
    QJsonValue value(const QString& key) const;
    // Only the stored value (no default), undefined when absent.
    QJsonValue storedValue(const QString& key) const;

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
    // Writes what is still pending first.
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Writes this domain's pending changes now, on the calling thread; true
    // when nothing was pending or the file was written.
    bool flush();

private:
    void loadLocked() const;
    // Notes a change of the stored values and has the file written soon;
    // false when the file is known to miss changes.
    bool changedLocked();

    QString m_domain;
    mutable std::mutex m_lock;
    mutable bool m_loaded = false;
    mutable bool m_unreadable = false; // the file is there but could not be read
    mutable QByteArray m_path;         // the file, fixed when it is first read
    mutable QJsonObject m_values;
    QJsonObject m_defaults;
    uint64_t m_changes = 0; // changes of the stored values so far
    uint64_t m_written = 0; // how many of them the file holds
    bool m_failed = false;  // the last write failed
    bool m_failureTold = false;
    // Writes one at a time, in the order of their snapshots.
    std::mutex m_writeLock;
};

} // namespace kestrove
