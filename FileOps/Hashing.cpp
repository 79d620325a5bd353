/*
 * Reads files in 64 KiB chunks and turns their bytes into hexadecimal digests. `sha256` and
 * `sha256OfPath` lead to `sha256OfDescriptor`, which holds the read loop for a single digest,
 * while `checksums` opens the file itself and feeds three digests from one loop. A failure comes
 * back as an empty optional, never as the digest of a part, and the two small owner types release
 * the descriptor and contexts on early returns.
 */
#include "FileOps/Hashing.h"

#include "platform/FileUrl.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::Hashing {

namespace {
constexpr size_t chunkSize = 64 * 1024;

// EVP_MD_CTX_free accepts null, so a failed allocation needs no special case here. A copy would
// free the same context twice, so loops take it by reference.
struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};
} // namespace

std::optional<QString> sha256OfPath(const QByteArray& path) {
    const Descriptor file{::open(path.constData(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    return sha256OfDescriptor(file.fd);
}

std::optional<QString> sha256OfDescriptor(int fd) {
    // Unlike Descriptor, this struct has no destructor, so the caller's descriptor stays open on
    // return.
    const struct { int fd; } file{fd};
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    DigestContext digest;
    if (!digest.context || EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) != 1) return std::nullopt;
    const std::unique_ptr<char[]> buffer(new char[chunkSize]);
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.get(), chunkSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(digest.context, buffer.get(), size_t(n)) != 1) return std::nullopt;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.context, md, &length) != 1) return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), length).toHex());
}

std::optional<Checksums> checksums(const QUrl& file, const std::function<bool()>& cancelled) {
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the fstat below then
    // turns the pipe away.
    const Descriptor handle{
        ::open(FileUrl::path(file).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (handle.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(handle.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    ::posix_fadvise(handle.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // In the order the result lists them.
    const EVP_MD* kinds[3] = {EVP_sha256(), EVP_sha1(), EVP_md5()};
    DigestContext digests[3];
    for (int i = 0; i < 3; ++i)
        if (!digests[i].context || EVP_DigestInit_ex(digests[i].context, kinds[i], nullptr) != 1)
            return std::nullopt;
    const std::unique_ptr<char[]> buffer(new char[chunkSize]);
    for (;;) {
        // Asked before each read, also the one that finds the end: 150 KiB arriving as 64, 64, 22
        // and 0 asks four times.
        if (cancelled && cancelled()) return std::nullopt;
        const ssize_t n = ::read(handle.fd, buffer.get(), chunkSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        for (DigestContext& digest : digests)
            if (EVP_DigestUpdate(digest.context, buffer.get(), size_t(n)) != 1) return std::nullopt;
    }
    QString texts[3];
    for (int i = 0; i < 3; ++i) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(digests[i].context, md, &length) != 1) return std::nullopt;
        // The 32, 20 and 16 bytes become 64, 40 and 32 characters.
        texts[i] = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), length).toHex());
    }
    return Checksums{texts[0], texts[1], texts[2]};
}

std::optional<QString> sha256(const QUrl& file) {
    return sha256OfPath(FileUrl::path(file));
}

} // namespace kestrove::Hashing
