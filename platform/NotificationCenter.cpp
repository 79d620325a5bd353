#include "platform/NotificationCenter.h"

#include <QMetaObject>
#include <QThread>

namespace kestrove {

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Handler handler, QObject* context,
                                                         const void* object) {
    std::lock_guard guard(m_lock);
    const Token token = m_next++;
    m_entries.push_back({token, name, object, context != nullptr, context, std::move(handler)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard guard(m_lock);
    std::erase_if(m_entries, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo) {
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& n) {
    std::vector<Entry> targets;
    {
        std::lock_guard guard(m_lock);
        std::erase_if(m_entries, [](const Entry& e) { return e.hasContext && e.context.isNull(); });
        for (const Entry& e : m_entries)
            if (e.name == n.name && (!e.object || e.object == n.object)) targets.push_back(e);
    }
    for (const Entry& e : targets) {
        if (!e.hasContext) {
            e.handler(n);
            continue;
        }
        QObject* ctx = e.context.data();
        if (!ctx) continue;
        if (ctx->thread() == QThread::currentThread()) {
            e.handler(n);
        } else {
            QMetaObject::invokeMethod(ctx, [h = e.handler, n] { h(n); }, Qt::QueuedConnection);
        }
    }
}

} // namespace kestrove
