#pragma once

#include "FileCore/Search/SearchQuery.h"
#include "platform/Date.h"

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace kestrove {

// The coarse kind of a catalogued file, decided by its extension alone.
enum class LibraryKind : uint8_t { pictures, videos, music, documents, archives, other };

namespace LibraryKinds {
inline constexpr std::array<LibraryKind, 6> allCases = {LibraryKind::pictures,  LibraryKind::videos,
                                                        LibraryKind::music,     LibraryKind::documents,
                                                        LibraryKind::archives,  LibraryKind::other};
QString toString(LibraryKind kind);
// The kind of a lower-case extension (without the period); `other` when no set holds it.
LibraryKind of(const QString& extension);
const QSet<QString>& pictureExtensions();
const QSet<QString>& videoExtensions();
const QSet<QString>& musicExtensions();
const QSet<QString>& documentExtensions();
const QSet<QString>& archiveExtensions();
} // namespace LibraryKinds

struct LibraryFile;

// The tabs of the Library page, in the page's order.
enum class LibraryTab : uint8_t { everything, pictures, videos, music, documents, archives, other, screenshots, downloads };

namespace LibraryTabs {
inline constexpr std::array<LibraryTab, 9> allCases = {
    LibraryTab::everything, LibraryTab::pictures, LibraryTab::videos,      LibraryTab::music,    LibraryTab::documents,
    LibraryTab::archives,   LibraryTab::other,    LibraryTab::screenshots, LibraryTab::downloads};
QString toString(LibraryTab tab);
std::optional<LibraryTab> fromString(QStringView raw);
// Whether the tab shows the file.
bool holds(LibraryTab tab, const LibraryFile& file);
} // namespace LibraryTabs

// One catalogued file. A plain value, built once by the scanner and only read
// afterwards, from any thread. `path` is the absolute path as lossless text
// (FileName::decode of its bytes).
struct LibraryFile {
    QString path;
    QString name;
    QString ext; // lower case, without the period; empty when the name has none
    LibraryKind kind = LibraryKind::other;
    int64_t bytes = 0;
    Date modified;
    Date added;
    bool isScreenshot = false;
    bool inDownloads = false;
    std::optional<DownloadSource> source;
    bool isCloudOnly = false;
    std::optional<Date> lastOpened;

    LibraryFile() = default;
    // Derives name, ext and kind from the path; `added` defaults to `modified`.
    LibraryFile(const QString& path, int64_t bytes, Date modified, std::optional<Date> added = std::nullopt,
                bool isScreenshot = false, bool inDownloads = false, std::optional<DownloadSource> source = std::nullopt,
                bool isCloudOnly = false, std::optional<Date> lastOpened = std::nullopt);

    const QString& id() const { return path; }
    // The path without its last component.
    QString folder() const;
    // The later of modified and added: the date the Library sorts by.
    Date date() const { return added > modified ? added : modified; }
    // The latest of modified, added and last opened.
    Date lastTouched() const;

    bool operator==(const LibraryFile&) const = default;

    // The lower-cased text after the final period of a name; empty when none.
    static QString extensionOf(const QString& name);
};

size_t qHash(const DownloadSource& source, size_t seed = 0) noexcept;
size_t qHash(const LibraryFile& file, size_t seed = 0) noexcept;

// The orders the Library page offers, in its sort menu's order.
enum class LibrarySort : uint8_t { newest, oldest, largest, name };

namespace LibrarySorts {
inline constexpr std::array<LibrarySort, 4> allCases = {LibrarySort::newest, LibrarySort::oldest,
                                                        LibrarySort::largest, LibrarySort::name};
} // namespace LibrarySorts

namespace LibraryTotals {
// A number of files with their total size.
struct Slice {
    qsizetype count = 0;
    int64_t bytes = 0;
    bool operator==(const Slice&) const = default;
};
} // namespace LibraryTotals

// The files of one download source among a listing's matches.
struct LibrarySourceGroup {
    DownloadSource source;
    qsizetype count = 0;
    int64_t bytes = 0;
    const QString& id() const { return source.id; }
    bool operator==(const LibrarySourceGroup&) const = default;
};

} // namespace kestrove
