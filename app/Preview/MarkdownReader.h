#pragma once

#include <QList>
#include <QString>
#include <cstdint>

namespace kestrove {

// Markdown read line by line into what a preview shows: headings, bullets,
// numbered items, quotes, fenced code and simple tables, and in each line its
// emphasis, code spans and links. Pure and QtCore only: runs on any thread.
//
// Any text is read in bounded time and stack: inline constructs nest at most
// `maximumDepth` deep (deeper ones stay literal text), the searches for
// closing marks share one budget per text (once it is spent, marks stay
// literal), and only the first `readLimit` characters are read as Markdown;
// the rest is kept as plain text.
namespace MarkdownReader {

struct Run {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    QString link;
    bool operator==(const Run&) const = default;
};

struct Line {
    enum class Kind : uint8_t { paragraph, heading, bullet, numbered, quote, code, table, plain };
    Kind kind = Kind::paragraph;
    int level = 0;   // heading: 1 to 6
    QString prefix;  // bullet, numbered, quote: the marks shown before the text
    QList<Run> runs; // paragraph, heading, bullet, numbered, quote
    QString text;    // code, table, plain: the text shown as it is
    QList<QList<Run>> cells; // table: each cell's runs
    bool head = false;       // table: a row above the separator line
    bool operator==(const Line&) const = default;
};

inline constexpr int maximumDepth = 16;
inline constexpr qsizetype readLimit = 128 * 1024;
inline constexpr int64_t searchBudget = 8 * 1024 * 1024;

QList<Line> read(const QString& text);

} // namespace MarkdownReader
} // namespace kestrove
