/*
 * Shows the recorded file operations in a table, newest first, each with a button that undoes it.
 * The centre owns the history and calls reload when it changes; reload fills the table, sets the
 * buttons from what is already known and then starts a background check for records whose items
 * are gone. Each answer updates m_gone and the buttons, unless a later check has begun. Rows and
 * history run in opposite directions, so every method that takes a row must turn it into a history
 * index in the same way.
 */
#include "Windows/UndoHistoryWindow.h"

#include "Design/HeaderControls.h"
#include "Design/PageParts.h"
#include "FileOps/Transfer/Undoer.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// Positions in the table; they have to agree with the column count and the header labels set in
// the constructor.
enum Column { timeColumn, whatColumn, undoColumn };

// The switch has no default, so a compiler that checks enum switches can point out a case added
// later. A value outside the enum gives an empty string.
QString caseName(OperationRecord::Step::Case type) {
    using Case = OperationRecord::Step::Case;
    switch (type) {
    case Case::created:
        return QStringLiteral("created");
    case Case::moved:
        return QStringLiteral("moved");
    case Case::trashed:
        return QStringLiteral("trashed");
    case Case::renamed:
        return QStringLiteral("renamed");
    case Case::madeFolder:
        return QStringLiteral("madeFolder");
    case Case::removedFolder:
        return QStringLiteral("removedFolder");
    }
    return {};
}

} // namespace

UndoHistoryWindow::UndoHistoryWindow(OperationCenter& center, QWidget* parent)
    : QWidget(parent), m_center(center) {
    setObjectName(QStringLiteral("UndoHistoryWindow"));
    setWindowTitle(L("Undo History"));
    resize(460, 360);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("undoHistoryTable"));
    m_table->setHorizontalHeaderLabels({L("Time"), L("Operation"), QString()});
    m_table->setColumnWidth(timeColumn, 70);
    m_table->setColumnWidth(whatColumn, 280);
    m_table->setColumnWidth(undoColumn, 80);
    // The operation fills the width the other columns leave, at least 280.
    fillWidthWithColumn(m_table, whatColumn, 280);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(24);
    m_table->setAlternatingRowColors(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_empty = new QLabel(L("Nothing to undo yet. Copies, moves, renames and trashing show up here."), this);
    m_empty->setObjectName(QStringLiteral("undoHistoryEmpty"));
    m_empty->setForegroundRole(QPalette::PlaceholderText);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(10, 8, 10, 10);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_empty);

    // The centre keeps this callback and may outlive the window, so the window is held weakly and
    // a call after its end does nothing.
    QPointer<UndoHistoryWindow> self(this);
    m_center.setOnHistoryChange([self] {
        if (self) self->reload();
    });
    reload();
}

// The static pointer turns null when the window is destroyed, and the next call makes a new one.
// Don't hold the reference beyond the window's life.
UndoHistoryWindow& UndoHistoryWindow::shared() {
    static QPointer<UndoHistoryWindow> window;
    if (!window) window = new UndoHistoryWindow(OperationCenter::shared());
    return *window;
}

void UndoHistoryWindow::showWindow() {
    ToolWindow::showContent(this, QString::fromLatin1(identifier), L("Undo History"));
}

// Hides QWidget::close, which isn't virtual: a call through a QWidget pointer closes the widget
// itself and doesn't come through here.
void UndoHistoryWindow::close() {
    ToolWindow::close(QString::fromLatin1(identifier));
}

// Failures are appended only when there are some, so a record titled "Copy" with two of them reads
// "Copy (2 failed)".
QString UndoHistoryWindow::whatText(const OperationRecord& record) {
    QString text = DisplayName::visible(record.title());
    const qsizetype failed = record.failures().size();
    if (failed > 0) text += L(" (%1 failed)", failed);
    return text;
}

// One line per step: "created A" when the step has no second path, "moved A → B" when it has one.
QString UndoHistoryWindow::stepsText(const OperationRecord& record) {
    QStringList lines;
    for (const OperationRecord::Step& step : record.steps()) {
        QString line =
            caseName(step.type) + QLatin1Char(' ') + DisplayName::visible(FileUrl::displayPath(step.first));
        if (!step.second.isEmpty())
            line += QStringLiteral(" \u2192 ") + DisplayName::visible(FileUrl::displayPath(step.second));
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

void UndoHistoryWindow::reload() {
    const QList<OperationRecordPtr>& history = m_center.history();
    m_table->clearContents();
    m_table->setRowCount(int(history.size()));
    for (int row = 0; row < history.size(); ++row) {
        // The history's last record is the newest: with three records, row 0 shows index 2 and row
        // 2 shows index 0.
        const OperationRecord& record = *history.at(history.size() - 1 - row);
        auto* time = new QLabel(Format::shortTime(record.date().toDateTime().toLocalTime().time()));
        time->setForegroundRole(QPalette::PlaceholderText);
        m_table->setCellWidget(row, timeColumn, time);
        // A long title keeps its start and end; the steps are its help.
        auto* what = new ElidedLabel(Qt::ElideMiddle);
        what->setObjectName(QStringLiteral("undoHistoryWhat"));
        what->setText(whatText(record));
        what->setToolTip(DisplayName::tip(stepsText(record)));
        m_table->setCellWidget(row, whatColumn, what);
        auto* button = new QPushButton(L("Undo"));
        button->setObjectName(QStringLiteral("undoHistoryUndo"));
        // Queued: the reload that follows replaces this button.
        connect(
            button, &QPushButton::clicked, this, [this, row] { undo(row); }, Qt::QueuedConnection);
        m_table->setCellWidget(row, undoColumn, button);
    }
    m_empty->setVisible(history.isEmpty());
    // Uses the answers kept in m_gone from earlier checks, so known buttons are right at once
    // instead of waiting for the disk. The check started next corrects them as its answers come
    // in.
    applyButtons();
    lookForGoneItems();
}

// Also accepts a row that no longer exists and answers false for it. Whether items are gone is as
// of the last answer received; the disk isn't touched here.
bool UndoHistoryWindow::canUndo(int row) const {
    const QList<OperationRecordPtr>& history = m_center.history();
    if (row < 0 || row >= history.size()) return false;
    const OperationRecordPtr& record = history.at(history.size() - 1 - row);
    return !m_center.isUndone(record->id()) && !m_gone.contains(record->id());
}

void UndoHistoryWindow::applyButtons() {
    const QList<OperationRecordPtr>& history = m_center.history();
    // Bounded by both counts, so neither a missing row nor a missing record is reached if the two
    // differ.
    for (int row = 0; row < m_table->rowCount() && row < history.size(); ++row) {
        auto* button = qobject_cast<QPushButton*>(m_table->cellWidget(row, undoColumn));
        if (!button) continue;
        const OperationRecordPtr& record = history.at(history.size() - 1 - row);
        const bool undone = m_center.isUndone(record->id());
        // Undone outranks gone: an undone record reads "Undone" and has no help, while a gone one
        // keeps "Undo", disabled, with the reason as its help.
        const bool gone = !undone && m_gone.contains(record->id());
        button->setEnabled(!undone && !gone);
        button->setText(undone ? L("Undone") : L("Undo"));
        button->setToolTip(gone ? L("Its items are no longer where it left them.") : QString());
    }
}

void UndoHistoryWindow::lookForGoneItems() {
    // Marks the answers of this round. If a second reload raises the number from 4 to 5, answers
    // still on their way from round 4 are dropped.
    const int generation = ++m_generation;
    // Each record is looked at on the pool of its items' volume, so a mount
    // that hangs holds back only the buttons of its own records.
    for (const OperationRecordPtr& record : m_center.history()) {
        const QList<OperationRecord::Step> steps = record->steps();
        // The first step stands for the whole record when the pool is chosen; a record without
        // steps has no URL to go by and uses the system pool.
        QThreadPool* const pool = steps.isEmpty() ? WorkPools::system() : WorkPools::forUrl(steps.first().url());
        // The first function does the disk work and touches only its own copy of the record
        // pointer. The second changes m_gone and widgets, so it must run on the main thread.
        // Removing the id matters as much as inserting it: items that are back enable their button
        // again.
        WorkPools::run(
            pool, this, [record] { return !Undoer::hasItemsLeft(*record); },
            [this, generation, id = record->id()](bool gone) {
                if (generation != m_generation) return;
                if (gone)
                    m_gone.insert(id);
                else
                    m_gone.remove(id);
                applyButtons();
            });
    }
}

void UndoHistoryWindow::undo(int row) {
    const QList<OperationRecordPtr>& history = m_center.history();
    // Tested again because the click arrives queued, and the record may have been undone since the
    // button was drawn.
    if (!canUndo(row)) return;
    // Copies the pointer instead of referring into the list, as undoing can change the history
    // while the record is still in use.
    const OperationRecordPtr record = history.at(history.size() - 1 - row);
    m_center.undo(record);
}

} // namespace kestrove
