#pragma once

#include "FileOps/OperationRecord.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <utility>

namespace kestrove {

class TrashCan;

// The descriptive information inside pictures and PDFs: title, author,
// copyright, keywords and description. Pictures are read and written with
// exiv2 (XMP Dublin Core, mirrored into the EXIF and IPTC fields that hold
// the same things); PDFs are read with QtPdf and cannot be rewritten here.
// Every function reads or writes the disk: call it on a worker.
namespace MetadataEditor {

enum class Kind : uint8_t { picture, pdf };
// By the lower-cased extension: "pdf", or "jpg", "jpeg", "png", "heic",
// "heif", "tif", "tiff"; none for anything else.
std::optional<Kind> kind(const QUrl& url);
// Whether a picture of this name can be rewritten here (exiv2 cannot write
// HEIC/HEIF; nothing here writes PDFs).
bool canWrite(const QUrl& url);

// Each field may be absent. Written: an absent field is left alone, an empty
// text or list removes the field from the file.
struct Fields {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> copyright;
    std::optional<QStringList> keywords;
    std::optional<QString> description;
    // When the picture was taken (local wall-clock time), written into EXIF
    // DateTimeOriginal, DateTimeDigitized and the image's DateTime. Only
    // written, never read: the Edit Info page leaves it absent.
    std::optional<QDateTime> taken;
    bool operator==(const Fields&) const = default;
    bool isEmpty() const { return !title && !author && !copyright && !keywords && !description && !taken; }
};

// The fields of one picture or PDF; a file that can't be read gives none present.
Fields read(const QUrl& url);
// The fields every file agrees on (absence counts as a value), and the names
// ("title", "author", "copyright", "keywords", "description") of those that differ.
std::pair<Fields, QSet<QString>> common(const QList<Fields>& all);
// The keywords of a typed text: split at commas, semicolons and line feeds,
// trimmed, empty pieces and later case-insensitive repeats dropped.
QStringList keywords(const QString& text);

// Writes the present fields into one picture: a rewritten copy under a
// ".kestrove-info-" name beside it, with the old file's mode, owner,
// extended attributes and times, swapped into its place; the old file then
// goes to the Trash through `trash`, and `record` gets the steps that bring
// it back on undo. Throws kestrove::Error with a sentence for the user, after
// removing the copy, when the file can't be rewritten (a PDF, a HEIC picture,
// an unreadable or changed file).
void apply(const Fields& fields, const QUrl& url, OperationRecord& record, const TrashCan& trash);

inline constexpr char scratchPrefix[] = ".kestrove-info-";
// Pictures larger than this are not rewritten.
inline constexpr int64_t sizeLimit = 512LL * 1024 * 1024;

} // namespace MetadataEditor
} // namespace kestrove
