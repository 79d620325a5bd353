/*
 * Walks a folder through raw getdents64 calls: each call fills the borrowed buffer with as many
 * records as fit, and next() hands them out one by one before it asks the kernel again. The names
 * it returns point into that buffer, so a refill overwrites them. The static helpers work on
 * descriptors and retry an open that a signal interrupted.
 */
#include "platform/DirectoryScan.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrove {

namespace {
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};
} // namespace

bool DirectoryScan::next(Entry& entry) {
    for (;;) {
        if (m_pos >= m_size) {
            if (m_done) return false;
            long n;
            do {
                n = ::syscall(SYS_getdents64, m_fd, m_buffer, m_capacity);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                if (n < 0) m_error = errno;
                // Sticky, so that later calls end at once instead of reading a finished or failed
                // folder again.
                m_done = true;
                return false;
            }
            m_size = n;
            m_pos = 0;
        }
        const auto* d = reinterpret_cast<const LinuxDirent64*>(m_buffer + m_pos);
        // Records vary in length, so each says where the next one starts. The step comes before
        // the skip below, or "." would be met forever.
        m_pos += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        entry.name = std::string_view(name, std::strlen(name));
        entry.inode = d->d_ino;
        entry.type = d->d_type;
        return true;
    }
}

int DirectoryScan::openChild(int dirfd, const char* name) {
    int fd;
    do {
        fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int DirectoryScan::openAbove(int fd) {
    int above;
    do {
        above = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (above < 0 && errno == EINTR);
    return above;
}

void DirectoryScan::close(int fd) {
    if (fd >= 0) ::close(fd);
}

bool DirectoryScan::identify(int fd, uint64_t* inode, uint64_t* device) {
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) return false;
    *inode = st.st_ino;
    *device = st.st_dev;
    return true;
}

} // namespace kestrove
