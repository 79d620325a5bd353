#pragma once

#include "Preview/MarkdownReader.h"

#include <QByteArray>
#include <QChar>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QSyntaxHighlighter>
#include <QUrl>
#include <cstdint>
#include <optional>

class QTextDocument;
class QWidget;

namespace kestrove {

// Text files made readable in a preview: the style of a file by its name,
// Markdown rendered line by line, pretty JSON, and source code coloured by a
// fixed list of patterns. The pure parts (style, spans, JSON) run on any
// thread; the parts that fill a document run on the main thread.
namespace TextPreview {

struct Style {
    enum class Kind : uint8_t { csv, markdown, code, json, plain };
    Kind kind = Kind::plain;
    QChar separator; // csv only: ',' or '\t'
    static Style csv(QChar separator) { return {Kind::csv, separator}; }
    static Style of(Kind kind) { return {kind, QChar()}; }
    bool operator==(const Style&) const = default;
};

// The style of a file from its name alone (no file access); none when it
// has no text preview.
std::optional<Style> style(const QUrl& url);
std::optional<Style> styleForName(const QString& name);

// The colours of highlighted code.
enum class Syntax : uint8_t { keyword, type, number, string, comment };
QColor syntaxColor(Syntax syntax, bool dark);

// One coloured stretch of a highlighted text (UTF-16 offsets).
struct Span {
    int start = 0;
    int length = 0;
    Syntax syntax = Syntax::keyword;
    bool operator==(const Span&) const = default;
};
// The coloured stretches of a text, in order and not overlapping; a later
// rule wins where rules overlap. `language` "json" adds the key rule.
QList<Span> highlightSpans(const QString& text, const QString& language);

// The text again as indented JSON with sorted keys; none unless the text is a
// JSON object or array.
std::optional<QString> prettyJSON(const QString& text);

// Fonts of the preview (design points).
QFont monospacedFont(double points);

// Fills `document` with the rendered Markdown of lines read ahead (on a worker).
void markdown(const QList<MarkdownReader::Line>& lines, QTextDocument* document);
// Fills `document` with the text in the monospaced style and its colours.
void highlight(const QString& text, const QList<Span>& spans, QTextDocument* document);

// The text as a style shows it, worked out ahead (on a worker) where that is
// costly: pretty JSON, the colour spans and the Markdown read.
struct Prepared {
    Style style;
    QString text; // what is shown (the pretty form for JSON)
    QList<Span> spans;
    QList<MarkdownReader::Line> markdown;
};
Prepared prepare(const QString& text, Style style);
// Fills `document` with the displayed form of a text (prepared or not).
void attributed(const Prepared& prepared, QTextDocument* document);
void attributed(const QString& text, Style style, QTextDocument* document);

// The largest file a text preview reads (512 KiB, inclusive).
inline constexpr int64_t sizeLimit = 512 * 1024;

// A file's text read for a preview (on a worker).
struct Loaded {
    enum class Status : uint8_t { ok, noStyle, unreadable, tooLarge };
    Status status = Status::unreadable;
    Style style;
    QByteArray target; // the path read, links resolved
    QByteArray bytes;
    QString text;
    bool latin1 = false; // decoded as ISO Latin-1 (the bytes are not UTF-8)
    bool writable = false;
    uint32_t mode = 0;
    std::optional<double> modified; // Unix seconds
    int64_t size = 0;
};
// Reads `url` for a preview: a regular file (a final link followed to a
// regular file; never a FIFO or a device), at most `sizeLimit` bytes.
Loaded load(const QUrl& url);
// UTF-8 when the bytes are valid UTF-8, else ISO Latin-1 (`latin1` set).
QString decode(const QByteArray& bytes, bool* latin1);

// The preview view of a file: nothing when its name has no style; else a view
// that reads the file on a worker and then shows a table (csv) or an editable
// text, or the file's icon when it can't be shown. `width` in points; 0
// lets the view fill whatever holds it.
QWidget* view(const QUrl& url, int width);
// Whether a view made by view() holds unsaved typing.
bool isEditing(QWidget* view);

// Colours a document from precomputed spans, block by block.
class SpanHighlighter : public QSyntaxHighlighter {
public:
    SpanHighlighter(QTextDocument* document, QList<Span> spans);

protected:
    void highlightBlock(const QString& text) override;

private:
    QList<Span> m_spans;
};

} // namespace TextPreview
} // namespace kestrove
