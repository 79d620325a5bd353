// The `recognition` module: Tesseract and Leptonica behind
// FileOps/Documents/TextRecognition.h, loaded the first time a picture is read.

#include "FileOps/Documents/TextRecognition.h"

#include <QMutex>
#include <algorithm>
#include <leptonica/allheaders.h>
#include <memory>
#include <mutex>
#include <omp.h>
#include <string>
#include <tesseract/baseapi.h>
#include <vector>

namespace kestrove::TextRecognition {

namespace {

// pixDestroy() wants the address of a pointer so that it can null it; here that is the parameter's
// own copy. It drops one reference and frees the picture with the last.
struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The message level is one setting for the whole process, so it is set once, however many workers
// come through here.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// Loads the language data into a fresh engine. False means that some of it couldn't be loaded.
bool initialise(tesseract::TessBaseAPI& api, const QByteArray& languages) {
    quietLibraries();
    // The engine's progress notes go nowhere.
    const std::vector<std::string> names = {"debug_file"};
    const std::vector<std::string> values = {"/dev/null"};
    if (api.Init(nullptr, languages.constData(), tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) != 0)
        return false;
    // The recogniser's own threads spin while they wait: on a busy machine
    // that turns a second's work into minutes. One thread, on this worker.
    omp_set_dynamic(0);
    // OpenMP keeps this setting per thread, so it is made at each start, on the worker that will
    // do the recognition.
    omp_set_num_threads(1);
    omp_set_max_active_levels(0);
    return true;
}

// The picture as 8-bit grey on white, at most `maxPixelSize` on its longer side.
PixPtr prepared(const QByteArray& encoded, int maxPixelSize, qint64 maxPixels) {
    quietLibraries();
    const auto* bytes = reinterpret_cast<const l_uint8*>(encoded.constData());
    const auto size = size_t(encoded.size());
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormapped = 0;
    // The header is read first so that a picture over the limit is turned away before its pixels
    // are decoded. The product is taken in 64 bits: 50000 x 50000 is 2,500,000,000, too much for a
    // 32-bit int.
    if (pixReadHeaderMem(bytes, size, &format, &width, &height, &bps, &spp, &colormapped) != 0) return {};
    if (width <= 0 || height <= 0 || qint64(width) * height > maxPixels) return {};
    PixPtr pix(pixReadMem(bytes, size));
    if (!pix) return {};
    if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        // Transparent parts count as white paper.
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (!pix) return {};
    }
    // Each step makes its new picture before reset() releases the old one, so the source stays
    // valid during the call. A failed step leaves a null pointer.
    pix.reset(pixConvertTo8(pix.get(), 0));
    if (!pix) return {};
    const int longer = std::max(pixGetWidth(pix.get()), pixGetHeight(pix.get()));
    // Only shrinks, keeping the proportions: with a limit of 3000, 6000 x 4000 is scaled by 0.5 to
    // 3000 x 2000. A smaller picture stays as it is. If scaling fails the result is null, which
    // the caller checks.
    if (longer > maxPixelSize) {
        const float scale = float(maxPixelSize) / float(longer);
        pix.reset(pixScale(pix.get(), scale, scale));
    }
    return pix;
}

// Recognition and TIFF work behind one object. Each recognition builds its own Tesseract engine
// and loads the languages anew, so nothing carries over between calls, and the mutex lets one run
// at a time. The header and TIFF methods use only Leptonica and don't take the lock.
class TesseractEngine final : public Engine {
public:
    // Tests by really loading the languages, so it costs as much as the start of a recognition and
    // waits for one that is running.
    bool canStart(const QByteArray& languages) override {
        QMutexLocker locker(&lock);
        tesseract::TessBaseAPI api;
        const bool ok = initialise(api, languages);
        api.End();
        return ok;
    }

    QString pictureText(const QByteArray& encoded, const QByteArray& languages, int maxPixelSize,
                        qint64 maxPixels) override {
        // Decoding and scaling happen before the lock is taken, so other callers wait only for the
        // recognition itself.
        const PixPtr pix = prepared(encoded, maxPixelSize, maxPixels);
        if (!pix) return {};
        QMutexLocker locker(&lock);
        tesseract::TessBaseAPI api;
        if (!initialise(api, languages)) {
            // Data of one of the languages that won't load: English alone.
            api.End();
            // If English was what failed, there is nothing else to try.
            if (languages == "eng" || !initialise(api, QByteArrayLiteral("eng"))) return {};
        }
        api.SetPageSegMode(tesseract::PSM_AUTO);
        api.SetImage(pix.get());
        // This call does the recognition. The text is an array the caller must free with delete[],
        // and it doesn't depend on the engine, so it is still valid after End().
        std::unique_ptr<char[]> raw(api.GetUTF8Text());
        api.End();
        return raw ? QString::fromUtf8(raw.get()) : QString();
    }

    std::optional<QList<Word>> words(const Pixels& grey, const QByteArray& languages, int resolution) override {
        // The recogniser reads bytesPerLine * height bytes through a bare pointer, so a shorter
        // buffer is refused: 100 x 50 with 104 bytes a line needs 5200.
        if (grey.bytesPerPixel != 1 || grey.width <= 0 || grey.height <= 0 ||
            grey.data.size() < grey.bytesPerLine * grey.height)
            return std::nullopt;
        QMutexLocker locker(&lock);
        tesseract::TessBaseAPI api;
        if (!initialise(api, languages)) return std::nullopt;
        QList<Word> found;
        api.SetPageSegMode(tesseract::PSM_AUTO);
        api.SetImage(reinterpret_cast<const unsigned char*>(grey.data.constData()), grey.width, grey.height, 1,
                     int(grey.bytesPerLine));
        // Has to follow SetImage(), as the resolution belongs to the image that is set.
        api.SetSourceResolution(resolution);
        if (api.Recognize(nullptr) != 0) {
            api.End();
            // A recognition that fails gives an empty list, while nullopt means unusable pixels or
            // an engine that didn't start.
            return found;
        }
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
                // In a do-while loop, continue goes to the condition, so Next() still moves on and
                // a word without text or box is just skipped.
                if (!raw) continue;
                Word word;
                word.text = QString::fromUtf8(raw.get());
                if (!it->BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right, &word.bottom))
                    continue;
                found.append(word);
            } while (it->Next(tesseract::RIL_WORD));
        }
        api.End();
        return found;
    }

    // Reads the size without decoding the pixels. The three outputs are written only on success.
    bool readHeader(const QByteArray& encoded, int* width, int* height, bool* alpha) override {
        quietLibraries();
        l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, colormap = 0;
        if (pixReadHeaderMem(reinterpret_cast<const l_uint8*>(encoded.constData()), size_t(encoded.size()), &format,
                             &w, &h, &bps, &spp, &colormap) != 0)
            return false;
        *width = w;
        *height = h;
        *alpha = spp == 4;
        return true;
    }

    std::optional<Pixels> readTiff(const QByteArray& encoded, bool* alpha) override {
        quietLibraries();
        PixPtr pix(pixReadMem(reinterpret_cast<const l_uint8*>(encoded.constData()), size_t(encoded.size())));
        if (!pix) return std::nullopt;
        // Asked of the picture as read, because the conversion below gives 32 bits per pixel with
        // or without alpha.
        const bool hasAlpha = pixGetSpp(pix.get()) == 4;
        PixPtr full(pixConvertTo32(pix.get()));
        if (!full) return std::nullopt;
        Pixels out;
        out.width = int(pixGetWidth(full.get()));
        out.height = int(pixGetHeight(full.get()));
        out.bytesPerPixel = 4;
        out.bytesPerLine = qsizetype(out.width) * 4;
        out.data.resize(out.bytesPerLine * out.height);
        const l_uint32* pixelWords = pixGetData(full.get());
        // Leptonica counts a row's length in 32-bit words, not bytes, which suits the l_uint32
        // pointer used below.
        const int wpl = int(pixGetWpl(full.get()));
        for (int y = 0; y < out.height; ++y) {
            auto* line = reinterpret_cast<uchar*>(out.data.data()) + qsizetype(y) * out.bytesPerLine;
            const l_uint32* row = pixelWords + qsizetype(y) * wpl;
            for (int x = 0; x < out.width; ++x) {
                // A pixel is one word with red in its top byte, so shifting gives R, G, B, A on
                // any byte order. 0x11223380 becomes 11 22 33 80 with alpha; without it the last
                // byte is set to 255, opaque.
                const l_uint32 v = row[x];
                line[4 * x] = uchar(v >> 24);
                line[4 * x + 1] = uchar(v >> 16);
                line[4 * x + 2] = uchar(v >> 8);
                line[4 * x + 3] = hasAlpha ? uchar(v) : 255;
            }
        }
        if (alpha) *alpha = hasAlpha;
        return out;
    }

    std::optional<QByteArray> writeTiff(const Pixels& rgba, bool alpha) override {
        if (rgba.bytesPerPixel != 4 || rgba.width <= 0 || rgba.height <= 0 ||
            rgba.data.size() < rgba.bytesPerLine * rgba.height)
            return std::nullopt;
        quietLibraries();
        PixPtr pix(pixCreate(rgba.width, rgba.height, 32));
        if (!pix) return std::nullopt;
        // Marks the fourth byte as alpha; without this the picture counts as plain RGB and that
        // byte isn't kept.
        if (alpha) pixSetSpp(pix.get(), 4);
        l_uint32* pixelWords = pixGetData(pix.get());
        const int wpl = int(pixGetWpl(pix.get()));
        for (int y = 0; y < rgba.height; ++y) {
            const auto* line = reinterpret_cast<const uchar*>(rgba.data.constData()) + qsizetype(y) * rgba.bytesPerLine;
            l_uint32* row = pixelWords + qsizetype(y) * wpl;
            for (int x = 0; x < rgba.width; ++x)
                row[x] = (l_uint32(line[4 * x]) << 24) | (l_uint32(line[4 * x + 1]) << 16) |
                         (l_uint32(line[4 * x + 2]) << 8) | l_uint32(line[4 * x + 3]);
        }
        l_uint8* bytes = nullptr;
        size_t size = 0;
        // ZIP compression loses nothing. Leptonica allocates the output, so it is copied and then
        // released with Leptonica's own function.
        const int failed = pixWriteMem(&bytes, &size, pix.get(), IFF_TIFF_ZIP);
        if (failed || !bytes) return std::nullopt;
        QByteArray out(reinterpret_cast<const char*>(bytes), qsizetype(size));
        lept_free(bytes);
        return out;
    }

private:
    // Held from before an engine starts until its results are read.
    QMutex lock;
};

} // namespace

} // namespace kestrove::TextRecognition

// Converted to Engine* before it becomes void*, so that the receiver can cast it back to Engine*.
// The one engine, and with it the mutex, is shared by all callers.
extern "C" __attribute__((visibility("default"))) void* kestrove_text_recognition_1() {
    static kestrove::TextRecognition::TesseractEngine engine;
    return static_cast<kestrove::TextRecognition::Engine*>(&engine);
}
