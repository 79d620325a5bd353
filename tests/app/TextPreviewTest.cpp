#include "Design/Theme.h"
#include "Preview/TextPreview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextTable>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::TextPreview;

namespace {

std::optional<Style::Kind> kindOf(const char* name) {
    const std::optional<Style> style = styleForName(QString::fromUtf8(name));
    if (!style) return std::nullopt;
    return style->kind;
}

TEST(TextPreviewStyle, TheNameDecides) {
    using K = Style::Kind;
    const struct {
        const char* name;
        std::optional<K> kind;
    } cases[] = {
        {"notes.MD", K::markdown},  {"notes.Markdown", K::markdown}, {"a.mdown", K::markdown},
        {"table.csv", K::csv},      {"table.tsv", K::csv},           {"map.geojson", K::json},
        {"x.json", K::json},        {"x.makefile", K::code},         {"main.cpp", K::code},
        {"README", K::code},        {"Dockerfile", K::code},         {".gitignore", K::code},
        {"log.txt", K::plain},      {"server.LOG", K::plain},        {"photo.png", std::nullopt},
        {"makefile", std::nullopt}, {"archive.zip", std::nullopt},   {"change.patch", K::plain},
        // Outside the lists the type of the extension decides: plain text and
        // source code read plain; documents and pictures written as text don't.
        {"paper.tex", K::plain},    {"Main.scala", K::plain},        {"app.desktop", K::plain},
        {"logo.svg", std::nullopt}, {"letter.rtf", std::nullopt},    {"schema.xsd", std::nullopt},
        {"page.xhtml", std::nullopt}, {"feed.rss", std::nullopt},    {"print.ps", std::nullopt},
        {"mail.eml", std::nullopt}, {"notes.adoc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kindOf(c.name), c.kind) << c.name;
    EXPECT_EQ(styleForName("table.csv")->separator, QLatin1Char(','));
    EXPECT_EQ(styleForName("table.tsv")->separator, QLatin1Char('\t'));
}

TEST(TextPreviewHighlight, RulesColourInOrderAndLaterRulesWin) {
    using S = Syntax;
    const struct {
        const char* text;
        const char* language;
        QList<Span> spans;
    } cases[] = {
        // Keyword, one number and the comment from its two slashes.
        {"let x = 10.5 // note", "code", {{0, 3, S::keyword}, {8, 4, S::number}, {13, 7, S::comment}}},
        // An address inside a string is a comment from its two slashes.
        {"\"a://b\"", "code", {{0, 3, S::string}, {3, 4, S::comment}}},
        // A shebang is no comment; a number sign and text is.
        {"#!/bin/sh", "code", {}},
        {"# hello", "code", {{0, 7, S::comment}}},
        {"Foo X", "code", {{0, 3, S::type}}},
        {"'it\\'s' `multi\nline`", "code", {{0, 7, S::string}, {8, 12, S::string}}},
        {"/* a\nb */ c", "code", {{0, 9, S::comment}}},
        // A JSON key: the quoted text ends in the string colour, the colon in the type colour.
        {"{\"b\": 1}", "json", {{1, 3, S::string}, {4, 1, S::type}, {6, 1, S::number}}},
        {"{\"b\": 1}", "code", {{1, 3, S::string}, {6, 1, S::number}}},
    };
    for (const auto& c : cases) {
        const QList<Span> spans = highlightSpans(QString::fromUtf8(c.text), QString::fromUtf8(c.language));
        EXPECT_EQ(spans, c.spans) << c.text;
    }
}

TEST(TextPreviewJSON, PrettyFormSortsKeysAndRefusesBareValues) {
    const std::optional<QString> pretty = prettyJSON(QStringLiteral("{\"b\":1,\"a\":{\"u\":\"x/y\"}}"));
    ASSERT_TRUE(pretty);
    EXPECT_GT(pretty->count(QLatin1Char('\n')), 2);
    EXPECT_LT(pretty->indexOf(QLatin1String("\"a\"")), pretty->indexOf(QLatin1String("\"b\"")));
    EXPECT_TRUE(pretty->contains(QLatin1String("x/y"))); // slashes are not escaped
    EXPECT_TRUE(prettyJSON(QStringLiteral("[1, 2]")));
    for (const char* text : {"42", "\"s\"", "null", "{\"a\": 1,}", "", "{"})
        EXPECT_FALSE(prettyJSON(QString::fromUtf8(text))) << text;

    // A bare number is shown unchanged, coloured as a number.
    const Prepared shown = prepare(QStringLiteral("42"), Style::of(Style::Kind::json));
    EXPECT_EQ(shown.text, "42");
    EXPECT_EQ(shown.spans, (QList<Span>{{0, 2, Syntax::number}}));
    // A trailing comma: unformatted but coloured.
    const Prepared broken = prepare(QStringLiteral("{\"a\": 1,}"), Style::of(Style::Kind::json));
    EXPECT_EQ(broken.text, "{\"a\": 1,}");
    EXPECT_FALSE(broken.spans.isEmpty());
}

// The rendered lines: text and the fragments' text and formats (copied out,
// so they outlive the document).
struct Fragment {
    QString text;
    QTextCharFormat format;
};
struct Line {
    QString text;
    QList<Fragment> fragments;
};
QList<Line> linesOf(const QTextDocument& document) {
    QList<Line> lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        Line line{block.text(), {}};
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid())
                line.fragments.append({it.fragment().text(), it.fragment().charFormat()});
        lines.append(line);
    }
    return lines;
}

QList<Line> render(const char* text) {
    QTextDocument document;
    attributed(QString::fromUtf8(text), Style::of(Style::Kind::markdown), &document);
    return linesOf(document);
}

TEST(TextPreviewMarkdown, LineRules) {
    const struct {
        const char* text;
        const char* line; // the first rendered line
        bool bold;
        double points; // design points of the first fragment
    } cases[] = {
        {"# My Title", "My Title", true, 20},
        {"### Three", "Three", true, 15},
        {"###### Six", "Six", true, 12.5},
        {"####### seven", "####### seven", false, 12.5},
        {"#word", "#word", false, 12.5},
        {"1. first", "  1. first", false, 12.5},
        {"  - nested", "  \u2022  nested", false, 12.5},
        {"* star", "  \u2022  star", false, 12.5},
        {">close to its mark", "\u258D close to its mark", false, 12.5},
        {"\\> not a quote", "> not a quote", false, 12.5},
        {"Setext\n===", "Setext", true, 20},
        {"    indented code", "indented code", false, 11},
        {"plain \\*text\\*", "plain *text*", false, 12.5},
        {"line\r\nnext", "line", false, 12.5},
    };
    for (const auto& c : cases) {
        const QList<Line> lines = render(c.text);
        ASSERT_FALSE(lines.isEmpty()) << c.text;
        EXPECT_EQ(lines[0].text, QString::fromUtf8(c.line)) << c.text;
        ASSERT_FALSE(lines[0].fragments.isEmpty()) << c.text;
        const QFont font = lines[0].fragments.last().format.font();
        EXPECT_EQ(font.bold(), c.bold) << c.text;
        EXPECT_DOUBLE_EQ(font.pointSizeF(), c.points * 0.75) << c.text;
    }
    // A single number sign and a space: a level-1 heading with no text.
    const QList<Line> empty = render("# ");
    EXPECT_EQ(empty[0].text, "");
    // A quote: the bar prefix, the text in the secondary colour.
    const QList<Line> quote = render("> said");
    EXPECT_EQ(quote[0].text, QStringLiteral("\u258D said"));
    EXPECT_EQ(quote[0].fragments.last().format.foreground().color(), Theme::secondaryText());
}

TEST(TextPreviewMarkdown, LinesFollowTheSource) {
    const struct {
        const char* what;
        const char* text;
        QStringList lines;
    } cases[] = {
        {"a paragraph keeps its line breaks; an empty line shows only where the source has one",
         "# Title\nfirst\nsecond\n\n\nafter",
         {"Title", "first", "second", "", "after"}},
        {"quotes nest, their empty lines keep the bars they have",
         "> a\n>\n> > b\n\n> c\n\nout",
         {"\u258D a", "\u258D", "\u258D \u258D b", "", "\u258D c", "", "out"}},
        {"items: bullets, numbers as written, nested ones under the same marks, a quote inside",
         "- one\n  - inner\n  > said\n\n3) three\n4) four",
         {"  \u2022  one", "  \u2022  inner", "\u258D said", "", "  3) three", "  4) four"}},
        {"a rule between blocks, code inside an item",
         "above\n\n---\n\n- item\n\n      code",
         {"above", "", "", "", "  \u2022  item", "", "code"}},
    };
    for (const auto& c : cases) {
        QStringList shown;
        for (const Line& line : render(c.text))
            shown.append(line.text);
        while (!shown.isEmpty() && shown.last().isEmpty())
            shown.removeLast();
        EXPECT_EQ(shown, c.lines) << c.what;
    }
    // The rule is a line drawn across.
    QTextDocument document;
    attributed(QStringLiteral("a\n\n***\n\nb"), Style::of(Style::Kind::markdown), &document);
    int rules = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        rules += block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
    EXPECT_EQ(rules, 1);
}

TEST(TextPreviewMarkdown, InlineRunsCodeBlocksAndTables) {
    // Strong and emphasis, then a code span in a heading at one point less, regular.
    QList<Line> lines = render("**bold** and *it*");
    ASSERT_EQ(lines[0].fragments.size(), 3);
    EXPECT_EQ(lines[0].fragments[0].text, "bold");
    EXPECT_TRUE(lines[0].fragments[0].format.font().bold());
    EXPECT_TRUE(lines[0].fragments[2].format.font().italic());
    lines = render("# Use `code`");
    ASSERT_EQ(lines[0].fragments.size(), 2);
    const QFont code = lines[0].fragments[1].format.font();
    EXPECT_EQ(lines[0].fragments[1].text, "code");
    EXPECT_FALSE(code.bold());
    EXPECT_DOUBLE_EQ(code.pointSizeF(), 19 * 0.75);
    EXPECT_EQ(code.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());

    // A link keeps its address and is not given the line's colour.
    lines = render("see [the site](https://example.org) now");
    ASSERT_EQ(lines[0].fragments.size(), 3);
    EXPECT_EQ(lines[0].fragments[1].text, "the site");
    EXPECT_EQ(lines[0].fragments[1].format.anchorHref(), "https://example.org");
    EXPECT_NE(lines[0].fragments[1].format.foreground().color(),
              QApplication::palette().color(QPalette::Text));

    // Fenced code: the fence lines vanish, the code lines get the chip background;
    // an unclosed fence takes the rest.
    lines = render("```swift\nlet a = 1\n```\nafter\n```\nopen");
    EXPECT_EQ(lines[0].text, "let a = 1");
    EXPECT_EQ(lines[0].fragments[0].format.background().color(), Theme::chip());
    EXPECT_EQ(lines[1].text, "after");
    EXPECT_EQ(lines[2].text, "open");
    EXPECT_EQ(lines[2].fragments[0].format.background().color(), Theme::chip());
}

TEST(TextPreviewMarkdown, TablesRenderAsTables) {
    struct Case {
        const char* what;
        const char* text;
        int rows, columns;
        QList<QStringList> cells; // each row's texts
        int headRows;
        QStringList after; // the lines after the table
    };
    const QString longText(60, QLatin1Char('y'));
    const QByteArray wide =
        "| a | `b` |\n|:--|--:|\n| " + longText.toUtf8() + " | **c** |\n| d | last\nmore\n\nafter";
    const Case cases[] = {
        {"a head row, a long cell kept whole, a row without its closing bar, a line without bars",
         wide.constData(),
         4,
         2,
         {{"a", "b"}, {longText, "c"}, {"d", "last"}, {"more", ""}},
         1,
         {"after"}},
        {"rows shorter and longer than the head", "| x | y |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |", 3, 2, {{"x", "y"}, {"1", ""}, {"1", "2"}}, 1, {}},
        {"two tables apart",
         "| p |\n|---|\n| q |\n\nbetween\n\n| r |\n|---|",
         2,
         1,
         {{"p"}, {"q"}},
         1,
         {"between"}},
        // Without a separator line there is no table.
        {"no separator line", "| x | y |\n| 1 | 2 |", 0, 0, {}, 0, {"| x | y |", "| 1 | 2 |"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTextDocument document;
        attributed(QString::fromUtf8(c.text), Style::of(Style::Kind::markdown), &document);
        QList<QTextTable*> tables;
        for (QTextFrame* frame : document.rootFrame()->childFrames())
            if (auto* table = qobject_cast<QTextTable*>(frame)) tables.append(table);
        QStringList plain = document.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : c.after)
            EXPECT_TRUE(plain.contains(line)) << line.toStdString();
        if (c.rows == 0) {
            EXPECT_TRUE(tables.isEmpty());
            continue;
        }
        ASSERT_FALSE(tables.isEmpty());
        QTextTable* table = tables.first();
        ASSERT_EQ(table->rows(), c.rows);
        ASSERT_EQ(table->columns(), c.columns);
        for (int r = 0; r < c.rows; ++r)
            for (int col = 0; col < c.columns; ++col) {
                const QTextTableCell cell = table->cellAt(r, col);
                QTextCursor cursor = cell.firstCursorPosition();
                cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                EXPECT_EQ(cursor.selectedText(), c.cells[r][col]) << r << "," << col;
                if (!c.cells[r][col].isEmpty()) {
                    const QFont font =
                        cell.firstCursorPosition().block().begin().fragment().charFormat().font();
                    EXPECT_EQ(font.bold(), r < c.headRows || c.cells[r][col] == u"c") << r << "," << col;
                }
            }
    }
}

// Links nested that deep, as one line.
QString nestedLinks(qsizetype depth) {
    return QString(depth, u'[') + u'x' + QStringLiteral("](u)").repeated(depth);
}

TEST(TextPreviewMarkdown, NestingIsCappedAndHostileLinesReadInBoundedTime) {
    // A link holds no link: the innermost one is the link, the marks around
    // it stay as text.
    const QList<Line> nested = render(nestedLinks(20).toUtf8().constData());
    EXPECT_EQ(nested[0].text, QString(19, u'[') + u'x' + QStringLiteral("](u)").repeated(19));
    for (const Fragment& fragment : nested[0].fragments)
        EXPECT_EQ(fragment.format.anchorHref(), fragment.text == u"x" ? "u" : "") << fragment.text.toStdString();
    // Items nested past the depth limit (a list and its item are two
    // levels) add no marks, nor lines of their own.
    const QByteArray nestedItems = QByteArray("- ").repeated(MarkdownReader::maximumDepth + 30) + "x";
    const QList<Line> items = render(nestedItems.constData());
    // (The document ends in an empty line of its own.)
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].text, QStringLiteral("  \u2022  ").repeated(MarkdownReader::maximumDepth / 2) + QStringLiteral("x"));
    // Quotes nested past the depth limit add no further bars.
    const QByteArray deep = QByteArray(MarkdownReader::maximumDepth + 30, '>') + " deep";
    EXPECT_EQ(render(deep.constData())[0].text, QStringLiteral("\u258D ").repeated(MarkdownReader::maximumDepth) + QStringLiteral("deep"));

    // Lines that once recursed per level or searched to the end from every
    // mark (within the part read as Markdown), and longer ones.
    const qsizetype n = 24 * 1024;
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"nested links", nestedLinks(n)},
        {"nested emphasis", QStringLiteral("*_").repeated(n) + u'x' + QStringLiteral("_*").repeated(n)},
        {"unclosed brackets", QString(5 * n, u'[')},
        {"unclosed link addresses", QStringLiteral("[a](").repeated(n)},
        {"emphasis never closed", QStringLiteral("*a ").repeated(2 * n)},
        {"backtick runs never closed", QStringLiteral("`a``b").repeated(n)},
        {"a 500 KB nested line", nestedLinks(100 * 1024)},
        {"lines of nested links", (nestedLinks(2000) + u'\n').repeated(60)},
        {"quotes nested 100,000 deep", QString(100000, u'>') + u'x'},
        {"lists nested 20,000 deep", QStringLiteral("- ").repeated(20000) + u'x'},
        {"quotes and lists nested in turn", QStringLiteral("> - ").repeated(20000) + u'x'},
    };
    for (const auto& c : cases) {
        QElapsedTimer timer;
        timer.start();
        QTextDocument document;
        attributed(c.text, Style::of(Style::Kind::markdown), &document);
        EXPECT_LT(timer.elapsed(), 5000) << c.name;
        // Nothing is lost: every character of the text shows up (marks taken
        // away as Markdown does, or kept).
        const QString shown = document.toPlainText();
        EXPECT_TRUE(shown.contains(u'x') || !c.text.contains(u'x')) << c.name;
        EXPECT_GE(shown.size(), c.text.count(u'a') + c.text.count(u'x')) << c.name;
    }
}

TEST(TextPreviewAttributed, CodeIsColouredAndPlainIsNot) {
    QTextDocument document;
    attributed(QStringLiteral("let x = 1"), Style::of(Style::Kind::code), &document);
    const QTextBlock block = document.begin();
    ASSERT_NE(block.layout(), nullptr);
    const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats[0].format.foreground().color(), syntaxColor(Syntax::keyword, false));
    EXPECT_EQ(formats[1].format.foreground().color(), syntaxColor(Syntax::number, false));

    attributed(QStringLiteral("let x = 1"), Style::of(Style::Kind::plain), &document);
    EXPECT_TRUE(document.begin().layout()->formats().isEmpty());
    EXPECT_EQ(document.toPlainText(), "let x = 1");
}

} // namespace
