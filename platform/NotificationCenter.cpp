/*
 * Keeps a list of observers and runs the handlers whose name and object match a posted
 * notification. post() collects the matching entries under the lock and calls them after releasing
 * it, so a handler may itself post, add or remove observers. deliver() lists its thread in the
 * entry while the handler runs, and removeObserver() waits on that list, so once it returns no
 * other thread is still inside the handler.
 */
#include "platform/NotificationCenter.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <thread>

namespace kestrove {

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Handler handler,
                                                          QObject* context, const void* object) {
    std::lock_guard guard(m_lock);
    const Token token = m_next++;
    // Whether a context was given is stored separately, because the pointer also reads null once
    // the context is destroyed.
    m_entries.push_back(std::make_shared<Entry>(
        Entry{token, name, object, context != nullptr, context, std::move(handler), false, {}}));
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::unique_lock guard(m_lock);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [token](const auto& e) { return e->token == token; });
    if (it == m_entries.end()) return;
    const std::shared_ptr<Entry> entry = *it;
    m_entries.erase(it);
    // Stops deliveries already collected or queued but not begun, since deliver() checks this
    // under the same lock.
    entry->removed = true;
    // A call on this thread is the caller itself (removing from its own
    // handler): waiting for it would never end.
    const auto self = std::this_thread::get_id();
    // The wait releases the lock so that running calls can sign off. A caller must not hold a lock
    // that such a handler needs, or neither would get further.
    m_callEnded.wait(guard, [&] {
        return std::all_of(entry->running.begin(), entry->running.end(),
                           [self](std::thread::id id) { return id == self; });
    });
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo) {
    post(Notification{name, object, userInfo});
}

void NotificationCenter::deliver(const std::shared_ptr<Entry>& entry, const Notification& n) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard guard(m_lock);
        if (entry->removed) return;
        entry->running.push_back(self);
    }
    // Signing off in a destructor also covers a handler that throws.
    struct EndOfCall {
        NotificationCenter& center;
        Entry& entry;
        std::thread::id self;
        ~EndOfCall() {
            {
                std::lock_guard guard(center.m_lock);
                // Erases one occurrence only: a handler that posts to itself lists its thread
                // twice, and the outer call must stay listed.
                entry.running.erase(std::find(entry.running.begin(), entry.running.end(), self));
            }
            center.m_callEnded.notify_all();
        }
    } end{*this, *entry, self};
    entry->handler(n);
}

void NotificationCenter::post(const Notification& n) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard guard(m_lock);
        // Entries whose context is gone are dropped here, whatever name is being posted.
        std::erase_if(m_entries, [](const auto& e) {
            if (!e->hasContext || !e->context.isNull()) return false;
            e->removed = true;
            return true;
        });
        for (const auto& e : m_entries)
            if (e->name == n.name && (!e->object || e->object == n.object)) targets.push_back(e);
    }
    for (const auto& e : targets) {
        if (!e->hasContext) {
            deliver(e, n);
            continue;
        }
        QObject* ctx = e->context.data();
        if (!ctx) continue;
        // On the context's own thread the handler runs before post() returns; otherwise it waits
        // for that thread's event loop.
        if (ctx->thread() == QThread::currentThread())
            deliver(e, n);
        else
            QMetaObject::invokeMethod(
                ctx, [this, e, n] { deliver(e, n); }, Qt::QueuedConnection);
    }
}

} // namespace kestrove
