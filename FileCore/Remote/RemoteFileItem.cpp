/*
 * Turns listed server items into the file records that views show, and reads such records back.
 * The folder's URL goes in as the record's parent; on the way back that URL is parsed and the
 * record's name added to it, which gives the server path again. An item's tag is lost in between.
 */
#include "FileCore/Remote/RemoteFileItem.h"

namespace kestrove::RemoteFileItem {

FileItem make(const RemoteItem& remote, const RemoteLocation& location) {
    const int64_t size = remote.isFolder ? 0 : remote.size;
    FileItem::Kind kind = remote.isFolder ? FileItem::Kind::folder : FileItem::Kind::file;
    uint32_t flags = 0;
    switch (remote.special) {
    case RemoteItem::Special::none:
        break;
    case RemoteItem::Special::fifo:
        flags = namedPipeFlag;
        break;
    case RemoteItem::Special::socket:
        flags = socketFlag;
        break;
    case RemoteItem::Special::characterDevice:
    case RemoteItem::Special::blockDevice:
        flags = deviceFlag;
        break;
    }
    // Comes after the switch because a pipe, socket or device overrides both file and folder;
    // item() then reads it back as a non-folder.
    if (flags) kind = FileItem::Kind::other;
    return FileItem(id(remote.path), location.url(true), remote.name(), kind, size, size, Date::fromUnix(0.0),
                    remote.modified.value_or(Date::fromUnix(0.0)), std::nullopt, flags, std::nullopt);
}

bool isRemote(const FileItem& item) {
    return RemoteLocation::isRemote(item.parent);
}

std::optional<RemoteLocation> location(const FileItem& item) {
    const auto folder = RemoteLocation::fromUrl(item.parent);
    if (!folder) return std::nullopt;
    return folder->child(item.name);
}

std::optional<RemoteItem> item(const FileItem& record) {
    const auto place = location(record);
    if (!place) return std::nullopt;
    std::optional<Date> date;
    // Items listed without a date carry 1970-01-01; they read back as none.
    if (record.modified.unixSeconds() > 1.0) date = record.modified;
    return RemoteItem(place->path(), record.kind == FileItem::Kind::folder, record.size, date, std::nullopt);
}

uint64_t id(const QString& path) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : path.toUtf8()) {
        // The cast matters where char is signed: byte 0xC3 would otherwise widen to a negative
        // value and flip the upper bits of the hash too.
        h ^= uint8_t(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

} // namespace kestrove::RemoteFileItem
