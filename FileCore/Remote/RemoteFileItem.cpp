// The file record of a server item: panes and views show server items through
// the same record as local ones.
#include "FileCore/FileItem.h"
#include "FileCore/Remote/RemoteLocation.h"

namespace kestrove {

FileItem::FileItem(const RemoteItem& remote, const RemoteLocation& location)
    : id(remoteID(remote.path)), parent(location.url(true)), name(remote.name()),
      kind(remote.isFolder ? Kind::folder : Kind::file), size(remote.isFolder ? 0 : remote.size),
      allocatedSize(remote.isFolder ? 0 : remote.size), created(Date::fromUnix(0.0)),
      modified(remote.modified.value_or(Date::fromUnix(0.0))), added(std::nullopt), flags(0),
      entryCount(std::nullopt) {}

std::optional<RemoteLocation> FileItem::remoteLocation() const {
    const auto folder = RemoteLocation::fromUrl(parent);
    if (!folder) return std::nullopt;
    return folder->child(name);
}

std::optional<RemoteItem> FileItem::remoteItem() const {
    const auto location = remoteLocation();
    if (!location) return std::nullopt;
    std::optional<Date> date;
    // Items listed without a date carry 1970-01-01; they read back as none.
    if (modified.unixSeconds() > 1.0) date = modified;
    return RemoteItem(location->path(), kind == Kind::folder, size, date, std::nullopt);
}

} // namespace kestrove
