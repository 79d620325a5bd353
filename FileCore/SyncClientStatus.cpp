/*
 * Builds and parses the one-line messages exchanged with the Nextcloud and ownCloud desktop
 * clients. The builders and the parser work on bytes alone; send() is what passes a finished line
 * to the sockets that socketPaths() lists.
 */
#include "FileCore/SyncClientStatus.h"

#include "platform/FileUrl.h"
#include "platform/SocketCalls.h"

namespace kestrove::SyncClientStatus {

QList<QByteArray> socketPaths(const QByteArray& runtimeFolder) {
    if (runtimeFolder.isEmpty()) return {};
    return {FileUrl::joinPath(FileUrl::joinPath(runtimeFolder, "Nextcloud"), "socket"),
            FileUrl::joinPath(FileUrl::joinPath(runtimeFolder, "ownCloud"), "socket")};
}

QByteArray request(const QByteArray& path) {
    return QByteArrayLiteral("RETRIEVE_FILE_STATUS:") + path + '\n';
}

std::optional<Reply> parse(const QByteArray& line) {
    static const QByteArray head = QByteArrayLiteral("STATUS:");
    if (!line.startsWith(head)) return std::nullopt;
    // The path comes last and may itself hold colons.
    const qsizetype colon = line.indexOf(':', head.size());
    if (colon < 0) return std::nullopt;
    // "STATUS:SYNC:/home/a:b" gives the state "SYNC" and the path "/home/a:b".
    QByteArray state = line.mid(head.size(), colon - head.size());
    const QByteArray path = line.mid(colon + 1);
    if (!path.startsWith('/')) return std::nullopt;
    // Cuts the four characters of the suffix, so "OK+SWM" is matched below as "OK".
    if (state.endsWith("+SWM")) state.chop(4);
    // The status stays none for "NOP", whereas an unlisted state gives no reply at all.
    Reply reply{path, std::nullopt};
    if (state == "OK" || state == "IGNORE")
        reply.status = CloudStatus::local();
    else if (state == "SYNC" || state == "NEW")
        reply.status = CloudStatus::uploading();
    else if (state == "ERROR")
        reply.status = CloudStatus::error(QStringLiteral("The sync client couldn't sync this item."));
    else if (state != "NOP")
        return std::nullopt;
    return reply;
}

bool isPlaceholder(const QByteArray& name) {
    // The size test turns down a name that is nothing but the suffix, such as ".nextcloud".
    for (const char* suffix : {".nextcloud", ".owncloud"})
        if (name.endsWith(suffix) && name.size() > qsizetype(qstrlen(suffix))) return true;
    return false;
}

std::optional<QByteArray> command(Keep keep, const QList<QByteArray>& paths) {
    if (paths.isEmpty()) return std::nullopt;
    QByteArray line = keep == Keep::onThisComputer ? QByteArrayLiteral("MAKE_AVAILABLE_LOCALLY:")
                                                   : QByteArrayLiteral("MAKE_ONLINE_ONLY:");
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QByteArray& path = paths[i];
        // One unfit path refuses the whole request, so a partial command is never returned.
        if (!path.startsWith('/') || path.contains('\n') || path.contains('\x1e')) return std::nullopt;
        if (i > 0) line += '\x1e';
        line += path;
    }
    return line + '\n';
}

bool send(const QByteArray& runtimeFolder, const QByteArray& line) {
    bool taken = false;
    // Doesn't stop at the first success, so both clients are tried. An empty runtime folder gives
    // no sockets and so false.
    for (const QByteArray& socket : socketPaths(runtimeFolder))
        if (SocketCalls::sendToLocalSocket(socket, line, 1000) == 0) taken = true;
    return taken;
}

} // namespace kestrove::SyncClientStatus
