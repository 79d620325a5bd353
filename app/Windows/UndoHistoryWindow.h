#pragma once

#include "FileOps/OperationRecord.h"

#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>

class QLabel;
class QTableWidget;

namespace kestrove {

class OperationCenter;

// The page that lists the operation centre's history, newest first, with
// an Undo button per row that reverses that one operation at once. The
// button is disabled for an operation undone already and for one whose items
// are all gone (looked up off the main thread after each reload).
class UndoHistoryWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* identifier = "UndoHistoryWindow";

    explicit UndoHistoryWindow(OperationCenter& center, QWidget* parent = nullptr);
    static UndoHistoryWindow& shared();

    void showWindow();
    void close();
    // Reads the history again.
    void reload();
    // The Undo button of a row (row 0 is the newest record).
    void undo(int row);

    // The record's title, with " (N failed)" when some items failed.
    static QString whatText(const OperationRecord& record);
    // One line per step: its kind, then its items.
    static QString stepsText(const OperationRecord& record);

    QTableWidget* table() const { return m_table; }
    // The line under the table that says there is nothing to undo yet.
    QLabel* emptyNote() const { return m_empty; }

    // Whether a row's Undo button can be pressed.
    bool canUndo(int row) const;

private:
    void lookForGoneItems();
    void applyButtons();

    OperationCenter& m_center;
    QTableWidget* m_table = nullptr;
    QLabel* m_empty = nullptr;
    // Records whose items are all gone, by id; the reload they belong to.
    QSet<QUuid> m_gone;
    int m_generation = 0;
};

} // namespace kestrove
