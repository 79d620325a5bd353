/*
 * Turns file items into small pictures: a request is answered from the memory cache, or from the
 * thumbnail folder on disk, or by decoding a picture, drawing a PDF's first page or having ffmpeg
 * extract a video frame. Requests for the same key share one pending entry and one job, which runs
 * on a queue chosen by the file's path and posts its result back to the application's thread.
 * There the entry is removed, the picture cached and the waiters called. The worker works on
 * copied values and shares just an atomic cancel flag with the pending entry. A job number keeps a
 * late result from answering a newer request for the same key.
 */
#include "Support/Thumbnails.h"

#include "FileCore/Remote/RemoteLocation.h"
#include "Support/Format.h"
#include "Support/PdfPages.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/CustomIcon.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/SerialQueue.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

namespace {

// Largest file a stored thumbnail may be: an xx-large PNG is well below it.
constexpr int64_t thumbnailReadLimit = 16 * 1024 * 1024;
// A PDF is read whole into memory for rendering.
constexpr int64_t pdfReadLimit = 256 * 1024 * 1024;
// Both limits are needed: a picture of 32768 by 32768 passes the side limit but has over a billion
// pixels, five times what the next limit allows.
constexpr int maxPictureSide = 32768;
constexpr int64_t maxPicturePixels = 200'000'000;
// Decoder memory per picture, in megabytes (a 200-megapixel RGBA picture).
constexpr int allocationLimitMb = 800;
// Memory cache budget; each entry costs at least budget / 2000 so that the
// cache never holds more than 2,000 pictures.
constexpr int cacheBudgetKb = 256 * 1024;
constexpr int maxCachedPictures = 2000;

// Written into each stored thumbnail as its "Software" text; in lower case it also names the
// folder of failure marks, so changing it leaves the old marks unread.
const QByteArray softwareName = "Kestrove";

// Opens a regular file for reading without following a final link and
// without blocking on a FIFO; not open otherwise.
RegularFile openRegular(const QByteArray& path) {
    return RegularFile::open(path);
}

// Only ever shrinks: 400x200 fitted into 100 becomes 100x50, while 60x40 comes back unchanged.
QImage fitInto(const QImage& image, int pixels) {
    if (image.width() <= pixels && image.height() <= pixels) return image;
    return image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Uses the fewest digits that still read back as the same double, so two different modification
// times never give the same text in a cache key. If the buffer is too small, six decimals are used
// instead.
QString shortestSeconds(double seconds) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text =
        ec == std::errc() ? QString::fromLatin1(buffer, end - buffer) : QString::number(seconds, 'f', 6);
    // Whole seconds come out without a point, so 1700000000 becomes "1700000000.0" and 1.5 stays
    // "1.5".
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// PNG text chunks. Qt's reader splits keys at their first colon, so the
// "Thumb::" keys are read and written here, as uncompressed tEXt chunks that
// every reader understands; iTXt chunks of other programs are read too.
uint32_t crc32(const QByteArray& bytes) {
    // The table is built on the first call; initialising a function's static is thread-safe, which
    // matters because several workers may write thumbnails at once.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // PNG's checksum starts with all bits set and is inverted at the end. Leaving out either step
    // makes readers reject the chunk.
    uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes)
        c = table[(c ^ uchar(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Needs four readable bytes at p. The uchar casts keep bytes from 0x80 up from being sign-extended
// into the higher ones; 00 00 01 02 gives 258.
uint32_t bigEndian(const char* p) {
    return uint32_t(uchar(p[0])) << 24 | uint32_t(uchar(p[1])) << 16 | uint32_t(uchar(p[2])) << 8 |
           uchar(p[3]);
}

void appendBigEndian(QByteArray& out, uint32_t v) {
    out += char(v >> 24), out += char(v >> 16), out += char(v >> 8), out += char(v);
}

const QByteArray pngSignature = QByteArray::fromHex("89504E470D0A1A0A");

// Walks the chunks from the signature on and collects text values as UTF-8, whichever chunk kind
// they came from. Checksums are not verified, and a repeated keyword keeps its last value. Data
// that is no PNG gives an empty result.
QHash<QByteArray, QByteArray> pngTexts(const QByteArray& png) {
    QHash<QByteArray, QByteArray> texts;
    if (!png.startsWith(pngSignature)) return texts;
    qsizetype at = pngSignature.size();
    // Each chunk has 12 bytes besides its data: length, type and checksum, four each. The
    // condition also keeps the subtraction below from going negative.
    while (at + 12 <= png.size()) {
        const uint32_t length = bigEndian(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        // A length reaching past the end of the data stops the walk, so a truncated file yields
        // the texts found up to there.
        if (length > uint32_t(png.size() - at - 12)) break;
        const QByteArray data = png.mid(at + 8, length);
        if (type == "tEXt") {
            const qsizetype nul = data.indexOf('\0');
            if (nul > 0) texts.insert(data.left(nul), QString::fromLatin1(data.mid(nul + 1)).toUtf8());
        } else if (type == "iTXt") {
            // keyword \0 compression-flag method language \0 translated \0 text
            const qsizetype nul = data.indexOf('\0');
            // The flag is at nul + 1 and the method at nul + 2, so the language tag starts at nul
            // + 3. The size test comes before the flag is read, and compressed texts are passed
            // over.
            if (nul > 0 && nul + 3 <= data.size() && data.at(nul + 1) == 0) {
                const qsizetype language = data.indexOf('\0', nul + 3);
                const qsizetype translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
                if (translated >= 0) texts.insert(data.left(nul), data.mid(translated + 1));
            }
        } else if (type == "IEND") {
            break;
        }
        at += 12 + qsizetype(length);
    }
    return texts;
}

// The PNG with tEXt chunks (Latin-1 values) inserted after its header chunk.
QByteArray withPngTexts(const QByteArray& png, const QList<std::pair<QByteArray, QByteArray>>& texts) {
    // Eight bytes of signature, then the IHDR chunk with its 12 bytes of framing and 13 of data:
    // the texts go in at byte 33, ahead of the image data. Anything shorter, or no PNG at all,
    // gives an empty array, which the caller treats as a failure.
    const qsizetype afterHeader = pngSignature.size() + 12 + 13;
    if (!png.startsWith(pngSignature) || png.size() < afterHeader) return {};
    QByteArray chunks;
    for (const auto& [key, value] : texts) {
        const QByteArray body = "tEXt" + key + '\0' + value;
        // The body begins with the four-byte type, which the length leaves out but the checksum
        // covers. "Software" with "Kestrove" has a length of 8 + 1 + 8 = 17, and its checksum runs
        // over 21 bytes.
        appendBigEndian(chunks, uint32_t(body.size() - 4));
        chunks += body;
        appendBigEndian(chunks, crc32(body));
    }
    return png.left(afterHeader) + chunks + png.mid(afterHeader);
}

} // namespace

Thumbnails& Thumbnails::shared() {
    // Never deleted, so the routine that runs while the application object is torn down can still
    // use it.
    static Thumbnails* instance = new Thumbnails();
    return *instance;
}

Thumbnails::Thumbnails() {
    m_cache.setMaxCost(cacheBudgetKb);
    // The service lives as long as the process, but its workers must not
    // outlive the application: a picture or PDF still being read while the
    // libraries' globals are torn down crashes the exit. What is being made
    // stops when the program quits, before the pools are finished.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, &Thumbnails::cancelAll);
    // Catches requests made after aboutToQuit. The flags are raised before the pools are finished,
    // so that jobs which look at them can end early. shared() is called when the routine runs, not
    // now: calling it inside this constructor would re-enter its own initialisation.
    qAddPostRoutine([] {
        for (const Pending& pending : std::as_const(shared().m_pending))
            if (pending.cancel) pending.cancel->store(true);
        WorkPools::finish(WorkPools::finishWaitMs);
    });
}

// A changed file gets a new key, so its old picture is simply no longer found. The size loses its
// fraction: 64 and 64.9 share an entry. A typical key is "/a.png|1700000000.0|64|p". The "|p"
// keeps requests for pictures only apart from those that may be answered, and cached, with a plain
// file icon.
QString Thumbnails::key(const FileItem& item, double size, bool picturesOnly) {
    QString k = item.url().path(QUrl::FullyEncoded);
    k += QLatin1Char('|');
    k += shortestSeconds(item.modified.unixSeconds());
    k += QLatin1Char('|');
    k += QString::number(int64_t(std::trunc(size)));
    if (picturesOnly) k += QStringLiteral("|p");
    // A newly chosen icon is a new picture.
    if (!item.customIcon.isEmpty()) k += QStringLiteral("|i") + item.customIcon;
    return k;
}

// The override wins when it is above zero; without a GUI application or a primary screen the ratio
// is 2.
double Thumbnails::scale() const {
    if (m_scaleOverride > 0) return m_scaleOverride;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = app->primaryScreen()) return screen->devicePixelRatio();
    return 2;
}

bool Thumbnails::wants(const FileItem& item) {
    if (item.parent.scheme() == QLatin1String(RemoteLocation::scheme)) {
        // A copy of the shared pointer keeps the source alive for the length of the call.
        auto remote = shared().m_remote;
        return remote && remote->wantsThumbnail(item);
    }
    // An item with an icon of its own shows that picture, whatever its kind.
    if (CustomIcon::picturePath(item.customIcon)) return true;
    if (item.kind != FileItem::Kind::file) return false;
    if (item.flags & FileItem::datalessFlag) return false;
    // Empty files and those of 2,000,000,000 bytes or more are refused before the content type is
    // looked up.
    if (item.size < 1 || item.size > 1'999'999'999) return false;
    return sourceFor(item) != Source::none;
}

// The own icon is tested first, so a PDF or video that has one is treated as a picture, matching
// the path that start() then reads.
Thumbnails::Source Thumbnails::sourceFor(const FileItem& item) {
    if (CustomIcon::picturePath(item.customIcon)) return Source::picture;
    const std::optional<QMimeType> type = item.contentType();
    if (!type || !type->isValid()) return Source::none;
    auto conforms = [&](const QString& name) { return type->name() == name || type->inherits(name); };
    if (conforms(QStringLiteral("application/pdf"))) return Source::pdf;
    if (type->name().startsWith(QLatin1String("video/"))) return Source::video;
    if (type->name().startsWith(QLatin1String("image/"))) {
        static const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
        if (readable.contains(type->name().toLatin1())) return Source::picture;
        // An image type that Qt does not list itself still counts when one of its direct parent
        // types is listed.
        for (const QString& parent : type->parentMimeTypes())
            if (readable.contains(parent.toLatin1())) return Source::picture;
    }
    return Source::none;
}

void Thumbnails::setRemoteSource(std::shared_ptr<RemoteThumbnailSource> source) {
    m_remote = std::move(source);
}

// A cached picture is handed over before this returns; otherwise done is called later. When no
// picture can be made, done is not called at all, so callers must already show something else.
void Thumbnails::request(const FileItem& item, double size, bool picturesOnly, QObject* context, Done done) {
    if (!done) return;
    const QString k = key(item, size, picturesOnly);
    if (QImage* cached = m_cache.object(k)) {
        done(*cached);
        return;
    }
    // Whether a context was given is noted separately, so that deliver() can tell a context
    // destroyed since from one that never existed.
    Waiter waiter{context, context != nullptr, std::move(done)};
    if (auto it = m_pending.find(k); it != m_pending.end()) {
        it->waiters.append(std::move(waiter));
        return;
    }
    Pending pending;
    // The number tells apart two requests that used the same key: if job 7 is cancelled and the
    // key asked for again as job 8, the late result of 7 finds 8 in the entry and is dropped.
    pending.job = m_nextJob++;
    pending.cancel = std::make_shared<std::atomic<bool>>(false);
    pending.waiters.append(std::move(waiter));
    pending.item = item;
    pending.size = size;
    pending.picturesOnly = picturesOnly;
    const quint64 job = pending.job;
    // Entered before the remote source is asked, because its answer looks the entry up and is
    // ignored if there is none.
    m_pending.insert(k, std::move(pending));

    if (item.parent.scheme() == QLatin1String(RemoteLocation::scheme)) {
        if (!m_remote || !m_remote->wantsThumbnail(item)) {
            m_pending.remove(k);
            return;
        }
        QPointer<Thumbnails> self(this);
        m_remote->local(item, [self, k, job](std::optional<QUrl> local) {
            if (!self) return;
            auto it = self->m_pending.find(k);
            if (it == self->m_pending.end() || it->job != job) return;
            // The item is made anew from the local copy, so size, time and type describe the file
            // that will be read. The pending entry keeps the original item for the fallback icon.
            std::optional<FileItem> copy = local ? FileItem::make(*local) : std::nullopt;
            if (!copy) {
                self->m_pending.remove(k);
                return;
            }
            self->start(k, *copy, *local);
        });
        return;
    }
    if (!item.parent.isLocalFile()) {
        m_pending.remove(k);
        return;
    }
    start(k, item, item.url());
}

void Thumbnails::start(const QString& k, const FileItem& item, const QUrl& fileUrl) {
    // The key must already be pending: operator[] would otherwise add an entry without a cancel
    // flag. What the job needs is copied out here, as the worker must not touch m_pending.
    Pending& pending = m_pending[k];
    ++m_started;
    // Rounded up, and at least one pixel. A size of 100 at a scale of 1.5 needs 150 pixels: the
    // "large" folder applies, the picture is made at 256 and then shrunk to 150.
    const int pixels = std::max(1, int(std::ceil(pending.size * scale())));
    const QByteArray folder = DiskCache::folderName(pixels);
    const int diskPixels = DiskCache::folderPixels(folder);
    // An icon of the item's own is made from its picture, and kept in memory
    // only: the shared cache holds pictures of each file's own content.
    const std::optional<QByteArray> iconPath = CustomIcon::picturePath(item.customIcon);
    const QByteArray path = iconPath ? *iconPath : FileUrl::path(fileUrl);
    const Source source = sourceFor(item);
    // Stored thumbnails carry whole seconds, so the fraction is dropped here for the comparison to
    // match.
    const int64_t mtime = int64_t(std::floor(item.modified.unixSeconds()));
    const int64_t fileSize = item.size;
    const auto cancel = pending.cancel;
    const quint64 job = pending.job;
    const qreal ratio = scale();
    QPointer<Thumbnails> self(this);

    // Made on the pool of the file's volume, two at a time there: a mount
    // that hangs holds back only its own pictures, and a slow video frame
    // leaves the volume's other threads to the views' listings.
    m_queues.start(path, [=]() {
        QImage made;
        bool store = false; // into the shared cache, once the picture is on its way
        const QByteArray uri = DiskCache::uri(path);
        const QByteArray root = DiskCache::root();
        // Thumbnails of the cache's own files are never stored in it.
        const bool storable = !iconPath && !path.startsWith(root + '/');
        const QByteArray file = root + '/' + folder + '/' + DiskCache::fileName(uri);
        if (source != Source::none && !cancel->load()) {
            // A stored picture is preferred, and a failure mark is looked for only when there is
            // none. An own icon skips both, since neither describes it.
            if (auto stored =
                    iconPath ? std::nullopt : DiskCache::readAtLeast(diskPixels, uri, mtime, fileSize)) {
                made = *stored;
            } else if (iconPath || !DiskCache::read(DiskCache::failFile(uri), uri, mtime, fileSize)) {
                // Not known to fail: make it.
                std::optional<QImage> image;
                switch (source) {
                case Source::picture:
                    // Made at the folder's size, not the requested one, so that the stored file
                    // serves later requests for other sizes too.
                    image = makePicture(path, diskPixels);
                    break;
                case Source::pdf:
                    image = makePdfPage(path, diskPixels);
                    break;
                case Source::video:
                    image = makeVideoFrame(path, diskPixels, 15000, cancel.get());
                    break;
                case Source::none:
                    break;
                }
                if (image && !image->isNull()) {
                    made = *image;
                    store = storable;
                } else if (!cancel->load() &&
                           !(source == Source::video && ChildProcess::findProgram("ffmpeg").isEmpty())) {
                    // Remembered, so that it is not tried again until the file changes
                    // (a missing FFmpeg is no fault of the file).
                    if (storable) {
                        // The mark is a transparent 1x1 picture with the same texts as a
                        // thumbnail, so read() checks it by the same rules. Cancelled jobs leave
                        // none: being stopped says nothing about the file.
                        QImage mark(1, 1, QImage::Format_ARGB32);
                        mark.fill(Qt::transparent);
                        DiskCache::write(DiskCache::failFile(uri), mark, uri, mtime, fileSize);
                    }
                }
            }
        }
        QImage result = made.isNull() ? QImage() : fitInto(made, pixels);
        // With the ratio set, a picture of 128 pixels at a scale of 2 is drawn 64 units wide.
        if (!result.isNull()) result.setDevicePixelRatio(ratio);
        // Posted even when there is no picture, so that finish() removes the pending entry. The
        // service pointer is only followed there, on the application's thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, k, job, result]() {
                if (self) self->finish(k, job, result);
            },
            Qt::QueuedConnection);
        // Writes the picture at the folder's size, not the shrunk result. This comes after
        // posting, so a slow disk does not delay the display.
        if (store) DiskCache::write(file, made, uri, mtime, fileSize);
    });
}

void Thumbnails::finish(const QString& k, quint64 job, const QImage& image) {
    auto it = m_pending.find(k);
    if (it == m_pending.end() || it->job != job) return; // cancelled, or a newer request took the key
    // The entry is taken out before any waiter is called, since a callback may call request() or
    // cancel() and change the table.
    Pending pending = std::move(*it);
    m_pending.erase(it);
    QImage picture = image;
    // Requests above 100 may fall back to the item's general icon, which is then cached under the
    // same key. Smaller ones, and those for pictures only, end here without an answer.
    if (picture.isNull() && !pending.picturesOnly && pending.size > 100) {
        const double s = scale();
        const int pixels = int(std::ceil(pending.size * s));
        picture = Format::icon(pending.item).pixmap(QSize(pixels, pixels)).toImage();
        if (!picture.isNull()) picture.setDevicePixelRatio(s);
    }
    if (picture.isNull()) return;
    // Cached before delivery, so a callback that asks for the same key again is answered from
    // memory.
    insertCached(k, picture);
    deliver(k, picture, std::move(pending.waiters));
}

void Thumbnails::deliver(const QString&, const QImage& image, QList<Waiter> waiters) {
    for (Waiter& w : waiters) {
        if (w.hasContext && !w.context) continue;
        w.done(image);
    }
}

void Thumbnails::insertCached(const QString& k, const QImage& image) {
    // Costs are in kilobytes, with a minimum of 262144 / 2000 = 131. A 128x128 picture of 64 KB is
    // charged 131, one of 1024x1024 its full 4096. The cache owns the copy and deletes it on
    // eviction.
    const int cost = std::max<int>(int(image.sizeInBytes() / 1024), cacheBudgetKb / maxCachedPictures);
    m_cache.insert(k, new QImage(image), cost);
}

void Thumbnails::cancelAll() {
    // The flags come first: clearing only drops the table's share of them, while running jobs hold
    // their own and would carry on. No waiter is called.
    for (Pending& p : m_pending)
        p.cancel->store(true);
    m_pending.clear();
}

void Thumbnails::cancel(const QString& k, const QObject* context) {
    const auto it = m_pending.find(k);
    if (it == m_pending.end()) return;
    // Drops the waiters of this context and those whose context is gone. Waiters without a context
    // stay and keep the job alive; it is stopped only when nobody is left.
    it->waiters.removeIf([context](const Waiter& w) { return w.hasContext && (!w.context || w.context == context); });
    if (!it->waiters.isEmpty()) return;
    it->cancel->store(true);
    m_pending.erase(it);
}

// The on-disk cache.

QByteArray Thumbnails::DiskCache::folderName(int pixels) {
    if (pixels <= 128) return "normal";
    if (pixels <= 256) return "large";
    if (pixels <= 512) return "x-large";
    return "xx-large";
}

// The counterpart of folderName(). Sizes above 1024 also land in "xx-large", so a made thumbnail
// never exceeds 1024 pixels a side, whatever was requested.
int Thumbnails::DiskCache::folderPixels(const QByteArray& name) {
    if (name == "normal") return 128;
    if (name == "large") return 256;
    if (name == "x-large") return 512;
    return 1024;
}

std::optional<QImage> Thumbnails::DiskCache::readAtLeast(int pixels, const QByteArray& uri, int64_t mtime,
                                                         int64_t size) {
    const QByteArray name = fileName(uri);
    // Goes from small to large, so the smallest sufficient picture is decoded: for 256 pixels
    // "normal" is skipped and "large" tried first. An outdated file in one folder does not end the
    // search.
    for (const QByteArray folder : {"normal", "large", "x-large", "xx-large"}) {
        if (folderPixels(folder) < pixels) continue;
        if (auto stored = read(root() + '/' + folder + '/' + name, uri, mtime, size)) return stored;
    }
    return std::nullopt;
}

QByteArray Thumbnails::DiskCache::root() {
    return SupportPaths::cacheHome() + "/thumbnails";
}

QByteArray Thumbnails::DiskCache::uri(const QByteArray& path) {
    // The choice of unescaped characters is part of the cache format: the file name is a hash of
    // this URI, so escaping one character differently would miss thumbnails already stored by this
    // or other programs.
    static const QByteArray allowed = "-._~!$&'()*+,;=:@/";
    QByteArray out = "file://";
    out.reserve(out.size() + path.size() * 3);
    for (char ch : path) {
        const auto c = uchar(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            allowed.contains(ch)) {
            out += ch;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QByteArray Thumbnails::DiskCache::fileName(const QByteArray& uri) {
    return QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png";
}

QByteArray Thumbnails::DiskCache::failFile(const QByteArray& uri) {
    // Failures are kept in a folder per program, because another program may well manage a file
    // this one cannot.
    return root() + "/fail/" + softwareName.toLower() + '/' + fileName(uri);
}

std::optional<QImage> Thumbnails::DiskCache::read(const QByteArray& file, const QByteArray& uri,
                                                  int64_t mtime, int64_t size) {
    // Any mismatch counts as not stored. The URI and time must be present and equal; the size is
    // compared only if given, since other programs may leave it out.
    const AtomicFile::ReadResult data = AtomicFile::readRegular(file, thumbnailReadLimit);
    if (!data.ok()) return std::nullopt;
    QBuffer buffer;
    buffer.setData(data.data);
    buffer.open(QIODevice::ReadOnly);
    const QHash<QByteArray, QByteArray> texts = pngTexts(data.data);
    if (texts.value("Thumb::URI") != uri) return std::nullopt;
    bool ok = false;
    const qlonglong storedTime = texts.value("Thumb::MTime").toLongLong(&ok);
    if (!ok || storedTime != mtime) return std::nullopt;
    const QByteArray storedSize = texts.value("Thumb::Size");
    if (!storedSize.isEmpty() && storedSize.toLongLong() != size) return std::nullopt;
    QImageReader reader(&buffer, "png");
    if (!reader.canRead()) return std::nullopt;
    const QSize dimensions = reader.size();
    // Checked from the header before decoding; 1024 is the side of the largest folder.
    if (!dimensions.isValid() || dimensions.width() > 1024 || dimensions.height() > 1024) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

bool Thumbnails::DiskCache::write(const QByteArray& file, const QImage& image, const QByteArray& uri,
                                  int64_t mtime, int64_t size) {
    const QByteArray folder = FileUrl::parentPath(file);
    // The folders are made for the user alone, and the file below likewise, because a thumbnail
    // shows the content of what may be a private file.
    if (!SupportPaths::makeFolders(folder, 0700)) return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // The fastest compression: a thumbnail is small, and made while the
    // user waits for the next one.
    writer.setCompression(1);
    if (!writer.write(image)) return false;
    // The URI is ASCII (escaped), so a Latin-1 tEXt chunk holds it exactly.
    const QByteArray tagged = withPngTexts(png, {{"Thumb::URI", uri},
                                                 {"Thumb::MTime", QByteArray::number(qlonglong(mtime))},
                                                 {"Thumb::Size", QByteArray::number(qlonglong(size))},
                                                 {"Software", softwareName}});
    if (tagged.isEmpty()) return false;
    // A cache: what a power cut spoils is made again.
    return AtomicFile::writeUnsynced(file, tagged, 0600);
}

// Making pictures.

bool Thumbnails::pictureSizeAcceptable(const QSize& size) {
    // Also refuses the invalid size of -1 by -1 that a reader reports when it cannot tell the
    // dimensions.
    if (size.width() <= 0 || size.height() <= 0) return false;
    if (size.width() > maxPictureSide || size.height() > maxPictureSide) return false;
    // The limit itself is allowed: 20000x10000 is exactly 200 million and passes, 20001x10000 does
    // not.
    return int64_t(size.width()) * size.height() <= maxPicturePixels;
}

std::optional<QImage> Thumbnails::makePicture(const QByteArray& path, int pixels) {
    const RegularFile opened = openRegular(path);
    if (!opened.isOpen()) return std::nullopt;
    QFile file;
    // The QFile borrows the descriptor and does not close it, so opened has to stay alive until
    // reading is done.
    if (!file.open(opened.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return std::nullopt;
    QImageReader reader(&file);
    reader.setAllocationLimit(allocationLimitMb);
    reader.setAutoTransform(true);
    // The header's size first: absurd sizes are refused before any decoding.
    const QSize size = reader.size();
    if (!pictureSizeAcceptable(size)) return std::nullopt;
    // Decoding straight to the target size saves memory. The size is the one before rotation,
    // which is harmless as the box is square: 4000x3000 becomes 256x192 and may then be turned to
    // 192x256. For 10000x1 the height would come out as 0, so it is raised to 1.
    if (size.width() > pixels || size.height() > pixels)
        reader.setScaledSize(size.scaled(pixels, pixels, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return fitInto(image, pixels);
}

std::optional<QImage> Thumbnails::makePdfPage(const QByteArray& path, int pixels) {
    const RegularFile opened = openRegular(path);
    if (!opened.isOpen()) return std::nullopt;
    const AtomicFile::ReadResult data = opened.readAll(pdfReadLimit);
    if (!data.ok()) return std::nullopt;
    PdfPages::Reader* reader = PdfPages::reader();
    if (!reader) return std::nullopt;
    PdfPages::Status status;
    const std::unique_ptr<PdfPages::Document> document = reader->openData(data.data, {}, &status);
    if (!document || document->pageCount() < 1) return std::nullopt;
    const QSizeF points = document->pagePointSize(0);
    // Written as a negated comparison so that a NaN is refused as well.
    if (!(points.width() > 0) || !(points.height() > 0)) return std::nullopt;
    // A page of 612x792 points in a box of 256 is drawn at 198x256.
    const QSize target = points.scaled(pixels, pixels, Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
    QImage page = document->render(0, target);
    if (page.isNull()) return std::nullopt;
    // Pages are drawn on white, as paper.
    QImage opaque(page.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, page);
    // The painter outlives the return statement's copy, so painting is ended explicitly first.
    painter.end();
    return opaque;
}

std::optional<QImage> Thumbnails::makeVideoFrame(const QByteArray& path, int pixels, int timeoutMs,
                                                 const std::atomic<bool>* cancel) {
    // The timeout holds for each attempt, so a file that stalls both times occupies its place in
    // the queue for about twice timeoutMs.
    std::optional<QImage> image = makeVideoFrameAt(path, pixels, 1, timeoutMs, cancel);
    // A clip shorter than a second: its first frame.
    if (!image && !(cancel && cancel->load())) image = makeVideoFrameAt(path, pixels, 0, timeoutMs, cancel);
    return image;
}

std::optional<QImage> Thumbnails::makeVideoFrameAt(const QByteArray& path, int pixels, double seconds,
                                                   int timeoutMs, const std::atomic<bool>* cancel) {
    // Opened just to make sure it is a regular file; ffmpeg then opens it again by name.
    if (!openRegular(path).isOpen()) return std::nullopt;
    const QByteArray program = ChildProcess::findProgram("ffmpeg");
    if (program.isEmpty()) return std::nullopt;
    // The side of the square that the frame is fitted into with its proportions kept: 1920x1080 at
    // 256 gives 256x144.
    const QByteArray side = QByteArray::number(pixels);
    // An argument list, no shell; "file:" keeps a name from being read as
    // another protocol.
    QList<QByteArray> arguments = {"-nostdin",
                                   "-v",
                                   "error",
                                   "-ss",
                                   QByteArray::number(std::max(0.0, seconds), 'f', 3),
                                   "-i",
                                   "file:" + path,
                                   "-frames:v",
                                   "1",
                                   "-vf",
                                   "scale=" + side + ':' + side + ":force_original_aspect_ratio=decrease",
                                   "-f",
                                   "image2pipe",
                                   "-vcodec",
                                   "png",
                                   "-"};
    const QList<QByteArray> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
    auto run = [&](const QList<QByteArray>& args) -> QByteArray {
        ChildProcess child;
        child.setReadsForDisplay(true);
        if (!child.start(program, args, environment)) return {};
        QElapsedTimer timer;
        timer.start();
        bool stopped = false;
        const ChildProcess::Result result = child.communicate(
            {},
            [&] {
                // The flag makes sure the child is told to terminate only once, though this check
                // may run again before it has exited.
                if (!stopped && (timer.elapsed() > timeoutMs || (cancel && cancel->load()))) {
                    stopped = true;
                    child.terminate();
                }
            },
            100, 64 * 1024);
        // Output of a stopped or failed run is discarded whole, so a half-written PNG never
        // reaches the decoder.
        if (stopped || result.exitStatus != 0) return {};
        return result.output;
    };
    const QByteArray png = run(arguments);
    if (png.isEmpty()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(png, "png")) return std::nullopt;
    return fitInto(image, pixels);
}

} // namespace kestrove
