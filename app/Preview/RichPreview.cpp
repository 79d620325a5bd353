/*
 * Chooses a PDF or video preview from a URL's extension and builds its widget for the caller. Each
 * outcome, a refusal included, is posted to the application object as a queued call, so the
 * callback never runs inside view itself. Only the opening of a PDF happens on a pool thread; both
 * widgets are created in the posted step, since widgets belong to the main thread.
 */
#include "Preview/RichPreview.h"

#include "Preview/PdfPager.h"
#include "Preview/VideoScrubber.h"
#include "FileCore/FileItem.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QPointer>
#include <QThreadPool>

namespace kestrove::RichPreview {

std::optional<QString> kindFor(const QUrl& url) {
    const QString extension = FileItem::extensionOf(FileUrl::lastComponent(url));
    if (extension.isEmpty()) return std::nullopt;
    static const QMimeDatabase database;
    // The made-up name "x." plus the extension is matched by extension alone, so the file's
    // content is never touched.
    const QMimeType type =
        database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    if (type.name() == QLatin1String("application/pdf") || type.inherits(QStringLiteral("application/pdf")))
        return QStringLiteral("pdf");
    if (type.name().startsWith(QLatin1String("video/"))) return QStringLiteral("video");
    return std::nullopt;
}

void view(const QUrl& url, QObject* context, std::function<void(std::optional<Preview>)> done) {
    const std::optional<QString> kind = url.isLocalFile() ? kindFor(url) : std::nullopt;
    QPointer<QObject> guard(context);
    if (!kind) {
        QMetaObject::invokeMethod(
            qApp,
            [guard, done] {
                if (guard) done(std::nullopt);
            },
            Qt::QueuedConnection);
        return;
    }
    if (*kind == QLatin1String("video")) {
        QMetaObject::invokeMethod(
            qApp,
            [guard, done, url] {
                if (guard) done(Preview{QStringLiteral("video"), new VideoScrubber(url)});
            },
            Qt::QueuedConnection);
        return;
    }
    const QByteArray path = FileUrl::path(url);
    WorkPools::forPath(path)->start([guard, done, path] {
        std::shared_ptr<PdfSource> source = PdfSource::open(path);
        QMetaObject::invokeMethod(
            qApp,
            [guard, done, source] {
                // The context may have gone while the PDF was opening; testing before the pager is
                // built keeps a widget from being made with nobody to take it.
                if (!guard) return;
                if (!source)
                    done(std::nullopt);
                else
                    done(Preview{QStringLiteral("pdf"), new PdfPager(source)});
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove::RichPreview
