#pragma once

#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/TransferContext.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

// One dragged server item as other programs take it: a file (or folder) of
// its name and type, written on request by downloading it from the server
// (RemoteDragData asks for it when another program takes the drop).
class RemoteDragItem {
public:
    // A provider without an item: no location and the name "Download".
    RemoteDragItem();
    explicit RemoteDragItem(const FileItem& item);

    const std::optional<QUrl>& remoteURL() const { return m_remoteURL; }
    const QString& name() const { return m_name; }
    // The MIME type of the promised file: the folder type for folders, the
    // type of the name for anything else, else plain data.
    const QString& fileType() const { return m_fileType; }
    // The size the server listed for a file; 0 for a folder.
    int64_t size() const { return m_size; }

    // Writes the item at exactly `target` (a folder with everything inside
    // it for a folder) and then calls `done` on the main thread with no
    // error, or with the error's text. A failed download is also reported
    // to the operation centre (verb "copy"); an item that is not on a
    // server is not, nor a download stopped through `context`. Returns at
    // once. `progress`, when given, hears the bytes from the worker.
    void writePromise(const QUrl& target, std::function<void(const std::optional<QString>& error)> done,
                      RemoteProgress progress = {}, std::shared_ptr<TransferContext> context = {}) const;

private:
    std::optional<QUrl> m_remoteURL;
    QString m_name;
    QString m_fileType;
    int64_t m_size = 0;
};

} // namespace kestrove
