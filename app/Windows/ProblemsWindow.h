#pragma once

#include "Operations/Problems.h"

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
    QPushButton* clearButton() const { return m_clear; }
    QLabel* emptyLabel() const { return m_empty; }

private:
    void fitRows();

    Problems& m_problems;
    QTableWidget* m_table = nullptr;
    QPushButton* m_retryAll = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_empty = nullptr;
    QList<int> m_rowFloors; // each row's height without its sentence
    int m_fittedWidth = -1; // the sentences' width the rows were fitted to
};

} // namespace kestrove
