#include "FileCore/SyncClientStatus.h"

#include "platform/FileUrl.h"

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
    QByteArray state = line.mid(head.size(), colon - head.size());
    const QByteArray path = line.mid(colon + 1);
    if (!path.startsWith('/')) return std::nullopt;
    if (state.endsWith("+SWM")) state.chop(4);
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

} // namespace kestrove::SyncClientStatus
