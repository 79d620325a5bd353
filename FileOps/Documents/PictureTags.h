#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace kestrove {

// The metadata pictures carry (Exif, IPTC, XMP) read and written with Exiv2,
// in the `metadata` module, loaded the first time a picture's metadata is
// asked for (or ahead of that on a worker, shortly after the first window is
// drawn). Nothing here throws: a failure comes back as false or nothing.
// Safe from any thread.
namespace PictureTags {

// One Exif entry as stored.
struct ExifValue {
    enum class Kind : uint8_t { text, integer, other };
    Kind kind = Kind::other; // ASCII text; a whole number of 8, 16 or 32 bits
    QString text;            // the whole value as text, untrimmed
    int count = 0;           // the number of components
    long first = 0;          // the first component as a whole number (when count > 0)
    QList<double> numbers;   // every component as a number
};

// One XMP entry as stored.
struct XmpValue {
    QString text;                   // the whole value as text, untrimmed
    QStringList items;              // every component as text, untrimmed
    std::optional<QString> langAlt; // of a text in several languages: the default one, else the first
    bool isLangAlt = false;
};

// A picture with its metadata read. Not tied to a thread: use it from one
// thread at a time.
class Picture {
public:
    virtual ~Picture() = default;
    // "image/jpeg" …
    virtual QByteArray mimeType() = 0;
    // The size the metadata or header states; empty when unknown.
    virtual QSize pixelSize() = 0;

    // The first Exif entry of `key` ("Exif.Image.Orientation"), if any.
    virtual std::optional<ExifValue> exif(const char* key) = 0;
    // Sets the entry to text / a 16-bit number; removes every entry of it.
    virtual bool setExifText(const char* key, const QString& text) = 0;
    virtual bool setExifShort(const char* key, uint16_t value) = 0;
    virtual bool eraseExif(const char* key) = 0;
    // The Exif entries of the Photo and GPS groups alone, as an Exif block
    // (TIFF, little-endian); empty when there are none.
    virtual QByteArray photoExif() = 0;
    // All Exif entries as an Exif block (TIFF, little-endian), and the XMP
    // entries as a packet; empty when there are none.
    virtual QByteArray exifBlock() = 0;
    virtual QByteArray xmpPacket() = 0;
    // Replaces all Exif data with that of a block made by photoExif().
    virtual bool setExifBlock(const QByteArray& block) = 0;

    // The first XMP entry of `key` ("Xmp.dc.title"), if any.
    virtual std::optional<XmpValue> xmp(const char* key) = 0;
    // Sets the entry to text.
    virtual bool setXmpText(const char* key, const QString& text) = 0;
    // Replaces every entry of `key` by a text in the default language /
    // an ordered (or unordered) list; nothing when empty.
    virtual bool setXmpLangAlt(const char* key, const QString& text) = 0;
    virtual bool setXmpList(const char* key, bool ordered, const QStringList& items) = 0;

    // The text of every IPTC entry of `key`, untrimmed.
    virtual QStringList iptcTexts(const char* key) = 0;
    virtual bool eraseIptc(const char* key) = 0;
    virtual bool clearIptc() = 0;

    // Removes all Exif, IPTC and XMP data and the comment.
    virtual bool clearAll() = 0;

    // Writes the metadata into the picture's bytes and returns them (none
    // when that can't be done without encoding the picture again).
    virtual std::optional<QByteArray> written() = 0;
    // The same into the file a picture opened from a path was read from.
    virtual bool save() = 0;
};

class Reader {
public:
    virtual ~Reader() = default;
    // Whether the first bytes of a file are those of a picture format whose
    // metadata can be read.
    virtual bool isPicture(const QByteArray& head) = 0;
    // The picture in `data` (it keeps its own copy) / in the file at `path`,
    // with its metadata read; nothing when it can't be read.
    virtual std::unique_ptr<Picture> openMemory(const QByteArray& data) = 0;
    virtual std::unique_ptr<Picture> openFile(const QByteArray& path) = 0;
    // photoExif() of an Exif block (TIFF) another library read.
    virtual QByteArray photoExifOfBlock(const QByteArray& block) = 0;
};

// The reader, or nullptr when the module or Exiv2 is missing.
Reader* reader();
// Why the reader is missing (for a message), or empty.
QString missingReason();
// Loads the module now, on the system pool, so that the first picture read
// later doesn't wait for it (called once the first window is drawn).
void warm();

// The picture in `data` / the file at `path`, or nothing when it can't be
// read or the module is missing.
std::unique_ptr<Picture> openMemory(const QByteArray& data);
std::unique_ptr<Picture> openFile(const QByteArray& path);

// The name of the function the module exports; its number changes with the
// interface, so a module of another version is not used.
inline constexpr const char* entryName = "kestrove_picture_tags_1";

} // namespace PictureTags

} // namespace kestrove
