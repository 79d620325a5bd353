/*
 * Turns a local file into bounded plain text by trying the route its name suggests and falling
 * back where that makes sense. `read` is the hub: it picks a route by kind and then by format, and
 * the routes that yield text finish in `firstCharacters`, so the limit counts grapheme clusters.
 * File bytes fetched here come through `readFile`, which checks the opened descriptor. The PDF
 * reader and page painter are process-wide callbacks behind one read-write lock and must be
 * installed before PDFs or scans give text. Recognised scans are shared between workers in a cache
 * with its own mutex.
 */
#include "FileOps/Documents/DocumentText.h"

#include "FileOps/Documents/DocumentFormats.h"
#include "FileOps/Documents/PictureReader.h"
#include "platform/FileUrl.h"

#include <QCache>
#include <QMimeDatabase>
#include <QMutex>
#include <QReadWriteLock>
#include <QStringDecoder>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::DocumentText {

namespace {

// Guards both installed callbacks. Users copy the callback under the lock and call the copy after
// releasing it, so a slow PDF never holds up a setter.
QReadWriteLock& readerLock() {
    static QReadWriteLock lock;
    return lock;
}

PdfTextReader& pdfReader() {
    static PdfTextReader reader;
    return reader;
}

PdfPagePainter& pagePainter() {
    static PdfPagePainter painter;
    return painter;
}

// Texts recognised in scans, by file identity.
struct RecognisedCache {
    // A plain mutex, because even a QCache lookup changes the order of recent use.
    QMutex lock;
    // The capacity is in the cost units given at insertion, which are approximate bytes, not a
    // number of texts.
    QCache<QByteArray, QString> texts{8 * 1024 * 1024};
};
RecognisedCache& recognisedCache() {
    static RecognisedCache cache;
    return cache;
}

// The separators keep neighbouring numbers from running together. An edited file gets a new key,
// and its old entry stays until it is evicted or the cache is cleared.
QByteArray identityOf(const struct stat& status) {
    return QByteArray::number(quint64(status.st_dev)) + ':' + QByteArray::number(quint64(status.st_ino)) +
           ':' + QByteArray::number(qint64(status.st_size)) + ':' +
           QByteArray::number(qint64(status.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qint64(status.st_mtim.tv_nsec));
}

// Up to `limit` bytes of a regular file and its identity.
std::optional<QByteArray> readFile(const QByteArray& path, int64_t limit, QByteArray* identity) {
    // A NUL inside the path would end it early in the C call and open a different file.
    if (path.isEmpty() || path.contains('\0') || limit < 0) return std::nullopt;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    // Checking the descriptor instead of the path means the file checked is the file read, even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    if (identity) *identity = identityOf(status);
    QByteArray data;
    // One byte more than the reported size lets the end of file show without growing the buffer:
    // for 100 bytes, 101 are allocated, the first read can take 100 and the next returns 0.
    data.resize(qsizetype(std::min<int64_t>(limit, std::max<int64_t>(status.st_size, 0) + 1)));
    qsizetype filled = 0;
    while (filled < limit) {
        // Reached when the file holds more than its reported size. With a reported size of 0, the
        // buffer goes from 1 to 4098 bytes. It must grow here, since a read into no space would
        // return 0 and look like the end.
        if (filled == data.size())
            data.resize(qsizetype(std::min<int64_t>(limit, int64_t(data.size()) * 2 + 4096)));
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        filled += got;
    }
    ::close(fd);
    data.truncate(filled);
    return data;
}

// The text recognised in a scanned PDF's first pages, from the cache when
// the file is unchanged.
QString scanText(const QByteArray& document, const QByteArray& identity) {
    RecognisedCache& cache = recognisedCache();
    {
        QMutexLocker lock(&cache.lock);
        // The text is copied while the lock is held, because the cache owns the pointer and
        // another worker's insertion may delete it.
        if (const QString* known = cache.texts.object(identity)) return *known;
    }
    PdfPagePainter painter;
    {
        QReadLocker lock(&readerLock());
        painter = pagePainter();
    }
    if (!painter) return {};
    TextRecognition::Engine* engine = TextRecognition::engine();
    if (!engine) return {};
    const QString text = recognisedText(painter(document, scannedPageLimit));
    // The lock is not held during recognition, so two workers may read the same scan at once; the
    // later insertion replaces the earlier. Empty results are cached too, which spares a blank
    // scan a second run.
    QMutexLocker lock(&cache.lock);
    // The cache takes ownership and may delete the new string at once if its cost is too high, so
    // the local copy is returned. The cost counts two bytes per UTF-16 unit: 1000 units with a
    // 40-byte key cost 2072.
    cache.texts.insert(identity, new QString(text), qsizetype(text.size()) * 2 + identity.size() + 32);
    return text;
}

// The length of a UTF-8 sequence that starts with `lead`, 0 for a byte that starts none.
int sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

} // namespace

Kind kindOf(const QUrl& url) {
    static const QMimeDatabase database;
    const QString name = FileUrl::lastComponent(url);
    if (!name.contains(u'.')) return Kind::other;
    // Matching by extension alone never opens the file.
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (type.inherits(QStringLiteral("application/pdf"))) return Kind::pdf;
    if (type.name().startsWith(u"image/")) return Kind::picture;
    return Kind::other;
}

// A limit of 100 gives 1600, raised to 4096 bytes; 10,000 gives 160,000; from 4,194,304 characters
// on, the 64 MiB cap holds.
int64_t textReadLimit(qsizetype limit) {
    // A character is rarely more than a few bytes; the cap keeps a
    // pathological limit from reading a whole large file.
    return std::clamp<int64_t>(int64_t(limit) * 16, 4096, 64LL * 1024 * 1024);
}

void setPdfTextReader(PdfTextReader reader) {
    QWriteLocker lock(&readerLock());
    pdfReader() = std::move(reader);
}

std::optional<QByteArray> readPrefix(const QByteArray& path, int64_t limit) {
    return readFile(path, limit, nullptr);
}

void setPdfPagePainter(PdfPagePainter painter) {
    QWriteLocker lock(&readerLock());
    pagePainter() = std::move(painter);
}

QString recognisedText(const QList<PagePicture>& pages) {
    TextRecognition::Engine* engine = TextRecognition::engine();
    if (!engine || pages.isEmpty()) return {};
    const QByteArray languages = TextRecognition::installedLanguages();
    QStringList lines;
    for (const PagePicture& page : pages) {
        std::optional<QList<TextRecognition::Word>> words =
            engine->words(page.grey, languages, page.resolution);
        // Data of one language that doesn't load keeps the others from starting: English alone then.
        if (!words && languages != "eng")
            words = engine->words(page.grey, QByteArrayLiteral("eng"), page.resolution);
        // A page that fails is skipped, so the other pages still give their text.
        if (!words) continue;
        QString line;
        const TextRecognition::Word* previous = nullptr;
        for (const TextRecognition::Word& word : *words) {
            const QString text = word.text.simplified();
            if (text.isEmpty()) continue;
            // With a previous word at left 300, top 100, bottom 120, a word at top 125 starts a
            // new line, as does one at top 105, left 50; one at top 105, left 360 continues it.
            if (previous && (word.top >= previous->bottom || word.left < previous->left)) {
                lines.append(line);
                line.clear();
            }
            if (!line.isEmpty()) line += u' ';
            line += text;
            previous = &word;
        }
        if (!line.isEmpty()) lines.append(line);
    }
    return lines.join(u'\n');
}

void clearRecognisedCache() {
    QMutexLocker lock(&recognisedCache().lock);
    recognisedCache().texts.clear();
}

// With `truncated`, a prefix ending in E2 82 (two of the three bytes of a euro sign) loses both:
// the lead byte is found two back but needs three. A complete C3 A9 stays. Invalid bytes are not
// dropped here and make the decoder fail.
std::optional<QString> decodeText(const QByteArray& bytes, bool truncated) {
    qsizetype end = bytes.size();
    if (truncated) {
        // Drop a sequence that the end of the prefix cut in two.
        for (qsizetype back = 1; back <= 4 && back <= end; ++back) {
            const auto byte = static_cast<unsigned char>(bytes[end - back]);
            if ((byte & 0xC0) == 0x80) continue;
            const int length = sequenceLength(byte);
            if (length > back) end -= back;
            break;
        }
    }
    const QByteArrayView view(bytes.constData(), end);
    // NUL is valid UTF-8, so the decoder alone would let binary data with it through.
    if (view.contains('\0')) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding is lazy and runs on conversion to QString; with `auto` here, the error check below
    // would come before any decoding.
    QString text = decoder.decode(view);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Cuts only at cluster boundaries, so the result may hold more code units than `limit`: for "e", a
// combining accent, "a", "b" and a limit of 2, the boundaries are 2 and 3, and three units are
// kept.
QString firstCharacters(const QString& text, qsizetype limit) {
    if (limit <= 0) return {};
    if (text.size() <= limit) return text; // never more clusters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    qsizetype position = 0;
    while (taken < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) return text;
        position = next;
        ++taken;
    }
    return text.left(position);
}

qsizetype characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

std::optional<QString> read(const QUrl& url, qsizetype limit) {
    if (!url.isLocalFile()) return std::nullopt;
    const QByteArray path = FileUrl::path(url);
    switch (kindOf(url)) {
    case Kind::pdf: {
        PdfTextReader reader;
        {
            QReadLocker lock(&readerLock());
            reader = pdfReader();
        }
        if (!reader) return std::nullopt;
        QByteArray identity;
        // The extra byte tells a PDF of exactly the limit from a larger one, which is refused
        // rather than parsed from a cut copy.
        const std::optional<QByteArray> data = readFile(path, pdfReadLimit + 1, &identity);
        if (!data || data->size() > pdfReadLimit) return std::nullopt;
        const std::optional<QString> text = reader(*data, limit);
        if (!text) return std::nullopt;
        if (characterCount(text->trimmed()) <= scanTextMinimum) {
            // A scan: its pages are read instead.
            const QString scanned = scanText(*data, identity);
            if (!scanned.trimmed().isEmpty()) return firstCharacters(scanned, limit);
        }
        // Also reached when recognition finds nothing, so a PDF with only a few characters of its
        // own still gives those.
        return firstCharacters(*text, limit);
    }
    case Kind::picture: {
        const QString text = PictureReader::text(url);
        if (text.isEmpty()) return std::nullopt;
        return firstCharacters(text, limit);
    }
    case Kind::other:
        break;
    }
    const DocumentFormats::Format format = DocumentFormats::formatOf(FileUrl::lastComponent(url));
    switch (format) {
    case DocumentFormats::Format::plain:
        break;
    case DocumentFormats::Format::html:
    case DocumentFormats::Format::rtf: {
        // Markup takes many bytes for each character of text; the start of
        // a very long page is enough to know it by.
        const int64_t cap = std::clamp<int64_t>(int64_t(limit) * 64, 1024 * 1024, 8LL * 1024 * 1024);
        const std::optional<QByteArray> data = readPrefix(path, cap);
        if (!data) return std::nullopt;
        const std::optional<QString> text = format == DocumentFormats::Format::html
                                                ? DocumentFormats::htmlText(*data)
                                                : DocumentFormats::rtfText(*data);
        if (text) return firstCharacters(*text, limit);
        break; // no web page reader, or not really rich text: read as text
    }
    case DocumentFormats::Format::applePages:
    case DocumentFormats::Format::appleNumbers:
    case DocumentFormats::Format::appleKeynote: {
        // Apple's documents are zip archives; other files with these
        // extensions (a key file named .key) are read as text.
        if (!DocumentFormats::isZipFile(path)) break;
        const std::optional<QString> text = DocumentFormats::read(path, format, limit);
        if (!text) return std::nullopt;
        return firstCharacters(*text, limit);
    }
    // The zipped and old office formats and e-books end here: on failure there is no fallback to
    // reading their bytes as text.
    default: {
        const std::optional<QString> text = DocumentFormats::read(path, format, limit);
        if (!text) return std::nullopt;
        return firstCharacters(*text, limit);
    }
    }
    const int64_t cap = textReadLimit(limit);
    const std::optional<QByteArray> data = readPrefix(path, cap);
    if (!data) return std::nullopt;
    // A full buffer can't show whether more bytes follow, so it counts as cut.
    const std::optional<QString> text = decodeText(*data, data->size() >= cap);
    if (!text) return std::nullopt;
    return firstCharacters(*text, limit);
}

} // namespace kestrove::DocumentText
