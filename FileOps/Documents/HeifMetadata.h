#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace kestrove {

// The metadata of a HEIF picture (HEIC and its kin) is kept in items of its
// ISO media container beside the picture's own: an "Exif" item and an XMP
// item (of type "mime", "application/rdf+xml"). Exiv2 reads them but can't
// write them; this writes new ones without touching the picture: the new
// items' bytes go into a media-data box added at the end of the file, the
// item information (iinf), locations (iloc) and references (iref) of the
// meta box are written anew, and the locations of every other item are moved
// by what the meta box grew. The picture's own bytes stay as they were.
namespace HeifMetadata {

// Whether the file's first bytes are those of a HEIF picture.
bool isHeif(const QByteArray& head);

// The file with its Exif item holding `exif` (a TIFF block) and its XMP item
// holding `xmp` (a packet), each replaced or, when the file has none, added
// as metadata of the primary picture; one that is none or empty is left as
// it is. None, with the reason in `why`, when the container can't be read or
// changed without doubt.
std::optional<QByteArray> withMetadata(const QByteArray& file, const std::optional<QByteArray>& exif,
                                       const std::optional<QByteArray>& xmp, QString* why = nullptr);

// The same file with its item locations written in the plain form (offsets
// and lengths of four bytes, no base offset) that Exiv2 needs to find the
// metadata items; the picture's bytes stay as they were. None, with the
// reason, as for withMetadata.
std::optional<QByteArray> plain(const QByteArray& file, QString* why = nullptr);

// Whether the file holds an Exif item.
bool hasExifItem(const QByteArray& file);

} // namespace HeifMetadata
} // namespace kestrove
