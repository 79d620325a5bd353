#include "FileOps/PictureReader.h"

#include "FileOps/DocumentText.h"
#include "platform/FileUrl.h"

#include <QMutex>
#include <QStringList>
#include <algorithm>
#include <leptonica/allheaders.h>
#include <memory>
#include <mutex>
#include <omp.h>
#include <string>
#include <tesseract/baseapi.h>
#include <vector>

namespace kestrove::PictureReader {

namespace {

// One picture at a time for the whole application: recognition is heavy in
// memory and time, and a second one at once gains nothing.
QMutex& recognitionLock() {
    static QMutex lock;
    return lock;
}

void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

bool initialise(tesseract::TessBaseAPI& api) {
    quietLibraries();
    // The engine's progress notes go nowhere.
    const std::vector<std::string> names = {"debug_file"};
    const std::vector<std::string> values = {"/dev/null"};
    return api.Init(nullptr, "eng", tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) == 0;
}

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The picture as 8-bit grey on white, at most `maxPixelSize` on its longer side.
PixPtr prepared(const QByteArray& encoded) {
    const auto* bytes = reinterpret_cast<const l_uint8*>(encoded.constData());
    const auto size = size_t(encoded.size());
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormapped = 0;
    if (pixReadHeaderMem(bytes, size, &format, &width, &height, &bps, &spp, &colormapped) != 0) return {};
    if (width <= 0 || height <= 0 || int64_t(width) * height > maxPixels) return {};
    PixPtr pix(pixReadMem(bytes, size));
    if (!pix) return {};
    if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        // Transparent parts count as white paper.
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (!pix) return {};
    }
    pix.reset(pixConvertTo8(pix.get(), 0));
    if (!pix) return {};
    const int longer = std::max(pixGetWidth(pix.get()), pixGetHeight(pix.get()));
    if (longer > maxPixelSize) {
        const float scale = float(maxPixelSize) / float(longer);
        pix.reset(pixScale(pix.get(), scale, scale));
    }
    return pix;
}

} // namespace

bool canRead(const QUrl& url) {
    const DocumentText::Kind kind = DocumentText::kindOf(url);
    return kind == DocumentText::Kind::picture || kind == DocumentText::Kind::pdf;
}

bool isAvailable() {
    static const bool available = [] {
        QMutexLocker lock(&recognitionLock());
        tesseract::TessBaseAPI api;
        const bool ok = initialise(api);
        api.End();
        return ok;
    }();
    return available;
}

QString textInPicture(const QByteArray& encoded) {
    if (encoded.isEmpty() || encoded.size() > maxFileBytes) return {};
    if (!isAvailable()) return {};
    const PixPtr pix = prepared(encoded);
    if (!pix) return {};
    QMutexLocker lock(&recognitionLock());
    tesseract::TessBaseAPI api;
    if (!initialise(api)) return {};
    // The recogniser's own threads spin while they wait: on a busy machine
    // that turns a second's work into minutes. One thread, on this worker.
    omp_set_dynamic(0);
    omp_set_num_threads(1);
    omp_set_max_active_levels(0);
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(pix.get());
    std::unique_ptr<char[]> raw(api.GetUTF8Text());
    api.End();
    if (!raw) return {};
    // One line per recognised line: blank lines between blocks are dropped.
    QStringList lines;
    for (const QString& line : QString::fromUtf8(raw.get()).split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    return lines.join(u'\n');
}

QString text(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    if (DocumentText::kindOf(url) == DocumentText::Kind::pdf) {
        // A PDF's own text layer when it says more than a few characters;
        // scanned pages are not recognised here.
        const std::optional<QString> layer = DocumentText::read(url, pdfTextLimit);
        return layer && layer->trimmed().size() > 20 ? *layer : QString();
    }
    if (DocumentText::kindOf(url) != DocumentText::Kind::picture) return {};
    // Asks for one byte beyond the limit to tell a file of exactly 64 MiB, which is accepted, from
    // a larger one, which would otherwise arrive cut off and look complete.
    const std::optional<QByteArray> data = DocumentText::readPrefix(FileUrl::path(url), maxFileBytes + 1);
    if (!data || data->size() > maxFileBytes) return {};
    return textInPicture(*data);
}

} // namespace kestrove::PictureReader
