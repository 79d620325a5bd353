#pragma once

#include "Operations/RulesRunner.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QScrollArea;

namespace kestrove {

class ModalButton;
class ModalPanel;

// The sheet "What Rules Did": one row per file a rule changed, in the order
// of the runner's log (newest first), each with an "Undo" that reverses that
// change through the operation centre. The list is a snapshot taken when the
// sheet is made; undoing leaves the row where it is.
class RulesLogView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 580;

    // `undo` reverses one record (the operation centre's unless given).
    RulesLogView(QList<RulesRunner::LogEntry> entries, std::function<void()> close,
                 std::function<void(const OperationRecordPtr&)> undo = {}, QWidget* parent = nullptr);

    const QList<RulesRunner::LogEntry>& entries() const { return m_entries; }
    ModalButton* doneButton() const { return m_done; }
    // The empty-log text, or null with entries.
    QLabel* emptyLabel() const { return m_empty; }
    // The scroll area of the rows, or null without entries.
    QScrollArea* list() const { return m_list; }
    // The row widgets, in order.
    QList<QWidget*> rows() const { return m_rows; }

    // The second line of a row: the record's title, then " — " and the first
    // failure's reason when it has failures.
    static QString secondLine(const OperationRecord& record);

    // Shows the sheet over the window that holds `page`; Done (or Return)
    // closes it and then runs `closed`.
    static ModalPanel* present(QWidget* page, const QList<RulesRunner::LogEntry>& entries,
                               std::function<void()> closed);

private:
    QWidget* makeRow(const RulesRunner::LogEntry& entry, bool separator);

    QList<RulesRunner::LogEntry> m_entries;
    std::function<void(const OperationRecordPtr&)> m_undo;
    ModalButton* m_done = nullptr;
    QLabel* m_empty = nullptr;
    QScrollArea* m_list = nullptr;
    QList<QWidget*> m_rows;
};

} // namespace kestrove
