/*
 * Chooses a text style from a file's name, reads the file within a size limit and turns its text
 * into a coloured or rendered document. load() gives bytes, text and style; prepare() then does
 * the costly work without touching a document, and attributed() fills the document on the main
 * thread. Markdown goes to markdown(), everything else to highlight(), which attaches a
 * SpanHighlighter when there are spans. Spans are offsets into the prepared text, so the two must
 * stay together: indenting JSON moves the offsets.
 */
#include "Preview/TextPreview.h"

#include "Design/Appearance.h"
#include "Design/Theme.h"
#include "FileCore/FileItem.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"

#include <QApplication>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QPalette>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::TextPreview {

namespace {

// Entries are in lower case and matched exactly. The set is built on first use, and C++ lets only
// one thread build it, so workers can share it.
const QSet<QString>& codeExtensions() {
    static const QSet<QString> set = {
        "swift",  "js",     "mjs",  "ts",   "tsx",  "jsx",        "py",       "rb",   "go",  "rs",  "c",
        "h",      "cc",     "cpp",  "hpp",  "m",    "mm",         "java",     "kt",   "kts", "sh",  "zsh",
        "bash",   "fish",   "toml", "yaml", "yml",  "css",        "scss",     "html", "htm", "xml", "plist",
        "sql",    "lua",    "php",  "cs",   "dart", "ex",         "exs",      "hs",   "pl",  "r",   "vue",
        "svelte", "gradle", "ini",  "conf", "env",  "dockerfile", "makefile", "lock"};
    return set;
}

// One list serves every language. The words are joined unescaped into a regular expression, so a
// word with a special character would have to be escaped there.
const QStringList& keywords() {
    static const QStringList words = {
        "func",      "let",      "var",    "if",       "else",      "for",     "while",      "return",
        "import",    "class",    "struct", "enum",     "case",      "switch",  "default",    "break",
        "continue",  "in",       "guard",  "true",     "false",     "nil",     "null",       "none",
        "None",      "True",     "False",  "self",     "this",      "static",  "public",     "private",
        "protected", "internal", "final",  "const",    "function",  "def",     "async",      "await",
        "try",       "catch",    "throw",  "throws",   "new",       "extends", "implements", "interface",
        "type",      "export",   "from",   "package",  "fn",        "pub",     "mut",        "impl",
        "use",       "match",    "where",  "protocol", "extension", "init",    "do",         "elif",
        "lambda",    "yield",    "with",   "as",       "is",        "not",     "and",        "or"};
    return words;
}

bool currentlyDark() {
    return Appearance::shared().isDark();
}

} // namespace

// The fixed lists come before the type database and win over it: "html" and "xml" are code here,
// although the tests at the end turn those types away.
std::optional<Style> styleForName(const QString& name) {
    const QString extension = FileItem::extensionOf(name);
    if (extension == QLatin1String("md") || extension == QLatin1String("markdown") ||
        extension == QLatin1String("mdown"))
        return Style::of(Style::Kind::markdown);
    if (extension == QLatin1String("csv")) return Style::csv(QLatin1Char(','));
    if (extension == QLatin1String("tsv")) return Style::csv(QLatin1Char('\t'));
    if (extension == QLatin1String("json") || extension == QLatin1String("geojson"))
        return Style::of(Style::Kind::json);
    if (codeExtensions().contains(extension)) return Style::of(Style::Kind::code);
    if (extension == QLatin1String("txt") || extension == QLatin1String("text") ||
        extension == QLatin1String("log") || extension == QLatin1String("rtf0"))
        return Style::of(Style::Kind::plain);
    // Whole names, matched with their case. This has to come before the test for an empty
    // extension, which would turn away names that have none.
    static const QSet<QString> names = {"Dockerfile", "Makefile", ".gitignore", ".zshrc",
                                        ".bashrc",    "LICENSE",  "README"};
    if (names.contains(name)) return Style::of(Style::Kind::code);
    if (extension.isEmpty()) return std::nullopt;
    // The type declared for the extension: plain text and source code are
    // shown plain; anything else has no text preview.
    static const QMimeDatabase database;
    // Asks about a made-up name such as "x.abc" by extension alone, so no file is opened.
    const QMimeType type =
        database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    // The default type is what the database answers for an extension it doesn't know.
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    // True for the type itself and for its descendants, so source code types that derive from
    // plain text pass too.
    const auto conforms = [&](const char* name) {
        return type.name() == QLatin1String(name) || type.inherits(QLatin1String(name));
    };
    if (!conforms("text/plain")) return std::nullopt;
    // The type database files documents and pictures written as text under
    // plain text too: XML and its kinds (SVG among them), web pages, rich
    // text, PostScript and mail are none of plain text or source code.
    if (conforms("application/xml") || conforms("text/html") || conforms("application/rtf") ||
        conforms("text/rtf") || conforms("application/postscript") || conforms("application/mbox") ||
        type.name().startsWith(QLatin1String("image/")) || type.name().startsWith(QLatin1String("message/")))
        return std::nullopt;
    return Style::of(Style::Kind::plain);
}

std::optional<Style> style(const QUrl& url) {
    return styleForName(FileUrl::lastComponent(url));
}

QColor syntaxColor(Syntax syntax, bool dark) {
    switch (syntax) {
    case Syntax::keyword:
        return dark ? QColor(255, 122, 178) : QColor(173, 61, 164);
    case Syntax::type:
        return dark ? QColor(107, 223, 255) : QColor(62, 128, 135);
    case Syntax::number:
        return dark ? QColor(217, 201, 124) : QColor(28, 0, 207);
    case Syntax::string:
        return dark ? QColor(252, 106, 93) : QColor(196, 26, 22);
    case Syntax::comment:
        // Leaves the switch for the return below, so there is a colour on every path.
        break;
    }
    return dark ? QColor(127, 140, 152) : QColor(93, 108, 121);
}

// Gives each UTF-16 unit one role, lets the patterns overwrite each other in turn, then joins
// equal neighbours into spans. In let x = "if" the keyword pass marks both words, the string pass
// takes over the quoted one, and the result is a keyword at 0 of length 3 and a string at 8 of
// length 4.
QList<Span> highlightSpans(const QString& text, const QString& language) {
    // -1 means no colour; the other values are those of Syntax, which start at 0.
    std::vector<int8_t> roles(size_t(text.size()), -1);
    const auto apply = [&](const QString& pattern, Syntax syntax, QRegularExpression::PatternOptions extra) {
        const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption | extra);
        if (!expression.isValid()) return; // skipped silently
        auto it = expression.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype start = match.capturedStart();
            const qsizetype end = match.capturedEnd();
            for (qsizetype i = start; i < end; ++i)
                roles[size_t(i)] = int8_t(syntax);
        }
    };
    const auto none = QRegularExpression::NoPatternOption;
    // The order of the passes decides overlaps. "None" and "True" fit this pattern as well as the
    // keyword list, and end as keywords because that pass runs later.
    apply(QStringLiteral("\\b[A-Z][A-Za-z0-9_]+\\b"), Syntax::type, none);
    apply(QStringLiteral("\\b(") + keywords().join(QLatin1Char('|')) + QStringLiteral(")\\b"),
          Syntax::keyword, none);
    // The word boundaries take "3.14" as one number and leave the digit in "x2" alone.
    apply(QStringLiteral("\\b\\d+(\\.\\d+)?\\b"), Syntax::number, none);
    if (language == QLatin1String("json")) apply(QStringLiteral("\"[^\"\\n]*\"\\s*:"), Syntax::type, none);
    // A backslash is consumed together with the character after it, so an escaped quote doesn't
    // end the string. Single and double quotes stay within a line; backticks may span several.
    apply(QStringLiteral("\"(\\\\.|[^\"\\\\\\n])*\"|'(\\\\.|[^'\\\\\\n])*'|`[^`]*`"), Syntax::string, none);
    // The multiline option lets $ match at each line's end; without it a # comment would be found
    // on the last line only. "#!" is left out.
    apply(QStringLiteral("//[^\\n]*|#(?!!)[^\\n]*$|/\\*[\\s\\S]*?\\*/|<!--[\\s\\S]*?-->"), Syntax::comment,
          QRegularExpression::MultilineOption);

    QList<Span> spans;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Walks from run to run, so the spans come out sorted and disjoint, which SpanHighlighter's
    // binary search needs. Roles -1 -1 0 0 0 -1 give one span, start 2 and length 3.
    while (i < n) {
        const int8_t role = roles[size_t(i)];
        qsizetype j = i + 1;
        while (j < n && roles[size_t(j)] == role)
            ++j;
        if (role >= 0) spans.append({int(i), int(j - i), Syntax(role)});
        i = j;
    }
    return spans;
}

std::optional<QString> prettyJSON(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) return std::nullopt;
    if (!document.isObject() && !document.isArray()) return std::nullopt;
    // Objects keep their keys sorted; slashes are never escaped.
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented)).chopped(1);
}

// Takes a design point as 1/96 inch, while Qt counts 1/72 inch, so 12 becomes 9.
QFont monospacedFont(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points * 72.0 / 96.0);
    font.setWeight(QFont::Normal);
    return font;
}

void highlight(const QString& text, const QList<Span>& spans, QTextDocument* document) {
    if (!document) return;
    // Earlier colours go with their highlighter.
    for (auto* old : document->findChildren<SpanHighlighter*>(QString(), Qt::FindDirectChildrenOnly))
        delete old;
    document->clear();
    document->setDefaultFont(monospacedFont(11.5));
    document->setPlainText(text);
    // The document owns the highlighter as its parent, so the pointer needn't be kept.
    if (!spans.isEmpty()) new SpanHighlighter(document, spans);
}

Prepared prepare(const QString& text, Style style) {
    Prepared prepared;
    prepared.style = style;
    prepared.text = text;
    switch (style.kind) {
    case Style::Kind::json:
        // Text that doesn't parse as an object or array is shown as it is, and still coloured.
        prepared.text = prettyJSON(text).value_or(text);
        // Computed from the indented text, not from the argument, because that is the text the
        // offsets are applied to.
        prepared.spans = highlightSpans(prepared.text, QStringLiteral("json"));
        break;
    case Style::Kind::code:
        prepared.spans = highlightSpans(text, QStringLiteral("code"));
        break;
    case Style::Kind::markdown:
        prepared.markdown = MarkdownReader::read(text);
        break;
    case Style::Kind::plain:
    case Style::Kind::csv:
        break;
    }
    return prepared;
}

void attributed(const Prepared& prepared, QTextDocument* document) {
    if (!document) return;
    if (prepared.style.kind == Style::Kind::markdown) {
        // This path bypasses highlight(), so it must remove the earlier highlighter itself when a
        // document that held code is filled with Markdown.
        for (auto* old : document->findChildren<SpanHighlighter*>(QString(), Qt::FindDirectChildrenOnly))
            delete old;
        markdown(prepared.markdown, document);
        return;
    }
    highlight(prepared.text, prepared.spans, document);
}

// Does the costly preparation on the calling thread as well.
void attributed(const QString& text, Style style, QTextDocument* document) {
    attributed(prepare(text, style), document);
}

QString decode(const QByteArray& bytes, bool* latin1) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts when its result becomes a QString, so the type is spelled out:
    // hasError() has to be asked after that. Being stateless, it counts a character cut off at the
    // end as an error. A lone byte E9 thus fails as UTF-8 and is read as "é" in Latin-1.
    QString text = utf8.decode(bytes);
    const bool invalid = utf8.hasError();
    if (latin1) *latin1 = invalid;
    // ISO Latin-1 takes any bytes and gives them back unchanged.
    if (invalid) return QString::fromLatin1(bytes);
    return text;
}

// The status starts as unreadable, so each early return that sets none reports just that. The name
// is judged first, and a file without a style is never opened.
Loaded load(const QUrl& url) {
    Loaded loaded;
    const std::optional<Style> found = style(url);
    if (!found) {
        loaded.status = Loaded::Status::noStyle;
        return loaded;
    }
    loaded.style = *found;
    if (!url.isLocalFile()) return loaded;
    const QByteArray path = FileUrl::path(url);
    // A link is followed to its file, which is then opened without following
    // anything further and must be a regular file.
    QByteArray target = FileCalls::realPath(path);
    if (target.isEmpty()) return loaded;
    // Kept before the file is opened, so the path is known even when the result is tooLarge or
    // unreadable.
    loaded.target = target;
    const RegularFile file = RegularFile::open(target);
    if (!file.isOpen()) return loaded;
    // Turns a large file away before reading: 524288 bytes pass, 524289 do not. readAll() gets the
    // limit again because the file can grow in between.
    if (file.size() > sizeLimit) {
        loaded.status = Loaded::Status::tooLarge;
        return loaded;
    }
    const AtomicFile::ReadResult read = file.readAll(sizeLimit);
    if (read.status == AtomicFile::ReadStatus::tooLarge) {
        loaded.status = Loaded::Status::tooLarge;
        return loaded;
    }
    if (!read.ok()) return loaded;
    loaded.bytes = read.data;
    loaded.mode = file.mode();
    // The count of bytes actually read, so it agrees with loaded.bytes even if the file has
    // changed since it was opened.
    loaded.size = read.data.size();
    loaded.modified = file.modified();
    loaded.writable = FileAccess::canWrite(target);
    loaded.text = decode(loaded.bytes, &loaded.latin1);
    loaded.status = Loaded::Status::ok;
    return loaded;
}

SpanHighlighter::SpanHighlighter(QTextDocument* document, QList<Span> spans)
    : QSyntaxHighlighter(document), m_spans(std::move(spans)) {
    // Colours the text at once. It belongs in this body, where m_spans is set and the call reaches
    // this class's highlightBlock().
    rehighlight();
}

// Cuts the document-wide spans to this block and shifts them to its start. For a block at 16 of
// length 9, a span from 10 to 30 is cut to 16 to 25 and set as 0, length 9.
void SpanHighlighter::highlightBlock(const QString& text) {
    const int start = currentBlock().position();
    const int end = start + int(text.size());
    // The first span that ends after the block's start.
    auto it = std::lower_bound(m_spans.cbegin(), m_spans.cend(), start,
                               [](const Span& span, int at) { return span.start + span.length <= at; });
    // Asked for each block and not stored, so highlighting again picks up a changed appearance.
    const bool dark = currentlyDark();
    for (; it != m_spans.cend() && it->start < end; ++it) {
        const int from = std::max(it->start, start);
        const int to = std::min(it->start + it->length, end);
        // An empty block inside a longer span gets here with nothing to colour.
        if (to <= from) continue;
        setFormat(from - start, to - from, syntaxColor(it->syntax, dark));
    }
}

} // namespace kestrove::TextPreview
