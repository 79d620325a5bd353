/*
 * Owns the descriptor and the 256 KiB buffer that a DirectoryScan only borrows, and releases both
 * in the destructor. The public constructors open a folder and delegate to the one that takes a
 * descriptor, so a failed open still gives an object, one whose next() returns false and whose
 * error() tells why.
 */
#include "platform/DirectoryReader.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kestrove {

namespace {
constexpr long kBufferSize = 256 * 1024;

int openFolder(int dirfd, const char* name, bool followLink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    int fd;
    do {
        fd = ::openat(dirfd, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
} // namespace

DirectoryReader::DirectoryReader(int fd)
    : m_fd(fd), m_buffer(fd >= 0 ? static_cast<char*>(std::malloc(kBufferSize)) : nullptr),
      m_scan(fd, m_buffer, m_buffer ? kBufferSize : 0) {
    if (fd >= 0 && !m_buffer) m_error = ENOMEM;
}

DirectoryReader::DirectoryReader(const QByteArray& path, bool followLink)
    : DirectoryReader(AT_FDCWD, path.constData(), followLink) {}

DirectoryReader::DirectoryReader(int dirfd, const char* name, bool followLink)
    : DirectoryReader(openFolder(dirfd, name, followLink)) {
    // errno is still that of openat: without a descriptor the delegated constructor allocates
    // nothing.
    if (m_fd < 0) m_error = errno;
}

DirectoryReader DirectoryReader::adopt(int fd) {
    return DirectoryReader(fd);
}

// The copied scan goes on pointing at the heap buffer, which doesn't move; clearing the source's
// descriptor and buffer leaves one owner for each.
DirectoryReader::DirectoryReader(DirectoryReader&& o) noexcept
    : m_fd(o.m_fd), m_error(o.m_error), m_buffer(o.m_buffer), m_scan(o.m_scan) {
    o.m_fd = -1;
    o.m_buffer = nullptr;
}

DirectoryReader::~DirectoryReader() {
    if (m_fd >= 0) ::close(m_fd);
    std::free(m_buffer);
}

void DirectoryReader::adviseLargeBuffer(void* data, size_t bytes) {
    constexpr uintptr_t kLargePage = 2 * 1024 * 1024;
    // The large pages that lie wholly inside the buffer.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    // For 5 MiB of data at address 1 MiB, begin is 2 MiB and end 6 MiB; for 1 MiB there, both are
    // 2 MiB and nothing is advised.
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLargePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

bool DirectoryReader::next(Entry& entry) {
    if (m_fd < 0 || !m_buffer) return false;
    return m_scan.next(entry);
}

} // namespace kestrove
