/*
 * Splits delimited text into rows of fields and shows them in a read-only table. The constructor
 * parses the text once, takes the first row as titles and keeps the rest; the model stores nothing
 * itself but reads titles and cells back through a pointer to the widget. It sends no change
 * signals, so the data must be in place before the model is attached and stay as it is afterwards.
 */
#include "Preview/CSVTable.h"

#include "Design/Theme.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

namespace kestrove {

namespace {

class CSVModel : public QAbstractTableModel {
public:
    explicit CSVModel(const CSVTable* table) : QAbstractTableModel(nullptr), m_table(table) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(m_table->rows().size());
    }
    // The titles set the width: with 3 titles, a fourth field in a body row is stored but not
    // shown.
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(m_table->columns().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        // The tooltip carries the full text of a cell that the view cuts short with an ellipsis.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return m_table->cell(index.row(), index.column());
        if (role == Qt::FontRole) return Theme::systemFont(11);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return m_table->columns().value(section);
    }

private:
    const CSVTable* m_table;
};

} // namespace

QList<QStringList> CSVTable::parse(const QString& text, QChar separator, int limit) {
    QList<QStringList> result;
    QStringList row;
    QString field;
    bool quoted = false;
    const qsizetype n = text.size();
    const auto endField = [&] {
        row.append(field);
        field.clear();
    };
    // Ends a row; true when the limit is reached.
    const auto endRow = [&] {
        endField();
        result.append(row);
        row.clear();
        return result.size() >= limit;
    };
    // One pass with a single state, inside or outside quotes. For example a,"b ""x"", c" gives two
    // fields: a, and b "x", c with its comma and single quotes kept.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (!quoted) {
            if (c == QLatin1Char('"')) {
                quoted = true;
            } else if (c == separator) {
                endField();
            } else if (c == QLatin1Char('\n')) {
                if (endRow()) return result;
            } else if (c != QLatin1Char('\r')) {
                field += c;
            }
            continue;
        }
        if (c != QLatin1Char('"')) {
            field += c;
            continue;
        }
        // A quote inside quotes: what follows decides.
        if (i + 1 >= n) {
            quoted = false;
            break;
        }
        const QChar next = text[++i];
        if (next == QLatin1Char('"')) {
            field += next;
            continue;
        }
        // The character after the closing quote has already been consumed, so a separator or line
        // feed must act here. Other text carries on the same field: "a"b gives ab.
        quoted = false;
        if (next == separator) {
            endField();
        } else if (next == QLatin1Char('\n')) {
            if (endRow()) return result;
        } else if (next != QLatin1Char('\r')) {
            field += next;
        }
    }
    // Stores a last row that has no line feed. After a final line feed both are empty, so no extra
    // row appears; a text ending in a separator still gets its empty last field.
    if (!field.isEmpty() || !row.isEmpty()) {
        row.append(field);
        result.append(row);
    }
    return result;
}

CSVTable::CSVTable(const QString& text, QChar separator, int width, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CSVTable"));
    // One more than the body limit, for the title row: 501 rows at most.
    QList<QStringList> parsed = parse(text, separator, rowLimit + 1);
    if (!parsed.isEmpty()) m_columns = parsed.takeFirst();
    m_rows = std::move(parsed);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("CSVTableView"));
    auto* model = new CSVModel(this);
    // A view does not own its model, so the model is made a child of the view and is deleted with
    // it.
    model->setParent(m_table);
    m_table->setModel(model);
    m_table->setAlternatingRowColors(true);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(18);
    m_table->horizontalHeader()->setDefaultSectionSize(columnWidth);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (width > 0) m_table->setFixedSize(width, 240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
}

QString CSVTable::cell(int row, int column) const {
    // Short rows need no check here: value() gives an empty string past the last field.
    if (row < 0 || row >= m_rows.size() || column < 0) return {};
    return m_rows[row].value(column);
}

} // namespace kestrove
