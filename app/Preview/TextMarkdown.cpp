// Markdown rendered line by line from what MarkdownReader read: headings,
// bullets, numbered items, quotes, code blocks, rules and tables, each line's
// inline emphasis, code spans and links.
#include "Preview/TextPreview.h"

#include "Design/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <algorithm>

namespace kestrove::TextPreview {

namespace {

using MarkdownReader::Line;
using MarkdownReader::Run;

// The fields are filled by position, so their order matters: {11, false, true, secondary, {}}
// means 11 points, not bold, monospaced, in the secondary colour and without a background.
struct LineLook {
    double points = 12.5;
    bool bold = false;
    bool monospaced = false;
    QColor colour;
    QColor background;
};

// Bold counts for the system font only, since monospacedFont() sets a normal weight itself.
QFont fontFor(const LineLook& look) {
    return look.monospaced ? monospacedFont(look.points)
                           : Theme::systemFont(look.points, look.bold ? QFont::Bold : QFont::Normal);
}

QTextCharFormat formatFor(const LineLook& look) {
    QTextCharFormat format;
    format.setFont(fontFor(look));
    format.setForeground(look.colour);
    // A QColor left at its default is invalid, which stands here for no background at all.
    if (look.background.isValid()) format.setBackground(look.background);
    return format;
}

// A table of consecutive table lines, its head rows in bold on the chip
// colour, each cell's emphasis, code spans and links as in a line.
void insertTable(QTextCursor& cursor, const QList<Line>& rows, const QColor& label, const QColor& linkColour) {
    // Rows may differ in length, so the widest sets the width: rows of 2, 3 and 1 cells make 3
    // columns, and the cells a short row lacks stay empty.
    int columns = 0;
    for (const Line& row : rows)
        columns = std::max(columns, int(row.cells.size()));
    if (rows.isEmpty() || columns == 0) return;
    QTextTableFormat format;
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderBrush(Theme::hairline());
    format.setBorder(1);
    format.setBorderCollapse(true);
    format.setCellPadding(4);
    format.setCellSpacing(0);
    QTextTable* table = cursor.insertTable(int(rows.size()), columns, format);
    for (int r = 0; r < rows.size(); ++r) {
        const bool head = rows[r].head;
        for (int c = 0; c < rows[r].cells.size(); ++c) {
            QTextTableCell cell = table->cellAt(r, c);
            if (head) {
                // Starts from the cell's present format because setFormat() replaces the whole of
                // it, not just the background.
                QTextCharFormat background = cell.format();
                background.setBackground(Theme::chip());
                cell.setFormat(background);
            }
            QTextCursor at = cell.firstCursorPosition();
            for (const Run& run : rows[r].cells[c]) {
                QTextCharFormat text;
                text.setForeground(label);
                QFont font = run.code ? monospacedFont(11.5) : Theme::systemFont(12.5);
                // Set after the font is chosen, so a code span in a head row turns bold as well.
                font.setBold(head || run.strong);
                font.setItalic(run.emphasis);
                text.setFont(font);
                if (!run.link.isEmpty()) {
                    text.setAnchor(true);
                    text.setAnchorHref(run.link);
                    text.setForeground(linkColour);
                }
                at.insertText(run.text, text);
            }
        }
    }
    // insertTable() leaves this cursor in the first cell, so without the move the next line would
    // be written inside the table.
    cursor.movePosition(QTextCursor::End);
}

} // namespace

void markdown(const QList<MarkdownReader::Line>& lines, QTextDocument* document) {
    if (!document) return;
    document->clear();
    document->setDefaultFont(Theme::systemFont(12.5));
    const QColor label = QApplication::palette().color(QPalette::Text);
    const QColor secondary = Theme::secondaryText();
    const QColor linkColour = QApplication::palette().color(QPalette::Link);
    // Levels 1 to 6 in order; level 6 has the body's size and stands out by its weight alone.
    static const double headingPoints[] = {20, 17, 15, 13.5, 13, 12.5};

    QTextCursor cursor(document);
    // Groups all insertions into one edit, closed by endEditBlock() after the loop; the loop
    // therefore uses continue and must not return early.
    cursor.beginEditBlock();
    QList<Line> table;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == Line::Kind::table) {
            table.append(line);
            // A table is written when its last row is reached, found by looking one line ahead. In
            // paragraph, table, table, paragraph the row at 1 waits and the row at 2 inserts both.
            // The end test comes first, as it keeps lines[i + 1] within the list and closes a
            // table that ends the text.
            if (i + 1 == lines.size() || lines[i + 1].kind != Line::Kind::table) {
                insertTable(cursor, table, label, linkColour);
                table.clear();
            }
            continue;
        }
        switch (line.kind) {
        case Line::Kind::code:
            // The marks of a quote or item around the code, then the code.
            if (!line.prefix.isEmpty())
                cursor.insertText(line.prefix, formatFor({11, false, true, secondary, {}}));
            // Code is taken from line.text as it stands, not from runs, so no emphasis or link
            // applies.
            cursor.insertText(line.text + QLatin1Char('\n'),
                              formatFor({11, false, true, label, Theme::chip()}));
            continue;
        case Line::Kind::rule: {
            // A rule across the width, on a line of its own.
            QTextBlockFormat ruler;
            ruler.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                              QTextLength(QTextLength::PercentageLength, 100));
            cursor.setBlockFormat(ruler);
            cursor.insertText(line.prefix, formatFor({12.5, false, false, secondary, {}}));
            cursor.insertText(QStringLiteral("\n"), formatFor({12.5, false, false, label, {}}));
            // The line break hands its block format on to the new block, so without this reset
            // every following line would carry a rule too.
            cursor.setBlockFormat(QTextBlockFormat());
            continue;
        }
        case Line::Kind::plain:
            cursor.insertText(line.text + QLatin1Char('\n'), formatFor({12.5, false, false, label, {}}));
            continue;
        // Table lines were dealt with before the switch; the other kinds here share the run by run
        // path below.
        case Line::Kind::table:
        case Line::Kind::paragraph:
        case Line::Kind::heading:
        case Line::Kind::bullet:
        case Line::Kind::numbered:
        case Line::Kind::quote:
            break;
        }
        LineLook look{12.5, false, false, label, {}};
        if (line.kind == Line::Kind::heading) {
            // The clamp keeps the index inside the array: level 0 counts as 1 and gives 20 points,
            // level 9 counts as 6 and gives 12.5.
            look.points = headingPoints[std::clamp(line.level, 1, 6) - 1];
            look.bold = true;
        } else if (line.kind == Line::Kind::quote) {
            look.colour = secondary;
        }
        QTextCharFormat lineFormat = formatFor(look);
        if (!line.prefix.isEmpty()) {
            QTextCharFormat prefixFormat = lineFormat;
            prefixFormat.setForeground(secondary);
            cursor.insertText(line.prefix, prefixFormat);
        }
        for (const Run& run : line.runs) {
            QTextCharFormat format = lineFormat;
            if (run.code) {
                // Code is a point smaller than the text around it, 11.5 in a paragraph and 19 in a
                // level 1 heading, and keeps a normal weight even there.
                format.setFont(monospacedFont(look.points - 1));
            } else {
                QFont font = fontFor(look);
                if (run.strong) font.setBold(true);
                if (run.emphasis) font.setItalic(true);
                format.setFont(font);
            }
            if (!run.link.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(run.link);
                // Set last, so a link has its own colour in a quote as well.
                format.setForeground(linkColour);
            }
            cursor.insertText(run.text, format);
        }
        // The break takes the line's format and not the last run's, so a link or code font at the
        // end of a line doesn't reach past it.
        cursor.insertText(QStringLiteral("\n"), lineFormat);
    }
    cursor.endEditBlock();
}

} // namespace kestrove::TextPreview
