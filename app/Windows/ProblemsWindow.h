#pragma once

#include "FileOps/OperationRecord.h"
#include "FileOps/PlainError.h"
#include "platform/Date.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;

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
    // Removes the problem, then runs its retry; nothing without one.
    void retry(const QUuid& id);
    // Removes every problem that can be retried, then runs their retries in order.
    void retryAll();

private:
    void changed();

    QList<Problem> m_items;
    std::function<void()> m_onChange;
};

// The page that shows the Problems list: one row per problem, newest first,
// with Retry per row, Retry All and Clear; a double click reveals the item.
class ProblemsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* identifier = "ProblemsWindow";

    explicit ProblemsWindow(Problems& problems, QWidget* parent = nullptr);
    static ProblemsWindow& shared();

    void showWindow();
    void close();
    void refresh();

    // The problem shown in a row (row 0 is the newest).
    const Problems::Problem* problemAt(int row) const;
    void retryRow(const QUuid& id);
    void retryAll();
    void clearAll();
    // Reveals the row's item, or its folder when it is gone.
    void reveal(int row);
    // What revealing a problem shows: its item when that exists, else its folder.
    static QUrl revealTarget(const QUrl& url);
    // "Couldn't copy · 14:05".
    static QString itemLine(const Problems::Problem& problem);

    QTableWidget* table() const { return m_table; }
    QPushButton* retryAllButton() const { return m_retryAll; }
    QLabel* emptyLabel() const { return m_empty; }

private:
    Problems& m_problems;
    QTableWidget* m_table = nullptr;
    QPushButton* m_retryAll = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_empty = nullptr;
};

} // namespace kestrove
