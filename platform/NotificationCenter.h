#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrove {

struct Notification {
    QString name;
    const void* object = nullptr; // the sender, compared by address only
    QVariantMap userInfo;
};

// Application-wide broadcasts by name (`KestrovePreferencesChanged` …).
// Observers run synchronously on the posting thread, in the order they were
// added. An observer tied to a QObject context is dropped when that object is
// destroyed; with a context, delivery is queued to the context's thread.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = quint64;

    static NotificationCenter& shared();

    // `object` non-null: only notifications posted with that object are delivered.
    Token addObserver(const QString& name, Handler handler, QObject* context = nullptr,
                      const void* object = nullptr);
    // After this returns the observer is never called again and no call of it
    // is still running on another thread. Called from inside the observer's
    // own handler, it waits only for calls on other threads.
    void removeObserver(Token token);
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});
    void post(const Notification& notification);

private:
    struct Entry {
        Token token;
        QString name;
        const void* object;
        bool hasContext;
        QPointer<QObject> context;
        Handler handler;
        // Under m_lock.
        bool removed = false;
        std::vector<std::thread::id> running; // one element per call in progress
    };
    void deliver(const std::shared_ptr<Entry>& entry, const Notification& notification);

    std::mutex m_lock;
    std::condition_variable m_callEnded;
    std::vector<std::shared_ptr<Entry>> m_entries;
    Token m_next = 1;
};

} // namespace kestrove
