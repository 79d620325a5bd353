#pragma once

#include "Browser/ViewSupport/DragRules.h"
#include "FileCore/FileItem.h"
#include "Remote/RemoteDragItem.h"

#include <QList>
#include <QMimeData>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

// What a drag of a pane's items carries when some are on a server. This
// program's own views read the server locations (DragRules::remoteType) and
// never download anything. Other programs are offered the items as files:
// asked for the bytes of "text/uri-list" (which is how an X11 or Wayland
// drop asks), each server item is downloaded into a private folder first and
// its file URL given with those of the local items. A drag of one server
// item also offers the X Direct Save exchange, in which the receiving
// program names the place and the item is downloaded right there; when it
// is one file of up to `byteLimit` bytes, its bytes are offered too (as
// plain data and, unless it is text, under its own type), downloaded into
// the private folder when a program asks for them.
class RemoteDragData : public QMimeData {
    Q_OBJECT
public:
    explicit RemoteDragData(const QList<FileItem>& items);

    // The largest file offered as bytes (also never more than one answer of
    // the drag can carry: DirectSave::largestAnswer).
    static constexpr int64_t byteLimit = 16 * 1024 * 1024;

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;

    // The file URLs of every item, the server items downloaded first (once;
    // later asks, also those made while the first still waits, get the same
    // files). A server item that can't be downloaded is left out; its
    // failure goes to the operation centre.
    QList<QUrl> files() const;
    // The X Direct Save answer after the receiving program wrote `url`:
    // "S" when the server item now lies there; "F" when `url` is no file URL
    // of this computer and the file's bytes are offered instead (they are
    // downloaded first), or, for a folder or a file over `byteLimit`, its
    // downloaded copy is offered in the URL list; else "E" (nothing written,
    // or the download failed).
    QByteArray saveDirectly(const std::optional<QByteArray>& url) const;
    // The file's bytes, downloaded once (an ask made while the first still
    // waits gets the same); none when they aren't offered or couldn't be had
    // (they are then no longer offered).
    std::optional<QByteArray> bytes() const;

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override;

private:
    struct Entry {
        QUrl local;                           // a local item, or a downloaded one
        std::optional<RemoteDragItem> remote; // a server item
    };
    struct Completion;
    struct Downloads;
    struct Fetch;
    // Downloads `item` at `target`, then tells whether it came; a row of the
    // progress panel shows the bytes and can stop it.
    static void startDownload(const RemoteDragItem& item, const QUrl& target, std::function<void(bool)> done);
    // The same, waited for while events are handled.
    static bool download(const RemoteDragItem& item, const QUrl& target);
    // Downloads the server items that are left, one after another.
    static void downloadNext(const std::shared_ptr<Downloads>& downloads);
    // Starts downloading the server items, once.
    void startDownloads() const;
    std::optional<RemoteDragItem> directItem() const;
    // The types the file's bytes are offered under; none for a folder, several
    // items or a file over the limit.
    QStringList byteTypes() const;

    QList<Entry> m_entries;
    mutable std::shared_ptr<Downloads> m_downloads;
    mutable std::shared_ptr<Fetch> m_fetch;
};

// The rules of drags in which a server takes part, as the shell installs
// them (DragRules::setRemoteRules): server locations read first, the server
// drop operations, and RemoteDragData for drags of server items.
DragRules::RemoteRules& serverDragRules();

} // namespace kestrove
