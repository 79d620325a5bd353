#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/Transfer/PlainError.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>

namespace kestrove {

// The application's memory of what failed, newest last, at most `limit`
// entries; not saved. Main thread only.
class Problems {
public:
    using Action = std::function<void()>;
    using Failure = OperationRecord::Failure;
    using RetryMaker = std::function<Action(const Failure&)>;

    struct Problem {
        QUuid id;
        Date date;
        QUrl url;
        QString verb; // what was tried, in the infinitive
        QString reason;
        FailureCause cause;
        PlainError::Explanation plain;
        Action retry;

        bool canRetry() const { return bool(retry) && plain.retryable; }
    };

    static constexpr int limit = 1000;

    static Problems& shared();

    const QList<Problem>& items() const { return m_items; }
    // A single listener, called after every change; setting it replaces the previous one.
    void setOnChange(std::function<void()> listener) { m_onChange = std::move(listener); }

    // Adds one problem per failure; `verb` is what was tried ("copy", "move",
    // "change" …), and with the failure's cause it chooses the sentence shown.
    void add(const QList<Failure>& failures, const QString& verb, const RetryMaker& retry = {});
    void clear();
    // Removes, for each failure, the newest problem of the same item, verb
    // and reason (one retried from elsewhere).
    void forget(const QList<Failure>& failures, const QString& verb);
    // Removes the problem, then runs its retry; nothing without one.
    void retry(const QUuid& id);
    // Removes every problem that can be retried, then runs their retries in order.
    void retryAll();

private:
    void changed();

    QList<Problem> m_items;
    std::function<void()> m_onChange;
};

} // namespace kestrove
