#include "platform/SecretPipe.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove {

SecretPipe::~SecretPipe() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.isEmpty()) ::unlink(m_path.constData());
}

int SecretPipe::open(const QByteArray& path, const QByteArray& secret) {
    if (m_fd >= 0 || path.isEmpty()) return EINVAL;
    const QByteArray content = secret + '\n';
    // Only what fits into the pipe at once: the reader may come late or never.
    if (content.size() > PIPE_BUF) return E2BIG;
    if (::mkfifo(path.constData(), 0600) != 0) return errno;
    m_path = path;
    // Read and write: opening never waits for a reader, and a reader's open
    // never waits for a writer.
    m_fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) return errno;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return EEXIST;
    const ssize_t written = ::write(m_fd, content.constData(), size_t(content.size()));
    if (written != content.size()) return written < 0 ? errno : EIO;
    return 0;
}

} // namespace kestrove
