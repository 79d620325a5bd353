/*
 * Turns a file's path and facts into a `LibraryFile` and sorts it into kinds and tabs. The
 * constructor derives the name from the path, the extension from the name and the kind from the
 * extension, in that order, and `holds` later compares the stored kind or flags without looking at
 * the path again. The extension tables are function-local statics, built on first use and only
 * read afterwards. Nothing here touches the disk, so what the constructor is given decides every
 * answer.
 */
#include "FileCore/Library/LibraryFile.h"

#include "FileCore/WordSet.h"

namespace kestrove {

namespace {} // namespace

namespace LibraryKinds {

// The switch has no default, so a compiler can warn when a new kind lacks a case; a value outside
// the enum yields a null string.
QString toString(LibraryKind kind) {
    switch (kind) {
    case LibraryKind::pictures:
        return QStringLiteral("pictures");
    case LibraryKind::videos:
        return QStringLiteral("videos");
    case LibraryKind::music:
        return QStringLiteral("music");
    case LibraryKind::documents:
        return QStringLiteral("documents");
    case LibraryKind::archives:
        return QStringLiteral("archives");
    case LibraryKind::other:
        return QStringLiteral("other");
    }
    return {};
}

const QSet<QString>& pictureExtensions() {
    static const QSet<QString> set =
        wordSet({"jpg", "jpeg", "png", "heic", "heif", "gif", "webp", "tif", "tiff", "bmp", "avif", "svg",
                 "raw", "dng",  "cr2", "cr3",  "nef",  "arw", "orf",  "rw2", "raf",  "psd", "ico",  "jxl"});
    return set;
}

const QSet<QString>& videoExtensions() {
    static const QSet<QString> set = wordSet(
        {"mp4", "mov", "m4v", "mkv", "avi", "webm", "wmv", "flv", "mpg", "mpeg", "3gp", "mts", "m2ts"});
    return set;
}

const QSet<QString>& musicExtensions() {
    static const QSet<QString> set = wordSet(
        {"mp3", "m4a", "aac", "wav", "flac", "aiff", "aif", "ogg", "opus", "wma", "alac", "mid", "midi"});
    return set;
}

// This list sets the kind only. It is separate from the one in ContentSearch.cpp: "txt" and "json"
// count as documents here, yet a content search does not class them with its documents.
const QSet<QString>& documentExtensions() {
    static const QSet<QString> set = wordSet(
        {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pages", "numbers", "key", "txt",  "rtf", "rtfd",
         "md",  "csv", "tsv",  "odt", "ods",  "odp", "epub", "mobi",  "json",    "xml", "html", "htm"});
    return set;
}

const QSet<QString>& archiveExtensions() {
    static const QSet<QString> set = wordSet({"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "zst",
                                              "dmg", "pkg", "iso", "exe", "msi", "cab"});
    return set;
}

// Expects the form `extensionOf` returns, lower case and without the dot: "JPG" would miss the
// lower-case entries and end as `other`. No extension stands in two tables, so the order of the
// tests does not matter; if one were added twice, the earlier test would win.
LibraryKind of(const QString& extension) {
    if (extension.isEmpty()) return LibraryKind::other;
    if (pictureExtensions().contains(extension)) return LibraryKind::pictures;
    if (videoExtensions().contains(extension)) return LibraryKind::videos;
    if (musicExtensions().contains(extension)) return LibraryKind::music;
    if (documentExtensions().contains(extension)) return LibraryKind::documents;
    if (archiveExtensions().contains(extension)) return LibraryKind::archives;
    return LibraryKind::other;
}

} // namespace LibraryKinds

namespace LibraryTabs {

// `fromString` compares against these same strings, so changing one also changes which text is
// accepted for that tab.
QString toString(LibraryTab tab) {
    switch (tab) {
    case LibraryTab::everything:
        return QStringLiteral("everything");
    case LibraryTab::pictures:
        return QStringLiteral("pictures");
    case LibraryTab::videos:
        return QStringLiteral("videos");
    case LibraryTab::music:
        return QStringLiteral("music");
    case LibraryTab::documents:
        return QStringLiteral("documents");
    case LibraryTab::archives:
        return QStringLiteral("archives");
    case LibraryTab::other:
        return QStringLiteral("other");
    case LibraryTab::screenshots:
        return QStringLiteral("screenshots");
    case LibraryTab::downloads:
        return QStringLiteral("downloads");
    }
    return {};
}

// The match is exact, case included, and covers just the tabs in `allCases`: a tab left out there
// can be written by `toString` but not read back.
std::optional<LibraryTab> fromString(QStringView raw) {
    for (LibraryTab tab : allCases)
        if (raw == toString(tab)) return tab;
    return std::nullopt;
}

// Tabs overlap. A file of kind `pictures` with `isScreenshot` and `inDownloads` set is held by
// `everything`, `pictures`, `screenshots` and `downloads` at once.
bool holds(LibraryTab tab, const LibraryFile& file) {
    switch (tab) {
    case LibraryTab::everything:
        return true;
    case LibraryTab::pictures:
        return file.kind == LibraryKind::pictures;
    case LibraryTab::videos:
        return file.kind == LibraryKind::videos;
    case LibraryTab::music:
        return file.kind == LibraryKind::music;
    case LibraryTab::documents:
        return file.kind == LibraryKind::documents;
    case LibraryTab::archives:
        return file.kind == LibraryKind::archives;
    case LibraryTab::other:
        return file.kind == LibraryKind::other;
    case LibraryTab::screenshots:
        return file.isScreenshot;
    case LibraryTab::downloads:
        // A known source is enough, so a download that was moved to another folder still counts.
        return file.inDownloads || file.source.has_value();
    }
    return false;
}

} // namespace LibraryTabs

namespace {

// The path without trailing slashes ("/" stays "/").
QStringView trimmedPath(const QString& path) {
    // The view points into the caller's string, which must outlive it.
    QStringView view(path);
    while (view.size() > 1 && view.endsWith(u'/'))
        view.chop(1);
    return view;
}

} // namespace

LibraryFile::LibraryFile(const QString& path, int64_t bytes, Date modified, std::optional<Date> added,
                         bool isScreenshot, bool inDownloads, std::optional<DownloadSource> source,
                         bool isCloudOnly, std::optional<Date> lastOpened)
    : path(path), bytes(bytes), modified(modified), added(added.value_or(modified)),
      isScreenshot(isScreenshot), inDownloads(inDownloads), source(std::move(source)),
      isCloudOnly(isCloudOnly), lastOpened(lastOpened) {
    // For "/home/Photo.JPG/" the name becomes "Photo.JPG", the extension "jpg" and the kind
    // `pictures`. For "/" the name and extension are empty and the kind is `other`.
    const QStringView trimmed = trimmedPath(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    name = (slash < 0 ? trimmed : trimmed.mid(slash + 1)).toString();
    ext = extensionOf(name);
    kind = LibraryKinds::of(ext);
}

// Takes what follows the last dot: "a.tar.gz" gives "gz", ".profile" gives "profile", and both
// "README" and "name." give an empty string.
QString LibraryFile::extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return {};
    return name.mid(dot + 1).toLower();
}

QString LibraryFile::folder() const {
    const QStringView trimmed = trimmedPath(path);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0) return {};
    // Without this case, "/notes.txt" would give an empty folder, the answer kept for a path with
    // no slash.
    if (slash == 0) return QStringLiteral("/");
    return trimmed.left(slash).toString();
}

Date LibraryFile::lastTouched() const {
    Date latest = date();
    if (lastOpened && *lastOpened > latest) latest = *lastOpened;
    return latest;
}

size_t qHash(const DownloadSource& source, size_t seed) noexcept {
    return qHashMulti(seed, source.id, source.name, source.isKnown);
}

size_t qHash(const LibraryFile& file, size_t seed) noexcept {
    seed = qHashMulti(seed, file.path, file.name, file.ext, int(file.kind), file.bytes, file.modified,
                      file.added, file.isScreenshot, file.inDownloads);
    // The first round's result seeds this one, so both sets of fields count. Hashing `has_value()`
    // beside the value keeps an absent value distinct from one whose own hash is 0.
    seed = qHashMulti(seed, file.source.has_value(), file.source ? qHash(*file.source) : 0, file.isCloudOnly,
                      file.lastOpened.has_value(), file.lastOpened ? qHash(*file.lastOpened) : 0);
    return seed;
}

} // namespace kestrove
