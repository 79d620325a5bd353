#pragma once

#include <QList>
#include <QString>
#include <cstdint>

namespace kestrove {

// Markdown (CommonMark with GitHub's tables) read by md4c into the lines a
// preview shows: headings, bullets, numbered items, quotes, code blocks,
// rules and tables, and in each line its emphasis, code spans and links. A
// paragraph keeps the line breaks of its source. Raw HTML is shown as text.
// Pure and QtCore only: runs on any thread.
//
// Any text is read in bounded time and stack: md4c keeps no recursion of its
// own, blocks nested deeper than `maximumDepth` add no further marks before
// their lines, and only the first `readLimit` characters are read as
// Markdown; the rest is kept as plain text.
namespace MarkdownReader {

struct Run {
    QString text{};
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    QString link{};
    bool operator==(const Run&) const = default;
};

struct Line {
    enum class Kind : uint8_t { paragraph, heading, bullet, numbered, quote, code, table, plain, rule };
    Kind kind = Kind::paragraph;
    int level = 0;   // heading: 1 to 6
    QString prefix;  // the marks shown before the text: quote bars, a bullet, an indent
    QList<Run> runs; // paragraph, heading, bullet, numbered, quote
    QString text;    // code, table, plain: the text shown as it is
    QList<QList<Run>> cells; // table: each cell's runs
    bool head = false;       // table: a row of the table's head
    bool operator==(const Line&) const = default;
};

inline constexpr int maximumDepth = 16;
inline constexpr qsizetype readLimit = 128 * 1024;

QList<Line> read(const QString& text);

} // namespace MarkdownReader
} // namespace kestrove
