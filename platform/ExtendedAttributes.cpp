/*
 * Reads, writes, lists and copies extended attributes through the Linux xattr calls, by path or by
 * open descriptor. Values and name lists both come through readSized, which asks for the size and
 * then reads; splitNames cuts a list into names. copy ties these together: it lists the source,
 * picks names by prefix, then gets and sets one value after another. Failures travel in errno, so
 * it must be read before another call can change it.
 */
#include "platform/ExtendedAttributes.h"

#include "platform/MountStall.h"

#include <cerrno>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrove::ExtendedAttributes {

namespace {

// Bounds the retries, so a value that keeps growing can't hold the caller forever.
constexpr int maxTries = 8;

// Reads a value whose size may change between the size query and the read.
template <typename Query> std::optional<QByteArray> readSized(Query query) {
    for (int attempt = 0; attempt < maxTries; ++attempt) {
        const ssize_t n = query(nullptr, 0);
        if (n < 0) return std::nullopt;
        // An empty value ends here: a read with length 0 would be another size query and bring no
        // data.
        if (n == 0) return QByteArray();
        QByteArray buffer(qsizetype(n), Qt::Uninitialized);
        const ssize_t got = query(buffer.data(), size_t(n));
        if (got >= 0) {
            // The value may have shrunk since the size query; the unfilled tail is cut off.
            buffer.truncate(qsizetype(got));
            return buffer;
        }
        // ERANGE means the value outgrew the buffer, so the size is asked again.
        if (errno != ERANGE) return std::nullopt;
    }
    errno = ERANGE;
    return std::nullopt;
}

// The kernel gives names back to back, each ended by a NUL: in "user.a\0user.b\0" the ends are
// found at 6 and 13, and start reaches 14, the size, after two names.
QList<QByteArray> splitNames(const QByteArray& raw) {
    QList<QByteArray> names;
    qsizetype start = 0;
    while (start < raw.size()) {
        qsizetype end = raw.indexOf('\0', start);
        if (end < 0) end = raw.size();
        if (end > start) names.append(raw.mid(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace

QByteArray userName(const QByteArray& name) {
    // The dot is part of the test: "userX" becomes "user.userX", and "trusted.x" becomes
    // "user.trusted.x".
    return name.startsWith("user.") ? name : QByteArrayLiteral("user.") + name;
}

bool isMissing(int error) {
    return error == ENODATA;
}

long long size(const QByteArray& path, const QByteArray& name) {
    MountStall::at(path);
    return ::lgetxattr(path.constData(), name.constData(), nullptr, 0);
}

std::optional<QByteArray> get(const QByteArray& path, const QByteArray& name) {
    MountStall::at(path);
    return readSized(
        [&](char* buf, size_t len) { return ::lgetxattr(path.constData(), name.constData(), buf, len); });
}

std::optional<QByteArray> get(int fd, const QByteArray& name) {
    return readSized([&](char* buf, size_t len) { return ::fgetxattr(fd, name.constData(), buf, len); });
}

bool set(const QByteArray& path, const QByteArray& name, const QByteArray& value, int flags) {
    return ::lsetxattr(path.constData(), name.constData(), value.constData(), size_t(value.size()), flags) ==
           0;
}

bool set(int fd, const QByteArray& name, const QByteArray& value, int flags) {
    return ::fsetxattr(fd, name.constData(), value.constData(), size_t(value.size()), flags) == 0;
}

bool remove(const QByteArray& path, const QByteArray& name) {
    return ::lremovexattr(path.constData(), name.constData()) == 0;
}

std::optional<QList<QByteArray>> list(const QByteArray& path) {
    auto raw = readSized([&](char* buf, size_t len) { return ::llistxattr(path.constData(), buf, len); });
    if (!raw) return std::nullopt;
    return splitNames(*raw);
}

std::optional<QList<QByteArray>> list(int fd) {
    auto raw = readSized([&](char* buf, size_t len) { return ::flistxattr(fd, buf, len); });
    if (!raw) return std::nullopt;
    return splitNames(*raw);
}

bool mayUseTrusted() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    // Version 3 spreads the capabilities over two 32-bit words, so the word and the bit are both
    // looked up. The effective set counts, as the kernel checks that one.
    return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

const QList<QByteArray>& copiedPrefixes() {
    // Built on the first call and kept: a later change of the process's capabilities doesn't alter
    // the list.
    static const QList<QByteArray> prefixes = [] {
        QList<QByteArray> list{QByteArrayLiteral("user."), QByteArrayLiteral("system.posix_acl_access"),
                               QByteArrayLiteral("system.posix_acl_default")};
        if (mayUseTrusted()) list.append(QByteArrayLiteral("trusted."));
        return list;
    }();
    return prefixes;
}

int copy(int fromFd, int toFd, const QList<QByteArray>& prefixes) {
    const auto names = list(fromFd);
    if (!names) return errno ? errno : EIO;
    int firstError = 0;
    for (const QByteArray& name : *names) {
        bool wanted = false;
        for (const QByteArray& prefix : prefixes) {
            if (name.startsWith(prefix)) {
                wanted = true;
                break;
            }
        }
        if (!wanted) continue;
        const auto value = get(fromFd, name);
        if (!value) {
            // Removed between listing and reading: nothing to copy.
            if (isMissing(errno)) continue;
            if (!firstError) firstError = errno ? errno : EIO;
            continue;
        }
        // set comes first in the condition, so it still runs after an earlier failure; only the
        // recording of the error is skipped.
        if (!set(toFd, name, *value) && !firstError) firstError = errno ? errno : EIO;
    }
    return firstError;
}

} // namespace kestrove::ExtendedAttributes
