#pragma once

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QTableView;

namespace kestrove {

// The read-only table of a comma- or tab-separated text: the first row gives
// the column titles, the next rows (at most 500) the body. A width of 0
// lets the table fill whatever holds it; else it is `width` by 240.
class CSVTable : public QWidget {
    Q_OBJECT
public:
    // The title row and this many data rows are read.
    static constexpr int rowLimit = 500;
    static constexpr int columnWidth = 110;

    CSVTable(const QString& text, QChar separator, int width, QWidget* parent = nullptr);

    // The rows of a text, at most `limit` of them: fields split at
    // `separator`, rows at line feeds (a carriage return is dropped), quoted
    // fields may hold separators, line breaks and doubled quotes.
    static QList<QStringList> parse(const QString& text, QChar separator, int limit);

    const QStringList& columns() const { return m_columns; }
    const QList<QStringList>& rows() const { return m_rows; }
    QTableView* table() const { return m_table; }
    // The text of a cell: the row's field when it has one, else empty.
    QString cell(int row, int column) const;

private:
    QStringList m_columns;
    QList<QStringList> m_rows;
    QTableView* m_table = nullptr;
};

} // namespace kestrove
