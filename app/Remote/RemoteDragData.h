#pragma once

#include "Browser/DragRules.h"
#include "FileCore/FileItem.h"
#include "Remote/RemoteDragItem.h"

#include <QList>
#include <QMimeData>
#include <QUrl>
#include <optional>

namespace kestrove {

// What a drag of a pane's items carries when some are on a server. This
// program's own views read the server locations (DragRules::remoteType) and
// never download anything. Other programs are offered the items as files:
// asked for the bytes of "text/uri-list" (which is how an X11 or Wayland
// drop asks), each server item is downloaded into a private folder first and
// its file URL given with those of the local items. A drag of one server
// item also offers the X Direct Save exchange, in which the receiving
// program names the place and the item is downloaded right there.
class RemoteDragData : public QMimeData {
    Q_OBJECT
public:
    explicit RemoteDragData(const QList<FileItem>& items);

    QStringList formats() const override;
    bool hasFormat(const QString& type) const override;

    // The file URLs of every item, the server items downloaded first (once;
    // later asks get the same files). A server item that can't be
    // downloaded is left out; its failure goes to the operation centre.
    QList<QUrl> files() const;
    // The X Direct Save answer after the receiving program wrote `url`:
    // "S" when the server item now lies there, else "E" (not a file URL of
    // this computer, or the download failed).
    QByteArray saveDirectly(const std::optional<QByteArray>& url) const;

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override;

private:
    struct Entry {
        QUrl local;                           // a local item, or a downloaded one
        std::optional<RemoteDragItem> remote; // a server item
    };
    // Downloads `item` at `target` and waits for it, handling events; a row
    // of the progress panel shows the bytes and can stop it.
    static bool download(const RemoteDragItem& item, const QUrl& target);
    std::optional<RemoteDragItem> directItem() const;

    mutable QList<Entry> m_entries;
    mutable bool m_downloaded = false;
};

// The rules of drags in which a server takes part, as the shell installs
// them (DragRules::setRemoteRules): server locations read first, the server
// drop operations, and RemoteDragData for drags of server items.
DragRules::RemoteRules& serverDragRules();

} // namespace kestrove
