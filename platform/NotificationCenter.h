#pragma once

#include <QPointer>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <mutex>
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
    };
    std::mutex m_lock;
    std::vector<Entry> m_entries;
    Token m_next = 1;
};

} // namespace kestrove
