/*
 * Reads and writes saved searches as XML property lists kept in one folder. On the way in, the
 * file's bytes pass a strict parser that turns the XML into nested variants, and the query, scopes
 * and typed text are then picked out by key and checked type. On the way out, the record is
 * streamed as XML into a temporary file, which is synced and then given the first free name. The
 * parser's methods share one forward-moving stream, so each must consume exactly its own element
 * for the next to start in the right place.
 */
#include "FileCore/Search/SavedSearchFile.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/NameKey.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/TemporaryNames.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrove {

// --- Reading the property-list format ---

namespace PropertyList {
namespace {

// The root value sits at depth 0, so depths 0 to 63 are read and an element at depth 64 is
// refused. This bounds the recursion between `nextValue` and `element`, and with it the stack a
// document can use.
constexpr int depthLimit = 64;

// A recursive-descent parser over one stream. After a failure the stream stays wherever it
// stopped, and nothing rewinds it, so an object serves for a single `document()` call.
class Reader {
public:
    explicit Reader(const QByteArray& xml) : m_xml(xml) {}

    std::optional<QVariant> document() {
        // Up to the root element: only the declaration, comments, white space
        // and the plain document type may come first.
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace()) return std::nullopt;
                break;
            case QXmlStreamReader::DTD:
                if (!plainDocumentType()) return std::nullopt;
                break;
            case QXmlStreamReader::StartElement: {
                if (m_xml.name() != u"plist") return std::nullopt;
                std::optional<QVariant> root = nextValue(0);
                // The `plist` element must hold exactly one value: an empty one gives no root, and
                // a second value makes `closes()` meet a start tag and fail.
                if (!root || !closes()) return std::nullopt;
                if (!rest()) return std::nullopt;
                return root;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    // The standard document type names "plist" and declares nothing.
    bool plainDocumentType() {
        // The name and the declaration lists don't reveal an internal subset that declares just
        // elements or attributes, so an opening bracket anywhere in the type's text is refused
        // too.
        if (m_xml.dtdName() != u"plist") return false;
        if (!m_xml.entityDeclarations().isEmpty() || !m_xml.notationDeclarations().isEmpty()) return false;
        return !m_xml.text().contains(u'[');
    }

    // Skips white space and comments; true at the end tag of the current element.
    bool closes() {
        // Used where nothing but the end tag may follow: after the root value and inside a
        // Boolean. Text or a child element gives false.
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::Comment:
                break;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace()) return false;
                break;
            default:
                return false;
            }
        }
        return false;
    }

    // After the root: only comments and white space, then the end.
    bool rest() {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::EndDocument:
                break;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace()) return false;
                break;
            case QXmlStreamReader::Invalid:
                return false;
            default:
                return false;
            }
        }
        // `atEnd()` is true after an error as well as after the end of the document, so the error
        // state has to decide.
        return !m_xml.hasError();
    }

    // The next element's value, skipping white space and comments; none at an
    // end tag (reported through `ended`) or on anything unreadable.
    std::optional<QVariant> nextValue(int depth, bool* ended = nullptr) {
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                return element(depth);
            case QXmlStreamReader::EndElement:
                // An end tag and a failure both return none; this flag is what tells them apart.
                // Callers that pass no `ended`, for the root and for a key's value, treat the end
                // tag as an error.
                if (ended) *ended = true;
                return std::nullopt;
            case QXmlStreamReader::Comment:
                break;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace()) return std::nullopt;
                break;
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // The text of a leaf element up to its end tag; none when it holds elements.
    std::optional<QString> leafText() {
        // Text can arrive in several pieces, for instance around a comment, so they are joined:
        // "ab", a comment and "cd" give "abcd". An element without text gives an empty string, not
        // none.
        QString text;
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::Characters:
                text += m_xml.text();
                break;
            case QXmlStreamReader::Comment:
                break;
            case QXmlStreamReader::EndElement:
                return text;
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Expects the stream to stand on the element's start tag, and on success leaves it just past
    // the matching end tag, which is what the loops for dictionaries and arrays rely on.
    std::optional<QVariant> element(int depth) {
        if (depth >= depthLimit) return std::nullopt;
        // Copied because the stream's name is a view that the next `readNext()` invalidates, while
        // the comparisons below go on after the content has been read.
        const QString name = m_xml.name().toString();
        if (name == u"dict") {
            QVariantMap map;
            while (true) {
                bool ended = false;
                // A key, then its value.
                while (!m_xml.atEnd()) {
                    const QXmlStreamReader::TokenType token = m_xml.readNext();
                    if (token == QXmlStreamReader::Comment) continue;
                    if (token == QXmlStreamReader::Characters && m_xml.isWhitespace()) continue;
                    // This is the dictionary's own end tag, since keys and values consume theirs.
                    // It is accepted just here, where a key is due.
                    if (token == QXmlStreamReader::EndElement) {
                        ended = true;
                        break;
                    }
                    if (token != QXmlStreamReader::StartElement || m_xml.name() != u"key")
                        return std::nullopt;
                    break;
                }
                if (ended) return map;
                if (m_xml.atEnd()) return std::nullopt;
                const std::optional<QString> key = leafText();
                if (!key) return std::nullopt;
                // Without an `ended` flag, a key followed directly by the dictionary's end tag
                // makes the document unreadable instead of giving an empty value.
                std::optional<QVariant> value = nextValue(depth + 1);
                if (!value) return std::nullopt;
                // A repeated key replaces the earlier value, so the last one counts.
                map.insert(*key, std::move(*value));
            }
        }
        if (name == u"array") {
            QVariantList list;
            while (true) {
                bool ended = false;
                std::optional<QVariant> value = nextValue(depth + 1, &ended);
                // Must come before the test of `value`, which is empty at the end tag too. An
                // array without items returns here in the first round with an empty list.
                if (ended) return list;
                if (!value) return std::nullopt;
                list.append(std::move(*value));
            }
        }
        if (name == u"true" || name == u"false") {
            // The stream reports an empty-element tag as a start followed by an end, so `closes()`
            // consumes that end; a Boolean with text inside is refused.
            if (!closes()) return std::nullopt;
            return QVariant(name == u"true");
        }
        // The remaining kinds are leaves. An element with an unknown name is read here as well and
        // refused at the bottom.
        const std::optional<QString> text = leafText();
        if (!text) return std::nullopt;
        // Strings keep their surrounding white space, unlike the numbers and dates below, which
        // are trimmed first: an integer written as " 5 " gives 5.
        if (name == u"string") return QVariant(*text);
        if (name == u"integer") {
            bool ok = false;
            // Empty text, a fraction or a number beyond 64 bits clears `ok` and so refuses the
            // document.
            const qlonglong value = text->trimmed().toLongLong(&ok);
            if (!ok) return std::nullopt;
            return QVariant(value);
        }
        if (name == u"real") {
            bool ok = false;
            const double value = text->trimmed().toDouble(&ok);
            if (!ok) return std::nullopt;
            return QVariant(value);
        }
        // Stored as a string, so a later type check can't tell a date from a string element.
        if (name == u"date") return QVariant(text->trimmed());
        if (name == u"data") {
            QByteArray compact = text->toLatin1();
            compact.replace(' ', "").replace('\n', "").replace('\t', "").replace('\r', "");
            const auto decoded = QByteArray::fromBase64Encoding(compact);
            if (!decoded) return std::nullopt;
            return QVariant(*decoded);
        }
        return std::nullopt;
    }

    QXmlStreamReader m_xml;
};

} // namespace

std::optional<QVariant> parse(const QByteArray& xml) {
    Reader reader(xml);
    return reader.document();
}

} // namespace PropertyList

// --- The saved-search record ---

namespace {

// All or nothing: one item that isn't a string rejects the list. A missing key arrives as an
// invalid variant and gives none, while an empty list gives an empty result.
std::optional<QStringList> stringList(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList result;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        result.append(item.toString());
    }
    return result;
}

void writeStrings(QXmlStreamWriter& xml, const QStringList& strings) {
    xml.writeStartElement(QStringLiteral("array"));
    for (const QString& s : strings)
        xml.writeTextElement(QStringLiteral("string"), s);
    xml.writeEndElement();
}

// The format has no text for Booleans; the element's name is the value.
void writeBool(QXmlStreamWriter& xml, bool value) {
    xml.writeEmptyElement(value ? QStringLiteral("true") : QStringLiteral("false"));
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QByteArray SavedSearchFile::folder() {
    return SupportPaths::supportFolder() + "/Saved Searches";
}

QList<QUrl> SavedSearchFile::list() {
    QList<FileItem> items;
    try {
        items = DirectoryLister::list(FileUrl::fromPath(folder(), true));
    } catch (const std::exception&) {
        return {};
    }
    // Each sort key is built once per file here, not again in every comparison.
    QList<std::pair<NameKey, QUrl>> kept;
    const QString suffix = u'.' + extension;
    for (const FileItem& item : items) {
        // Exactly "savedSearch" after the last dot; a name that is only the extension has none.
        const qsizetype dot = item.name.lastIndexOf(u'.');
        // The comparison respects case: "a.b.savedSearch" is kept, "a.savedsearch" and
        // "a.savedSearch.bak" are not.
        if (dot <= 0 || QStringView(item.name).mid(dot) != suffix) continue;
        kept.append({NameKey(item.name), item.url()});
    }
    // Stable, so names whose keys compare equal stay in the order the lister gave.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QUrl> result;
    result.reserve(kept.size());
    for (const auto& [key, url] : kept)
        result.append(url);
    return result;
}

std::optional<SavedSearchFile> SavedSearchFile::read(const QUrl& file) {
    const AtomicFile::ReadResult result = AtomicFile::readRegular(FileUrl::path(file), sizeLimit);
    if (!result.ok()) return std::nullopt;
    return fromData(result.data);
}

std::optional<SavedSearchFile> SavedSearchFile::fromData(const QByteArray& data) {
    // Checked here too because callers may bring bytes that didn't come through `read`.
    if (data.size() > sizeLimit) return std::nullopt;
    const std::optional<QVariant> root = PropertyList::parse(data);
    // Types are compared, not converted, here and below: a variant would readily turn a number
    // into a string and let a malformed record pass.
    if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap top = root->toMap();
    const QVariant rawDictValue = top.value(QStringLiteral("RawQueryDict"));
    // A missing or mistyped inner dictionary becomes an empty map, so the lookups below simply
    // find nothing.
    const QVariantMap rawDict =
        rawDictValue.typeId() == QMetaType::QVariantMap ? rawDictValue.toMap() : QVariantMap();

    SavedSearchFile search;
    const QVariant topQuery = top.value(QStringLiteral("RawQuery"));
    const QVariant innerQuery = rawDict.value(QStringLiteral("RawQuery"));
    // The outer query wins and the inner one is the fallback when the outer is absent or not a
    // string. An empty string still counts as a query.
    if (topQuery.typeId() == QMetaType::QString)
        search.rawQuery = topQuery.toString();
    else if (innerQuery.typeId() == QMetaType::QString)
        search.rawQuery = innerQuery.toString();
    else
        return std::nullopt;

    if (auto scopes = stringList(rawDict.value(QStringLiteral("SearchScopes")))) search.scopes = *scopes;
    // Reached with no scopes when the list is missing, malformed or empty; all three fall back to
    // the criteria's paths and then to the computer scope, so a record read here has at least one
    // scope.
    if (search.scopes.isEmpty()) {
        const QVariant criteria = top.value(QStringLiteral("SearchCriteria"));
        if (criteria.typeId() == QMetaType::QVariantMap)
            if (auto paths = stringList(criteria.toMap().value(QStringLiteral("FXScopeArrayOfPaths"))))
                search.scopes = *paths;
    }
    if (search.scopes.isEmpty()) search.scopes = {computerScope};

    const QVariant text = top.value(QStringLiteral("KestroveQuery"));
    if (text.typeId() == QMetaType::QString) search.kestroveText = text.toString();
    return search;
}

// The query and the scopes are each written in two places, matching the two places `fromData`
// looks. A record with no scopes writes empty arrays and reads back with the computer scope.
QByteArray SavedSearchFile::data() const {
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1); // one tab, as other writers of the format do
    xml.writeStartDocument(QStringLiteral("1.0"));
    // Has to stay a type that `plainDocumentType` accepts: named "plist", with no bracketed part.
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));

    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("CompatibleVersion"));
    xml.writeTextElement(QStringLiteral("integer"), QStringLiteral("1"));
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("RawQuery"));
    xml.writeTextElement(QStringLiteral("string"), rawQuery);

    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("RawQueryDict"));
    xml.writeStartElement(QStringLiteral("dict"));
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("FinderFilesOnly"));
    writeBool(xml, true);
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("RawQuery"));
    xml.writeTextElement(QStringLiteral("string"), rawQuery);
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("SearchScopes"));
    writeStrings(xml, scopes);
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("UserFilesOnly"));
    writeBool(xml, true);
    xml.writeEndElement();

    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("SearchCriteria"));
    xml.writeStartElement(QStringLiteral("dict"));
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("CurrentFolderPath"));
    // The computer scope isn't a folder path, so it is left out of this list: scopes of "/a" and
    // the computer give just "/a" here, while the list after it keeps both.
    QStringList folders;
    for (const QString& scope : scopes)
        if (scope != computerScope) folders.append(scope);
    writeStrings(xml, folders);
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("FXScopeArrayOfPaths"));
    writeStrings(xml, scopes);
    xml.writeEndElement();

    // Left out when unset, so that it reads back as none and not as an empty text.
    if (kestroveText) {
        xml.writeTextElement(QStringLiteral("key"), QStringLiteral("KestroveQuery"));
        xml.writeTextElement(QStringLiteral("string"), *kestroveText);
    }
    xml.writeEndElement(); // dict
    xml.writeEndElement(); // plist
    xml.writeEndDocument();
    return out;
}

std::optional<QUrl> SavedSearchFile::write(const QString& name, QString* error) const {
    // Takes the code by value, so `errno` is captured before building the message can change it.
    auto fail = [error](int code) -> std::optional<QUrl> {
        if (error) *error = errorText(code);
        return std::nullopt;
    };
    const QByteArray dir = folder();
    if (!SupportPaths::makeFolders(dir)) return fail(errno);
    const int dirFd = FileCalls::openFolder(dir);
    if (dirFd < 0) return fail(errno);
    // Closes the folder on every way out of the function, of which there are several below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeDir{dirFd};

    // The whole file under a temporary name first, then moved to the first
    // free name without replacing anything.
    QByteArray temp = dir + '/' + TemporaryNames::partialPrefix + "search-XXXXXX";
    // Creates the file exclusively and writes the chosen letters over the X's in `temp`, so the
    // final name can be taken from it just after this call.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno);
    const QByteArray tempName = FileUrl::lastPathComponent(temp);
    const QByteArray bytes = data();
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // Holds the first failure. Later steps are then skipped, except closing the descriptor, which
    // has to happen either way.
    int writeError = 0;
    while (left > 0) {
        // A write may take fewer bytes than asked, so the loop advances by what was taken; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            writeError = errno;
            break;
        }
        p += n;
        left -= n;
    }
    // `mkostemp` makes the file readable by its owner alone; this opens it for reading by others,
    // whatever the umask.
    if (!writeError && ::fchmod(fd, 0644) != 0) writeError = errno;
    // Comes before the rename, so that after a crash the final name doesn't stand for a file whose
    // contents hadn't reached the disk.
    if (!writeError && FileCalls::syncData(fd) != 0) writeError = errno;
    if (::close(fd) != 0 && !writeError) writeError = errno;
    if (writeError) {
        FileCalls::unlinkAt(dirFd, tempName.constData());
        return fail(writeError);
    }

    QString base = name;
    base.replace(u'/', u'-');
    // An empty base would give ".savedSearch", which `list()` passes over because its dot is the
    // first character.
    if (base.isEmpty() || base == u"." || base == u"..") base = QStringLiteral("Search");
    // Tries "Name", "Name 2" and so on up to "Name 9999". The rename itself tests whether a name
    // is free, leaving no gap between a check and the move in which another program could take it.
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = (n == 1 ? base : base + u' ' + QString::number(n)) + u'.' + extension;
        const QByteArray target = FileName::encode(candidate);
        int rc = FileCalls::renameNoReplace(dirFd, tempName.constData(), dirFd, target.constData());
        if (rc != 0 && errno == EINVAL) {
            // A file system without exclusive renames: a hard link claims the name.
            rc = FileCalls::linkAt(dirFd, tempName.constData(), dirFd, target.constData());
            // After the link both names belong to the same file, so dropping the temporary one
            // completes the move. A taken name fails the link with `EEXIST`, and the loop goes on
            // as after a failed rename.
            if (rc == 0) FileCalls::unlinkAt(dirFd, tempName.constData());
        }
        if (rc == 0) {
            // The new name is an entry in the folder, so the folder is synced as well as the file.
            FileCalls::syncData(dirFd);
            return FileUrl::fromPath(FileUrl::joinPath(dir, target));
        }
        if (errno != EEXIST) {
            // Saved first, because the unlink may overwrite `errno`.
            const int code = errno;
            FileCalls::unlinkAt(dirFd, tempName.constData());
            return fail(code);
        }
    }
    FileCalls::unlinkAt(dirFd, tempName.constData());
    return fail(EEXIST);
}

} // namespace kestrove
