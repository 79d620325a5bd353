/*
 * Computes digests with OpenSSL by reading an open descriptor in chunks into one heap buffer. The
 * SHA-256 calls lead into each other: a URL becomes a path, the path a descriptor, and the
 * descriptor's loop feeds a Sha256 object. The call for three digests has a loop of its own, so
 * that one read serves three contexts. A failed step gives nullopt, never the digest of a part.
 */
#include "FileOps/Sync/Hashing.h"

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

struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

// Closes the file on each way out. A negative number, from a failed open, is left alone, so the
// holder can be made before the result is checked.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};
// SHA-256 fetched once: an implicit fetch at every start takes a lock that
// threads digesting at the same time would wait on.
const EVP_MD* sha256Method() {
    // A local static is set up once even when threads arrive together. A failed fetch is kept as
    // null, and each call then falls back to EVP_sha256().
    static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method ? method : EVP_sha256();
}
} // namespace

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_context);
}

bool Sha256::start() {
    // A context that could not be allocated shows up here, so update() and hex() need a start()
    // that returned true.
    return m_context && EVP_DigestInit_ex(m_context, sha256Method(), nullptr) == 1;
}

bool Sha256::update(const char* data, size_t size) {
    return EVP_DigestUpdate(m_context, data, size) == 1;
}

std::optional<QString> Sha256::hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context, md, &length) != 1) return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(length)).toHex());
}

std::optional<QString> sha256OfPath(const QByteArray& path) {
    const Descriptor file{::open(path.constData(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    return sha256OfDescriptor(file.fd);
}

std::optional<QString> sha256OfDescriptor(int fd, const std::function<bool()>& cancelled, int64_t* bytesRead) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 digest;
    if (!digest.start()) return std::nullopt;
    const std::unique_ptr<char[]> buffer(new char[chunkSize]);
    int64_t total = 0;
    for (;;) {
        if (cancelled && cancelled()) return std::nullopt;
        const ssize_t n = ::read(fd, buffer.get(), chunkSize);
        // A signal came before any data was read: nothing is lost, and `cancelled` is asked again
        // before the retry.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (!digest.update(buffer.get(), size_t(n))) return std::nullopt;
        total += n;
    }
    // Set only when the end was reached; on the earlier returns the caller's value is untouched.
    if (bytesRead) *bytesRead = total;
    return digest.hex();
}

std::optional<Checksums> checksums(const QUrl& file, const std::function<bool()>& cancelled) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOFOLLOW makes it
    // fail on a final symbolic link.
    const Descriptor handle{
        ::open(FileUrl::path(file).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (handle.fd < 0) return std::nullopt;
    struct stat st {};
    // Asked of the descriptor, not the path, so the file checked is the one read.
    if (::fstat(handle.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    ::posix_fadvise(handle.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // In the order the result lists them.
    const EVP_MD* kinds[3] = {sha256Method(), EVP_sha1(), EVP_md5()};
    DigestContext digests[3];
    for (int i = 0; i < 3; ++i)
        if (!digests[i].context || EVP_DigestInit_ex(digests[i].context, kinds[i], nullptr) != 1)
            return std::nullopt;
    const std::unique_ptr<char[]> buffer(new char[chunkSize]);
    for (;;) {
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
        texts[i] = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), length).toHex());
    }
    return Checksums{texts[0], texts[1], texts[2]};
}

std::optional<QString> sha256(const QUrl& file) {
    return sha256OfPath(FileUrl::path(file));
}

} // namespace kestrove::Hashing
