// Encrypted Apple disk images as the tests write them: the inverse of what
// Kestrove reads, so that a test can encrypt a small image of its own and
// check what comes back. Layout version 2 keeps its header at the start
// (the wrapped keys at 0x2a8, where images made by the system keep them),
// version 1 at the end.
#pragma once

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

namespace kestrove::test {

struct AppleEncryption {
    int version = 2;
    QByteArray password = "open sesame";
    quint32 iterations = 1000;
    QByteArray salt = QByteArray("0123456789abcdefghij");
    QByteArray wrapIv = QByteArray("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    QByteArray aesKey = QByteArray("AES key, 16 byte");      // 16 or 32 bytes
    QByteArray hmacKey = QByteArray("the HMAC key: 20 b.."); // 20 bytes
    quint32 blockSize = 4096;
    QUuid id = QUuid::fromString(QStringLiteral("5e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"));
    // Version 2: other passwords that open the image, their wrapped keys
    // before those of the one above.
    QList<QByteArray> otherPasswords;
};

namespace encrypted_image_detail {

inline QByteArray big(quint64 value, int bytes) {
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

inline QByteArray put(QByteArray into, qsizetype at, const QByteArray& bytes) {
    if (into.size() < at + bytes.size()) into.resize(at + bytes.size(), '\0');
    into.replace(at, bytes.size(), bytes);
    return into;
}

inline QByteArray cipher(const EVP_CIPHER* kind, const QByteArray& key, const QByteArray& iv,
                         const QByteArray& in, bool padding) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(in.size() + 32, '\0');
    int written = 0, last = 0;
    EVP_EncryptInit_ex(ctx, kind, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(iv.constData()));
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                      reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.truncate(written + last);
    return out;
}

inline QByteArray tripleDes(const QByteArray& key, const QByteArray& iv, const QByteArray& in) {
    return cipher(EVP_des_ede3_cbc(), key, iv, in, true);
}

inline QByteArray keyEncryptionKey(const QByteArray& password, const AppleEncryption& e) {
    QByteArray key(24, '\0');
    PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                           reinterpret_cast<const unsigned char*>(e.salt.constData()), int(e.salt.size()),
                           int(e.iterations), 24, reinterpret_cast<unsigned char*>(key.data()));
    return key;
}

// The chunks, each under its own IV: the first 16 bytes of HMAC-SHA1 of its number.
inline QByteArray encryptChunks(const QByteArray& plain, const AppleEncryption& e) {
    QByteArray padded = plain;
    padded.append(QByteArray((e.blockSize - plain.size() % e.blockSize) % e.blockSize, '\0'));
    const EVP_CIPHER* aes = e.aesKey.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    QByteArray sealed;
    for (qsizetype at = 0, n = 0; at < padded.size(); at += e.blockSize, ++n) {
        const QByteArray number = big(quint64(n), 4);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha1(), e.hmacKey.constData(), int(e.hmacKey.size()),
             reinterpret_cast<const unsigned char*>(number.constData()), 4, digest, &length);
        sealed += cipher(aes, e.aesKey, QByteArray(reinterpret_cast<const char*>(digest), 16),
                         padded.mid(at, e.blockSize), false);
    }
    return sealed;
}

// One password's key item: its KDF and wrapping parameters, then the key
// data (AES key, HMAC key, "CKIE\0") under 3DES.
inline QByteArray passwordItem(const QByteArray& password, const AppleEncryption& e) {
    const QByteArray blob =
        tripleDes(keyEncryptionKey(password, e), e.wrapIv, e.aesKey + e.hmacKey + QByteArray("CKIE\0", 5));
    QByteArray item = big(0x67, 4) + big(0, 4) + big(e.iterations, 4) + big(quint64(e.salt.size()), 4) +
                      e.salt.leftJustified(32, '\0') + big(8, 4) + e.wrapIv.leftJustified(32, '\0') +
                      big(192, 4) + big(0x11, 4) + big(7, 4) + big(6, 4) + big(quint64(blob.size()), 4) +
                      blob;
    return item;
}

inline QByteArray version2(const QByteArray& plain, const AppleEncryption& e) {
    QList<QByteArray> items;
    for (const QByteArray& other : e.otherPasswords)
        items.append(passwordItem(other, e));
    items.append(passwordItem(e.password, e));
    QByteArray header = "encrcdsa" + big(2, 4) + big(16, 4) + big(5, 4) + big(0x80000001, 4) +
                        big(quint64(e.aesKey.size()) * 8, 4) + big(0x5b, 4) + big(160, 4) + e.id.toRfc4122() +
                        big(e.blockSize, 4) + big(quint64(plain.size()), 8);
    qsizetype at = 0x2a8;
    QByteArray list;
    QByteArray stored;
    for (const QByteArray& item : items) {
        list += big(1, 4) + big(quint64(at), 8) + big(quint64(item.size()), 8);
        stored = put(stored, at, item);
        at += (item.size() + 15) / 16 * 16;
    }
    const qsizetype dataOffset = (at + 4095) / 4096 * 4096;
    header += big(quint64(dataOffset), 8) + big(quint64(items.size()), 4) + list;
    stored = put(stored, 0, header);
    stored.resize(dataOffset, '\0');
    return stored + encryptChunks(plain, e);
}

// Version 1's keys are wrapped each on its own, as RFC 3217 has it.
inline QByteArray wrapKey(const QByteArray& kek, const QByteArray& key, const QByteArray& iv) {
    const QByteArray inner = iv + tripleDes(kek, iv, big(0, 4) + key);
    QByteArray reversed = inner;
    std::reverse(reversed.begin(), reversed.end());
    return tripleDes(kek, QByteArray("\x4a\xdd\xa2\x2c\x79\xe8\x21\x05", 8), reversed);
}

inline QByteArray version1(const QByteArray& plain, const AppleEncryption& e) {
    const QByteArray data = encryptChunks(plain, e);
    const QByteArray kek = keyEncryptionKey(e.password, e);
    const QByteArray aes = wrapKey(kek, e.aesKey, e.wrapIv);
    const QByteArray hmac = wrapKey(kek, e.hmacKey, e.wrapIv);
    QByteArray header(0x4e8, '\0');
    header = put(header, 0x00, e.id.toRfc4122());
    header = put(header, 0x10,
                 big(e.blockSize, 4) + big(0x11, 4) + big(7, 4) + big(6, 4) + big(192, 4) + big(8, 4) +
                     big(0x67, 4) + big(0, 4) + big(e.iterations, 4) + big(quint64(e.salt.size()), 4) +
                     e.salt.leftJustified(32, '\0'));
    header =
        put(header, 0x58, big(16, 4) + big(5, 4) + big(0x80000001, 4) + big(quint64(e.aesKey.size()) * 8, 4));
    header = put(header, 0x88, big(quint64(aes.size()), 4) + aes);
    header = put(header, 0x18c, big(0x5b, 4) + big(160, 4));
    header = put(header, 0x1b4, big(quint64(hmac.size()), 4) + hmac);
    return data + header + big(quint64(data.size()), 8) + big(1, 4) + "cdsaencr";
}

} // namespace encrypted_image_detail

// `plain` encrypted as `e` says. Version 1 keeps whole chunks only: give it
// a multiple of the block size.
inline QByteArray encryptAppleImage(const QByteArray& plain, const AppleEncryption& e = {}) {
    return e.version == 1 ? encrypted_image_detail::version1(plain, e)
                          : encrypted_image_detail::version2(plain, e);
}

} // namespace kestrove::test
