// The `heif` module: libheif behind app/Support/HeifPictures.h, loaded the
// first time a HEIF picture is read or written.

#include "Support/HeifPictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <libheif/heif.h>
#include <limits>
#include <memory>

namespace kestrove::HeifPictures {

namespace {

// Holds one opened picture for the length of a single call; facts, decode and exifBlock each make
// their own, so nothing carries over between calls. Two libheif objects are owned here, and their
// order matters: the destructor body releases the handle first, then the context member frees
// itself.
struct Opened {
    std::unique_ptr<heif_context, void (*)(heif_context*)> context{heif_context_alloc(), heif_context_free};
    heif_image_handle* handle = nullptr;
    ~Opened() {
        if (handle) heif_image_handle_release(handle);
    }
    // The context reads straight from `data` without copying, so those bytes must stay alive and
    // unchanged as long as this object. False means no context, an unreadable container or no
    // primary picture; `handle` may be used only after true.
    bool open(const QByteArray& data) {
        if (!context) return false;
        if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr)
                .code != heif_error_Ok)
            return false;
        return heif_context_get_primary_image_handle(context.get(), &handle).code == heif_error_Ok;
    }
};

// Called by heif_context_write with pieces of the finished file; `userdata` is the QByteArray that
// encode passes in, and each piece is appended to it. The message is a string literal, so it
// outlives the returned struct.
heif_error writeToBuffer(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

class LibheifCodec final : public Codec {
public:
    std::optional<Facts> facts(const QByteArray& data) override {
        Opened heif;
        if (!heif.open(data)) return std::nullopt;
        Facts facts;
        facts.size = QSize(heif_image_handle_get_width(heif.handle), heif_image_handle_get_height(heif.handle));
        // `size` has the picture's rotation and cropping applied, while the ispe size is the one
        // stored in the file. A picture stored as 4000 by 3000 with a quarter turn gives 3000 by
        // 4000 in `size` and 4000 by 3000 here.
        facts.storedSize =
            QSize(heif_image_handle_get_ispe_width(heif.handle), heif_image_handle_get_ispe_height(heif.handle));
        facts.alpha = heif_image_handle_has_alpha_channel(heif.handle);
        return facts;
    }

    QImage decode(const QByteArray& data, bool rgba) override {
        Opened heif;
        if (!heif.open(data)) return {};
        // With `rgba` the result has four channels even when the picture has no alpha; otherwise
        // the picture decides. The same flag must choose both the libheif chroma and the QImage
        // format, or the pixels would be read at the wrong width.
        const bool alpha = rgba || heif_image_handle_has_alpha_channel(heif.handle);
        heif_image* decoded = nullptr;
        // The decoder applies the picture's rotation and mirroring.
        if (heif_decode_image(heif.handle, &decoded, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
                .code != heif_error_Ok)
            return {};
        std::unique_ptr<heif_image, void (*)(const heif_image*)> image(decoded, heif_image_release);
        const int width = heif_image_get_width(decoded, heif_channel_interleaved);
        const int height = heif_image_get_height(decoded, heif_channel_interleaved);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
        if (!plane || width <= 0 || height <= 0) return {};
        // The QImage made here only borrows the decoded plane, which is released on return, so
        // copy() gives the caller pixels of its own. The stride is passed because libheif may pad
        // its rows.
        return QImage(plane, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888).copy();
    }

    QByteArray exifBlock(const QByteArray& data) override {
        Opened heif;
        if (!heif.open(data)) return {};
        heif_item_id id = 0;
        // Asks for one Exif block at most, so with several only the first is returned. A picture
        // without any gives an empty array, as does a failure.
        if (heif_image_handle_get_list_of_metadata_block_IDs(heif.handle, "Exif", &id, 1) < 1) return {};
        const size_t size = heif_image_handle_get_metadata_size(heif.handle, id);
        // Keeps the size within what a QByteArray can hold before it is converted to the signed
        // qsizetype.
        if (size == 0 || size > size_t(std::numeric_limits<qsizetype>::max() / 2)) return {};
        QByteArray block(qsizetype(size), '\0');
        if (heif_image_handle_get_metadata(heif.handle, id, block.data()).code != heif_error_Ok) return {};
        return block;
    }

    bool canEncode() override { return heif_have_encoder_for_format(heif_compression_HEVC); }

    // Converts the image to 8-bit RGB or RGBA, copies it into a libheif picture, encodes that,
    // attaches the Exif block and writes the container to memory. Any failure leaves `out` empty.
    std::optional<QByteArray> encode(const QImage& source, double quality, const QByteArray& exif) override {
        if (!canEncode() || source.isNull()) return std::nullopt;
        const bool alpha = source.hasAlphaChannel();
        const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        std::unique_ptr<heif_context, void (*)(heif_context*)> context{heif_context_alloc(), heif_context_free};
        if (!context) return std::nullopt;
        heif_encoder* encoder = nullptr;
        if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code != heif_error_Ok)
            return std::nullopt;
        // Maps 0 to 1 onto libheif's 0 to 100: 0.853 becomes 85, and 1.2 becomes 120 and is
        // clamped to 100.
        heif_encoder_set_lossy_quality(encoder, std::clamp(int(std::lround(quality * 100)), 0, 100));
        heif_image* picture = nullptr;
        std::optional<QByteArray> out;
        if (heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &picture)
                    .code == heif_error_Ok &&
            heif_image_add_plane(picture, heif_channel_interleaved, image.width(), image.height(), 8).code ==
                heif_error_Ok) {
            int stride = 0;
            uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
            // Rows are copied one at a time because the two strides can differ. An RGB image 5
            // pixels wide has 15 bytes of pixels in a row, while QImage pads its row to 16.
            const int rowBytes = image.width() * (alpha ? 4 : 3);
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(plane + qsizetype(y) * stride, image.constScanLine(y), size_t(rowBytes));
            heif_image_handle* handle = nullptr;
            if (heif_context_encode_image(context.get(), picture, encoder, nullptr, &handle).code == heif_error_Ok) {
                // The Exif block belongs to the encoded picture, so it can be added only once the
                // handle exists, and must be added before the context is written.
                if (!exif.isEmpty())
                    heif_context_add_exif_metadata(context.get(), handle, exif.constData(), int(exif.size()));
                heif_image_handle_release(handle);
                QByteArray bytes;
                heif_writer writer{1, &writeToBuffer};
                if (heif_context_write(context.get(), &writer, &bytes).code == heif_error_Ok && !bytes.isEmpty())
                    out = bytes;
            }
        }
        // From the encoder's creation on, failures fall through to here instead of returning,
        // since these two are plain pointers. An early return added above would leak them.
        // `picture` is still null when its creation failed.
        if (picture) heif_image_release(picture);
        heif_encoder_release(encoder);
        return out;
    }
};

} // namespace

} // namespace kestrove::HeifPictures

extern "C" __attribute__((visibility("default"))) void* kestrove_heif_pictures_1() {
    static kestrove::HeifPictures::LibheifCodec codec;
    // The pointer is converted to the Codec base before it becomes a void pointer, so the caller
    // must cast it back to exactly that type. The codec is static and must not be deleted.
    return static_cast<kestrove::HeifPictures::Codec*>(&codec);
}
