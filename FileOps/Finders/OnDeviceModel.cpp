/*
 * Turns a request into search words, and a document into a name or a summary. Each job hands the
 * result of `ask` to its ...From function, which uses an answer when there is one and otherwise
 * works from the request or the document's text. `ask` returns nothing here, so the jobs take that
 * second path. A name or a summary first needs the text from `documentText`, and both jobs stop
 * before `ask` when it gives too little. The only state kept is constant.
 */
#include "FileOps/Finders/OnDeviceModel.h"

#include "FileOps/Documents/DocumentText.h"
#include "platform/FileName.h"

#include <QDateTime>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <array>

namespace kestrove::OnDeviceModel {

const QString searchWordsInstructions = QStringLiteral(
    "Turn the user's request into a short file search using only these forms: kind words (pdf, images, "
    "videos, audio, documents, spreadsheets, presentations, code, archives, apps, folders, screenshots), "
    "time phrases (today, yesterday, this week, last week, this month, last month, this year, last year, "
    "last N days, a year like 2024), size phrases (over 5 mb, under 100 kb), and a few name keywords. "
    "Reply with the search words only, on one line.");
const QString namingInstructions = QStringLiteral(
    "You name files. Reply with only a short title of 2 to 5 words describing the document, like \"Acme "
    "Invoice\" or \"Lease Agreement\". No quotes, no punctuation, no date.");
const QString summaryInstructions =
    QStringLiteral("You summarise documents for a file manager. Reply with at most three short bullet points "
                   "starting with \u2022. No preamble.");
const QString tooLittleText = QStringLiteral("There isn't enough text in this file to summarise.");

namespace {

// Opens with a space and ends with the bracket that summaryFrom opens before the reason, so the
// reason must be a whole sentence without a bracket of its own.
const QString openingLinesClosing = QStringLiteral(" Showing the opening lines instead.)");

constexpr std::array<const char16_t*, 22> stopWords = {
    u"where", u"is", u"are", u"the",  u"my",   u"find", u"show", u"me",   u"what",   u"which", u"did",
    u"i",     u"a",  u"an",  u"that", u"from", u"for",  u"of",   u"with", u"please", u"can",   u"you"};

// A suggested name stays well inside the system's 255 bytes, with room for an extension.
constexpr qsizetype maxNameBytes = 200;

// The comparison is exact and the list is lower case, so callers lower the word first.
bool isStopWord(const QString& word) {
    for (const char16_t* stop : stopWords)
        if (word == QStringView(stop)) return true;
    return false;
}

// Trims the characters `trimmed` says at both ends.
template <typename Test> QString trimmedBy(const QString& text, Test trimmed) {
    // The range is half open. When every character is trimmed, start meets end and the result is
    // empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmed(text.at(start)))
        ++start;
    while (end > start && trimmed(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Spaces and tabs; a carriage return before a line feed goes with the break.
QString trimmedLine(const QString& line) {
    return trimmedBy(line, [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; });
}

// The text as it reads: a control character (an escape sequence's ESC, a
// page break, a tab) becomes a space, and direction overrides and isolates,
// which would show it in another order than it has, go. A document's text
// names files only this way.
QString readable(QString text) {
    // Each control character is replaced by one space instead of being removed, so the words on
    // both sides of a tab stay apart.
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) c = u' ';
    }
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    });
    return text;
}

// Drops only lines of length zero. A line of spaces or a lone carriage return still comes through,
// so callers trim and count each one.
QStringList nonEmptyLines(const QString& text) {
    return text.split(u'\n', Qt::SkipEmptyParts);
}

bool hasLetter(const QString& text) {
    // Goes by whole code points, since a letter outside the basic plane is two QChars and neither
    // half counts as a letter.
    for (const char32_t c : text.toUcs4())
        if (QChar::isLetter(c)) return true;
    return false;
}

// A name the system can take: no "/" (a folder separator) or NUL, and not too
// long in bytes (cut at a character boundary).
QString usableName(QString name) {
    // Both replacements come before the length check, so the bytes measured are those of the final
    // name.
    name.replace(u'/', u'-');
    name.remove(QChar(u'\0'));
    if (FileName::encode(name).size() <= maxNameBytes) return name;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype fits = 0;
    // Measures ever longer prefixes, each ending at a grapheme boundary, and keeps the last that
    // fits. With one byte per letter, a name of 300 letters is cut to 200. The finder gives -1 at
    // the end of the text, which ends the loop.
    for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
        if (FileName::encode(name.left(next)).size() > maxNameBytes) break;
        fits = next;
    }
    // The cut can fall just after a space, which would otherwise end the name.
    return trimmedLine(name.left(fits));
}

} // namespace

QString unavailableReason() {
    return QStringLiteral("This computer has no on-device language model.");
}

std::optional<QString> ask(const QString& instructions, const QString& prompt) {
    Q_UNUSED(instructions);
    Q_UNUSED(prompt);
    // No model on this system: no request is made.
    return std::nullopt;
}

// Without an answer, "Show me PDFs from last week?" is lowered and split at spaces, "week?" loses
// its question mark, and "show", "me" and "from" are dropped, leaving "pdfs last week".
// Punctuation goes before the stop word test, so "me," is dropped as well.
QString searchWordsFrom(const std::optional<QString>& answer, const QString& request) {
    if (answer) {
        const QString first =
            trimmedBy(answer->section(u'\n', 0, 0), [](QChar c) { return c == u' ' || c == u'\t'; });
        // An answer whose first line is blank counts as no answer, and the request's own words are
        // used.
        if (!first.isEmpty()) return first.toLower();
    }
    QStringList kept;
    for (const QString& piece : request.toLower().split(u' ', Qt::SkipEmptyParts)) {
        const QString word = trimmedBy(piece, [](QChar c) { return c.isPunct(); });
        if (!isStopWord(word)) kept.append(word);
    }
    return kept.join(u' ');
}

std::optional<QString> nameFrom(const std::optional<QString>& answer, const QString& text,
                                const QString& month) {
    if (text.isEmpty()) return std::nullopt;
    if (answer) {
        const QString title = trimmedBy(readable(answer->section(u'\n', 0, 0)), [](QChar c) {
            return c == u' ' || c == u'"' || c == u'\'' || c == u'.';
        });
        // A title that is empty or has 60 characters or more is passed over, not cut, and the
        // document's lines are tried instead.
        if (!title.isEmpty() && DocumentText::characterCount(title) <= 59)
            return usableName(month + u' ' + title);
    }
    for (const QString& raw : nonEmptyLines(text)) {
        // Trimming comes after readable, which may have turned control characters at the ends into
        // spaces.
        const QString line = trimmedLine(readable(raw));
        const qsizetype count = DocumentText::characterCount(line);
        // The first line that fits wins. With the month "2024-03", the line "Hi" is too short and
        // "12/2024" has no letter, while "Lease Agreement" gives "2024-03 Lease Agreement".
        if (count >= 4 && count <= 48 && hasLetter(line)) return usableName(month + u' ' + line);
    }
    return std::nullopt;
}

QString summaryFrom(const std::optional<QString>& answer, const std::optional<QString>& text,
                    const QString& reason) {
    // This test comes before the answer is looked at, so a text of 40 characters or fewer gets the
    // fixed sentence even if an answer was given.
    if (!text || DocumentText::characterCount(text->trimmed()) <= 40) return tooLittleText;
    if (answer) return answer->trimmed();
    QStringList bullets;
    for (const QString& raw : nonEmptyLines(*text)) {
        const QString line = trimmedLine(raw);
        // Short lines such as headings and page numbers are passed over. A line needs at least 26
        // characters to become a bullet, and the third bullet ends the search.
        if (DocumentText::characterCount(line) <= 25) continue;
        bullets.append(QStringLiteral("\u2022 ") + line);
        if (bullets.size() == 3) break;
    }
    return bullets.join(u'\n') + QStringLiteral("\n\n(") + reason + openingLinesClosing;
}

// The local zone can change the month: 23:30 UTC on 31 January is already February one hour
// further east.
QString monthText(Date date) {
    return date.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM"));
}

QString searchWords(const QString& request) {
    return searchWordsFrom(ask(searchWordsInstructions, request), request);
}

std::optional<QString> suggestName(const QUrl& url, Date date) {
    const std::optional<QString> text = documentText(url, nameTextLimit);
    if (!text || text->isEmpty()) return std::nullopt;
    return nameFrom(ask(namingInstructions, *text), *text, monthText(date));
}

QString summarise(const QUrl& url) {
    const std::optional<QString> text = documentText(url, summaryTextLimit);
    // Too little text never goes to the model.
    if (!text || DocumentText::characterCount(text->trimmed()) <= 40) return tooLittleText;
    // summaryFrom tests the same limit of 40 again. Keep the two equal: with a higher limit there,
    // `ask` would be called for an answer that is then dropped.
    return summaryFrom(ask(summaryInstructions, *text), text, unavailableReason());
}

std::optional<QString> documentText(const QUrl& url, qsizetype limit) {
    return DocumentText::read(url, limit);
}

} // namespace kestrove::OnDeviceModel
