/*
 * Recognises an encrypted image by a marker at its start or end, unwraps its AES and HMAC keys
 * with the password, and decrypts its chunks into another file. decrypt picks the unwrap function
 * by the result of version; that function checks the header, derives a 3DES key from the password
 * and fills a Layout and a Keys, which the chunk loop then works from. Reads and writes go through
 * pread and pwrite, so the offsets of the descriptors neither matter nor move. Key material is
 * held in Secret objects, which cleanse it on whichever return is taken.
 */
#include "platform/AppleImageDecryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::AppleImageDecryption {

namespace {

// The values the headers name their algorithms by.
constexpr quint32 kPbkdf2 = 0x67;            // PBKDF2 with HMAC-SHA1
constexpr quint32 kTripleDes = 0x11;         // 3DES-EDE with three keys
constexpr quint32 kAes = 0x80000001;         // AES
constexpr quint32 kCbc = 5;                  // CBC with an IV per chunk
constexpr int kDerivedKeyBytes = 24;         // a 3DES key
constexpr int kHmacKeyBytes = 20;            // the key of the chunks' IVs
// 16,777,216 at most, which also keeps the count in range when derive casts it to int.
constexpr quint32 kMostIterations = 1 << 24; // more is a damaged header, not a slow password
constexpr qint64 kBatch = 1 << 20;           // bytes read at a time

// Shifts the value up a byte for each byte read, so 01 02 becomes 0x0102 = 258. At most 8 bytes
// fit, and the caller must have made sure that `at + count` lies within the array.
quint64 bigEndian(const QByteArray& bytes, qsizetype at, int count) {
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | quint8(bytes.at(at + i));
    return value;
}

quint32 be32(const QByteArray& bytes, qsizetype at) {
    return quint32(bigEndian(bytes, at, 4));
}

// Gives all of `size` bytes or an empty array, never a part: a read error and an end of file
// before `size` look the same to callers, who test for empty. A short pread is continued from
// where it ended.
QByteArray readAt(int fd, qint64 offset, qint64 size) {
    if (offset < 0 || size < 0) return {};
    QByteArray bytes(size, '\0');
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(size - got), off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += n;
    }
    return bytes;
}

// Answers -1 for anything but a regular file, which version turns into 0 and decrypt into
// `unreadable`.
qint64 sizeOf(int fd) {
    struct ::stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? qint64(status.st_size) : -1;
}

// Key material that is wiped when it goes.
struct Secret {
    QByteArray bytes;
    Secret() = default;
    explicit Secret(qsizetype size) : bytes(size, '\0') {}
    // No copies: QByteArray shares its buffer between copies, and data() in wipe() would then
    // detach and cleanse a fresh duplicate while the key itself stayed in memory.
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept : bytes(std::move(other.bytes)) {}
    Secret& operator=(Secret&& other) noexcept {
        // The old bytes are cleansed first, since the assignment gives up their buffer.
        wipe();
        bytes = std::move(other.bytes);
        return *this;
    }
    ~Secret() { wipe(); }
    void wipe() {
        if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes.data()); }
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes.constData()); }
    qsizetype size() const { return bytes.size(); }
};

// Frees the context on every return path. `ctx` is null when allocation failed, so users test it
// before the first call.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// The 24 bytes made here are the 3DES key that opens the wrapped keys, not a key for the image's
// data.
std::optional<Secret> derive(const QByteArray& password, const QByteArray& salt, quint32 iterations) {
    Secret key(kDerivedKeyBytes);
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                               reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                               int(iterations), kDerivedKeyBytes, key.data()) != 1)
        return std::nullopt;
    return key;
}

// 3DES-EDE in CBC mode with PKCS #7 padding; none when the padding is wrong
// (with a wrong key it nearly always is).
std::optional<Secret> tripleDesDecrypt(const Secret& key, const unsigned char* iv, const unsigned char* in,
                                       int length) {
    // CBC ciphertext is whole 8-byte blocks, and padding adds at least one byte, so an empty input
    // can't be valid either.
    if (length <= 0 || length % 8 != 0) return std::nullopt;
    CipherContext cipher;
    // One block more than the input, the room EVP_DecryptUpdate may ask for while padding is on;
    // the size is cut to the real length below.
    Secret out(length + 8);
    int written = 0, last = 0;
    if (!cipher.ctx || EVP_DecryptInit_ex(cipher.ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv) != 1 ||
        EVP_DecryptUpdate(cipher.ctx, out.data(), &written, in, length) != 1 ||
        EVP_DecryptFinal_ex(cipher.ctx, out.data() + written, &last) != 1)
        return std::nullopt;
    out.bytes.truncate(written + last);
    return out;
}

// What the chunks are decrypted with.
struct Keys {
    Secret aes;
    Secret hmac;
};

// Both unwrap functions fill this before they know whether the password fits, so its values count
// only once they return `done`.
struct Layout {
    qint64 dataOffset = 0;
    qint64 dataLength = 0;
    qint64 blockSize = 0;
    int aesKeyBytes = 16;
};

// Keeps a password that doesn't fit apart from a header that makes no sense; decrypt passes the
// difference on to its caller.
enum class Unwrap { done, wrongPassword, damaged };

// The multiple of 16 is needed because chunks are decrypted without padding and AES works on
// 16-byte blocks. The upper bound of 1 MiB equals kBatch, so a batch holds at least one chunk.
bool blockSizeIsSound(qint64 size) {
    return size >= 512 && size <= (1 << 20) && size % 16 == 0;
}

// Version 2: a header at the start lists the key items; each item of type 1
// holds the keys wrapped under the password (there may be several, such as
// a second password).
Unwrap unwrapVersion2(int fd, qint64 fileSize, const QByteArray& password, Layout* layout, Keys* keys) {
    const QByteArray header = readAt(fd, 0, 0x4c);
    if (header.size() != 0x4c || be32(header, 8) != 2) return Unwrap::damaged;
    const quint32 keyBits = be32(header, 0x18);
    if (be32(header, 0x14) != kAes || be32(header, 0x10) != kCbc || (keyBits != 128 && keyBits != 256))
        return Unwrap::damaged;
    layout->aesKeyBytes = int(keyBits / 8);
    layout->blockSize = qint64(be32(header, 0x34));
    // The mask clears the top bit, so the length and the offset below can't turn negative as
    // qint64.
    layout->dataLength = qint64(bigEndian(header, 0x38, 8) & 0x7fffffffffffffffULL);
    layout->dataOffset = qint64(bigEndian(header, 0x40, 8) & 0x7fffffffffffffffULL);
    const quint32 items = be32(header, 0x48);
    if (!blockSizeIsSound(layout->blockSize) || items == 0 || items > 64) return Unwrap::damaged;
    // Each list entry is 20 bytes: a 4-byte type, an 8-byte offset and an 8-byte size. With 64
    // items at most, this reads no more than 1280 bytes.
    const QByteArray list = readAt(fd, 0x4c, qint64(items) * 20);
    if (list.isEmpty()) return Unwrap::damaged;

    bool anyPasswordItem = false;
    for (quint32 i = 0; i < items; ++i) {
        if (be32(list, i * 20) != 1) continue;
        const quint64 at = bigEndian(list, i * 20 + 4, 8);
        const quint64 size = bigEndian(list, i * 20 + 12, 8);
        // Comparing `at` with the file size first keeps the subtraction from wrapping below zero.
        // The lower bound of 0x68 covers the fixed fields read next, and the upper one limits what
        // is allocated for an item.
        if (size < 0x68 || size > 0x68 + 512 || at > quint64(fileSize) || size > quint64(fileSize) - at)
            return Unwrap::damaged;
        const QByteArray item = readAt(fd, qint64(at), qint64(size));
        if (item.isEmpty()) return Unwrap::damaged;
        const quint32 iterations = be32(item, 0x08);
        const quint32 saltLength = be32(item, 0x0c);
        const quint32 ivLength = be32(item, 0x30);
        const quint32 blobLength = be32(item, 0x64);
        // 192 bits are the 24 bytes that derive makes. The salt limit of 32 keeps it between its
        // start at 0x10 and the IV length at 0x30, and the blob must end within the item as read.
        if (be32(item, 0x00) != kPbkdf2 || be32(item, 0x54) != 192 || be32(item, 0x58) != kTripleDes ||
            iterations == 0 || iterations > kMostIterations || saltLength == 0 || saltLength > 32 ||
            ivLength != 8 || blobLength == 0 || blobLength % 8 != 0 || blobLength > size - 0x68)
            return Unwrap::damaged;
        anyPasswordItem = true;
        const std::optional<Secret> kek = derive(password, item.mid(0x10, saltLength), iterations);
        if (!kek) return Unwrap::damaged;
        const auto* raw = reinterpret_cast<const unsigned char*>(item.constData());
        const std::optional<Secret> blob = tripleDesDecrypt(*kek, raw + 0x34, raw + 0x68, int(blobLength));
        // The key data: the AES key, the HMAC key, then the tag "CKIE\0".
        const qsizetype needed = layout->aesKeyBytes + kHmacKeyBytes + 5;
        // A failed padding check or a missing tag means that the password doesn't open this item,
        // so the next is tried. The tag also catches the rare wrong key whose padding happens to
        // look right. The length is given as 5 so that the closing zero byte is compared too.
        if (!blob || blob->size() < needed || !blob->bytes.endsWith(QByteArrayView("CKIE\0", 5))) continue;
        keys->aes = Secret(layout->aesKeyBytes);
        keys->hmac = Secret(kHmacKeyBytes);
        std::memcpy(keys->aes.data(), blob->data(), size_t(layout->aesKeyBytes));
        std::memcpy(keys->hmac.data(), blob->data() + layout->aesKeyBytes, kHmacKeyBytes);
        return Unwrap::done;
    }
    // Without one password item, no password could open the image, so that is reported as damage
    // and not as a wrong password.
    return anyPasswordItem ? Unwrap::wrongPassword : Unwrap::damaged;
}

// Version 1 wraps each key on its own, as RFC 3217 describes: 3DES-CBC under
// a fixed IV, the result reversed, its first block the IV of a second 3DES-CBC
// pass, which gives a length-prefixed description and the key.
std::optional<Secret> unwrapKey(const Secret& kek, const QByteArray& wrapped, int keyBytes) {
    static const unsigned char fixedIv[8] = {0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05};
    std::optional<Secret> outer = tripleDesDecrypt(
        kek, fixedIv, reinterpret_cast<const unsigned char*>(wrapped.constData()), int(wrapped.size()));
    if (!outer || outer->size() < 16) return std::nullopt;
    // The reversed bytes are split into an 8-byte IV and the second pass's ciphertext. For a
    // 16-byte key with an empty description, 40 wrapped bytes give 32 here; the last 24 of them
    // decrypt to 20, which are the 4-byte length and the key.
    std::reverse(outer->bytes.begin(), outer->bytes.end());
    std::optional<Secret> inner =
        tripleDesDecrypt(kek, outer->data(), outer->data() + 8, int(outer->size() - 8));
    if (!inner || inner->size() < 4) return std::nullopt;
    const quint64 described = bigEndian(inner->bytes, 0, 4);
    if (described > quint64(inner->size()) || quint64(inner->size()) - described - 4 < quint64(keyBytes))
        return std::nullopt;
    Secret key(keyBytes);
    std::memcpy(key.data(), inner->data() + 4 + described, size_t(keyBytes));
    return key;
}

// Finds the header through the last 20 bytes of the file, whose first 8 hold its offset. The
// fields are all checked before derive runs, so a damaged header costs no key derivation.
Unwrap unwrapVersion1(int fd, qint64 fileSize, const QByteArray& password, Layout* layout, Keys* keys) {
    constexpr qint64 headerSize = 0x4e8, tailSize = 20;
    if (fileSize < headerSize + tailSize) return Unwrap::damaged;
    const QByteArray tail = readAt(fd, fileSize - tailSize, tailSize);
    // A failed read becomes the largest possible offset, which the range check below refuses. That
    // check needs the header to end before the tail begins, and the size test above keeps its
    // subtraction from going negative.
    const quint64 at = tail.isEmpty() ? ~quint64(0) : bigEndian(tail, 0, 8);
    if (at > quint64(fileSize - headerSize - tailSize)) return Unwrap::damaged;
    const QByteArray header = readAt(fd, qint64(at), headerSize);
    if (header.isEmpty()) return Unwrap::damaged;
    const quint32 keyBits = be32(header, 0x64);
    const quint32 iterations = be32(header, 0x30);
    const quint32 saltLength = be32(header, 0x34);
    const quint32 aesLength = be32(header, 0x88);
    const quint32 hmacLength = be32(header, 0x1b4);
    layout->blockSize = qint64(be32(header, 0x10));
    if (be32(header, 0x14) != kTripleDes || be32(header, 0x20) != 192 || be32(header, 0x28) != kPbkdf2 ||
        be32(header, 0x60) != kAes || (keyBits != 128 && keyBits != 256) || iterations == 0 ||
        iterations > kMostIterations || saltLength == 0 || saltLength > 32 || aesLength == 0 ||
        aesLength > 256 || aesLength % 8 != 0 || hmacLength == 0 || hmacLength > 256 || hmacLength % 8 != 0 ||
        !blockSizeIsSound(layout->blockSize))
        return Unwrap::damaged;
    layout->aesKeyBytes = int(keyBits / 8);
    layout->dataOffset = 0;
    // The chunks fill the file up to the header.
    layout->dataLength = qint64(at) / layout->blockSize * layout->blockSize;
    const std::optional<Secret> kek = derive(password, header.mid(0x38, saltLength), iterations);
    if (!kek) return Unwrap::damaged;
    std::optional<Secret> aes = unwrapKey(*kek, header.mid(0x8c, aesLength), layout->aesKeyBytes);
    // The second key is tried only when the first came out. Either one failing counts as a wrong
    // password, as the header itself has passed its checks by then.
    std::optional<Secret> hmac =
        aes ? unwrapKey(*kek, header.mid(0x1b8, hmacLength), kHmacKeyBytes) : std::nullopt;
    if (!aes || !hmac) return Unwrap::wrongPassword;
    keys->aes = std::move(*aes);
    keys->hmac = std::move(*hmac);
    return Unwrap::done;
}

bool writeAll(int fd, const unsigned char* bytes, qint64 size, qint64 offset) {
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, bytes + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for decrypt to hand to its
            // caller.
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

int version(int fd) {
    const qint64 size = sizeOf(fd);
    // Also catches the -1 of sizeOf, and keeps `size - 8` below from going negative.
    if (size < 8) return 0;
    if (readAt(fd, 0, 8) == "encrcdsa") return 2;
    if (readAt(fd, size - 8, 8) == "cdsaencr") return 1;
    return 0;
}

// Reads the identity without a password, since it lies in the unencrypted part of the header: at
// 0x24 in version 2, and in the first 16 bytes of the header in version 1. That header is found
// through the tail under the same bounds as in unwrapVersion1.
std::optional<QUuid> identity(int fd) {
    QByteArray bytes;
    switch (version(fd)) {
    case 2:
        bytes = readAt(fd, 0x24, 16);
        break;
    case 1: {
        const qint64 size = sizeOf(fd);
        const QByteArray tail = size >= 0x4e8 + 20 ? readAt(fd, size - 20, 20) : QByteArray();
        if (tail.isEmpty()) return std::nullopt;
        const quint64 at = bigEndian(tail, 0, 8);
        if (at > quint64(size - 0x4e8 - 20)) return std::nullopt;
        bytes = readAt(fd, qint64(at), 16);
        break;
    }
    default:
        return std::nullopt;
    }
    if (bytes.size() != 16) return std::nullopt;
    const QUuid id = QUuid::fromRfc4122(bytes);
    // An identity of all zeros would be the same for every image that has none, so it counts as
    // absent.
    if (id.isNull()) return std::nullopt;
    return id;
}

Outcome decrypt(int input, int output, const QByteArray& password, const std::function<bool()>& stopped,
                const std::function<void(qint64 done, qint64 total)>& progress, int* error) {
    const qint64 fileSize = sizeOf(input);
    if (fileSize < 0) return Outcome::unreadable;
    Layout layout;
    Keys keys;
    const int kind = version(input);
    const Unwrap unwrapped = kind == 2   ? unwrapVersion2(input, fileSize, password, &layout, &keys)
                             : kind == 1 ? unwrapVersion1(input, fileSize, password, &layout, &keys)
                                         : Unwrap::damaged;
    if (unwrapped == Unwrap::wrongPassword) return Outcome::wrongPassword;
    if (unwrapped != Unwrap::done) return Outcome::damaged;

    const qint64 block = layout.blockSize;
    // Rounds up, as the last chunk is stored whole even when the image ends inside it: 10,000
    // bytes in chunks of 4096 take 3 chunks, so 12,288 bytes must be there.
    const qint64 chunks = (layout.dataLength + block - 1) / block;
    // The limit of 2^32 chunks lets each number fit the 32 bits its IV is made from. Tested before
    // the product, it also holds `chunks * block` to 2^52 at most, well inside qint64.
    if (layout.dataLength < 0 || layout.dataOffset < 0 || chunks > (qint64(1) << 32) ||
        layout.dataOffset > fileSize || chunks * block > fileSize - layout.dataOffset)
        return Outcome::damaged;

    CipherContext cipher;
    const EVP_CIPHER* aes = layout.aesKeyBytes == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    // Sets the cipher and key once, without an IV; the loop gives each chunk its own.
    if (!cipher.ctx || EVP_DecryptInit_ex(cipher.ctx, aes, nullptr, keys.aes.data(), nullptr) != 1)
        return Outcome::damaged;

    // With chunks of 4096 bytes a batch is 256 chunks. `stopped` and `progress` are called once
    // per batch.
    const qint64 perBatch = std::max<qint64>(1, kBatch / block);
    Secret plain(perBatch * block); // the image's contents are no one else's either
    // The output is emptied only after the keys are unwrapped and the sizes checked, so a wrong
    // password leaves it as it was. A stop or failure after this point leaves it holding the
    // batches written so far.
    if (::ftruncate(output, 0) != 0) {
        if (error) *error = errno;
        return Outcome::writeFailed;
    }
    qint64 written = 0;
    for (qint64 first = 0; first < chunks; first += perBatch) {
        if (stopped && stopped()) return Outcome::stopped;
        const qint64 count = std::min(perBatch, chunks - first);
        const QByteArray sealed = readAt(input, layout.dataOffset + first * block, count * block);
        if (sealed.isEmpty()) return Outcome::unreadable;
        for (qint64 i = 0; i < count; ++i) {
            const quint32 number = quint32(first + i);
            // The number goes into the HMAC in big-endian order whatever the machine's own order
            // is: chunk 258 is 00 00 01 02. It counts from the start of the data, not of the
            // batch.
            const unsigned char be[4] = {quint8(number >> 24), quint8(number >> 16), quint8(number >> 8),
                                         quint8(number)};
            std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
            unsigned int digestLength = 0;
            int out = 0;
            // The HMAC gives 20 bytes, of which CBC takes the first 16 as the IV. The null cipher
            // and key in the next call keep those set before the loop. Padding must be off:
            // otherwise EVP would hold back the last 16 bytes of each chunk, and `out` would fall
            // short of `block`.
            if (!HMAC(EVP_sha1(), keys.hmac.data(), int(keys.hmac.size()), be, sizeof be, digest.data(),
                      &digestLength) ||
                EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, nullptr, digest.data()) != 1 ||
                EVP_CIPHER_CTX_set_padding(cipher.ctx, 0) != 1 ||
                EVP_DecryptUpdate(cipher.ctx, plain.data() + i * block, &out,
                                  reinterpret_cast<const unsigned char*>(sealed.constData()) + i * block,
                                  int(block)) != 1 ||
                out != int(block))
                return Outcome::damaged;
        }
        // Cuts the filler off the last chunk: for 10,000 bytes in 3 chunks of 4096, 10,000 of the
        // 12,288 decrypted bytes are kept. Earlier batches are kept whole, so `written` is also
        // the right output offset for this one.
        const qint64 keep = std::min(count * block, layout.dataLength - written);
        if (!writeAll(output, plain.data(), keep, written)) {
            if (error) *error = errno;
            return Outcome::writeFailed;
        }
        written += keep;
        if (progress) progress(written, layout.dataLength);
    }
    return Outcome::done;
}

} // namespace kestrove::AppleImageDecryption
