// The `metadata` module: Exiv2 behind FileOps/Documents/PictureTags.h, loaded the
// first time a picture's metadata is read or written.

#include "FileOps/Documents/PictureTags.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace kestrove::PictureTags {

namespace {

// The length is passed on, so a NUL inside the text doesn't cut it short. Bytes that aren't valid
// UTF-8 become replacement characters instead of failing.
QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Decides what exif() reports as Kind::integer. Types not listed, such as rationals and signed
// bytes, end up as Kind::other.
bool isInteger(Exiv2::TypeId type) {
    return type == Exiv2::unsignedShort || type == Exiv2::unsignedLong || type == Exiv2::signedShort ||
           type == Exiv2::signedLong || type == Exiv2::unsignedByte;
}

// The entries of the Photo and GPS groups alone, as a little-endian block.
QByteArray photoGroups(const Exiv2::ExifData& source) {
    // The entries are copied into a set of their own, so the picture's metadata stays as it was.
    Exiv2::ExifData kept;
    for (const Exiv2::Exifdatum& datum : source) {
        const std::string group = datum.groupName();
        if (group == "Photo" || group == "GPSInfo") kept.add(datum);
    }
    // No matching entry gives an empty array, so callers can test for isEmpty() instead of parsing
    // a block without entries.
    if (kept.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, kept);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// Removes every entry with this key, as a picture may hold the same key several times. The search
// starts afresh after each erase because erasing can invalidate the iterator. A key Exiv2 can't
// parse throws, so callers run this inside attempt().
template <typename Data, typename Key>
void eraseAll(Data& data, const char* key) {
    for (auto it = data.findKey(Key(key)); it != data.end(); it = data.findKey(Key(key)))
        data.erase(it);
}

// One opened picture. The setters and erasers change only the metadata held in memory; written()
// or save() then encodes it into the picture. Exiv2 reports errors by throwing, and each method
// turns that into an empty value, nullopt or false, so no exception reaches the caller through
// this interface.
class ExivPicture final : public Picture {
public:
    // `data`: the bytes a picture read from memory reads from.
    ExivPicture(Exiv2::Image::AutoPtr image, QByteArray data) : m_data(std::move(data)), m_image(image.release()) {}

    QByteArray mimeType() override {
        try {
            return QByteArray::fromStdString(m_image->mimeType());
        } catch (const std::exception&) {
            return {};
        }
    }

    QSize pixelSize() override {
        try {
            return QSize(m_image->pixelWidth(), m_image->pixelHeight());
        } catch (const std::exception&) {
            return {};
        }
    }

    // Gives one entry in several forms at once, so the caller can pick by kind. An exposure time
    // of 1/200 has kind other, first 0 (whole-number division) and numbers of about {0.005}. A
    // missing key and an unreadable value both give nullopt.
    std::optional<ExifValue> exif(const char* key) override {
        try {
            const Exiv2::ExifData& exif = m_image->exifData();
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it == exif.end()) return std::nullopt;
            ExifValue value;
            const Exiv2::TypeId type = it->typeId();
            value.kind = type == Exiv2::asciiString ? ExifValue::Kind::text
                         : isInteger(type)          ? ExifValue::Kind::integer
                                                    : ExifValue::Kind::other;
            value.text = fromStd(it->toString());
            value.count = int(it->count());
            // An entry without components has no element 0 to ask for, so first keeps its default.
            if (value.count > 0) value.first = it->toLong(0);
            for (long i = 0; i < long(value.count); ++i)
                value.numbers.append(double(it->toFloat(i)));
            return value;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    bool setExifText(const char* key, const QString& text) override {
        // The index operator adds the entry if it is missing. An entry that exists keeps its value
        // type, and the text is parsed as that type.
        return attempt([&] { m_image->exifData()[key] = text.toStdString(); });
    }

    bool setExifShort(const char* key, uint16_t value) override {
        // The argument's type matters: a uint16_t is stored as an unsigned short, whatever type
        // the entry had before.
        return attempt([&] { m_image->exifData()[key] = value; });
    }

    bool eraseExif(const char* key) override {
        // Erasing a key that isn't there counts as success: the loop finds nothing and nothing
        // throws.
        return attempt([&] { eraseAll<Exiv2::ExifData, Exiv2::ExifKey>(m_image->exifData(), key); });
    }

    QByteArray photoExif() override {
        try {
            // Uses the same filter and byte order as ExivReader::photoExifOfBlock(), so blocks
            // taken from a picture and from a bare Exif block are made alike.
            return photoGroups(m_image->exifData());
        } catch (const std::exception&) {
            return {};
        }
    }

    QByteArray exifBlock() override {
        try {
            const Exiv2::ExifData& exif = m_image->exifData();
            if (exif.empty()) return {};
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
            return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
        } catch (const std::exception&) {
            return {};
        }
    }

    QByteArray xmpPacket() override {
        try {
            const Exiv2::XmpData& xmp = m_image->xmpData();
            if (xmp.empty()) return {};
            std::string packet;
            // The encoder reports failure by its return value as well as by throwing. Either way
            // the result is empty, the same as for a picture without XMP.
            if (Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat) != 0) return {};
            return QByteArray::fromStdString(packet);
        } catch (const std::exception&) {
            return {};
        }
    }

    bool setExifBlock(const QByteArray& block) override {
        return attempt([&] {
            // Decoded into a fresh set that then replaces the picture's whole Exif data; nothing
            // is merged. If decoding throws, the picture keeps what it had.
            Exiv2::ExifData data;
            Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(block.constData()),
                                      uint32_t(block.size()));
            m_image->setExifData(data);
        });
    }

    std::optional<XmpValue> xmp(const char* key) override {
        try {
            const Exiv2::XmpData& xmp = m_image->xmpData();
            const auto it = xmp.findKey(Exiv2::XmpKey(key));
            if (it == xmp.end()) return std::nullopt;
            XmpValue value;
            value.text = fromStd(it->toString());
            for (long i = 0; i < it->count(); ++i)
                value.items.append(fromStd(it->toString(i)));
            // Only a language alternative holds a text per language. The default text is
            // preferred, otherwise the map's first one is taken: {x-default: A, fr-FR: B} gives A,
            // and {fr-FR: B} alone gives B.
            if (const auto* langAlt = dynamic_cast<const Exiv2::LangAltValue*>(&it->value())) {
                value.isLangAlt = true;
                const auto found = langAlt->value_.find("x-default");
                if (found != langAlt->value_.end())
                    value.langAlt = fromStd(found->second);
                else if (!langAlt->value_.empty())
                    value.langAlt = fromStd(langAlt->value_.begin()->second);
            }
            return value;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    bool setXmpText(const char* key, const QString& text) override {
        return attempt([&] { m_image->xmpData()[key] = text.toStdString(); });
    }

    bool setXmpLangAlt(const char* key, const QString& text) override {
        return attempt([&] {
            Exiv2::XmpData& xmp = m_image->xmpData();
            // The old entry goes first, so an empty text means removal. The return below leaves
            // only the lambda, and attempt() still reports true.
            eraseAll<Exiv2::XmpData, Exiv2::XmpKey>(xmp, key);
            if (text.isEmpty()) return;
            Exiv2::LangAltValue value;
            value.value_["x-default"] = text.toStdString();
            // The entry stores a clone of the value, so passing the address of a local is fine.
            xmp.add(Exiv2::XmpKey(key), &value);
        });
    }

    bool setXmpList(const char* key, bool ordered, const QStringList& items) override {
        return attempt([&] {
            Exiv2::XmpData& xmp = m_image->xmpData();
            eraseAll<Exiv2::XmpData, Exiv2::XmpKey>(xmp, key);
            if (items.isEmpty()) return;
            // A sequence tells readers that the order of the items matters, a bag that it doesn't.
            Exiv2::XmpArrayValue value(ordered ? Exiv2::xmpSeq : Exiv2::xmpBag);
            // On an array value, read() appends an element instead of replacing what is there,
            // hence one call per item.
            for (const QString& item : items)
                value.read(item.toStdString());
            xmp.add(Exiv2::XmpKey(key), &value);
        });
    }

    // IPTC allows a key to repeat, one entry per keyword for instance, so all entries are walked
    // instead of stopping at the first match. If one can't be read, those already gathered are
    // dropped too.
    QStringList iptcTexts(const char* key) override {
        QStringList items;
        try {
            for (const auto& datum : m_image->iptcData())
                if (datum.key() == key) items << fromStd(datum.toString());
        } catch (const std::exception&) {
            return {};
        }
        return items;
    }

    bool eraseIptc(const char* key) override {
        return attempt([&] { eraseAll<Exiv2::IptcData, Exiv2::IptcKey>(m_image->iptcData(), key); });
    }

    bool clearIptc() override {
        return attempt([&] { m_image->iptcData().clear(); });
    }

    bool clearAll() override {
        // The image keeps the raw XMP packet apart from the parsed XMP data, so both are cleared.
        // An ICC colour profile isn't touched. As with the other edits, the picture's bytes change
        // only on written() or save().
        return attempt([&] {
            m_image->clearExifData();
            m_image->clearIptcData();
            m_image->clearXmpData();
            m_image->clearXmpPacket();
            m_image->clearComment();
        });
    }

    // Encodes the metadata and returns the complete picture, not just the metadata. For a picture
    // from openFile() the image's storage is the file itself, so this call rewrites that file as
    // well.
    std::optional<QByteArray> written() override {
        try {
            m_image->writeMetadata();
            Exiv2::BasicIo& io = m_image->io();
            if (io.open() != 0) return std::nullopt;
            // Read from the very start, so the result holds the whole picture from its first byte.
            io.seek(0, Exiv2::BasicIo::beg);
            const Exiv2::DataBuf buffer = io.read(long(io.size()));
            io.close();
            if (buffer.size_ <= 0) return std::nullopt;
            // The buffer frees its bytes when it goes out of scope, so they are copied out here.
            return QByteArray(reinterpret_cast<const char*>(buffer.pData_), qsizetype(buffer.size_));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    bool save() override {
        // For a picture from openMemory() this updates only the image's own storage; written() is
        // the way to get those bytes.
        return attempt([&] { m_image->writeMetadata(); });
    }

private:
    // Runs an edit and reports whether it threw. Return values inside the work are not looked at,
    // so an edit that must report failure has to throw.
    template <typename Work>
    static bool attempt(Work&& work) {
        try {
            work();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Shares its buffer with the array given to openMemory(), so the address Exiv2 was given stays
    // valid. Declared before the image so that it is destroyed after it.
    QByteArray m_data;
    std::unique_ptr<Exiv2::Image> m_image;
};

class ExivReader final : public Reader {
public:
    // Looks only at the signature in the leading bytes; a picture accepted here can still fail to
    // open.
    bool isPicture(const QByteArray& head) override {
        try {
            return Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte*>(head.constData()),
                                                long(head.size())) != Exiv2::ImageType::none;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::unique_ptr<Picture> openMemory(const QByteArray& data) override {
        try {
            Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
                reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
            // The array is handed on so that the picture keeps the bytes alive for as long as
            // Exiv2 reads from them.
            return finish(std::move(image), data);
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    std::unique_ptr<Picture> openFile(const QByteArray& path) override {
        try {
            // The path goes through as raw bytes with its length, so a file name that isn't valid
            // UTF-8 reaches Exiv2 unchanged.
            Exiv2::Image::AutoPtr image =
                Exiv2::ImageFactory::open(std::string(path.constData(), size_t(path.size())));
            return finish(std::move(image), {});
        } catch (const std::exception&) {
            return nullptr;
        }
    }

    QByteArray photoExifOfBlock(const QByteArray& block) override {
        try {
            Exiv2::ExifData source;
            Exiv2::ExifParser::decode(source, reinterpret_cast<const Exiv2::byte*>(block.constData()),
                                      uint32_t(block.size()));
            return photoGroups(source);
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    static std::unique_ptr<Picture> finish(Exiv2::Image::AutoPtr image, const QByteArray& data) {
        if (!image.get()) return nullptr;
        // Opening alone leaves the metadata sets empty; this fills them. It throws on a damaged
        // picture, which the open methods turn into nullptr.
        image->readMetadata();
        return std::make_unique<ExivPicture>(std::move(image), data);
    }
};

} // namespace

} // namespace kestrove::PictureTags

// The pointer is converted to Reader* before it becomes void*, because the receiver can only cast
// it back to exactly that type. The static's initialiser runs once even if several threads arrive
// together, and the reader is never deleted.
extern "C" __attribute__((visibility("default"))) void* kestrove_picture_tags_1() {
    static kestrove::PictureTags::ExivReader* reader = [] {
        // HEIC and HEIF pictures (read only: Exiv2 cannot write them; their
        // metadata items are written by FileOps/Documents/HeifMetadata.h).
        Exiv2::enableBMFF(true);
        // The XMP parser sets itself up lazily, which isn't safe on several
        // workers at once: done here, once.
        Exiv2::XmpParser::initialize();
        return new kestrove::PictureTags::ExivReader;
    }();
    return static_cast<kestrove::PictureTags::Reader*>(reader);
}

#pragma GCC diagnostic pop
