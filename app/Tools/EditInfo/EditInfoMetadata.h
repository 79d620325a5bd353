#pragma once

#include "FileOps/Documents/PictureTags.h"
#include "FileOps/OperationRecord.h"
#include "platform/Date.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

namespace kestrove {

class TrashCan;

// The descriptive information inside pictures and PDFs: title, author,
// copyright, keywords and description. Pictures are read and written with
// exiv2 (XMP Dublin Core, mirrored into the EXIF and IPTC fields that hold
// the same things) without encoding their image data again; PDFs' document
// information is read and written with qpdf. Every function reads or writes
// the disk: call it on a worker.
namespace MetadataEditor {

enum class Kind : uint8_t { picture, pdf };
// By the lower-cased extension: "pdf", or "jpg", "jpeg", "png", "heic",
// "heif", "tif", "tiff"; none for anything else.
std::optional<Kind> kind(const QUrl& url);
// Whether a file of this name can be rewritten here (exiv2 cannot write
// HEIC/HEIF pictures without encoding them again).
bool canWrite(const QUrl& url);

// Each field may be absent. Written: an absent field is left alone, an empty
// text or list removes the field from the file.
struct Fields {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> copyright;
    std::optional<QStringList> keywords;
    std::optional<QString> description;
    bool operator==(const Fields&) const = default;
    bool isEmpty() const { return !title && !author && !copyright && !keywords && !description; }
};

// The fields of one picture or PDF; a file that can't be read gives none present.
Fields read(const QUrl& url);
// The fields every file agrees on (absence counts as a value), and the names
// ("title", "author", "copyright", "keywords", "description") of those that differ.
std::pair<Fields, QSet<QString>> common(const QList<Fields>& all);
// The keywords of a typed text: split at commas, semicolons and line feeds,
// trimmed, empty pieces and later case-insensitive repeats dropped.
QStringList keywords(const QString& text);

// Writes a changed copy of `source` with the present fields to
// `destination`, which must not exist yet. A PDF has no copyright: that field
// is not written to one. Throws kestrove::Error with a sentence for the user
// ("There was nothing to do." when no field is present); the source is never
// changed, and nothing is left at `destination` on failure.
void write(const QUrl& source, const Fields& fields, const QUrl& destination);

// Writes the present fields into one file in place: a rewritten copy under
// a hidden temporary name beside it (".kestrove-replace-", noted in the
// scratch journal first), with the old file's mode, owner, extended
// attributes and dates, is swapped into its place; the old file then goes to
// the Trash through `trash`, and `record` gets the steps that bring it back
// on undo. Throws kestrove::Error with a sentence for the user, after
// removing the copy, when the file can't be rewritten; the file is then as
// it was. A file another program saved since it was read (in place or as a
// new file) is refused with a sentence saying so and left as that program
// saved it: nothing of it goes to the Trash.
void apply(const Fields& fields, const QUrl& url, OperationRecord& record, const TrashCan& trash);

// A HEIF picture's bytes in the plain form in which Exiv2 finds its metadata
// items (any other file as it is); none when its container can't be read.
std::optional<QByteArray> plainHeif(const QByteArray& data);
// Whether writing the picture's Exif would lose the Exif of a HEIF picture
// that Exiv2 couldn't read.
bool losesHeifExif(const QByteArray& data, PictureTags::Picture& image);

// The shared road of `apply`: `change` turns the file's bytes into its new
// bytes (throwing to refuse). With `dates` the new file gets that
// modification date instead of the old file's. A file that can't be read
// (not a regular file, too large) is refused with `unreadable` after its
// quoted name.
void replaceContents(const QUrl& url, const std::function<QByteArray(const QByteArray&)>& change,
                     OperationRecord& record, const TrashCan& trash, std::optional<Date> dates,
                     const QString& unreadable);

// The sentence of a refusal: “name” followed by `tail`.
QString refusal(const QUrl& url, const QString& tail);

// Files larger than this are not rewritten.
inline constexpr int64_t sizeLimit = 512LL * 1024 * 1024;

} // namespace MetadataEditor
} // namespace kestrove
