#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX

namespace kestrove {

// SHA-256 of a file's contents, for comparing files by their contents
// (duplicates, folder sync, drive backups) and the checksums window.
namespace Hashing {

// The digest as 64 lower-case hexadecimal characters, or none when the file
// can't be opened or read (a folder included). Read in 64 KiB chunks with one
// reused buffer (each chunk is hashed while it is still in the processor's
// cache), through the page cache, which is left as it was found for
// other programs: nothing is written out or dropped. Synchronous, on the
// caller's thread.
std::optional<QString> sha256(const QUrl& file);
std::optional<QString> sha256OfPath(const QByteArray& path);
// The same for a file the caller opened (and checked) and keeps open: read
// from the descriptor's offset to the end. None also when `cancelled`
// answers true between chunks; `bytesRead`, when given, gets how much was
// read (so a caller can tell a file that changed size while it was read).
std::optional<QString> sha256OfDescriptor(int fd, const std::function<bool()>& cancelled = {},
                                          int64_t* bytesRead = nullptr);

// SHA-256 of bytes given piece by piece, for a thread that digests many
// pieces in turn: start() begins again, so one object serves file after
// file. The method is fetched once for the process, so threads that start
// digests at the same time don't wait on each other.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    bool start();
    bool update(const char* data, size_t size);
    // The digest of what was given since start(), lower-case hexadecimal.
    std::optional<QString> hex();

private:
    ::evp_md_ctx_st* m_context;
};

// The SHA-256, SHA-1 and MD5 digests of one file, lower-case hexadecimal.
struct Checksums {
    QString sha256;
    QString sha1;
    QString md5;
    bool operator==(const Checksums&) const = default;
};
// All three from one pass over a regular file (not through a final symbolic
// link), in 64 KiB chunks. None when the file can't be opened or is not a
// regular file, when a read fails part of the way (a digest of part of a file
// would pass for the file's), or when `cancelled` answers true between chunks.
// Synchronous, on the caller's thread.
std::optional<Checksums> checksums(const QUrl& file, const std::function<bool()>& cancelled = {});

} // namespace Hashing
} // namespace kestrove
