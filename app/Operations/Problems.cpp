/*
 * Turns reported failures into a bounded list of problems, each with an explanation and perhaps a
 * retry. Adding, forgetting and retrying work on that one list and tell the listener once it has
 * its new content. Both retry paths take entries out before any action runs, so an action may
 * change the list itself.
 */
#include "Operations/Problems.h"

#include "Operations/OperationCenter.h"

#include <algorithm>

namespace kestrove {

Problems& Problems::shared() {
    static Problems problems;
    return problems;
}

void Problems::changed() {
    if (m_onChange) m_onChange();
}

void Problems::add(const QList<Failure>& failures, const QString& verb, const RetryMaker& retry) {
    for (const Failure& failure : failures) {
        Problem p;
        p.id = QUuid::createUuid();
        p.date = Date::now();
        p.url = failure.url;
        p.verb = verb;
        p.reason = failure.reason;
        p.cause = failure.cause;
        p.plain = PlainError::explain(failure, OperationCenter::operationOf(verb));
        if (retry) p.retry = retry(failure);
        m_items.append(std::move(p));
    }
    // Trimmed once per batch, from the oldest end: 990 held and 30 added makes 1020, so the first
    // 20 go.
    if (m_items.size() > limit) m_items.remove(0, m_items.size() - limit);
    changed();
}

void Problems::clear() {
    m_items.clear();
    changed();
}

void Problems::forget(const QList<Failure>& failures, const QString& verb) {
    bool removed = false;
    for (const Failure& failure : failures) {
        // Searched from the end for the newest match; the break lets one failure remove one
        // problem only.
        for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
            const Problem& p = m_items.at(i);
            if (p.url == failure.url && p.verb == verb && p.reason == failure.reason) {
                m_items.remove(i);
                removed = true;
                break;
            }
        }
    }
    if (removed) changed();
}

void Problems::retry(const QUuid& id) {
    const auto it =
        std::find_if(m_items.begin(), m_items.end(), [&](const Problem& p) { return p.id == id; });
    if (it == m_items.end() || !it->retry) return;
    // Copied, as erasing the entry destroys the function it holds.
    const Action action = it->retry;
    m_items.erase(it);
    changed();
    action();
}

void Problems::retryAll() {
    QList<Action> actions;
    QList<Problem> kept;
    for (Problem& p : m_items) {
        if (p.canRetry())
            actions.append(p.retry);
        else
            kept.append(std::move(p));
    }
    m_items = std::move(kept);
    changed();
    for (const Action& action : actions)
        action();
}

} // namespace kestrove
