#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace kestrove {

// The interactive previews a preview surface shows in place of a plain one:
// a PDF page by page, or a film with a timeline.
namespace RichPreview {

// "pdf" or "video" by the file's extension alone (any case); none otherwise.
std::optional<QString> kindFor(const QUrl& url);

struct Preview {
    QString kind; // "pdf" or "video"
    QWidget* view = nullptr;
};
// Builds the preview of a local file: a PDF is opened on a worker and gives
// a pager when it opens, is not locked and has a page; a film gives a
// scrubber (whether it plays is not tested). `done` runs on the main thread
// with none when neither applies, and never once `context` is gone.
void view(const QUrl& url, QObject* context, std::function<void(std::optional<Preview>)> done);

} // namespace RichPreview
} // namespace kestrove
