// Listing SFTP folders: the protocol's names (the server's bytes, exact) and
// attributes (size, seconds, kind); a link shows its target's kind and size.
#include "FileCore/Remote/SFTPClient.h"
#include "FileCore/Remote/SSHConnection.h"
#include "platform/FileName.h"

#include <libssh/sftp.h>

namespace kestrove {

namespace {

// The bits of a Unix mode that hold the kind of file: 0040755 masked with them gives 0040000, a
// folder, and the access rights drop out.
constexpr uint32_t typeBits = 0170000;

RemoteItem::Special specialOf(sftp_attributes a) {
    // Without permissions the server has told no mode, so the field can't be read, and the item
    // counts as an ordinary one.
    if (!(a->flags & SSH_FILEXFER_ATTR_PERMISSIONS)) return RemoteItem::Special::none;
    switch (a->permissions & typeBits) {
    case 0010000:
        return RemoteItem::Special::fifo;
    case 0140000:
        return RemoteItem::Special::socket;
    case 0020000:
        return RemoteItem::Special::characterDevice;
    case 0060000:
        return RemoteItem::Special::blockDevice;
    default:
        return RemoteItem::Special::none;
    }
}

// The mode decides when the server sent one; the type field is the fallback. isLink follows the
// same rule, so the two agree on where the kind comes from.
bool isFolder(sftp_attributes a) {
    if (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) return (a->permissions & typeBits) == 0040000;
    return a->type == SSH_FILEXFER_TYPE_DIRECTORY;
}

bool isLink(sftp_attributes a) {
    if (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS) return (a->permissions & typeBits) == 0120000;
    return a->type == SSH_FILEXFER_TYPE_SYMLINK;
}

// The item of a path from its attributes (a link's from its target's, when
// `target` is given).
RemoteItem itemOf(const QString& path, sftp_attributes own, sftp_attributes target) {
    // Kind, size and date come from the target when there is one, but isLink is taken from the
    // path's own attributes, so a link to a folder is both a folder and a link.
    sftp_attributes facts = target ? target : own;
    const bool folder = isFolder(facts);
    const RemoteItem::Special special = specialOf(facts);
    std::optional<Date> modified;
    if (facts->flags & SSH_FILEXFER_ATTR_ACMODTIME) modified = Date::fromUnix(int64_t(facts->mtime), 0);
    // Folders, special files and files whose size the server didn't send count as 0 bytes. In the
    // same way the date stays empty when its flag isn't set.
    const int64_t size = folder || special != RemoteItem::Special::none || !(facts->flags & SSH_FILEXFER_ATTR_SIZE)
                             ? 0
                             : int64_t(facts->size);
    RemoteItem item(path, folder, size, modified);
    item.isLink = isLink(own);
    item.special = special;
    return item;
}

} // namespace

QList<RemoteItem> SFTPClient::list(const QString& path, const TransferContext& context) {
    const std::shared_ptr<SSHConnection> link = connection(context);
    // exchange returns the old value, so the clean-up runs for one caller even when several
    // threads list at once. The flag is set beforehand and stays set if the clean-up throws.
    if (!m_stagingChecked->exchange(true)) cleanUpStaging(context);
    const QString folder = RemotePath::normalize(path);
    const QByteArray wire = FileName::encode(remote(folder));
    QList<RemoteItem> items;
    // Places are kept as indexes because appending to `items` may move its elements, which would
    // leave pointers dangling.
    QList<std::pair<QByteArray, qsizetype>> links; // names of links, and their place in `items`
    {
        SSHConnection::Exchange exchange(*link, context);
        sftp_session sftp = exchange.sftp();
        sftp_dir dir = sftp_opendir(sftp, wire.constData());
        if (!dir) {
            // A broken connection leaves no server status to trust, so -1 makes requestError use
            // the text about the loss.
            const int status = link->isBroken() ? -1 : sftp_get_error(sftp);
            throw requestError(status, QStringLiteral("list"), folder, link->lostText());
        }
        while (sftp_attributes raw = sftp_readdir(sftp, dir)) {
            const SFTPAttributes a(raw);
            const QByteArray name(raw->name ? raw->name : "");
            const QString decoded = FileName::decode(name);
            if (!RemotePath::isUsableName(decoded)) continue; // ".", ".." and the impossible
            items.append(itemOf(RemotePath::join(folder, decoded), raw, nullptr));
            if (items.last().isLink) links.append({name, items.size() - 1});
        }
        // sftp_readdir returns null both at the end and on an error, and only the end-of-folder
        // mark tells them apart. Mark and status are read before closing, which frees `dir` and
        // sends a request of its own. A list cut short throws instead of passing for a whole one.
        const bool complete = sftp_dir_eof(dir) == 1;
        const int status = link->isBroken() ? -1 : sftp_get_error(sftp);
        sftp_closedir(dir);
        if (!complete) throw requestError(status, QStringLiteral("list"), folder, link->lostText());
        // A link shows what it leads to, where that can be read; a dangling
        // one stays a file.
        for (const auto& [name, at] : links) {
            // Uses the name's bytes as the server sent them, not the decoded text, so the request
            // names exactly the listed entry.
            const QByteArray target = wire + '/' + name;
            const SFTPAttributes t(sftp_stat(sftp, target.constData()));
            if (!t.value) {
                // A lost connection ends the listing, while a target that can't be read just
                // leaves the item with the link's own attributes.
                if (link->isBroken()) throw requestError(-1, QStringLiteral("list"), folder, link->lostText());
                continue;
            }
            RemoteItem& item = items[at];
            // sftp_stat follows links, so the new item describes the target and would not be
            // marked as a link; the mark is set again below.
            item = itemOf(item.path, t.value, nullptr);
            item.isLink = true;
        }
    }
    return items;
}

RemoteItem SFTPClient::stat(const QString& path, const TransferContext& context) {
    const std::shared_ptr<SSHConnection> link = connection(context);
    const QString p = RemotePath::normalize(path);
    const QByteArray wire = FileName::encode(remote(p));
    SSHConnection::Exchange exchange(*link, context);
    sftp_session sftp = exchange.sftp();
    // lstat doesn't follow a link, which is how the code below learns that the path is one.
    const SFTPAttributes own(sftp_lstat(sftp, wire.constData()));
    if (!own.value) {
        const int status = link->isBroken() ? -1 : sftp_get_error(sftp);
        throw requestError(status, QStringLiteral("open"), p, link->lostText());
    }
    if (p == u"/") {
        // The root is the folder the account opens in (a link to one counts).
        const SFTPAttributes target(isLink(own.value) ? sftp_stat(sftp, wire.constData()) : nullptr);
        // A root that is a link needs a target that is a folder. With a dangling link the link's
        // own attributes are tested, which are no folder's, so the root counts as not found.
        if (!isFolder(target.value ? target.value : own.value)) throw RemoteError::notFound(p);
        return RemoteItem(p, true, 0);
    }
    // Only a link costs a second request. If its target can't be read, itemOf gets null and
    // describes the link itself.
    if (!isLink(own.value)) return itemOf(p, own.value, nullptr);
    const SFTPAttributes target(sftp_stat(sftp, wire.constData()));
    return itemOf(p, own.value, target.value);
}

} // namespace kestrove
