/*
 * Pulls plain text out of formatted documents: RTF and zipped XML are parsed here, HTML goes to a
 * reader installed at run time, and older office files and zip-based Pages, Numbers and Keynote
 * files go to external converter programs. formatOf picks the format from the file name, and read
 * then sends a path to the matching extractor; HTML and RTF are instead handed over as bytes to
 * htmlText and rtfText. For zipped formats, zippedText unpacks the wanted parts within byte
 * budgets, and officeText orders them and runs a handler per format, which appends to one shared
 * string until a cap. The installed HTML reader is shared between threads behind a lock. An empty
 * optional means that no text could be had, while an empty string means a readable document
 * without text.
 */
#include "FileOps/Documents/DocumentFormats.h"

#include "platform/ChildProcess.h"

#include <QElapsedTimer>
#include <QHash>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::DocumentFormats {

namespace {

// A local static is built on first use, so the lock already exists when another static initialiser
// calls setHtmlReader.
QReadWriteLock& htmlLock() {
    static QReadWriteLock lock;
    return lock;
}
// Returns a reference to the shared reader itself, so callers must hold htmlLock while they touch
// it.
HtmlReader& htmlReader() {
    static HtmlReader reader;
    return reader;
}

// Readers stop once they hold this many UTF-16 code units: enough for
// `limit` user-perceived characters, which the caller cuts to.
qsizetype enough(qsizetype limit) {
    // Four code units per character, kept between 1024 and 64 Mi: a limit of 100 gives 400, raised
    // to 1024, and a limit of 10000 gives 40000. A zero limit still gives 1024.
    return qsizetype(std::clamp<int64_t>(int64_t(limit) * 4, 1024, 64LL * 1024 * 1024));
}

// ---- Rich text ----

class RtfReader {
public:
    // The bytes are held by reference and not copied, so they must outlive the reader.
    explicit RtfReader(const QByteArray& rtf, qsizetype cap) : data(rtf), cap(cap) {}

    // One pass over the bytes with a stack of group settings. Literal bytes gather in `bytes` and
    // reach `out` when flushed, so "{\rtf1 a\'e9{\b c}}" gives "aéc": "aé" is flushed at the inner
    // brace and "c" at the closing one. Only flushed text counts towards the cap, so the result
    // can pass it a little. Position and output state stay in the members, so a reader serves one
    // run.
    QString run() {
        // The base group lies below the document's own groups, so stack.last() is valid even for
        // text before the first brace or after a surplus closing one.
        QList<Group> stack{Group{}};
        qsizetype i = 0;
        const qsizetype n = data.size();
        while (i < n && out.size() < cap) {
            const char c = data[i];
            if (c == '{') {
                flush();
                // Nesting beyond the limit ends the reading, and the text gathered so far is still
                // returned.
                if (stack.size() >= depthLimit) break;
                // A new group starts with a copy of its parent's settings. A skipped destination
                // therefore skips its nested groups too, and changes made inside end with the
                // closing brace.
                stack.append(stack.last());
                ++i;
                continue;
            }
            if (c == '}') {
                flush();
                if (stack.size() > 1) stack.removeLast();
                ++i;
                continue;
            }
            // This reference dies when the stack grows or shrinks; control and apply may use it
            // because they leave the stack alone.
            Group& group = stack.last();
            if (c == '\\') {
                i = control(i + 1, group);
                continue;
            }
            ++i;
            // Raw line breaks in the source are layout, not text. They are passed over before the
            // fallback count, so they don't use it up.
            if (c == '\r' || c == '\n') continue;
            if (skipCount > 0) {
                --skipCount;
                continue;
            }
            if (!group.skip) bytes.append(c);
        }
        flush();
        return out;
    }

private:
    struct Group {
        bool skip = false;
        int unicodeSkip = 1;
    };

    // Reads one control word or symbol after a backslash; returns where the text goes on.
    qsizetype control(qsizetype i, Group& group) {
        const qsizetype n = data.size();
        // A backslash as the last byte has nothing after it; returning the end lets run finish.
        if (i >= n) return i;
        const char c = data[i];
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            switch (c) {
            case '\'': {
                // Both hex digits must lie inside the data. The value is stored as a raw byte, so
                // \'e9 adds 0xE9, and a character written as several escapes is joined before the
                // code page decodes it. An escape also counts as one fallback character.
                if (i + 2 < n) {
                    bool parsed = false;
                    const int value = QByteArray(data.constData() + i + 1, 2).toInt(&parsed, 16);
                    if (parsed) {
                        if (skipCount > 0)
                            --skipCount;
                        else if (!group.skip)
                            bytes.append(char(value));
                    }
                }
                // The quote and two digits are passed even when they don't parse; the minimum
                // keeps the position inside the data for an escape cut short.
                return std::min(n, i + 3);
            }
            case '*':
                // An ignorable destination: left out unless it is known to hold text.
                group.skip = true;
                return i + 1;
            case '~':
                emit(group, QChar(0x00A0));
                return i + 1;
            case '_':
                emit(group, QChar(0x2011));
                return i + 1;
            // An optional hyphen marks where a word may break and leaves no character in the text.
            case '-':
                return i + 1;
            // A backslash right before a line break stands for a paragraph end, unlike the bare
            // line breaks that run drops.
            case '\r':
            case '\n':
                emit(group, u'\n');
                return i + 1;
            default:
                // \\, \{, \} and other symbols stand for themselves.
                if (skipCount > 0)
                    --skipCount;
                else if (!group.skip)
                    bytes.append(c);
                return i + 1;
            }
        }
        const qsizetype start = i;
        while (i < n && std::isalpha(static_cast<unsigned char>(data[i])) && i - start < 32)
            ++i;
        const QByteArray word = data.mid(start, i - start);
        bool hasNumber = false;
        qint64 number = 0;
        const qsizetype numberStart = i;
        // A number may follow the word directly, with a minus sign. At most 11 characters are
        // taken, which fits a qint64; a lone minus leaves hasNumber false.
        if (i < n && (data[i] == '-' || std::isdigit(static_cast<unsigned char>(data[i])))) {
            ++i;
            while (i < n && std::isdigit(static_cast<unsigned char>(data[i])) && i - numberStart < 11)
                ++i;
            number = QByteArray(data.constData() + numberStart, i - numberStart).toLongLong(&hasNumber);
        }
        // One space after a control word is its delimiter and no text; a second space would be
        // kept.
        if (i < n && data[i] == ' ') ++i;
        // The counted bytes may hold braces and backslashes, so they must be jumped over and not
        // parsed. The jump starts after the delimiter space and is held to the end of the data.
        if (word == "bin" && hasNumber && number > 0)
            i = qsizetype(std::min<qint64>(n, i + number)); // binary data, never text
        else
            apply(word, hasNumber, number, group);
        return i;
    }

    // Acts on the words that matter for text. Unknown ones, such as bold or font switches, have no
    // effect, so the text around them stays.
    void apply(const QByteArray& word, bool hasNumber, qint64 number, Group& group) {
        // Groups opened by these words hold tables, settings, pictures, page headers or field
        // codes instead of body text.
        static const QSet<QByteArray> destinations = {
            "fonttbl",
            "colortbl",
            "stylesheet",
            "info",
            "pict",
            "object",
            "themedata",
            "datastore",
            "listtable",
            "listoverridetable",
            "rsidtbl",
            "generator",
            "xmlnstbl",
            "latentstyles",
            "filetbl",
            "revtbl",
            "pgdsctbl",
            "header",
            "footer",
            "headerl",
            "headerr",
            "headerf",
            "footerl",
            "footerr",
            "footerf",
            "fldinst",
            "colorschememapping",
            "pnseclvl",
            "mmathPr",
            "passwordhash",
            "wgrffmtfilter",
            "background",
            "shppict",
            "nonshppict",
        };
        if (destinations.contains(word)) {
            flush();
            group.skip = true;
            return;
        }
        // Bytes gathered so far belong to the old code page, so they are decoded before it
        // changes. Dropping the decoder makes the next flush build one for the new page.
        if (word == "ansicpg" && hasNumber) {
            flush();
            codePage = int(number);
            decoder.reset();
            return;
        }
        if (word == "uc" && hasNumber) {
            group.unicodeSkip = int(std::clamp<qint64>(number, 0, 8));
            return;
        }
        if (word == "u" && hasNumber) {
            const qint64 code = number < 0 ? number + 65536 : number;
            if (!group.skip && code > 0 && code <= 0xFFFF) {
                flush();
                out.append(QChar(char16_t(code)));
            }
            skipCount = group.unicodeSkip;
            return;
        }
        if (word == "par" || word == "line" || word == "row" || word == "sect" || word == "page") {
            emit(group, u'\n');
            return;
        }
        if (word == "tab" || word == "cell") {
            emit(group, u'\t');
            return;
        }
        if (word == "emdash") return emit(group, QChar(0x2014));
        if (word == "endash") return emit(group, QChar(0x2013));
        if (word == "bullet") return emit(group, QChar(0x2022));
        if (word == "lquote") return emit(group, QChar(0x2018));
        if (word == "rquote") return emit(group, QChar(0x2019));
        if (word == "ldblquote") return emit(group, QChar(0x201C));
        if (word == "rdblquote") return emit(group, QChar(0x201D));
    }

    // Pending bytes are flushed first; otherwise the new character would land ahead of text that
    // came before it.
    void emit(const Group& group, QChar c) {
        if (group.skip) return;
        flush();
        out.append(c);
    }

    // Decodes the bytes gathered since the last flush with the document's code page.
    void flush() {
        // The decoder is built at the first need and kept between flushes. Code page 1252 asks for
        // "windows-1252" and 65001 for UTF-8; a name Qt can't decode falls back to Latin-1, which
        // has a character for every byte value.
        if (bytes.isEmpty()) return;
        if (!decoder) {
            const QByteArray name = codePage == 65001 ? QByteArray("UTF-8")
                                                      : QByteArray("windows-") + QByteArray::number(codePage);
            decoder = std::make_unique<QStringDecoder>(name.constData());
            if (!decoder->isValid()) decoder = std::make_unique<QStringDecoder>(QStringDecoder::Latin1);
        }
        out.append(decoder->decode(bytes));
        bytes.clear();
    }

    const QByteArray& data;
    const qsizetype cap;
    QString out;
    QByteArray bytes;
    // Used until the document names its own page with \ansicpg.
    int codePage = 1252;
    int skipCount = 0;
    std::unique_ptr<QStringDecoder> decoder;
};

// ---- Zipped XML ----

struct ReadDeleter {
    // Freeing the archive doesn't close a descriptor given to archive_read_open_fd; zippedText
    // closes that itself.
    void operator()(archive* a) const { archive_read_free(a); }
};

// The number in a part's name ("ppt/slides/slide12.xml" → 12), for ordering.
int partNumber(const QByteArray& name) {
    // Anchored at the end of the name, so digits elsewhere in the path don't count. A name without
    // a number gives 0 and sorts first.
    static const QRegularExpression digits(QStringLiteral("(\\d+)\\.(xml|xhtml|html|htm)$"));
    const QRegularExpressionMatch match = digits.match(QString::fromUtf8(name));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Names the parts worth reading, compared with case. zippedText asks before unpacking, and
// officeText asks again for the parts it is given.
bool wanted(Format format, const QByteArray& name) {
    switch (format) {
    case Format::wordXml:
        return name == "word/document.xml";
    case Format::openDocument:
        return name == "content.xml";
    case Format::sheetXml:
        return name == "xl/sharedStrings.xml" ||
               (name.startsWith("xl/worksheets/sheet") && name.endsWith(".xml") && !name.contains("/_rels/"));
    case Format::slidesXml:
        return name.startsWith("ppt/slides/slide") && name.endsWith(".xml") && !name.contains("/_rels/");
    case Format::ebook:
        return !name.startsWith("META-INF/") &&
               (name.endsWith(".xhtml") || name.endsWith(".html") || name.endsWith(".htm"));
    default:
        return false;
    }
}

// Walks one XML part, calling `start`, `end` and `text` with each element's
// local name; stops at the cap, at too deep a nesting or at an error, keeping
// what was read.
template <typename Start, typename End, typename Text>
void walk(const QByteArray& xml, qsizetype cap, const QString& out, Start start, End end, Text text) {
    // `out` is the string the callbacks append to, passed here so that its growth can be checked
    // against the cap. The check runs between tokens, so one long run of text can pass the cap.
    QXmlStreamReader reader(xml);
    // With namespaces processed, name() gives the local part, so "w:t" and "a:t" both arrive as
    // "t".
    reader.setNamespaceProcessing(true);
    // No resolver is set, so external entities stay unresolved and are dropped.
    reader.setEntityResolver(nullptr);
    // Entities declared inside the part itself can expand into one another; the limit stops a
    // small part from growing into a huge text.
    reader.setEntityExpansionLimit(entityExpansionLimit);
    int depth = 0;
    while (!reader.atEnd() && out.size() < cap) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // Returning here leaves open elements without their end calls, so the handlers keep
            // their flags in locals that are thrown away afterwards.
            if (++depth > depthLimit) return;
            start(reader);
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            end(reader.name());
            break;
        case QXmlStreamReader::Characters:
            text(reader.text());
            break;
        default:
            break;
        }
    }
}

// An attribute by its local name, whatever its namespace.
QString attribute(const QXmlStreamReader& reader, QStringView name) {
    // The first match wins when two namespaces share a local name. A missing attribute gives a
    // null string, which toInt reads as 0.
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute& a : attributes)
        if (a.name() == name) return a.value().toString();
    return {};
}

// Characters count only inside a "t" element, which leaves out layout whitespace and field
// instructions. A paragraph with the text "Hi", a tab element and the text "you" gives "Hi", a
// tab, "you" and a line break.
void wordText(const QByteArray& xml, qsizetype cap, QString& out) {
    bool inText = false;
    walk(
        xml, cap, out,
        [&](QXmlStreamReader& r) {
            const QStringView name = r.name();
            if (name == u"t")
                inText = true;
            else if (name == u"tab")
                out += u'\t';
            else if (name == u"br" || name == u"cr")
                out += u'\n';
        },
        [&](QStringView name) {
            if (name == u"t")
                inText = false;
            else if (name == u"p")
                out += u'\n';
        },
        [&](QStringView text) {
            if (inText) out += text;
        });
}

void openDocumentText(const QByteArray& xml, qsizetype cap, QString& out) {
    // A counter and not a flag, because a paragraph can hold another, as in a note or a text box;
    // the outer one's text must go on after the inner one ends.
    int inParagraph = 0;
    walk(
        xml, cap, out,
        [&](QXmlStreamReader& r) {
            const QStringView name = r.name();
            if (name == u"p" || name == u"h")
                ++inParagraph;
            else if (inParagraph && name == u"tab")
                out += u'\t';
            else if (inParagraph && name == u"line-break")
                out += u'\n';
            else if (inParagraph && name == u"s") {
                // The format writes repeated spaces as one element with a count. Without a count
                // the 0 is raised to 1, and 64 bounds what a huge count can add.
                const int count = attribute(r, u"c").toInt();
                out += QString(std::clamp(count, 1, 64), u' ');
            }
        },
        [&](QStringView name) {
            if ((name == u"p" || name == u"h") && inParagraph) {
                --inParagraph;
                out += u'\n';
            }
        },
        [&](QStringView text) {
            if (inParagraph) out += text;
        });
}

// Cells refer to these strings by position, so the list must keep the part's order. The cap is
// measured on `current`, which is emptied for each item, so it bounds a single string.
QStringList sharedStrings(const QByteArray& xml, qsizetype cap) {
    QStringList strings;
    QString current;
    bool inItem = false, inText = false;
    // Phonetic guides carry their own "t" elements; counting them in would mix the reading into
    // the word it explains.
    int inPhonetic = 0;
    walk(
        xml, cap, current,
        [&](QXmlStreamReader& r) {
            const QStringView name = r.name();
            if (name == u"si") {
                inItem = true;
                current.clear();
            } else if (name == u"rPh") {
                ++inPhonetic;
            } else if (name == u"t") {
                inText = true;
            }
        },
        [&](QStringView name) {
            if (name == u"si" && inItem) {
                // Empty strings are appended too, since leaving one out would shift the index of
                // those after it.
                strings.append(current);
                current.clear();
                inItem = false;
            } else if (name == u"rPh") {
                --inPhonetic;
            } else if (name == u"t") {
                inText = false;
            }
        },
        [&](QStringView text) {
            if (inItem && inText && inPhonetic == 0) current += text;
        });
    return strings;
}

// Gathers a cell's value while it is open and writes it when it closes. With "Total" at shared
// index 2, a row holding a shared cell of value 2 and a plain cell of value 5 gives "Total", a
// tab, "5" and a line break. Formulas are not collected, only values and inline strings.
void sheetText(const QByteArray& xml, const QStringList& shared, qsizetype cap, QString& out) {
    QString type, value;
    bool inValue = false, inInline = false, firstCell = true;
    walk(
        xml, cap, out,
        [&](QXmlStreamReader& r) {
            const QStringView name = r.name();
            if (name == u"row") {
                firstCell = true;
            } else if (name == u"c") {
                type = attribute(r, u"t");
                value.clear();
            } else if (name == u"v") {
                inValue = true;
            } else if (name == u"is") {
                inInline = true;
            }
        },
        [&](QStringView name) {
            if (name == u"v") {
                inValue = false;
            } else if (name == u"is") {
                inInline = false;
            } else if (name == u"c") {
                QString cell = value;
                // Type "s" means that the value is an index into the shared strings. One that is
                // no number or out of range gives an empty cell.
                if (type == u"s") {
                    bool ok = false;
                    const int index = value.trimmed().toInt(&ok);
                    cell = ok && index >= 0 && index < shared.size() ? shared[index] : QString();
                }
                // Empty cells leave no tab, so columns aren't kept in line, and a row without text
                // leaves no line break.
                if (!cell.isEmpty()) {
                    if (!firstCell) out += u'\t';
                    out += cell;
                    firstCell = false;
                }
            } else if (name == u"row") {
                if (!firstCell) out += u'\n';
            }
        },
        [&](QStringView text) {
            if (inValue || inInline) value += text;
        });
}

// A chapter of an e-book: the text of its body, a line for each block.
void chapterText(const QByteArray& xml, qsizetype cap, QString& out) {
    // Keeps the title and other text of the head out of the chapter.
    bool inBody = false;
    int skipped = 0; // inside <script> or <style>
    static const QSet<QString> blocks = {
        QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("br"), QStringLiteral("li"),
        QStringLiteral("h1"), QStringLiteral("h2"),  QStringLiteral("h3"), QStringLiteral("h4"),
        QStringLiteral("h5"), QStringLiteral("h6"),  QStringLiteral("tr"), QStringLiteral("blockquote"),
    };
    walk(
        xml, cap, out,
        [&](QXmlStreamReader& r) {
            const QStringView name = r.name();
            if (name == u"body") inBody = true;
            if (name == u"script" || name == u"style") ++skipped;
            if (name == u"br") out += u'\n';
        },
        [&](QStringView name) {
            if (name == u"body") inBody = false;
            if ((name == u"script" || name == u"style") && skipped > 0) --skipped;
            // A break is added only when the text doesn't already end in one, so a paragraph
            // closing inside a div gives one break and not two. The same test keeps "br" from
            // counting twice, at its start and its end.
            if (blocks.contains(name.toString()) && !out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
        },
        [&](QStringView text) {
            if (inBody && skipped == 0) out += text;
        });
}

// Text runs are joined without a separator, as one paragraph is often split into several; the
// break comes from the paragraph's end.
void slideText(const QByteArray& xml, qsizetype cap, QString& out) {
    bool inText = false;
    walk(
        xml, cap, out,
        [&](QXmlStreamReader& r) {
            if (r.name() == u"t")
                inText = true;
            else if (r.name() == u"br")
                out += u'\n';
        },
        [&](QStringView name) {
            if (name == u"t")
                inText = false;
            else if (name == u"p")
                out += u'\n';
        },
        [&](QStringView text) {
            if (inText) out += text;
        });
}

bool isUtf8Text(const QByteArray& bytes) {
    // Stateless makes a sequence left unfinished at the end an error, where a stateful decoder
    // would wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a lazy object, and the conversion runs when it becomes a QString. Without
    // this variable hasError would have nothing to report.
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

// Goes by what follows the last dot, in lower case: "Report.DOCX" is wordXml, "notes.tar.gz" is
// looked up as "gz" and is plain. A name without a dot is plain too.
Format formatOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return Format::plain;
    const QString extension = name.mid(dot + 1).toLower();
    static const QHash<QString, Format> formats = {
        {QStringLiteral("html"), Format::html},        {QStringLiteral("htm"), Format::html},
        {QStringLiteral("xhtml"), Format::html},       {QStringLiteral("rtf"), Format::rtf},
        {QStringLiteral("docx"), Format::wordXml},     {QStringLiteral("docm"), Format::wordXml},
        {QStringLiteral("dotx"), Format::wordXml},     {QStringLiteral("odt"), Format::openDocument},
        {QStringLiteral("ott"), Format::openDocument}, {QStringLiteral("ods"), Format::openDocument},
        {QStringLiteral("ots"), Format::openDocument}, {QStringLiteral("odp"), Format::openDocument},
        {QStringLiteral("otp"), Format::openDocument}, {QStringLiteral("xlsx"), Format::sheetXml},
        {QStringLiteral("xlsm"), Format::sheetXml},    {QStringLiteral("pptx"), Format::slidesXml},
        {QStringLiteral("ppsx"), Format::slidesXml},   {QStringLiteral("doc"), Format::legacyWord},
        {QStringLiteral("xls"), Format::legacySheet},  {QStringLiteral("ppt"), Format::legacySlides},
        {QStringLiteral("pps"), Format::legacySlides}, {QStringLiteral("epub"), Format::ebook},
        {QStringLiteral("pages"), Format::applePages}, {QStringLiteral("numbers"), Format::appleNumbers},
        {QStringLiteral("key"), Format::appleKeynote},
    };
    return formats.value(extension, Format::plain);
}

std::optional<QString> rtfText(const QByteArray& rtf) {
    // The opening mark is required, so other bytes under an .rtf name give none and aren't read as
    // loose text.
    if (!rtf.startsWith("{\\rtf")) return std::nullopt;
    RtfReader reader(rtf, 64LL * 1024 * 1024);
    return reader.run();
}

// Installing an empty function takes the reader away again, after which htmlText gives none.
void setHtmlReader(HtmlReader reader) {
    QWriteLocker lock(&htmlLock());
    htmlReader() = std::move(reader);
}

std::optional<QString> htmlText(const QByteArray& html) {
    HtmlReader reader;
    {
        // The reader is copied under the lock and called after it is released, so a long
        // conversion doesn't hold up setHtmlReader, and a reader that calls it can't deadlock.
        QReadLocker lock(&htmlLock());
        reader = htmlReader();
    }
    if (!reader) return std::nullopt;
    // Looks for a byte-order mark or a charset in the page's head; a charset Qt can't decode
    // leaves the decoder invalid, and UTF-8 is used.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(html);
    if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
    return reader(decoder.decode(html));
}

std::optional<QString> officeText(Format format, const QList<std::pair<QByteArray, QByteArray>>& parts,
                                  qsizetype limit) {
    const qsizetype cap = enough(limit);
    QList<std::pair<QByteArray, QByteArray>> ordered = parts;
    // Sorting by number puts slide2 before slide10, which sorting by name would reverse. The sort
    // is stable, so parts with equal numbers keep the order they came in.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return partNumber(a.first) < partNumber(b.first); });
    QString out;
    // Tells a document whose parts hold no text (an empty string) from one without a usable part
    // (none).
    bool read = false;
    QStringList shared;
    // The strings are loaded in a pass of their own because sheetText needs the full list before
    // the first cell.
    if (format == Format::sheetXml)
        for (const auto& [name, xml] : ordered)
            if (name == "xl/sharedStrings.xml") shared = sharedStrings(xml, cap);
    for (const auto& [name, xml] : ordered) {
        if (!wanted(format, name) || out.size() >= cap) continue;
        switch (format) {
        case Format::wordXml:
            wordText(xml, cap, out);
            break;
        case Format::openDocument:
            openDocumentText(xml, cap, out);
            break;
        case Format::sheetXml:
            // Skips `read = true` as well, so a workbook with shared strings but no sheet gives
            // none.
            if (name == "xl/sharedStrings.xml") continue;
            sheetText(xml, shared, cap, out);
            break;
        case Format::slidesXml:
            slideText(xml, cap, out);
            // Keeps the last line of one slide from running into the first line of the next.
            if (!out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
            break;
        case Format::ebook:
            chapterText(xml, cap, out);
            if (!out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
            break;
        default:
            return std::nullopt;
        }
        read = true;
    }
    if (!read) return std::nullopt;
    return out;
}

std::optional<QString> zippedText(const QByteArray& path, Format format, qsizetype limit) {
    // The C call would stop at an embedded NUL and open a different, shorter path.
    if (path.isEmpty() || path.contains('\0')) return std::nullopt;
    // O_NOFOLLOW refuses a link as the last component, and O_NONBLOCK keeps a FIFO from stalling
    // the open. The type is then checked on the open descriptor, so the file checked is the file
    // read.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct ::stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::unique_ptr<archive, ReadDeleter> zip(archive_read_new());
    archive_read_support_format_zip(zip.get());
    if (archive_read_open_fd(zip.get(), fd, 64 * 1024) != ARCHIVE_OK) {
        ::close(fd);
        return std::nullopt;
    }
    QList<std::pair<QByteArray, QByteArray>> parts;
    int64_t unpacked = 0;
    archive_entry* entry = nullptr;
    // Two budgets bound the work: the number of entries looked at, wanted or not, and the total
    // bytes unpacked from wanted parts.
    for (int seen = 0; seen < entryLimit && unpacked < documentByteLimit; ++seen) {
        const int header = archive_read_next_header(zip.get(), &entry);
        // A fatal error ends the loop but not the extraction: parts already unpacked still go to
        // officeText. Lesser errors skip the entry and go on, which the entry count keeps finite.
        if (header == ARCHIVE_EOF || header == ARCHIVE_FATAL) break;
        if (header != ARCHIVE_OK && header != ARCHIVE_WARN) continue;
        const char* rawName = archive_entry_pathname(entry);
        // The plain call can give null when a name doesn't convert to the current locale; the
        // UTF-8 form is tried then.
        if (!rawName) rawName = archive_entry_pathname_utf8(entry);
        const QByteArray name = rawName ? QByteArray(rawName) : QByteArray();
        if (!wanted(format, name) || archive_entry_filetype(entry) != AE_IFREG) continue;
        // A part gets its own limit or what is left of the document's budget, whichever is
        // smaller. Bytes are counted as they are unpacked, so the size stated in the archive isn't
        // relied on.
        const int64_t room = std::min(partByteLimit, documentByteLimit - unpacked);
        QByteArray xml;
        char buffer[64 * 1024];
        while (xml.size() < room) {
            const la_ssize_t got = archive_read_data(
                zip.get(), buffer, size_t(std::min<int64_t>(sizeof buffer, room - xml.size())));
            // Zero is the end of the entry and a negative value an error; either way the bytes
            // read so far are kept.
            if (got <= 0) break;
            xml.append(buffer, qsizetype(got));
        }
        unpacked += xml.size();
        // A part cut at the limit ends inside its text: the reader gives the
        // text before the next markup, so markup is made to follow.
        if (xml.size() >= room) xml += '<';
        parts.append({name, xml});
    }
    // The archive reads through the descriptor, so it is freed before the descriptor is closed. By
    // now the parts are in memory.
    zip.reset();
    ::close(fd);
    return officeText(format, parts, limit);
}

// Runs a converter and takes its output as the text, provided it is UTF-8 without NUL bytes. None
// also results when the program can't start, runs out of time, or ends with a failure status
// before reaching the output limit.
std::optional<QString> converterText(const QByteArray& program, const QList<QByteArray>& arguments,
                                     int64_t outputLimit, int timeLimitMs) {
    if (program.isEmpty()) return std::nullopt;
    ChildProcess child;
    child.setEndsWithParent(true);
    if (!child.start(program, arguments,
                     {QByteArrayLiteral("PATH=/usr/bin:/bin"), QByteArrayLiteral("LC_ALL=C.UTF-8")}))
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    bool outOfTime = false;
    // Fetched before communicate starts, because the callback needs it to end the child while that
    // call is still running.
    const ChildProcess::Handle handle = child.handle();
    const ChildProcess::Result result = child.communicate(
        {},
        [&] {
            // The flag makes the termination a one-time request, and afterwards tells a timeout
            // from an ordinary failure.
            if (!outOfTime && clock.elapsed() > timeLimitMs) {
                outOfTime = true;
                handle.terminate();
            }
        },
        // The child is read in pieces of at most 64 KiB, and the piece that
        // passes the limit is dropped: with this much room, the output
        // still reaches `outputLimit` then.
        100, 64 * 1024, qsizetype(outputLimit) + 64 * 1024);
    // Output from a run that timed out is dropped, unlike output that was merely too long.
    if (outOfTime) return std::nullopt;
    // Output cut at the limit is kept: it is the document's start.
    const bool cut = result.outputOverLimit || result.output.size() > outputLimit;
    // The exit status counts only when the output stayed within the room given; past that, the
    // text in hand is kept whatever the status.
    if (!result.outputOverLimit && result.exitStatus != 0) return std::nullopt;
    QByteArray output = result.output.left(qsizetype(outputLimit));
    if (cut) {
        // Drop a sequence that the cut split in two.
        while (!output.isEmpty() && (static_cast<unsigned char>(output.back()) & 0xC0) == 0x80)
            output.chop(1);
        // With the continuation bytes gone, a lead byte may remain and goes too. E2 80, cut from
        // E2 80 94, loses 80 in the loop and E2 here. A complete multi-byte character at the end
        // is dropped the same way, at a cost of one character; an ASCII end is untouched.
        if (!output.isEmpty() && static_cast<unsigned char>(output.back()) >= 0xC0) output.chop(1);
    }
    if (output.contains('\0') || !isUtf8Text(output)) return std::nullopt;
    return QString::fromUtf8(output);
}

namespace {

int64_t converterOutputLimit(qsizetype limit) {
    // In bytes, unlike `enough`: eight per character, between 4096 and 64 MiB. A limit of 1000
    // gives 8000, and a limit of 100 gives 800, raised to 4096.
    return std::clamp<int64_t>(int64_t(limit) * 8, 4096, 64LL * 1024 * 1024);
}

} // namespace

std::optional<QString> legacyOfficeText(const QByteArray& path, Format format, qsizetype limit) {
    // The path is absolute, so the converters never take it for an option.
    if (!path.startsWith('/')) return std::nullopt;
    // Any format but legacySheet goes to catppt, so callers should pass just the two legacy
    // formats that read sends here.
    const QByteArray program =
        ChildProcess::findProgram(format == Format::legacySheet ? "xls2csv" : "catppt");
    if (program.isEmpty()) return std::nullopt;
    // UTF-8 output is asked for because converterText rejects anything else.
    return converterText(program, {"-d", "utf-8", path}, converterOutputLimit(limit), converterTimeLimitMs);
}

// Tries catdoc first and antiword when catdoc is absent, fails or gives only whitespace. Each run
// has its own time limit, so the call can take about twice converterTimeLimitMs. The -w options
// turn off line wrapping, which would put breaks inside paragraphs.
std::optional<QString> legacyWordText(const QByteArray& path, qsizetype limit) {
    // The path is absolute, so the converters never take it for an option.
    if (!path.startsWith('/')) return std::nullopt;
    const int64_t outputLimit = converterOutputLimit(limit);
    const QByteArray catdoc = ChildProcess::findProgram("catdoc");
    if (!catdoc.isEmpty())
        if (auto text = converterText(catdoc, {"-d", "utf-8", "-w", path}, outputLimit, converterTimeLimitMs))
            if (!text->trimmed().isEmpty()) return text;
    const QByteArray antiword = ChildProcess::findProgram("antiword");
    if (!antiword.isEmpty())
        if (auto text = converterText(antiword, {"-m", "UTF-8.txt", "-w", "0", path}, outputLimit,
                                      converterTimeLimitMs))
            return text;
    return std::nullopt;
}

// Tests the first four bytes of a regular file, opened with the same precautions as in zippedText.
// An unreadable path counts as no zip file.
bool isZipFile(const QByteArray& path) {
    if (path.isEmpty() || path.contains('\0')) return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct ::stat status {};
    char magic[4] = {};
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // A signal can interrupt the read before it delivers anything, which says nothing about
        // the file, so it is tried again.
        do {
            got = ::pread(fd, magic, sizeof magic, 0);
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    // A file shorter than four bytes fails the length test. The mark is that of a first entry, so
    // an archive without entries, which starts differently, is refused too.
    return got == ssize_t(sizeof magic) &&
           QByteArrayView(magic, sizeof magic) == QByteArrayView("PK\x03\x04");
}

std::optional<QString> appleText(const QByteArray& path, Format format, qsizetype limit) {
    // The path is absolute, so the converters never take it for an option.
    if (!path.startsWith('/')) return std::nullopt;
    // Given a file that isn't a zip archive, the converters read its folder
    // as the document instead: another file's text.
    if (!isZipFile(path)) return std::nullopt;
    // Formats other than these three have no converter here and give none.
    const char* name = format == Format::applePages     ? "pages2text"
                       : format == Format::appleNumbers ? "numbers2text"
                       : format == Format::appleKeynote ? "key2text"
                                                        : nullptr;
    if (!name) return std::nullopt;
    const QByteArray program = ChildProcess::findProgram(name);
    if (program.isEmpty()) return std::nullopt;
    return converterText(program, {path}, converterOutputLimit(limit), converterTimeLimitMs);
}

std::optional<QString> read(const QByteArray& path, Format format, qsizetype limit) {
    // The switch has no default, so compilers that check enum switches can point here when a
    // format is added.
    switch (format) {
    case Format::plain:
        return std::nullopt;
    case Format::legacyWord:
        return legacyWordText(path, limit);
    case Format::legacySheet:
    case Format::legacySlides:
        return legacyOfficeText(path, format, limit);
    case Format::applePages:
    case Format::appleNumbers:
    case Format::appleKeynote:
        return appleText(path, format, limit);
    case Format::wordXml:
    case Format::openDocument:
    case Format::sheetXml:
    case Format::slidesXml:
    case Format::ebook:
        return zippedText(path, format, limit);
    case Format::html:
    case Format::rtf:
        break;
    }
    return std::nullopt; // read from their bytes: htmlText, rtfText
}

} // namespace kestrove::DocumentFormats
