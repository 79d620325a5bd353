/*
 * Asks statvfs for the size and free space of the volume under a local URL, in bytes. read() never
 * fills the important-usage figure, so freeAt() ends up with the plain available one.
 */
#include "FileCore/VolumeSpace.h"

#include "platform/FileUrl.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace kestrove::VolumeSpace {

std::optional<Values> read(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    QByteArray path = FileUrl::path(url);
    if (path.isEmpty()) return std::nullopt;
    struct statvfs sv {};
    // Climbs one folder at a time: for /a/b/c with only /a present, it fails twice and then
    // succeeds. Other errors, or a failure at the root, end the search.
    for (;;) {
        int rc;
        do {
            rc = ::statvfs(path.constData(), &sv);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) break;
        // A path that doesn't exist yet lies on the volume of its nearest existing folder.
        if ((errno != ENOENT && errno != ENOTDIR) || path == "/") return std::nullopt;
        path = FileUrl::parentPath(path);
    }
    Values values;
    // The block counts are in units of f_frsize; f_bsize stands in when that is 0.
    const int64_t unit = int64_t(sv.f_frsize ? sv.f_frsize : sv.f_bsize);
    values.available = int64_t(sv.f_bavail) * unit;
    values.capacity = int64_t(sv.f_blocks) * unit;
    return values;
}

std::optional<int64_t> free(const Values& values) {
    if (values.availableForImportantUsage && *values.availableForImportantUsage > 0)
        return values.availableForImportantUsage;
    if (values.available) return values.available;
    return values.availableForImportantUsage;
}

std::optional<int64_t> freeAt(const QUrl& url) {
    const auto values = read(url);
    if (!values) return std::nullopt;
    return free(*values);
}

} // namespace kestrove::VolumeSpace
