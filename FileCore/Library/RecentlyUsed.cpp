/*
 * Reads the desktop's XBEL list into a map from path bytes to last use, and notes new opens by
 * copying the XML token by token with small changes. Lookups share one mutex-guarded cache, which
 * checks the file's status on each call and parses again through visits when it differs. A note
 * goes the other way: noteOpen reads the text from disk, withOpen makes the changed text, and that
 * replaces the file. The cache isn't told of it; the next lookup sees the change in the file's
 * status.
 */
#include "FileCore/Library/RecentlyUsed.h"

#include "platform/AtomicFile.h"
#include "platform/FileStatus.h"
#include "platform/SupportPaths.h"

#include <QDateTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <mutex>

namespace kestrove::RecentlyUsed {

namespace {

// withOpen finds this program's entry by comparing its name attribute with this text, so another
// spelling would start a second entry at count 1.
const QString application = QStringLiteral("Kestrove");
const QString applicationExec = QStringLiteral("'kestrove %u'");
// Times before 1990 are a program's "never" (GTK writes the epoch).
constexpr double earliest = 631152000;
// The list is larger than any real one well before this.
constexpr int64_t readLimit = 64 * 1024 * 1024;

// None stands for a missing, malformed or too early time alike, so callers can pass an attribute's
// value straight in and let later skip it.
std::optional<Date> timeOf(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    QDateTime time = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(text.toString(), Qt::ISODate);
    if (!time.isValid()) return std::nullopt;
    const Date date = Date::fromDateTime(time);
    if (date.unixSeconds() < earliest) return std::nullopt;
    return date;
}

// An older form: seconds since 1970 in a "timestamp" attribute.
std::optional<Date> secondsOf(QStringView text) {
    bool ok = false;
    // A missing attribute arrives as an empty view, for which the conversion reports failure, so
    // it needs no test of its own.
    const qint64 seconds = text.toLongLong(&ok);
    if (!ok || seconds < qint64(earliest)) return std::nullopt;
    return Date::fromUnix(double(seconds));
}

// An absent time never hides a present one; the result is none only when both are.
std::optional<Date> later(std::optional<Date> a, std::optional<Date> b) {
    if (!a) return b;
    if (!b) return a;
    return std::max(*a, *b);
}

// The local path of a file: URI; none for other schemes or hosts.
std::optional<QByteArray> pathOf(QStringView href) {
    QByteArray rest;
    if (href.startsWith(u"file:///"))
        rest = href.mid(7).toUtf8();
    else if (href.startsWith(u"file://localhost/"))
        rest = href.mid(16).toUtf8();
    else
        return std::nullopt;
    // The query and fragment go before the escapes are decoded, so an escaped mark in a name
    // survives: "/a%23b#c" is cut to "/a%23b" and then becomes "/a#b".
    if (const qsizetype cut = rest.indexOf('?'); cut >= 0) rest.truncate(cut);
    if (const qsizetype cut = rest.indexOf('#'); cut >= 0) rest.truncate(cut);
    const QByteArray path = QByteArray::fromPercentEncoding(rest);
    // An escaped %00 decodes to a NUL byte, which no path can hold.
    if (path.isEmpty() || path.contains('\0')) return std::nullopt;
    return path;
}

QString hrefOf(const QByteArray& path) {
    // Every byte outside the unreserved set is escaped, so names that are
    // not UTF-8 come back as they were.
    return QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/"));
}

QString timeText(Date when) {
    return when.toDateTime().toUTC().toString(Qt::ISODateWithMs);
}

// Attributes not named in values keep their order, and the new values follow them. One that was
// missing is thus added, and none is written twice, which would make the XML malformed.
QXmlStreamAttributes replaced(const QXmlStreamAttributes& attributes,
                              const QList<std::pair<QString, QString>>& values) {
    QXmlStreamAttributes result;
    for (const QXmlStreamAttribute& a : attributes) {
        bool taken = false;
        for (const auto& [name, value] : values)
            taken = taken || a.qualifiedName() == name;
        if (!taken) result.append(a);
    }
    for (const auto& [name, value] : values)
        result.append(name, value);
    return result;
}

// Writes a first open, hence the count of 1. The element is an empty one, so the attributes that
// follow still land in its tag and no end element is written for it.
void writeApplication(QXmlStreamWriter& out, Date when) {
    out.writeEmptyElement(QStringLiteral("bookmark:application"));
    out.writeAttribute(QStringLiteral("name"), application);
    out.writeAttribute(QStringLiteral("exec"), applicationExec);
    out.writeAttribute(QStringLiteral("modified"), timeText(when));
    out.writeAttribute(QStringLiteral("count"), QStringLiteral("1"));
}

void writeApplications(QXmlStreamWriter& out, Date when) {
    out.writeStartElement(QStringLiteral("bookmark:applications"));
    writeApplication(out, when);
    out.writeEndElement();
}

// Must be called while a bookmark element is open. The info and metadata elements around the
// applications are closed here again.
void writeMetadata(QXmlStreamWriter& out, const QString& mimeType, Date when) {
    out.writeStartElement(QStringLiteral("info"));
    out.writeStartElement(QStringLiteral("metadata"));
    out.writeAttribute(QStringLiteral("owner"), QStringLiteral("http://freedesktop.org"));
    // An unknown type is left out rather than written as an empty one.
    if (!mimeType.isEmpty()) {
        out.writeEmptyElement(QStringLiteral("mime:mime-type"));
        out.writeAttribute(QStringLiteral("type"), mimeType);
    }
    writeApplications(out, when);
    out.writeEndElement();
    out.writeEndElement();
}

void writeBookmark(QXmlStreamWriter& out, const QByteArray& path, const QString& mimeType, Date when) {
    out.writeStartElement(QStringLiteral("bookmark"));
    out.writeAttribute(QStringLiteral("href"), hrefOf(path));
    out.writeAttribute(QStringLiteral("added"), timeText(when));
    out.writeAttribute(QStringLiteral("modified"), timeText(when));
    out.writeAttribute(QStringLiteral("visited"), timeText(when));
    writeMetadata(out, mimeType, when);
    out.writeEndElement();
}

} // namespace

QByteArray filePath() {
    return SupportPaths::dataHome() + "/recently-used.xbel";
}

// Between a bookmark's start and end tags, path and latest hold what is known of it; the entry is
// stored at the end tag, once the applications inside have been seen.
QHash<QByteArray, Date> visits(const QByteArray& xbel) {
    QHash<QByteArray, Date> result;
    QXmlStreamReader in(xbel);
    // Names are compared as written, prefix included, and a prefix that was never declared doesn't
    // stop the reading.
    in.setNamespaceProcessing(false);
    std::optional<QByteArray> path;
    std::optional<Date> latest;
    while (!in.atEnd()) {
        switch (in.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = in.qualifiedName();
            const QXmlStreamAttributes a = in.attributes();
            if (name == u"bookmark") {
                path = pathOf(a.value(QStringLiteral("href")));
                latest = later(timeOf(a.value(QStringLiteral("visited"))),
                               timeOf(a.value(QStringLiteral("modified"))));
            } else if (path && name == u"bookmark:application") {
                // Either attribute may be absent; later then leaves the time as it was.
                latest = later(latest, timeOf(a.value(QStringLiteral("modified"))));
                latest = later(latest, secondsOf(a.value(QStringLiteral("timestamp"))));
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (in.qualifiedName() == u"bookmark") {
                if (path && latest) {
                    const auto known = result.constFind(*path);
                    if (known == result.cend() || *known < *latest) result.insert(*path, *latest);
                }
                path.reset();
                latest.reset();
            }
            break;
        default:
            break;
        }
    }
    // What was read before a fault in the text still counts.
    return result;
}

namespace {

// The list's visits, read again only when it was replaced or changed since:
// a search or a scan asks for thousands of files.
template <typename Use> auto withVisits(Use use) {
    // The file name, status and visits describe one reading of the list and change together under
    // the lock.
    struct Cache {
        std::mutex lock;
        QByteArray file;
        std::optional<FileStatus> status;
        QHash<QByteArray, Date> visits;
    };
    static Cache cache;
    std::lock_guard guard(cache.lock);
    const QByteArray file = filePath();
    // The status is taken before the text is read. If the list is replaced in between, the stored
    // status is the older one, so the next call sees a difference and reads again.
    const std::optional<FileStatus> status = FileStatus::read(file);
    // A list that is missing both times counts as the same. The inode shows a file replaced whole,
    // the size and time one changed in place.
    const bool same =
        file == cache.file && status.has_value() == cache.status.has_value() &&
        (!status || (status->inode == cache.status->inode && status->size == cache.status->size &&
                     status->modified == cache.status->modified));
    if (!same) {
        cache.file = file;
        cache.status = status;
        // A list that is missing or can't be read leaves an empty map, which stands until the
        // status changes.
        cache.visits.clear();
        if (status)
            if (const std::optional<QByteArray> text = AtomicFile::read(file, readLimit))
                cache.visits = visits(*text);
    }
    // The callback runs with the lock held, so it must not call lastOpened or allVisits, and must
    // return a value rather than a reference into the map.
    return use(std::as_const(cache.visits));
}

} // namespace

// The path is matched byte for byte, so it has to be spelled as the list's decoded URI is;
// "/a/../b" doesn't find "/b".
std::optional<Date> lastOpened(const QByteArray& path) {
    return withVisits([&path](const QHash<QByteArray, Date>& visits) -> std::optional<Date> {
        const auto found = visits.constFind(path);
        if (found == visits.cend()) return std::nullopt;
        return *found;
    });
}

QHash<QByteArray, Date> allVisits() {
    // The copy shares its data with the cache until one of them changes, so it is cheap and stays
    // valid after a later reading.
    return withVisits([](const QHash<QByteArray, Date>& visits) { return visits; });
}

// Copies each token from reader to writer, changing the target's attributes at start tags and
// adding what is lacking just before end tags.
std::optional<QByteArray> withOpen(const QByteArray& xbel, const QByteArray& path, const QString& mimeType,
                                   Date when) {
    QByteArray result;
    QXmlStreamWriter out(&result);
    // noteOpen passes an empty text when there is no list yet.
    if (xbel.trimmed().isEmpty()) {
        out.writeStartDocument();
        out.writeCharacters(QStringLiteral("\n"));
        out.writeStartElement(QStringLiteral("xbel"));
        out.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
        // These declare the prefixes that writeMetadata and writeApplication put into their
        // element names as plain text.
        out.writeAttribute(QStringLiteral("xmlns:bookmark"),
                           QStringLiteral("http://www.freedesktop.org/standards/desktop-bookmarks"));
        out.writeAttribute(QStringLiteral("xmlns:mime"),
                           QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info"));
        writeBookmark(out, path, mimeType, when);
        out.writeEndElement();
        out.writeEndDocument();
        return result;
    }

    QXmlStreamReader in(xbel);
    in.setNamespaceProcessing(false);
    // found means the bookmark was met or added, inTarget that the copy is inside it, and noted
    // that this program's entry is written. Together they keep the open from being noted twice.
    bool sawRoot = false, found = false, inTarget = false, targetHasMetadata = false, noted = false;
    while (!in.atEnd()) {
        const QXmlStreamReader::TokenType token = in.readNext();
        switch (token) {
        case QXmlStreamReader::StartDocument:
            out.writeStartDocument(in.documentVersion().isEmpty() ? QStringLiteral("1.0")
                                                                  : in.documentVersion().toString());
            break;
        case QXmlStreamReader::StartElement: {
            const QString name = in.qualifiedName().toString();
            QXmlStreamAttributes attributes = in.attributes();
            if (!sawRoot) {
                if (name != u"xbel") return std::nullopt;
                sawRoot = true;
            }
            // Decoded paths are compared, not the URI texts, so a bookmark that another program
            // escaped differently still matches. Only the first match is changed.
            if (name == u"bookmark" && !found && pathOf(attributes.value(QStringLiteral("href"))) == path) {
                found = inTarget = true;
                attributes = replaced(attributes, {{QStringLiteral("modified"), timeText(when)},
                                                   {QStringLiteral("visited"), timeText(when)}});
            } else if (inTarget && name == u"metadata") {
                targetHasMetadata = true;
            } else if (inTarget && !noted && name == u"bookmark:application" &&
                       attributes.value(QStringLiteral("name")) == application) {
                noted = true;
                // A missing or unreadable count reads as 0 and a negative one is raised to 0, so
                // both become 1; a count of 4 becomes 5.
                const int count = attributes.value(QStringLiteral("count")).toInt();
                attributes = replaced(attributes,
                                      {{QStringLiteral("modified"), timeText(when)},
                                       {QStringLiteral("count"), QString::number(std::max(count, 0) + 1)}});
            }
            out.writeStartElement(name);
            for (const QXmlStreamNamespaceDeclaration& d : in.namespaceDeclarations())
                out.writeNamespace(d.namespaceUri().toString(), d.prefix().toString());
            out.writeAttributes(attributes);
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QStringView name = in.qualifiedName();
            // The end tags arrive from the inside out, so the innermost element that exists takes
            // the note: an entry in an existing applications block, else a block in the metadata,
            // else whole metadata in the bookmark.
            if (inTarget && !noted && name == u"bookmark:applications") {
                writeApplication(out, when);
                noted = true;
            } else if (inTarget && !noted && name == u"metadata") {
                writeApplications(out, when);
                noted = true;
            } else if (inTarget && name == u"bookmark") {
                if (!targetHasMetadata) writeMetadata(out, mimeType, when);
                inTarget = false;
            } else if (!found && name == u"xbel") {
                // No bookmark matched up to the root's end, so a new one goes in as its last
                // child.
                writeBookmark(out, path, mimeType, when);
                found = true;
            }
            // The end tag is written after the additions above, which keeps them inside the
            // element being closed.
            out.writeEndElement();
            break;
        }
        case QXmlStreamReader::Characters:
            if (in.isCDATA())
                out.writeCDATA(in.text().toString());
            else
                out.writeCharacters(in.text().toString());
            break;
        case QXmlStreamReader::Comment:
            out.writeComment(in.text().toString());
            break;
        case QXmlStreamReader::DTD:
            out.writeDTD(in.text().toString());
            break;
        case QXmlStreamReader::EntityReference:
            out.writeEntityReference(in.name().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            out.writeProcessingInstruction(in.processingInstructionTarget().toString(),
                                           in.processingInstructionData().toString());
            break;
        case QXmlStreamReader::EndDocument:
            out.writeEndDocument();
            break;
        default:
            break;
        }
    }
    // Unlike visits, which keeps what it read before a fault, this drops the partial copy; written
    // out, it would cut the list short.
    if (in.hasError() || !sawRoot) return std::nullopt;
    return result;
}

bool noteOpen(const QByteArray& path, const QString& mimeType, Date when) {
    static std::mutex writing;
    // Reading, changing and writing form one step among this process's threads; otherwise two
    // could start from the same text and the second write would lose the first note.
    std::lock_guard guard(writing);
    const QByteArray file = filePath();
    QByteArray text;
    // Only a missing file may start a new list. After any other failure the old content is
    // unknown, and writing would replace it with a single bookmark.
    const AtomicFile::ReadResult read = AtomicFile::readRegular(file, readLimit);
    if (read.status == AtomicFile::ReadStatus::ok)
        text = read.data;
    else if (read.status != AtomicFile::ReadStatus::missing)
        return false;
    const std::optional<QByteArray> changed = withOpen(text, path, mimeType, when);
    // Without a changed text nothing is written and the file stays as it is.
    return changed && AtomicFile::write(file, *changed, 0600);
}

} // namespace kestrove::RecentlyUsed
