// Markdown rendered line by line from what MarkdownReader read: headings,
// bullets, numbered items, quotes, fenced code and simple tables, each line's
// inline emphasis, code spans and links.
#include "Design/Preview/TextPreview.h"

#include "Design/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace kestrove::TextPreview {

namespace {

using MarkdownReader::Line;
using MarkdownReader::Run;

// The look a whole line starts from before its runs change it. The callers fill it by position in
// braces, so the order of the fields matters. A background left as {} is an invalid colour and
// means none.
struct LineLook {
    double points = 12.5;
    bool bold = false;
    bool monospaced = false;
    QColor colour;
    QColor background;
};

// Monospaced wins over bold: a line with both gets the monospaced font at its size, not bold.
QFont fontFor(const LineLook& look) {
    return look.monospaced ? monospacedFont(look.points)
                           : Theme::systemFont(look.points, look.bold ? QFont::Bold : QFont::Normal);
}

QTextCharFormat formatFor(const LineLook& look) {
    QTextCharFormat format;
    format.setFont(fontFor(look));
    format.setForeground(look.colour);
    if (look.background.isValid()) format.setBackground(look.background);
    return format;
}

} // namespace

void markdown(const QString& text, QTextDocument* document) {
    markdown(MarkdownReader::read(text), document);
}

// Colours are read once here and written into the formats, so text already rendered keeps them
// after a palette change until it is rendered again. Each line ends with a newline, which the
// cursor turns into a new block, so an empty block follows the last line.
void markdown(const QList<MarkdownReader::Line>& lines, QTextDocument* document) {
    if (!document) return;
    document->clear();
    document->setDefaultFont(Theme::systemFont(12.5));
    const QColor label = QApplication::palette().color(QPalette::Text);
    const QColor secondary = Theme::secondaryText();
    const QColor linkColour = QApplication::palette().color(QPalette::Link);
    static const double headingPoints[] = {20, 17, 15, 13.5, 13, 12.5};

    QTextCursor cursor(document);
    // One edit block makes all the insertions a single change for undo and layout.
    cursor.beginEditBlock();
    for (const Line& line : lines) {
        // Code, table and plain lines insert their text whole and go on to the next line; the
        // other kinds leave the switch to be built from prefix and runs.
        switch (line.kind) {
        case Line::Kind::code:
            cursor.insertText(line.text + QLatin1Char('\n'),
                              formatFor({11, false, true, label, Theme::chip()}));
            continue;
        case Line::Kind::table:
            cursor.insertText(line.text + QLatin1Char('\n'), formatFor({10.5, false, true, label, {}}));
            continue;
        case Line::Kind::plain:
            cursor.insertText(line.text + QLatin1Char('\n'), formatFor({12.5, false, false, label, {}}));
            continue;
        case Line::Kind::paragraph:
        case Line::Kind::heading:
        case Line::Kind::bullet:
        case Line::Kind::numbered:
        case Line::Kind::quote:
            break;
        }
        LineLook look{12.5, false, false, label, {}};
        if (line.kind == Line::Kind::heading) {
            // The clamp keeps the index inside the six sizes: level 0 gives 20 points and level 9
            // gives 12.5, which only bold sets apart from body text.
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
                // A code span takes just the line's size less one, 19 in a heading of 20, so bold
                // and italic do not reach it.
                format.setFont(monospacedFont(look.points - 1));
            } else {
                QFont font = fontFor(look);
                // Emphasis is only added, so a run without it in a heading stays bold.
                if (run.strong) font.setBold(true);
                if (run.emphasis) font.setItalic(true);
                format.setFont(font);
            }
            if (!run.link.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(run.link);
                // Set last, so a link in a quote takes the link colour instead of the quote's.
                format.setForeground(linkColour);
            }
            cursor.insertText(run.text, format);
        }
        // The newline has the line's own format, so a link or code span at the end does not run on
        // into it.
        cursor.insertText(QStringLiteral("\n"), lineFormat);
    }
    cursor.endEditBlock();
}

} // namespace kestrove::TextPreview
