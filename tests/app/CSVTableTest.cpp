/*
 * Checks how separated text becomes rows, and how those rows become a table. parse() is first
 * tried alone on short strings, with the separator and the row limit passed in. The other checks
 * build a CSVTable and read it back through columns(), rows() and the model of its QTableView,
 * where the first row of the text has turned into headings.
 */
#include "Preview/CSVTable.h"

#include <QTableView>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

using Rows = QList<QStringList>;

TEST(CSVTable, ParsingQuotesLineBreaksAndRaggedRows) {
    const struct {
        const char* text;
        char separator;
        Rows rows;
    } cases[] = {
        {"", ',', {}},
        {"a,b", ',', {{"a", "b"}}},
        {"a,b\n", ',', {{"a", "b"}}}, // a final line feed adds no row
        {"a\n\nb", ',', {{"a"}, {""}, {"b"}}},
        {"\"x,y\n\"\"z\"\"\",2", ',', {{"x,y\n\"z\"", "2"}}},
        {"a,b\r\nc,d\r\n", ',', {{"a", "b"}, {"c", "d"}}},
        {"a\n\"\"", ',', {{"a"}}}, // a last empty quoted field adds no row
        {"t,u\n1,2,3\n4", ',', {{"t", "u"}, {"1", "2", "3"}, {"4"}}},
        {"ab\"c\"d,e", ',', {{"abcd", "e"}}},        // a quote inside a field opens a quoted part
        {"\"abc,def\nghi", ',', {{"abc,def\nghi"}}}, // an unclosed quote takes the rest
        {"\"q\"\r\nr", ',', {{"q"}, {"r"}}},
        {"a\tb,c", '\t', {{"a", "b,c"}}},
        {" a , b ", ',', {{" a ", " b "}}}, // fields are not trimmed
    };
    // The limit of 501 is far above the three rows of the longest case, so it plays no part here.
    for (const auto& c : cases)
        EXPECT_EQ(CSVTable::parse(QString::fromUtf8(c.text), QLatin1Char(c.separator), 501), c.rows)
            << c.text;
}

TEST(CSVTable, TheRowLimitHoldsForPlainAndQuotedRows) {
    QString plain;
    QString quoted;
    for (int i = 0; i < 2000; ++i) {
        // Both texts have 2000 rows and differ only in the quotes, so a limit missed for either
        // kind of row would show as a size above 501.
        plain += QStringLiteral("%1,x\n").arg(i);
        quoted += QStringLiteral("%1,\"x\"\n").arg(i);
    }
    EXPECT_EQ(CSVTable::parse(plain, QLatin1Char(','), 501).size(), 501);
    EXPECT_EQ(CSVTable::parse(quoted, QLatin1Char(','), 501).size(), 501);

    // The heading makes 2001 rows of text; the model shows 500 below the headings.
    CSVTable table(QStringLiteral("id,name\n") + plain, QLatin1Char(','), 300);
    EXPECT_EQ(table.columns(), QStringList({"id", "name"}));
    EXPECT_EQ(table.rows().size(), CSVTable::rowLimit);
    EXPECT_EQ(table.table()->model()->rowCount(), 500);
}

TEST(CSVTable, ColumnsComeFromTheFirstRowAndMissingCellsAreEmpty) {
    CSVTable table(QStringLiteral("a,b\n1,2,3\n4\n"), QLatin1Char(','), 300);
    QAbstractItemModel* model = table.table()->model();
    ASSERT_EQ(model->columnCount(), 2);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "b");
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 1).data().toString(), "2"); // the extra field is not shown
    EXPECT_EQ(model->index(1, 1).data().toString(), "");  // a short row shows an empty cell
    EXPECT_EQ(table.table()->size(), QSize(300, 240));

    // Empty text has no first row and so no columns, while a text of one row gives headings with
    // nothing below them.
    CSVTable empty(QString(), QLatin1Char(','), 300);
    EXPECT_EQ(empty.table()->model()->columnCount(), 0);
    EXPECT_EQ(empty.table()->model()->rowCount(), 0);
    CSVTable single(QStringLiteral("only,titles"), QLatin1Char(','), 300);
    EXPECT_EQ(single.table()->model()->columnCount(), 2);
    EXPECT_EQ(single.table()->model()->rowCount(), 0);
}

} // namespace
