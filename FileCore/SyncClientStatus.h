#pragma once

#include "FileCore/CloudStatus.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace kestrove {

// The line protocol of the Nextcloud and ownCloud desktop clients' local
// socket ($XDG_RUNTIME_DIR/Nextcloud/socket, …/ownCloud/socket), the one
// their file-manager overlays read: a request "RETRIEVE_FILE_STATUS:<path>",
// answered (and later pushed again when the item changes) by
// "STATUS:<state>:<path>". Paths are the items' absolute paths in UTF-8.
namespace SyncClientStatus {

// The sockets to try, in this order, for a runtime folder.
QList<QByteArray> socketPaths(const QByteArray& runtimeFolder);

// The request for one item's state, with its line feed.
QByteArray request(const QByteArray& path);

struct Reply {
    QByteArray path;
    // None: the client doesn't sync the item (NOP), so it is no cloud item.
    std::optional<CloudStatus> status;
};

// A "STATUS:" line (without its line feed) as the item's cloud state: OK and
// IGNORE are plain local items, SYNC and NEW are on their way to the server,
// ERROR is a failed sync; a "+SWM" suffix (shared with me) changes nothing.
// None for any other line (REGISTER_PATH, UPDATE_VIEW, GET_STRINGS answers)
// and for a state the protocol doesn't name.
std::optional<Reply> parse(const QByteArray& line);

// The clients keep a file online only, as a small placeholder named after it
// with their suffix ("report.pdf.nextcloud"), or on this computer too.
bool isPlaceholder(const QByteArray& name);

enum class Keep { onThisComputer, onlineOnly };
// The request that the items be downloaded now ("MAKE_AVAILABLE_LOCALLY:")
// or kept online only ("MAKE_ONLINE_ONLY:"), paths apart by the record
// separator (0x1E), with its line feed. None when a path holds a line feed
// or the separator, which would end the request early and let the rest of
// the name be read as another request.
std::optional<QByteArray> command(Keep keep, const QList<QByteArray>& paths);

// Hands `line` to every client listening in `runtimeFolder`; worker thread,
// a second at most per client. The client that syncs the items acts on it,
// the others leave it. False when no client took it.
bool send(const QByteArray& runtimeFolder, const QByteArray& line);

} // namespace SyncClientStatus
} // namespace kestrove
