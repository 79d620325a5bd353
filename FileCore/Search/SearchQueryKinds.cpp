#include "FileCore/Search/SearchQuery.h"

#include <QHash>
#include <QMimeType>
#include <QMutex>
#include <QSet>

namespace kestrove {

namespace {

struct KindFacts {
    const char* raw;
    const char* uti;
};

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

bool startsWithAny(const QString& name, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (name.startsWith(QLatin1StringView(p))) return true;
    return false;
}

bool anyStartsWith(const QStringList& names, QLatin1StringView prefix) {
    for (const QString& n : names)
        if (n.startsWith(prefix)) return true;
    return false;
}

const QSet<QString>& codeTypes() {
    // Source code and scripts (JSON, XML and YAML are text, not code).
    static const QSet<QString> types = {
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-csh"),
        QStringLiteral("application/x-perl"),
        QStringLiteral("application/x-ruby"),
        QStringLiteral("application/x-php"),
        QStringLiteral("application/javascript"),
        QStringLiteral("text/javascript"),
        QStringLiteral("application/x-typescript"),
        QStringLiteral("text/x-python"),
        QStringLiteral("text/x-python3"),
        QStringLiteral("text/x-csrc"),
        QStringLiteral("text/x-chdr"),
        QStringLiteral("text/x-c"),
        QStringLiteral("text/x-c++src"),
        QStringLiteral("text/x-c++hdr"),
        QStringLiteral("text/x-objcsrc"),
        QStringLiteral("text/x-java"),
        QStringLiteral("text/x-go"),
        QStringLiteral("text/rust"),
        QStringLiteral("text/x-rust"),
        QStringLiteral("text/x-kotlin"),
        QStringLiteral("text/x-csharp"),
        QStringLiteral("text/x-swift"),
        QStringLiteral("text/x-scala"),
        QStringLiteral("text/x-haskell"),
        QStringLiteral("text/x-lua"),
        QStringLiteral("text/x-tcl"),
        QStringLiteral("text/x-makefile"),
        QStringLiteral("text/x-cmake"),
        QStringLiteral("text/x-sql"),
        QStringLiteral("application/sql"),
        QStringLiteral("text/css"),
        QStringLiteral("text/x-asm"),
    };
    return types;
}

const QSet<QString>& notCodeTypes() {
    // Data formats whose MIME types descend from a script type.
    static const QSet<QString> types = {QStringLiteral("application/json"), QStringLiteral("application/xml"),
                                        QStringLiteral("application/x-yaml")};
    return types;
}

const QSet<QString>& archiveTypes() {
    // The type itself only: office documents, e-books and Java archives
    // descend from zip but are no archives to the user.
    static const QSet<QString> types = {
        QStringLiteral("application/zip"),
        QStringLiteral("application/x-tar"),
        QStringLiteral("application/gzip"),
        QStringLiteral("application/x-gzip"),
        QStringLiteral("application/x-compressed-tar"),
        QStringLiteral("application/x-bzip"),
        QStringLiteral("application/x-bzip2"),
        QStringLiteral("application/x-bzip-compressed-tar"),
        QStringLiteral("application/x-bzip2-compressed-tar"),
        QStringLiteral("application/x-xz"),
        QStringLiteral("application/x-xz-compressed-tar"),
        QStringLiteral("application/x-lzma"),
        QStringLiteral("application/x-lzma-compressed-tar"),
        QStringLiteral("application/x-lzip"),
        QStringLiteral("application/x-lz4"),
        QStringLiteral("application/zstd"),
        QStringLiteral("application/x-zstd-compressed-tar"),
        QStringLiteral("application/x-compress"),
        QStringLiteral("application/x-7z-compressed"),
        QStringLiteral("application/vnd.rar"),
        QStringLiteral("application/x-rar"),
        QStringLiteral("application/x-archive"),
        QStringLiteral("application/x-cpio"),
        QStringLiteral("application/x-apple-diskimage"),
        QStringLiteral("application/x-cd-image"),
        QStringLiteral("application/x-raw-disk-image"),
    };
    return types;
}

TypeFacts factsOf(const QMimeType& type) {
    TypeFacts f;
    const QString name = type.name();
    QStringList lineage = type.allAncestors();
    lineage.prepend(name);
    f.image = anyStartsWith(lineage, QLatin1StringView("image/"));
    f.video = anyStartsWith(lineage, QLatin1StringView("video/"));
    f.audio = anyStartsWith(lineage, QLatin1StringView("audio/"));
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
        if (notCodeTypes().contains(n)) dataFormat = true;
        if (codeTypes().contains(n)) code = true;
    }
    f.code = code && !dataFormat;
    f.text = f.code || lineage.contains(QStringLiteral("text/plain")) || name.startsWith(u"text/");
    f.archive = archiveTypes().contains(name);
    f.content =
        f.image || f.video || f.audio || f.pdf || f.presentation || f.spreadsheet || wordProcessing || f.text;
    return f;
}

// Facts per content type, worked out once (the walk asks for every file).
const TypeFacts& cachedFacts(const QMimeType& type) {
    static QMutex mutex;
    static QHash<QString, TypeFacts> cache;
    const QMutexLocker lock(&mutex);
    auto it = cache.constFind(type.name());
    if (it == cache.cend()) it = cache.insert(type.name(), factsOf(type));
    return *it;
}

// Source files whose extension the type database names otherwise or not at all.
bool isCodeExtension(const QString& extension) {
    static const QSet<QString> extensions = {
        QStringLiteral("swift"), QStringLiteral("js"),   QStringLiteral("ts"), QStringLiteral("tsx"),
        QStringLiteral("jsx"),   QStringLiteral("py"),   QStringLiteral("rb"), QStringLiteral("go"),
        QStringLiteral("rs"),    QStringLiteral("c"),    QStringLiteral("h"),  QStringLiteral("cpp"),
        QStringLiteral("m"),     QStringLiteral("java"), QStringLiteral("kt"), QStringLiteral("sh")};
    return extensions.contains(extension);
}

} // namespace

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
    if (item.kind == FileItem::Kind::folder || item.kind == FileItem::Kind::symlink) return false;
    const std::optional<QMimeType> type = item.contentType();
    TypeFacts facts;
    if (type && type->isValid()) facts = cachedFacts(*type);
    if (isCodeExtension(item.pathExtension()))
        facts.code = facts.text = facts.content = true;
    else if (!type || !type->isValid())
        return false;
    switch (kind) {
    case Kind::image:
        return facts.image;
    case Kind::video:
        return facts.video;
    case Kind::audio:
        return facts.audio;
    case Kind::pdf:
        return facts.pdf;
    case Kind::document:
        return facts.content;
    case Kind::presentation:
        return facts.presentation;
    case Kind::spreadsheet:
        return facts.spreadsheet;
    case Kind::text:
        return facts.text;
    case Kind::code:
        return facts.code;
    case Kind::archive:
        return facts.archive;
    default:
        return false;
    }
}

} // namespace kestrove
