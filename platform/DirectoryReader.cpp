#include "platform/DirectoryReader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrove {

namespace {
constexpr long kBufferSize = 256 * 1024;

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};
} // namespace

DirectoryReader::DirectoryReader(const QByteArray& path, bool followLink)
    : DirectoryReader(AT_FDCWD, path.constData(), followLink) {}

DirectoryReader::DirectoryReader(int dirfd, const char* name, bool followLink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    do {
        m_fd = ::openat(dirfd, name, flags);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) m_error = errno;
}

DirectoryReader DirectoryReader::adopt(int fd) {
    DirectoryReader r;
    r.m_fd = fd;
    return r;
}

DirectoryReader::DirectoryReader(DirectoryReader&& o) noexcept
    : m_fd(o.m_fd), m_error(o.m_error), m_buffer(o.m_buffer), m_size(o.m_size), m_pos(o.m_pos), m_done(o.m_done) {
    o.m_fd = -1;
    o.m_buffer = nullptr;
}

DirectoryReader::~DirectoryReader() {
    if (m_fd >= 0) ::close(m_fd);
    std::free(m_buffer);
}

bool DirectoryReader::fill() {
    if (m_done || m_fd < 0) return false;
    if (!m_buffer) {
        m_buffer = static_cast<char*>(std::malloc(kBufferSize));
        if (!m_buffer) {
            m_error = ENOMEM;
            return false;
        }
    }
    long n;
    do {
        n = ::syscall(SYS_getdents64, m_fd, m_buffer, kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_error = errno;
        m_done = true;
        return false;
    }
    if (n == 0) {
        m_done = true;
        return false;
    }
    m_size = n;
    m_pos = 0;
    return true;
}

bool DirectoryReader::next(Entry& entry) {
    for (;;) {
        if (m_pos >= m_size && !fill()) return false;
        const auto* d = reinterpret_cast<const LinuxDirent64*>(m_buffer + m_pos);
        m_pos += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        entry.name = std::string_view(name, std::strlen(name));
        entry.inode = d->d_ino;
        entry.type = d->d_type;
        return true;
    }
}

} // namespace kestrove
