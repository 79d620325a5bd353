/*
 * Keeps each settings domain as an in-memory JSON object and writes its changes to a file from one
 * background thread. The first read or change loads the file; a change then raises a counter and
 * schedules the domain with the Writer, which calls flush when the delay is over. flush copies the
 * values under the domain's lock and writes them with that lock released, so reads and changes go
 * on meanwhile. Locks are taken in the order domain map, m_writeLock, m_lock, Writer's lock.
 */
#include "platform/UserDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QHash>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace kestrove {

namespace {
std::mutex g_domainsLock;
QHash<QString, std::shared_ptr<UserDefaults>>& domains() {
    static QHash<QString, std::shared_ptr<UserDefaults>> d;
    return d;
}

// Not owned: the listener has to outlive its registration, and it is called on whichever thread
// runs flush.
std::atomic<UserDefaults::WriteFailures*> g_failures{nullptr};

// The settings' writer thread: the domains with changes to write, each
// written once `writeDelayMs` have passed since the first change of a run.
// It is never torn down; at the end of the program `flushAll` writes on the
// thread that ends it.
class Writer {
public:
    static Writer& shared() {
        // Never deleted, because the domains in the static map are destroyed at program exit and
        // their destructors still call forget on it.
        static Writer* writer = new Writer;
        return *writer;
    }

    void schedule(UserDefaults* domain) {
        std::lock_guard guard(m_lock);
        m_dirty.insert(domain);
        // Only the first change of a run sets the time, so later ones can't put the write off:
        // changes at 0, 100 and 250 ms go into one write at about 300 ms.
        if (!m_due) m_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(UserDefaults::writeDelayMs);
        if (!m_started) {
            m_started = true;
            std::thread([this] { run(); }).detach();
        }
        m_wake.notify_all();
    }

    // Takes every pending domain away from the thread, after waiting for
    // what it writes now.
    QSet<UserDefaults*> takeAll() {
        std::unique_lock guard(m_lock);
        m_wake.wait(guard, [this] { return m_writing.isEmpty(); });
        QSet<UserDefaults*> all;
        all.swap(m_dirty);
        m_due.reset();
        return all;
    }

    // The domain is going: never written by the thread after this returns.
    void forget(UserDefaults* domain) {
        std::unique_lock guard(m_lock);
        m_dirty.remove(domain);
        // m_writing is cleared only after the whole batch, so this may wait for other domains'
        // files too.
        m_wake.wait(guard, [&] { return !m_writing.contains(domain); });
    }

private:
    void run() {
        std::unique_lock guard(m_lock);
        for (;;) {
            if (!m_due) {
                m_wake.wait(guard);
                continue;
            }
            if (std::chrono::steady_clock::now() < *m_due) {
                // The loop tests again after waking, since takeAll may have cleared m_due
                // meanwhile.
                m_wake.wait_until(guard, *m_due);
                continue;
            }
            m_writing.swap(m_dirty);
            m_due.reset();
            const QSet<UserDefaults*> batch = m_writing;
            // A setter holds its domain's lock while schedule waits for this one, and flush takes
            // the domain's lock: keeping this one during the writes could deadlock.
            guard.unlock();
            for (UserDefaults* domain : batch)
                domain->flush();
            guard.lock();
            m_writing.clear();
            m_wake.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    QSet<UserDefaults*> m_dirty;
    QSet<UserDefaults*> m_writing;
    std::optional<std::chrono::steady_clock::time_point> m_due;
    bool m_started = false;
};
} // namespace

UserDefaults::UserDefaults(QString domain) : m_domain(std::move(domain)) {}

UserDefaults::~UserDefaults() {
    Writer::shared().forget(this);
    flush();
}

bool UserDefaults::flushAll() {
    bool written = true;
    // flush stands before the && so that the remaining domains are still written after one has
    // failed.
    for (UserDefaults* domain : Writer::shared().takeAll())
        written = domain->flush() && written;
    return written;
}

void UserDefaults::setWriteFailures(WriteFailures* listener) {
    g_failures = listener;
}

bool UserDefaults::flush() {
    std::lock_guard writing(m_writeLock);
    QByteArray path;
    QByteArray data;
    uint64_t snapshot = 0;
    bool unreadable = false;
    {
        std::lock_guard guard(m_lock);
        if (m_written == m_changes) return !m_failed;
        path = m_path.isEmpty() ? filePath() : m_path;
        data = QJsonDocument(m_values).toJson(QJsonDocument::Compact);
        // Marks which changes the data holds. If it is 5 and a sixth change arrives during the
        // write, m_written becomes 5, and the next flush sees 5 against 6 and writes again.
        snapshot = m_changes;
        unreadable = m_unreadable;
    }
    // What could not be read is never written over: it stays beside the new file.
    bool written = !unreadable || !AtomicFile::setAside(path).isEmpty() ||
                   AtomicFile::readRegular(path).status == AtomicFile::ReadStatus::missing;
    // Skipped when an unreadable file could be neither renamed nor found missing; the change then
    // stays pending. The test for a missing file also lets a retry go ahead after a flush that
    // renamed the file but failed to write the new one.
    written = written && AtomicFile::write(path, data);
    const int error = written ? 0 : (errno ? errno : EIO);
    bool tell = false;
    {
        std::lock_guard guard(m_lock);
        m_failed = !written;
        if (written) {
            m_written = snapshot;
            if (unreadable) m_unreadable = false;
            m_failureTold = false;
        } else if (!m_failureTold) {
            m_failureTold = tell = true;
        }
    }
    // m_lock is free here, so the listener may read and change settings; m_writeLock is still
    // held, so it must not flush this domain.
    if (tell)
        if (WriteFailures* listener = g_failures.load()) listener->failed(m_domain, path, error);
    return written;
}

// Call with m_lock held. The result tells of the last finished write, as this change is written
// later.
bool UserDefaults::changedLocked() {
    ++m_changes;
    Writer::shared().schedule(this);
    return !m_failed;
}

UserDefaults& UserDefaults::standard() {
    return domain(QString::fromLatin1(standardDomain));
}

// The map holds pointers, so a returned reference stays valid when the map grows.
UserDefaults& UserDefaults::domain(const QString& name) {
    std::lock_guard guard(g_domainsLock);
    auto& map = domains();
    auto it = map.find(name);
    if (it == map.end()) it = map.insert(name, std::make_shared<UserDefaults>(name));
    return **it;
}

void UserDefaults::resetAllForTesting() {
    // What is pending goes to the files it was read from first.
    flushAll();
    // Taken after flushAll, whose failure listener may itself ask for a domain and need this lock.
    std::lock_guard guard(g_domainsLock);
    for (auto& d : domains()) {
        std::lock_guard writing(d->m_writeLock);
        std::lock_guard inner(d->m_lock);
        d->m_loaded = false;
        d->m_unreadable = false;
        d->m_path.clear();
        d->m_values = {};
        d->m_defaults = {};
        // Equal counters mean nothing is pending, so the emptied values aren't written over a
        // file.
        d->m_written = d->m_changes;
        d->m_failed = false;
        d->m_failureTold = false;
    }
}

QByteArray UserDefaults::filePath() const {
    return FileUrl::joinPath(SupportPaths::settingsFolder(), FileName::encode(m_domain) + ".json");
}

void UserDefaults::loadLocked() const {
    if (m_loaded) return;
    // Set before reading, so a missing or unreadable file isn't read again on each access.
    m_loaded = true;
    m_path = filePath();
    const AtomicFile::ReadResult read = AtomicFile::readRegular(m_path);
    if (read.status == AtomicFile::ReadStatus::missing) return;
    QJsonParseError error{};
    const QJsonDocument doc = read.ok() ? QJsonDocument::fromJson(read.data, &error) : QJsonDocument();
    if (read.ok() && error.error == QJsonParseError::NoError && doc.isObject())
        m_values = doc.object();
    else
        m_unreadable = true;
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
    // A stored null counts as a value and hides the registered default.
    if (it != m_values.constEnd()) return *it;
    return m_defaults.value(key);
}

QJsonValue UserDefaults::storedValue(const QString& key) const {
    std::lock_guard guard(m_lock);
    loadLocked();
    return m_values.value(key);
}

bool UserDefaults::setValue(const QString& key, const QJsonValue& value) {
    // Must come before the lock: remove takes m_lock itself, and a std::mutex can't be locked
    // twice by one thread.
    if (value.isUndefined()) return remove(key);
    std::lock_guard guard(m_lock);
    loadLocked();
    // The same value again is no change: the file stays as it is (callers
    // on the main thread store their state after every step), unless it
    // misses an earlier change.
    if (!m_unreadable && m_values.value(key) == value && !m_failed) return true;
    // Also reached when the value equals only the registered default, which is then stored like
    // any other.
    m_values.insert(key, value);
    return changedLocked();
}

bool UserDefaults::remove(const QString& key) {
    std::lock_guard guard(m_lock);
    loadLocked();
    if (!m_values.contains(key)) return !m_failed;
    m_values.remove(key);
    return changedLocked();
}

// A stored value of another kind gives the fallback, not the registered default. Numbers count as
// true unless 0.
bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    const QJsonValue v = value(key);
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) return v.toDouble() != 0;
    return fallback;
}

qint64 UserDefaults::integerValue(const QString& key, qint64 fallback) const {
    const QJsonValue v = value(key);
    // Drops the fraction: 2.9 gives 2 and -2.9 gives -2.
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
    // Elements that aren't strings are left out: ["a", 1, "b"] gives "a" and "b".
    for (const QJsonValue& e : v.toArray())
        if (e.isString()) out.append(e.toString());
    return out;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key) const {
    const QJsonValue v = value(key);
    if (!v.isString()) return std::nullopt;
    // One invalid character rejects the whole value, so damaged text never comes back as partial
    // bytes.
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
