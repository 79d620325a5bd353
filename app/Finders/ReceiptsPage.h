#pragma once

#include "Finders/ReceiptsModel.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace kestrove {

// The Receipts & Invoices page over a pane: the receipts found, a year
// picker, the totals per currency and two actions on the chosen rows
// (export as CSV, move into a receipts folder).
class ReceiptsPage : public QWidget {
    Q_OBJECT
public:
    explicit ReceiptsPage(ReceiptsModel* model, QWidget* parent = nullptr);

    // Shows the page over the target pane; scans when nothing was found yet.
    static QWidget* show();

    // "EUR 12.5", or "—" without a total (the locale's decimal separator).
    static QString amount(const ReceiptReader::Receipt& receipt);
    // "3 shown · total EUR 45.5, USD 120".
    static QString totals(const QList<ReceiptsModel::Found>& rows);
    // The selected rows among `rows`, or all of them when none is selected.
    QList<ReceiptsModel::Found> chosen(const QList<ReceiptsModel::Found>& rows) const;

    QTableWidget* table() const { return m_table; }
    QComboBox* yearPicker() const { return m_year; }
    QLabel* subtitle() const;
    QLabel* totalsLabel() const { return m_totals; }
    QWidget* emptyBox() const { return m_empty; }
    QToolButton* lookAgainButton() const { return m_again; }
    QProgressBar* spinner() const { return m_spinner; }
    QPushButton* gatherButton() const { return m_gather; }
    QPushButton* exportButton() const { return m_export; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void placeEmptyBox();
    QList<ReceiptsModel::Found> rowsUnder(int row) const;
    void openRow(int row);

    QPointer<ReceiptsModel> m_model;
    class ToolHeader* m_header = nullptr;
    QComboBox* m_year = nullptr;
    QToolButton* m_again = nullptr;
    QProgressBar* m_spinner = nullptr;
    QTableWidget* m_table = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_totals = nullptr;
    QPushButton* m_gather = nullptr;
    QPushButton* m_export = nullptr;
    QList<ReceiptsModel::Found> m_shown;
    bool m_filling = false;
};

} // namespace kestrove
