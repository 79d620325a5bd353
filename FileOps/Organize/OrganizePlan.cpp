/*
 * Sorts file names into kinds by extension and answers questions about a plan. A name is cut down
 * to its extension, which is looked up in one extension set after another until one holds it. An
 * item works out its name and kind from its path on each call. A plan's counts and sums are
 * likewise taken afresh from the `included` flags of its moves, so ticking or unticking a move
 * needs no other update.
 */
#include "FileOps/Organize/OrganizePlan.h"

#include "FileCore/WordSet.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QStringList>
#include <algorithm>

namespace kestrove {

namespace {

// Indexed by the integer value of OrganizeKind, so the entries must stay in the order of the
// enum's cases.
const char* const kindFolder[] = {"Pictures", "Documents",  "Videos", "Music",
                                  "Archives", "Installers", "Code",   "Other"};
// Indexed by the integer value of OrganizeStyle; a new style needs its text at the same position.
const char* const styleRaw[] = {"byKind", "byDate", "kindThenDate"};
// January is at index 0, so a month number is lowered by one before the lookup.
const char* const monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

} // namespace

namespace OrganizeKinds {

const QSet<QString>& installerExtensions() {
    // With the package formats Linux installs from.
    static const QSet<QString> set =
        wordSet({"dmg", "pkg", "mpkg", "app", "deb", "rpm", "appimage", "flatpak", "flatpakref", "snap"});
    return set;
}
// Markup and data formats such as html, json and xml are not here but among the documents, so
// those files are filed with the documents.
const QSet<QString>& codeExtensions() {
    static const QSet<QString> set =
        wordSet({"swift", "py",    "js",  "mjs",    "cjs",    "ts",    "tsx",   "jsx", "java", "kt",
                 "kts",   "c",     "h",   "cc",     "cpp",    "hpp",   "m",     "mm",  "cs",   "go",
                 "rs",    "rb",    "php", "sh",     "zsh",    "bash",  "ps1",   "css", "scss", "sass",
                 "less",  "sql",   "yml", "yaml",   "toml",   "ini",   "ipynb", "lua", "pl",   "r",
                 "dart",  "scala", "vue", "svelte", "gradle", "plist", "patch", "diff"});
    return set;
}
const QSet<QString>& archiveExtensions() {
    // Only the last extension of a name is looked up: "a.tar.gz" is found through "gz", not
    // through "tar".
    static const QSet<QString> set =
        wordSet({"zip", "tar", "gz", "tgz", "bz2", "tbz", "tbz2", "xz", "txz", "7z", "rar"});
    return set;
}
const QSet<QString>& videoExtensions() {
    static const QSet<QString> set =
        wordSet({"mp4", "mov", "m4v", "mkv", "avi", "webm", "wmv", "flv", "mpg", "mpeg", "3gp"});
    return set;
}
const QSet<QString>& musicExtensions() {
    static const QSet<QString> set =
        wordSet({"mp3", "m4a", "aac", "wav", "flac", "aiff", "aif", "ogg", "opus", "wma"});
    return set;
}
const QSet<QString>& pictureExtensions() {
    static const QSet<QString> set =
        wordSet({"jpg", "jpeg", "png", "gif", "heic", "heif", "webp", "tiff", "tif", "bmp", "svg", "raw",
                 "cr2", "cr3", "nef", "arw", "dng", "psd", "avif"});
    return set;
}
const QSet<QString>& documentExtensions() {
    static const QSet<QString> set = wordSet(
        {"pdf", "doc", "docx", "xls", "xlsx", "ppt",  "pptx", "pages", "numbers", "key", "txt", "rtf", "rtfd",
         "md",  "csv", "odt",  "ods", "odp",  "epub", "html", "htm",   "json",    "xml", "ics", "vcf"});
    return set;
}
const QSet<QString>& incompleteExtensions() {
    static const QSet<QString> set = wordSet({"crdownload", "part", "download"});
    return set;
}

// "Photo.JPG" gives "jpg". A name ending in a dot gives an empty text, as does one without a dot,
// and a leading dot counts too: ".profile" gives "profile".
QString extension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    return name.mid(dot + 1).toLower();
}

// The table holds functions rather than sets, so a set is built when a lookup first reaches it.
// The order matters only for an extension listed in two sets, where the earlier one wins.
// "clip.mp4.part" is looked up as "part", which none of these sets holds, and so ends as `other`.
OrganizeKind of(const QString& name) {
    const QString ext = extension(name);
    if (ext.isEmpty()) return OrganizeKind::other;
    static const std::pair<const QSet<QString>& (*)(), OrganizeKind> order[] = {
        {installerExtensions, OrganizeKind::installers}, {codeExtensions, OrganizeKind::code},
        {archiveExtensions, OrganizeKind::archives},     {videoExtensions, OrganizeKind::videos},
        {musicExtensions, OrganizeKind::music},          {pictureExtensions, OrganizeKind::pictures},
        {documentExtensions, OrganizeKind::documents}};
    for (const auto& [set, kind] : order)
        if (set().contains(ext)) return kind;
    return OrganizeKind::other;
}

bool isIncomplete(const QString& name) {
    const QString ext = extension(name);
    return !ext.isEmpty() && incompleteExtensions().contains(ext);
}

} // namespace OrganizeKinds

QString toString(OrganizeStyle style) {
    // The value is used as an index without a check, so it must be one of the enum's cases.
    return QString::fromLatin1(styleRaw[int(style)]);
}

// One shared instance, built on the first call and handed out by reference. The clamp keeps the
// index inside the table for a bad month: 0 gives January and 13 gives December.
const OrganizeNames& OrganizeNames::english() {
    static const OrganizeNames names{
        [](OrganizeKind kind) { return QString::fromLatin1(kindFolder[int(kind)]); },
        [](int month) { return QString::fromLatin1(monthNames[std::clamp(month, 1, 12) - 1]); }};
    return names;
}

// --- OrganizeItem ---

OrganizeItem::OrganizeItem(QString path, QString folder, int64_t bytes, int64_t length, Date created,
                           Date modified, bool isLink, bool isPlaceholder, bool isOpenElsewhere,
                           bool isProtected, bool isProjectFolder)
    : path(std::move(path)), folder(std::move(folder)), bytes(bytes), length(length), created(created),
      modified(modified), isLink(isLink), isPlaceholder(isPlaceholder), isOpenElsewhere(isOpenElsewhere),
      isProtected(isProtected), isProjectFolder(isProjectFolder) {}

OrganizeItem::OrganizeItem(QString path, QString folder, int64_t bytes, Date created, Date modified,
                           bool isLink, bool isPlaceholder, bool isOpenElsewhere, bool isProtected,
                           bool isProjectFolder)
    : OrganizeItem(std::move(path), std::move(folder), bytes, bytes, created, modified, isLink, isPlaceholder,
                   isOpenElsewhere, isProtected, isProjectFolder) {}

// The creation date stands in for the modification date, so a check of either date sees the same
// moment.
OrganizeItem::OrganizeItem(QString path, QString folder, int64_t bytes, Date created, bool isLink,
                           bool isPlaceholder, bool isOpenElsewhere, bool isProtected, bool isProjectFolder)
    : OrganizeItem(std::move(path), std::move(folder), bytes, bytes, created, created, isLink, isPlaceholder,
                   isOpenElsewhere, isProtected, isProjectFolder) {}

// Trailing slashes are dropped first, so "/a/Tool.app/" gives "Tool.app" rather than an empty
// text. The loop leaves a single character standing; for the path "/" the name is therefore empty.
QString OrganizeItem::name() const {
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

// The path is turned back into the system's bytes before the URL is made, so a name that isn't
// valid UTF-8 still leads to the same file.
QUrl OrganizeItem::url() const {
    return FileUrl::fromPath(FileName::encode(path));
}

OrganizeKind OrganizeItem::kind() const {
    return OrganizeKinds::of(name());
}

// Covers the same fields as the defaulted `==`, so equal items hash alike. A field left out of the
// comparison must be left out here too, or equal items could get different hashes.
size_t qHash(const OrganizeItem& item, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.path);
    seed = combine(seed, item.folder);
    seed = combine(seed, item.bytes);
    seed = combine(seed, item.length);
    seed = combine(seed, item.created);
    seed = combine(seed, item.modified);
    // Packs the five flags into bits 0 to 4 of one number: a protected link gives 1 + 8 = 9.
    const int flags = int(item.isLink) | int(item.isPlaceholder) << 1 | int(item.isOpenElsewhere) << 2 |
                      int(item.isProtected) << 3 | int(item.isProjectFolder) << 4;
    return combine(seed, flags);
}

// --- Plans ---

QList<OrganizeMove> PlannedFolder::included() const {
    // The list holds copies; changing them leaves the folder's own moves as they were.
    QList<OrganizeMove> list;
    for (const OrganizeMove& move : moves)
        if (move.included) list.append(move);
    return list;
}

QList<OrganizeMove> OrganizePlan::moves() const {
    QList<OrganizeMove> list;
    for (const PlannedFolder& folder : folders)
        for (const OrganizeMove& move : folder.moves)
            if (move.included) list.append(move);
    return list;
}

// Counts in place instead of taking the size of `moves()`, which would copy every ticked move.
int OrganizePlan::fileCount() const {
    int count = 0;
    for (const PlannedFolder& folder : folders)
        for (const OrganizeMove& move : folder.moves)
            count += move.included ? 1 : 0;
    return count;
}

// A folder whose moves are all unticked, or which has only staying files, is not counted.
int OrganizePlan::folderCount() const {
    int count = 0;
    for (const PlannedFolder& folder : folders)
        if (std::any_of(folder.moves.begin(), folder.moves.end(),
                        [](const OrganizeMove& m) { return m.included; }))
            ++count;
    return count;
}

// Adds up the space on disk, not the logical `length`, and leaves out unticked moves and staying
// files.
int64_t OrganizePlan::bytes() const {
    int64_t sum = 0;
    for (const PlannedFolder& folder : folders)
        for (const OrganizeMove& move : folder.moves)
            if (move.included) sum += move.item.bytes;
    return sum;
}

// A plan can list folders and still be empty, when nothing in them is ticked.
bool OrganizePlan::isEmpty() const {
    return fileCount() == 0;
}

} // namespace kestrove
