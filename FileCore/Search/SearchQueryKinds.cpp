/*
 * Names the search kinds and decides whether a file belongs to one. A kind's raw name and uniform
 * type come from a fixed table, while membership is worked out from the item's name and file
 * system kind, without opening the file. For most kinds the name's ending is looked up in the MIME
 * database, the type is boiled down to a set of flags, and the flag for the kind is returned.
 * Flags are cached per thread by name ending, so a long walk over similar files asks the database
 * rarely.
 */
#include "FileCore/Search/SearchQuery.h"

#include "FileCore/ContentTypes.h"

#include <QHash>
#include <QMimeDatabase>
#include <QMimeType>
#include <QSet>

namespace kestrove {

namespace {

struct KindFacts {
    const char* raw;
    const char* uti;
};

// Indexed by the number of the Kind, so the rows must stay in enum order. Image and screenshot
// share a uniform type, so a kind can't be recovered from that column.
constexpr std::array<KindFacts, 13> kindFacts = {{
    {"image", "public.image"},
    {"video", "public.movie"},
    {"audio", "public.audio"},
    {"pdf", "com.adobe.pdf"},
    {"document", "public.content"},
    {"presentation", "public.presentation"},
    {"spreadsheet", "public.spreadsheet"},
    {"text", "public.text"},
    {"code", "public.source-code"},
    {"archive", "public.archive"},
    {"app", "com.apple.application"},
    {"folder", "public.folder"},
    {"screenshot", "public.image"},
}};

} // namespace

QString SearchQuery::rawValue(Kind kind) {
    return QString::fromLatin1(kindFacts[size_t(kind)].raw);
}

// Compares exactly, so "pdf" is found and "PDF" is not.
std::optional<SearchQuery::Kind> SearchQuery::fromRaw(QStringView raw) {
    for (Kind kind : allKinds)
        if (raw == QLatin1StringView(kindFacts[size_t(kind)].raw)) return kind;
    return std::nullopt;
}

QString SearchQuery::uti(Kind kind) {
    return QString::fromLatin1(kindFacts[size_t(kind)].uti);
}

} // namespace kestrove

namespace kestrove {

namespace {

// What a content type is, in the terms of the search kinds. MIME types stand
// in for uniform types: a type "conforms" through its ancestors.
struct TypeFacts {
    bool image = false;
    bool video = false;
    bool audio = false;
    bool pdf = false;
    bool presentation = false;
    bool spreadsheet = false;
    bool text = false;
    bool code = false;
    bool archive = false;
    bool content = false; // documents of any sort: media, text, office files
};

// Prefixes take in whole families: the "presentationml" one covers presentations, slide shows and
// templates alike.
bool startsWithAny(const QString& name, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (name.startsWith(QLatin1StringView(p))) return true;
    return false;
}

// The flags overlap on purpose: code implies text, and text implies content, so a source file also
// counts as a document. Media types are tested over the whole lineage, office formats by the
// type's own name.
TypeFacts factsOf(const QMimeType& type) {
    TypeFacts f;
    const QString name = type.name();
    const QStringList lineage = ContentTypes::lineage(type);
    f.image = ContentTypes::anyStartsWith(lineage, QLatin1StringView("image/"));
    f.video = ContentTypes::anyStartsWith(lineage, QLatin1StringView("video/"));
    f.audio = ContentTypes::anyStartsWith(lineage, QLatin1StringView("audio/"));
    f.pdf = lineage.contains(QStringLiteral("application/pdf"));
    f.presentation = startsWithAny(name, {"application/vnd.openxmlformats-officedocument.presentationml",
                                          "application/vnd.ms-powerpoint",
                                          "application/vnd.oasis.opendocument.presentation",
                                          "application/vnd.apple.keynote", "application/x-iwork-keynote"});
    f.spreadsheet =
        startsWithAny(name, {"application/vnd.openxmlformats-officedocument.spreadsheetml",
                             "application/vnd.ms-excel", "application/vnd.oasis.opendocument.spreadsheet",
                             "application/vnd.apple.numbers", "application/x-iwork-numbers"});
    const bool wordProcessing = startsWithAny(
        name, {"application/msword", "application/vnd.openxmlformats-officedocument.wordprocessingml",
               "application/vnd.oasis.opendocument.text", "application/vnd.apple.pages",
               "application/epub+zip", "application/x-mobipocket-ebook"});
    bool dataFormat = false;
    bool code = false;
    for (const QString& n : std::as_const(lineage)) {
        if (ContentTypes::dataFormatTypes().contains(n)) dataFormat = true;
        if (ContentTypes::sourceCodeTypes().contains(n)) code = true;
    }
    // The data format list wins over the source code list when the lineage touches both; such a
    // type can still count as text below.
    f.code = code && !dataFormat;
    f.text = f.code || lineage.contains(QStringLiteral("text/plain")) || name.startsWith(u"text/");
    // Only the type's own name is looked up. Many office formats descend from zip, and testing the
    // lineage could make them archives.
    f.archive = ContentTypes::archiveTypes().contains(name);
    f.content =
        f.image || f.video || f.audio || f.pdf || f.presentation || f.spreadsheet || wordProcessing || f.text;
    return f;
}

// The kind facts of a file's name, as its content type gives them (see
// FileItem::contentType), or none when the name has no known type. The type
// database matches names by their ends ("*.tar.gz"), so the answers are kept
// per thread by the name's last two dot-separated parts.
std::optional<TypeFacts> factsOfName(const FileItem& item) {
    const QString& name = item.name;
    const qsizetype last = name.lastIndexOf(u'.');
    // No extension: plain data, or a folder's type for a package; neither is of a kind.
    if (last <= 0 || last == name.size() - 1) return TypeFacts();
    const qsizetype before = name.lastIndexOf(u'.', last - 1);
    // "backup.tar.gz" gives ".tar.gz" and "notes.txt" gives ".txt". A dot at position 0 doesn't
    // count, so ".a.txt" gives ".txt" too.
    const QString key = before > 0 ? name.mid(before) : name.mid(last);
    // One cache per thread needs no lock. Unknown endings are stored as none, so they aren't
    // looked up again.
    thread_local QHash<QString, std::optional<TypeFacts>> cache;
    if (const auto it = cache.constFind(key); it != cache.cend()) return *it;
    static const QMimeDatabase db;
    // The "x" stands in for the rest of the name, so the result depends on the key alone and can
    // be shared by all names with that ending.
    const QList<QMimeType> types = db.mimeTypesForFileName(u'x' + key);
    std::optional<TypeFacts> facts;
    if (!types.isEmpty() && types.first().isValid()) facts = factsOf(types.first());
    // Names can bring endless different endings, so the whole cache is dropped once it has grown
    // past 4096 entries.
    if (cache.size() > 4096) cache.clear();
    cache.insert(key, facts);
    return facts;
}

} // namespace

// App, folder and screenshot are settled first from the item itself; the remaining kinds depend on
// the content type.
bool SearchQuery::isOfKind(const FileItem& item, Kind kind) {
    switch (kind) {
    case Kind::app:
        return item.kind == FileItem::Kind::package && item.pathExtension() == u"app";
    case Kind::folder:
        return item.kind == FileItem::Kind::folder;
    case Kind::screenshot:
        return item.name.startsWith(QLatin1StringView("Screenshot")) ||
               item.name.startsWith(QLatin1StringView("Screen Shot"));
    default:
        break;
    }
    // A folder called "photos.png" is no image, and a link isn't judged by its name either.
    if (item.kind == FileItem::Kind::folder || item.kind == FileItem::Kind::symlink) return false;
    std::optional<TypeFacts> facts = factsOfName(item);
    if (ContentTypes::isSourceExtension(item.pathExtension())) {
        if (!facts) facts = TypeFacts();
        // A known source extension counts as code even when the database has no type for it or
        // another one. Flags already set stay set, and the change touches this copy only, not the
        // cached entry.
        facts->code = facts->text = facts->content = true;
    }
    if (!facts) return false;
    switch (kind) {
    case Kind::image:
        return facts->image;
    case Kind::video:
        return facts->video;
    case Kind::audio:
        return facts->audio;
    case Kind::pdf:
        return facts->pdf;
    case Kind::document:
        return facts->content;
    case Kind::presentation:
        return facts->presentation;
    case Kind::spreadsheet:
        return facts->spreadsheet;
    case Kind::text:
        return facts->text;
    case Kind::code:
        return facts->code;
    case Kind::archive:
        return facts->archive;
    default:
        return false;
    }
}

} // namespace kestrove
