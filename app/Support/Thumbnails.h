#pragma once

#include "FileCore/FileItem.h"
#include "platform/SerialQueue.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

// Where a server item's picture comes from: a local copy in the remote
// previews cache. Installed by the remote browsing layer; without one,
// server items get no picture.
class RemoteThumbnailSource {
public:
    virtual ~RemoteThumbnailSource() = default;
    // A server file (not a folder) of 1 to 12,000,000 bytes whose type is a
    // picture other than SVG, or a PDF.
    virtual bool wantsThumbnail(const FileItem& item) const = 0;
    // Hands a local copy's URL (or none) to `done` on the main thread.
    virtual void local(const FileItem& item, std::function<void(std::optional<QUrl>)> done) = 0;
};

// Small pictures of file content for the views. Finished pictures are kept in
// memory and on disk in the shared thumbnail cache that other desktop
// programs use too ($XDG_CACHE_HOME/thumbnails, one PNG per file URI named by
// the URI's MD5, tagged with the URI and the modification time), so a picture
// another program made is used as it is. Pictures are read with a bounded
// decoder, PDFs render their first page, videos give a frame through FFmpeg
// in a child process with a time limit; all of it runs on worker threads and
// every answer arrives on the main thread.
class Thumbnails : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QImage&)>;

    static Thumbnails& shared();

    // The memory cache key of a request: the item's URL path, its full
    // modification time, the size truncated to whole points and "|p" for a
    // pictures-only request. The one key for every caller.
    static QString key(const FileItem& item, double size, bool picturesOnly);

    // Main thread. Calls `done` at most once: before returning when the
    // picture is in memory, else later on the main thread when one was made
    // or read from disk; never when the item gets no picture. Requests for a
    // key that is already being made are answered with the same picture.
    // With `context`, nothing is called once that object is gone. A request
    // that is not pictures-only and larger than 100 points takes the file's
    // icon when there is no content picture.
    void request(const FileItem& item, double size, bool picturesOnly, QObject* context, Done done);
    void request(const FileItem& item, double size, bool picturesOnly, Done done) {
        request(item, size, picturesOnly, nullptr, std::move(done));
    }
    // Forgets every pending request (their callbacks are not called); work
    // under way stops where it can. Pictures in memory stay.
    void cancelAll();
    // Forgets `context`'s requests for this key (their callbacks are not
    // called); when nobody else waits for the picture, its work stops where
    // it can.
    void cancel(const QString& key, const QObject* context);
    // Whether an item should get a content picture at all.
    static bool wants(const FileItem& item);

    void setRemoteSource(std::shared_ptr<RemoteThumbnailSource> source);
    // The backing scale factor used for new requests; 0 (the default) means
    // the primary screen's, or 2 without a screen.
    void setScaleOverride(double scale) { m_scaleOverride = scale; }
    double scale() const;

    // Pictures and pending work, for tests and the self-check.
    int pendingCount() const { return int(m_pending.size()); }
    int generationsStarted() const { return m_started; }
    void clearMemoryCache() { m_cache.clear(); }

    // The shared on-disk cache.
    struct DiskCache {
        // The folder for a pixel size: "normal" (128), "large" (256),
        // "x-large" (512) or "xx-large" (1024, also for anything larger).
        static QByteArray folderName(int pixels);
        static int folderPixels(const QByteArray& folderName);
        static QByteArray root(); // $XDG_CACHE_HOME/thumbnails
        // The file URI as desktop programs write it: "file://" and the path
        // with every byte outside the path's allowed characters %-escaped.
        static QByteArray uri(const QByteArray& path);
        static QByteArray fileName(const QByteArray& uri); // MD5 in hex + ".png"
        // The thumbnail when one is there whose Thumb::URI and Thumb::MTime
        // (and Thumb::Size when given) match; read without following links
        // and up to a size cap.
        static std::optional<QImage> read(const QByteArray& file, const QByteArray& uri, int64_t mtime,
                                          int64_t size);
        // The first matching thumbnail of the folder for `pixels` or a
        // larger one (another program may have made only a larger size):
        // a picture already in the cache is never decoded again.
        static std::optional<QImage> readAtLeast(int pixels, const QByteArray& uri, int64_t mtime,
                                                 int64_t size);
        // Written under a temporary name (mode 0600) and renamed into place.
        static bool write(const QByteArray& file, const QImage& image, const QByteArray& uri, int64_t mtime,
                          int64_t size);
        // The fail entry of this program: a file that could not be thumbnailed.
        static QByteArray failFile(const QByteArray& uri);
    };

    // Making a picture (on a worker thread). `pixels` is the longest side.
    enum class Source : uint8_t { none, picture, pdf, video };
    static Source sourceFor(const FileItem& item);
    // A picture's header size is refused when a side is not positive or over
    // 32,768, or when it holds more than 200 million pixels.
    static bool pictureSizeAcceptable(const QSize& size);
    static std::optional<QImage> makePicture(const QByteArray& path, int pixels);
    static std::optional<QImage> makePdfPage(const QByteArray& path, int pixels);
    // `timeoutMs` bounds the child program; `cancel` stops it early.
    static std::optional<QImage> makeVideoFrame(const QByteArray& path, int pixels, int timeoutMs = 15000,
                                                const std::atomic<bool>* cancel = nullptr);
    // The frame at `seconds` into the film (its first frame for 0).
    static std::optional<QImage> makeVideoFrameAt(const QByteArray& path, int pixels, double seconds,
                                                  int timeoutMs = 15000,
                                                  const std::atomic<bool>* cancel = nullptr);

private:
    Thumbnails();
    struct Waiter {
        QPointer<QObject> context;
        bool hasContext = false;
        Done done;
    };
    struct Pending {
        quint64 job = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
        QList<Waiter> waiters;
        FileItem item;
        double size = 0;
        bool picturesOnly = false;
    };
    void start(const QString& key, const FileItem& item, const QUrl& fileUrl);
    void finish(const QString& key, quint64 job, const QImage& image);
    void deliver(const QString& key, const QImage& image, QList<Waiter> waiters);
    void insertCached(const QString& key, const QImage& image);

    QCache<QString, QImage> m_cache;
    QHash<QString, Pending> m_pending;
    // The pictures being made, two at a time on each volume.
    VolumeQueues m_queues{2};
    std::shared_ptr<RemoteThumbnailSource> m_remote;
    quint64 m_nextJob = 1;
    int m_started = 0;
    double m_scaleOverride = 0;
};

} // namespace kestrove
