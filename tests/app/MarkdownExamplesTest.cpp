// The examples of the CommonMark specification (tests/data/commonmark, the
// version md4c follows) and GitHub's table examples, read by MarkdownReader
// and compared with the lines their reference HTML gives: each line's kind,
// marks and runs of text with their emphasis, code and links.
#include "Preview/MarkdownReader.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <vector>

using namespace kestrove;
using MarkdownReader::Line;
using MarkdownReader::Run;

namespace {

// One example of the specification. The number is its position in the file counted from 1, and
// leftOut() refers to examples by it.
struct Example {
    int number = 0;
    QString section;
    QString markdown;
    QString html;
};

// Reads the file line by line in three states: outside an example, in its Markdown up to a line
// with a single ".", then in its HTML up to the closing fence. A file that can't be opened gives
// an empty list, which the test's count then reports.
QList<Example> specExamples() {
    QFile file(QStringLiteral(KESTROVE_TEST_DATA "/commonmark/examples.txt"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Compared with whole lines, so the shorter code fences inside an example's Markdown don't end
    // it.
    const QString fence(32, QLatin1Char('`'));
    QList<Example> examples;
    QString section;
    enum { outside, markdown, html } state = outside;
    Example example;
    for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // CommonMark's examples write tabs as arrows.
        line.replace(QChar(0x2192), QLatin1Char('\t'));
        if (state == outside) {
            // Looked for outside examples only; a "## foo" in an example's Markdown is content and
            // must not change the section.
            if (line.startsWith(QLatin1String("## "))) section = line.mid(3);
            if (line == fence + QLatin1String(" example")) {
                // Each finished example is appended, so the size plus one is the next number: the
                // first example gets 1.
                example = Example{int(examples.size()) + 1, section, {}, {}};
                state = markdown;
            }
        } else if (state == markdown) {
            if (line == QLatin1String("."))
                state = html;
            else
                example.markdown += line + QLatin1Char('\n');
        } else if (line == fence) {
            // An example enters the list only at its closing fence, so one cut off by the end of
            // the file is dropped.
            examples.append(example);
            state = outside;
        } else {
            example.html += line + QLatin1Char('\n');
        }
    }
    return examples;
}

// The lines a reference HTML stands for, by the same rules a preview shows
// Markdown with: a bar per quote, a bullet or number on an item's first
// line, a paragraph's line breaks kept.
class HtmlLines {
public:
    QList<Line> lines;
    // Set for HTML that isn't well-formed XML or has an unexpected tag. The tests check it, since
    // the lines would then be incomplete and not worth comparing.
    bool failed = false;

    // Does all the work: reads the HTML as XML and hands each event to start, end or characters,
    // which build up lines. The html element is added because XML needs a single root, while an
    // example may have several blocks or none.
    explicit HtmlLines(const QString& html) {
        QXmlStreamReader xml(QStringLiteral("<html>") + html + QStringLiteral("</html>"));
        while (!xml.atEnd()) {
            switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                start(xml.name().toString(), xml.attributes());
                break;
            case QXmlStreamReader::EndElement:
                end(xml.name().toString());
                break;
            case QXmlStreamReader::Characters:
                characters(xml.text().toString());
                break;
            default:
                break;
            }
        }
        failed = failed || xml.hasError();
        // Adds a line that is still open when the reading ends.
        close();
    }

private:
    // An open quote, list or list item. In a list, number is what the next item gets; in an item
    // it is the item's own. markPending is true until the item's first line has taken its bullet
    // or number.
    struct Container {
        QString tag;
        bool ordered = false;
        int number = 1;
        bool markPending = false;
    };
    // Outermost first, the order in which their marks go into a line's prefix.
    std::vector<Container> containers;
    // The line being built. It goes into lines only when close() finds it open.
    Line current;
    bool open = false;
    // A line feed was read, but the line breaks only if more inline content follows. This keeps a
    // line feed at the end of a paragraph from adding an empty line.
    bool pendingBreak = false;
    bool inPre = false;
    bool inHead = false;
    bool inCell = false;
    QString code;
    // Counts and not flags, because emphasis can be nested: after the inner end tag the text is
    // still emphasised.
    int strong = 0, emphasis = 0, codeSpan = 0;
    // The links around the current text, the innermost last.
    QStringList links;

    // May be called with no line open. It then adds nothing but still clears the pending break and
    // whatever current holds.
    void close() {
        if (open) lines.append(current);
        open = false;
        pendingBreak = false;
        current = Line{};
    }

    // Ends the line before and gives the new one its prefix and kind from the open containers.
    void startLine(Line::Kind kind, int level = 0) {
        close();
        current.kind = kind;
        current.level = level;
        open = true;
        bool quoted = false;
        Line::Kind mark = Line::Kind::paragraph;
        QString number;
        // By reference, because an item's mark is used up here: its second line must not get a
        // bullet again.
        for (Container& c : containers) {
            if (c.tag == u"blockquote") {
                current.prefix += QStringLiteral("\u258D ");
                quoted = true;
            } else if (c.tag == u"li" && c.markPending) {
                c.markPending = false;
                // When several items start on one line, an outer number moves into the prefix and
                // only the innermost stays as text. For "1. - foo" the outer item adds two spaces
                // and sets number to "1. "; the bullet then makes the prefix "  1.   •  " and
                // clears number.
                current.prefix += number + (c.ordered ? QStringLiteral("  ") : QStringLiteral("  \u2022  "));
                number = c.ordered ? QString::number(c.number) + QStringLiteral(". ") : QString();
                mark = c.ordered ? Line::Kind::numbered : Line::Kind::bullet;
            }
        }
        if (!number.isEmpty()) current.runs.append(Run{.text = number});
        // Headings, code and rules keep their kind inside a quote or an item. For a paragraph a
        // quote counts before a mark, wherever the two stand in the nesting.
        if (kind == Line::Kind::paragraph) current.kind = quoted ? Line::Kind::quote : mark;
    }

    // A heading goes on as a heading of its level. All else restarts as a paragraph, and startLine
    // finds the quote again; the second line of an item has no mark left, so it becomes a plain
    // paragraph.
    void breakLine() {
        startLine(current.kind == Line::Kind::heading ? Line::Kind::heading : Line::Kind::paragraph,
                  current.level);
    }

    void start(const QString& tag, const QXmlStreamAttributes& attributes) {
        if (tag == u"html") return;
        const bool inline_ =
            tag == u"em" || tag == u"strong" || (tag == u"code" && !inPre) || tag == u"a" || tag == u"img";
        // A break still waiting is made before the tag's text. In "foo\n<em>bar</em>" the line
        // feed comes first, and bar must start the second line.
        if (inline_ && pendingBreak) breakLine();
        pendingBreak = false;
        // The digit is needed to tell h1 from hr, which is also two letters long.
        if (tag.size() == 2 && tag[0] == u'h' && tag[1].isDigit()) {
            startLine(Line::Kind::heading, tag[1].digitValue());
        } else if (tag == u"p") {
            // No line is started yet: append does that with the first text, so a paragraph without
            // text leaves none.
            close();
        } else if (tag == u"blockquote" || tag == u"ul" || tag == u"ol") {
            close();
            Container c{tag};
            c.ordered = tag == u"ol";
            if (attributes.hasAttribute(QStringLiteral("start")))
                c.number = attributes.value(QStringLiteral("start")).toInt();
            containers.push_back(c);
        } else if (tag == u"li") {
            close();
            // The number is taken and moved on before push_back can reallocate the vector, and
            // list isn't used afterwards. A list with start="3" gives its items 3, then 4.
            Container& list = containers.back();
            containers.push_back({tag, list.ordered, list.number++, true});
        } else if (tag == u"hr") {
            // Goes through startLine for the prefix, so a rule can use up an item's mark, and is
            // closed at once as it holds no text.
            startLine(Line::Kind::rule);
            close();
        } else if (tag == u"pre") {
            close();
            // The text is gathered until the end tag and split into lines there.
            inPre = true;
            code.clear();
        } else if (tag == u"code") {
            if (!inPre) ++codeSpan;
        } else if (tag == u"em") {
            ++emphasis;
        } else if (tag == u"strong") {
            ++strong;
        } else if (tag == u"a") {
            links.append(attributes.value(QStringLiteral("href")).toString());
        } else if (tag == u"img") {
            // A picture: its description, linked to the picture or to the
            // link around it.
            links.append(links.isEmpty() ? attributes.value(QStringLiteral("src")).toString() : links.last());
            // The link is on the stack just for this call and is taken off right after, which is
            // why end() has nothing to do for a picture. An empty description adds no run.
            append(attributes.value(QStringLiteral("alt")).toString());
            links.removeLast();
        } else if (tag == u"br") {
            // A line feed after the tag breaks once more: "foo<br />\nbar" gives foo, an empty
            // line and bar. described() leaves the empty one out.
            breakLine();
        } else if (tag == u"tr") {
            // Set up without startLine, so a table row has no prefix and uses up no item's mark.
            close();
            current.kind = Line::Kind::table;
            current.head = inHead;
            open = true;
        } else if (tag == u"th" || tag == u"td") {
            // Added even if no text follows, so that an empty cell is compared too. append relies
            // on it, as it writes to the last cell.
            current.cells.append(QList<Run>{});
            inCell = true;
        } else if (tag == u"thead") {
            inHead = true;
        } else if (tag == u"tbody") {
            inHead = false;
        } else if (tag != u"table") {
            failed = true; // a tag no Markdown of ours writes
        }
    }

    void end(const QString& tag) {
        const bool inline_ = tag == u"em" || tag == u"strong" || (tag == u"code" && !inPre) || tag == u"a" ||
                             tag == u"img" || tag == u"br";
        // The end of an inline tag keeps the break waiting, since text may follow on the next
        // line; the end of a block drops it.
        if (!inline_) pendingBreak = false;
        if (tag == u"li") {
            // An item without content never started a line. It does so here, so its bullet or
            // number is still shown.
            if (containers.back().markPending) startLine(Line::Kind::paragraph);
            close();
            containers.pop_back();
        } else if (tag == u"blockquote" || tag == u"ul" || tag == u"ol") {
            close();
            containers.pop_back();
        } else if (tag == u"pre") {
            inPre = false;
            QStringList codeLines = code.split(QLatin1Char('\n'));
            // The text ends with a line feed, so the split leaves an empty piece: "a\nb\n" gives
            // a, b and "". Just that one is removed; empty lines within the code stay.
            if (!codeLines.isEmpty() && codeLines.last().isEmpty()) codeLines.removeLast();
            for (const QString& text : std::as_const(codeLines)) {
                // A line for each line of code, so that a quote's bar is repeated on all of them
                // while an item's mark goes to the first alone.
                startLine(Line::Kind::code);
                current.text = text;
                close();
            }
        } else if (tag == u"code") {
            if (!inPre) --codeSpan;
        } else if (tag == u"em") {
            --emphasis;
        } else if (tag == u"strong") {
            --strong;
        } else if (tag == u"a") {
            links.removeLast();
        } else if (tag == u"img") {
        } else if (tag == u"th" || tag == u"td") {
            inCell = false;
        } else if (tag == u"p" || (tag.size() == 2 && tag[0] == u'h' && tag[1].isDigit()) || tag == u"tr") {
            close();
        } else if (tag == u"thead") {
            inHead = false;
        }
    }

    void characters(const QString& text) {
        if (inPre) {
            code += text;
            return;
        }
        // Line feeds between blocks are the HTML's layout; in a paragraph
        // they are its line breaks.
        const QStringList pieces = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            // From the second piece on, a line feed came before it. With no line open it is
            // layout, and in a table row it breaks nothing. "foo\nbar" appends foo, marks the
            // break and starts a new line for bar.
            if (i > 0) pendingBreak = open && current.kind != Line::Kind::table;
            if (pieces[i].isEmpty()) continue;
            // White space between blocks must not open a line. In a code span or a cell it is
            // content: a span holding one space is kept.
            if (!open && pieces[i].trimmed().isEmpty() && !inCell && codeSpan == 0) continue;
            if (pendingBreak) breakLine();
            pendingBreak = false;
            append(pieces[i]);
        }
    }

    void append(const QString& text) {
        if (text.isEmpty()) return;
        // Text directly in an item, without a paragraph tag, gets its line here.
        if (!open) startLine(Line::Kind::paragraph);
        Run run{text, strong > 0, emphasis > 0, codeSpan > 0, links.isEmpty() ? QString() : links.last()};
        QList<Run>& runs = current.kind == Line::Kind::table ? current.cells.last() : current.runs;
        // Neighbouring text with the same marks and link becomes one run, so the result doesn't
        // depend on how many pieces the text arrived in.
        if (!runs.isEmpty() && runs.last().strong == run.strong && runs.last().emphasis == run.emphasis &&
            runs.last().code == run.code && runs.last().link == run.link)
            runs.last().text += text;
        else
            runs.append(run);
    }
};

// Writes each run as its marks in braces and then its text: a strong foo before a plain bar is
// "{S}foo{}bar".
QString runsText(const QList<Run>& runs) {
    QString out;
    for (const Run& run : runs) {
        QString marks;
        if (run.strong) marks += u'S';
        if (run.emphasis) marks += u'E';
        if (run.code) marks += u'C';
        // Reader and reference may escape a link differently, so both are compared decoded. The
        // backslash is written back as %5C, which makes "\" and "%5C" come out the same.
        if (!run.link.isEmpty())
            marks +=
                u'L' + QUrl::fromPercentEncoding(run.link.toUtf8()).replace(u'\\', QStringLiteral("%5C"));
        out += u'{' + marks + u'}' + run.text;
    }
    return out;
}

// The lines as text, one each, the empty lines between blocks left out.
QStringList described(const QList<Line>& lines) {
    // Indexed by the value of Line::Kind, so the names must stay in the order of that enum.
    static const char* kinds[] = {"paragraph", "heading", "bullet", "numbered", "quote",
                                  "code",      "table",   "plain",  "rule"};
    QStringList out;
    for (const Line& line : lines) {
        QString marks = line.prefix;
        // Without bars and spaces, the prefix of a quote is empty but a bullet remains. So an
        // empty line in a quote counts as blank, and an empty item doesn't.
        marks.remove(QChar(0x258D)).remove(u' ');
        const bool blank = (line.kind == Line::Kind::paragraph || line.kind == Line::Kind::quote) &&
                           line.runs.isEmpty() && line.text.isEmpty() && marks.isEmpty();
        if (blank) continue;
        QString text = QString::fromLatin1(kinds[int(line.kind)]);
        if (line.level) text += QString::number(line.level);
        // Kind, level, prefix and runs in one string: a second-level heading foo outside any
        // container is "heading2||{}foo". A failed comparison can be read directly from it.
        text += u'|' + line.prefix + u'|';
        if (line.kind == Line::Kind::code) text += line.text;
        text += runsText(line.runs);
        for (const QList<Run>& cell : line.cells)
            text += (line.head ? QStringLiteral("||th ") : QStringLiteral("||td ")) + runsText(cell);
        out.append(text);
    }
    return out;
}

// Examples left out, and why.
const QMap<int, const char*>& leftOut() {
    // Raw HTML is shown as the text it is; the reference has it as HTML.
    static const char* html = "raw HTML";
    // The reference writes every numbered item with "."; a preview shows the
    // ")" that was written.
    static const char* delimiter = "a number followed by \")\"";
    // The keys are the numbers counted by specExamples, so they fit only as long as the file keeps
    // its examples and their order.
    static const QMap<int, const char*> examples = {
        {170, html},
        {278, html},
        {279, html},
        {307, html},
        {317, html},
        {344, html},
        {474, html},
        {475, html},
        {476, html},
        {488, html},
        {491, html},
        {520, html},
        {532, html},
        {639, html},
        {640, html},
        {266, delimiter},
        {267, delimiter},
        {272, delimiter},
        // A line feed written as "&#10;" stays in its line's text, where
        // the reference's HTML shows it as white space.
        {325, "a line feed written as a character reference"},
    };
    return examples;
}

// Whole sections left out: raw HTML is shown as the text it is.
const QSet<QString> sectionsLeftOut = {QStringLiteral("HTML blocks"), QStringLiteral("Raw HTML")};

TEST(MarkdownExamples, CommonMarkExamplesReadAsTheirHtmlShows) {
    const QList<Example> examples = specExamples();
    // Stops the test, because with another number of examples those in leftOut() could mean
    // different ones. A file that couldn't be read ends here as well, with 0.
    ASSERT_EQ(examples.size(), 649) << "tests/data/commonmark/examples.txt is missing or changed";
    int compared = 0;
    for (const Example& example : examples) {
        if (sectionsLeftOut.contains(example.section) || leftOut().contains(example.number)) continue;
        const HtmlLines expected(example.html);
        EXPECT_FALSE(expected.failed)
            << "example " << example.number << " has HTML no Markdown of ours writes";
        EXPECT_EQ(described(MarkdownReader::read(example.markdown)), described(expected.lines))
            << "example " << example.number << " (" << example.section.toStdString() << "):\n"
            << example.markdown.toStdString();
        ++compared;
    }
    // Keeps the test from passing with little compared, should the two exclusions ever match far
    // more than intended.
    EXPECT_GT(compared, 500);
}

} // namespace

namespace {

// GitHub's table examples, with the lines their reference HTML gives. Left
// out: a head wider than its separator line, which md4c still reads as a
// table as wide as the separator line.
TEST(MarkdownExamples, GitHubTablesReadAsTheirHtmlShows) {
    const struct {
        const char* markdown;
        const char* html;
    } cases[] = {
        {"| foo | bar |\n| --- | --- |\n| baz | bim |",
         "<table><thead><tr><th>foo</th><th>bar</th></tr></thead>"
         "<tbody><tr><td>baz</td><td>bim</td></tr></tbody></table>"},
        {"| abc | defghi |\n:-: | -----------:\nbar | baz",
         "<table><thead><tr><th>abc</th><th>defghi</th></tr></thead>"
         "<tbody><tr><td>bar</td><td>baz</td></tr></tbody></table>"},
        // Escaped bars, also inside code and emphasis.
        {"| f\\|oo  |\n| ------ |\n| b `\\|` az |\n| b **\\|** im |",
         "<table><thead><tr><th>f|oo</th></tr></thead><tbody><tr><td>b <code>|</code> az</td></tr>"
         "<tr><td>b <strong>|</strong> im</td></tr></tbody></table>"},
        // A quote ends the table; a line without bars does not.
        {"| abc | def |\n| --- | --- |\n| bar | baz |\n> bar",
         "<table><thead><tr><th>abc</th><th>def</th></tr></thead><tbody><tr><td>bar</td><td>baz</td></tr>"
         "</tbody></table><blockquote><p>bar</p></blockquote>"},
        {"| abc | def |\n| --- | --- |\n| bar | baz |\nbar\n\nbar",
         "<table><thead><tr><th>abc</th><th>def</th></tr></thead><tbody><tr><td>bar</td><td>baz</td></tr>"
         "<tr><td>bar</td><td></td></tr></tbody></table><p>bar</p>"},
        // Short rows are filled, long rows cut.
        {"| abc | def |\n| --- | --- |\n| bar |\n| bar | baz | boo |",
         "<table><thead><tr><th>abc</th><th>def</th></tr></thead><tbody><tr><td>bar</td><td></td></tr>"
         "<tr><td>bar</td><td>baz</td></tr></tbody></table>"},
        {"| abc | def |\n| --- | --- |", "<table><thead><tr><th>abc</th><th>def</th></tr></thead></table>"},
    };
    // Both sides go through described(), as for the specification's examples. Cells filled in for
    // a short row are compared too, since each cell writes its "||td " even when empty.
    for (const auto& c : cases) {
        const HtmlLines expected(QString::fromUtf8(c.html));
        ASSERT_FALSE(expected.failed) << c.html;
        EXPECT_EQ(described(MarkdownReader::read(QString::fromUtf8(c.markdown))), described(expected.lines))
            << c.markdown;
    }
}

} // namespace
