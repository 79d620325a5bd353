// Encrypted Apple disk images decrypted in this process: the plain image
// comes back byte for byte, a wrong password and a damaged header are told
// apart, and Stop leaves nothing in the cache. The images are encrypted by
// the test (common/EncryptedAppleImage.h); vfdecrypt, where installed,
// checks that they are what the system writes.
#include "platform/AppleImageDecryption.h"
#include "platform/DiskImageMount.h"

#include "common/EncryptedAppleImage.h"
#include "common/TestSupport.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Bytes that no two chunks share.
QByteArray plainImage(qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 4096 * 7 + i / 511) % 253);
    return bytes;
}

QByteArray readAll(const QByteArray& path) {
    QFile file(QFile::decodeName(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

struct Decrypted {
    AppleImageDecryption::Outcome outcome;
    QByteArray plain;
};

Decrypted decryptFile(const TempDir& dir, const QByteArray& encrypted, const QByteArray& password,
                      const std::function<bool()>& stopped = {}) {
    const QByteArray in = dir.writeFile("in.dmg", encrypted);
    const int input = ::open(in.constData(), O_RDONLY | O_CLOEXEC);
    const int output = ::open(dir.path("out.dmg").constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(input, 0);
    EXPECT_GE(output, 0);
    const AppleImageDecryption::Outcome outcome =
        AppleImageDecryption::decrypt(input, output, password, stopped, {});
    ::close(input);
    ::close(output);
    return {outcome, readAll(dir.path("out.dmg"))};
}

// vfdecrypt reads layout version 2 only, its keys at fixed places, with
// 1000 iterations and a 20-byte salt, as the test's images have them; it
// takes the chunks' HMAC key from the start of the key data rather than
// after the AES key, so the keys here are chosen for both readings to give
// the same key. The last chunk is part-filled.
TEST(AppleImageDecryption, AnIndependentDecryptorReadsTheTestsImagesAlike) {
    const QByteArray vfdecrypt =
        QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("vfdecrypt")));
    if (vfdecrypt.isEmpty()) GTEST_SKIP() << "vfdecrypt isn't installed (it comes with dmg2img)";
    TempDir dir;
    AppleEncryption encryption;
    encryption.hmacKey = encryption.aesKey + encryption.aesKey.left(4);
    const QByteArray plain = plainImage(3 * 4096 - 1000);
    const QByteArray in = dir.writeFile("vf.dmg", encryptAppleImage(plain, encryption));
    const ChildProcess::Outcome run =
        ChildProcess::run(vfdecrypt, {"-i", in, "-p", encryption.password, "-o", dir.path("vf.out")});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0) << run.errorOutput.constData();
    EXPECT_TRUE(readAll(dir.path("vf.out")) == plain);
    const Decrypted ours = decryptFile(dir, encryptAppleImage(plain, encryption), encryption.password);
    EXPECT_EQ(ours.outcome, AppleImageDecryption::Outcome::done);
    EXPECT_TRUE(ours.plain == plain);
}

TEST(AppleImageDecryption, GivesBackThePlainImageAndRefusesAWrongPassword) {
    TempDir dir;
    AppleEncryption aes256;
    aes256.aesKey = QByteArray("a 32-byte key for AES-256 chunks");
    AppleEncryption otherBlocks;
    otherBlocks.blockSize = 512;
    otherBlocks.iterations = 4321;
    otherBlocks.salt = "short salt";
    AppleEncryption twoPasswords;
    twoPasswords.otherPasswords = {"recovery words"};
    AppleEncryption v1;
    v1.version = 1;
    AppleEncryption v1aes256 = v1;
    v1aes256.aesKey = aes256.aesKey;
    const struct Case {
        const char* name;
        AppleEncryption encryption;
        QByteArray plain;
    } cases[] = {
        {"version 2", {}, plainImage(5 * 4096 + 123)},
        {"version 2 with AES-256", aes256, plainImage(2 * 4096)},
        {"version 2, other chunk size and KDF", otherBlocks, plainImage(9 * 512 + 16)},
        {"version 2 with a second password", twoPasswords, plainImage(4096 + 1)},
        {"version 2, more than one batch", {}, plainImage((1 << 20) + 3 * 4096 + 5)},
        {"version 1", v1, plainImage(4 * 4096)},
        {"version 1 with AES-256", v1aes256, plainImage(2 * 4096)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray encrypted = encryptAppleImage(c.plain, c.encryption);
        const Decrypted right = decryptFile(dir, encrypted, c.encryption.password);
        EXPECT_EQ(right.outcome, AppleImageDecryption::Outcome::done);
        EXPECT_EQ(right.plain.size(), c.plain.size());
        EXPECT_TRUE(right.plain == c.plain);
        for (const QByteArray& wrong : {QByteArray("open sesamE"), QByteArray("x"), QByteArray()})
            EXPECT_EQ(decryptFile(dir, encrypted, wrong).outcome,
                      AppleImageDecryption::Outcome::wrongPassword)
                << wrong.constData();
        const int fd = ::open(dir.writeFile("id.dmg", encrypted).constData(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(AppleImageDecryption::version(fd), c.encryption.version);
        EXPECT_EQ(AppleImageDecryption::identity(fd), c.encryption.id);
        ::close(fd);
    }
    // The other password opens the image too.
    const QByteArray plain = plainImage(4096);
    const Decrypted other = decryptFile(dir, encryptAppleImage(plain, twoPasswords), "recovery words");
    EXPECT_EQ(other.outcome, AppleImageDecryption::Outcome::done);
    EXPECT_TRUE(other.plain == plain);
}

// Damaged headers are refused as such, without reading out of bounds; no
// password is mistaken for a wrong one when the header can't be read.
TEST(AppleImageDecryption, ADamagedHeaderIsRefusedWithoutCrashing) {
    TempDir dir;
    const QByteArray plain = plainImage(3 * 4096);
    const QByteArray v2 = encryptAppleImage(plain);
    AppleEncryption oneSettings;
    oneSettings.version = 1;
    const QByteArray v1 = encryptAppleImage(plain, oneSettings);
    const auto with = [](QByteArray bytes, qsizetype at, const QByteArray& part) {
        return bytes.replace(at, part.size(), part);
    };
    const struct Case {
        const char* name;
        QByteArray image;
    } cases[] = {
        {"only the magic", "encrcdsa"},
        {"the header cut short", v2.left(0x40)},
        {"no key item", with(v2, 0x48, QByteArray::fromHex("00000000"))},
        {"countless key items", with(v2, 0x48, QByteArray::fromHex("ffffffff"))},
        {"a key item beyond the file", with(v2, 0x50, QByteArray::fromHex("00000000ffffff00"))},
        {"a key item too large", with(v2, 0x58, QByteArray::fromHex("0000000000100000"))},
        {"another version", with(v2, 0x08, QByteArray::fromHex("00000003"))},
        {"another cipher", with(v2, 0x14, QByteArray::fromHex("00000002"))},
        {"an odd key size", with(v2, 0x18, QByteArray::fromHex("00000064"))},
        {"a chunk size of nothing", with(v2, 0x34, QByteArray::fromHex("00000000"))},
        {"a chunk size not whole blocks", with(v2, 0x34, QByteArray::fromHex("00001001"))},
        {"no iterations", with(v2, 0x2a8 + 0x08, QByteArray::fromHex("00000000"))},
        {"endless iterations", with(v2, 0x2a8 + 0x08, QByteArray::fromHex("ffffffff"))},
        {"a salt longer than its field", with(v2, 0x2a8 + 0x0c, QByteArray::fromHex("00000021"))},
        {"a key blob longer than its item", with(v2, 0x2a8 + 0x64, QByteArray::fromHex("00000400"))},
        {"a key blob not whole blocks", with(v2, 0x2a8 + 0x64, QByteArray::fromHex("0000002f"))},
        {"more data than the file holds", with(v2, 0x38, QByteArray::fromHex("0000000100000000"))},
        {"data beyond the file", with(v2, 0x40, QByteArray::fromHex("7fffffffffffff00"))},
        {"the last chunk missing", v2.left(v2.size() - 4096)},
        {"version 1 with only its tail", v1.right(20)},
        {"version 1 pointing past its end",
         with(v1, v1.size() - 20, QByteArray::fromHex("0000ffff00000000"))},
        {"version 1 with no iterations", with(v1, 3 * 4096 + 0x30, QByteArray::fromHex("00000000"))},
        {"version 1 with a huge wrapped key", with(v1, 3 * 4096 + 0x88, QByteArray::fromHex("00001000"))},
        {"version 1 with another cipher", with(v1, 3 * 4096 + 0x60, QByteArray::fromHex("00000002"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decryptFile(dir, c.image, "open sesame").outcome, AppleImageDecryption::Outcome::damaged);
    }
    // Not encrypted at all: nothing to decrypt.
    EXPECT_EQ(decryptFile(dir, "koly and more", "open sesame").outcome,
              AppleImageDecryption::Outcome::damaged);
}

QStringList cacheCopies() {
    return QDir(QFile::decodeName(DiskImageMount::convertedImagesFolder())).entryList(QDir::Files);
}

// Opening the image: no password asks for one; a wrong one is told, a
// stop midway is; neither leaves a copy behind.
TEST(AppleImageDecryption, OpeningAnImageNeedsItsPasswordAndStopRemovesThePartialCopy) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no private session bus (the test command runs the tests in one)";
    if (QStandardPaths::findExecutable(QStringLiteral("dmg2img")).isEmpty())
        GTEST_SKIP() << "dmg2img isn't installed (scripts/install-deps.sh installs it)";
    TempDir dir;
    const QByteArray image = dir.writeFile("Secret.dmg", encryptAppleImage(plainImage(3 << 20)));
    const QDBusConnection bus = QDBusConnection::sessionBus();
    using Failure = DiskImageMount::Failure;
    EXPECT_EQ(DiskImageMount::attachAppleImage(image, {}, {}, bus).failure, Failure::appleEncrypted);
    EXPECT_EQ(DiskImageMount::attachAppleImage(image, {}, {}, bus, "wrong").failure,
              Failure::wrongPassphrase);
    EXPECT_TRUE(cacheCopies().isEmpty()) << cacheCopies().join(u' ').toStdString();

    // Stopped once the first part is written, while the copy is in the cache.
    QStringList seen;
    qint64 written = 0, expected = 0;
    bool stop = false;
    const DiskImageMount::Result stopped = DiskImageMount::attachAppleImage(
        image, [&] { return stop; },
        [&](qint64 done, qint64 total) {
            written = done;
            expected = total;
            seen = cacheCopies();
            stop = true;
        },
        bus, "open sesame");
    EXPECT_EQ(stopped.failure, Failure::stopped);
    EXPECT_EQ(written, qint64(1) << 20);
    EXPECT_EQ(expected, qint64(3) << 20);
    EXPECT_EQ(seen.size(), 1) << seen.join(u' ').toStdString();
    EXPECT_TRUE(cacheCopies().isEmpty()) << cacheCopies().join(u' ').toStdString();
    EXPECT_EQ(DiskImageMount::encryptedVolumeId(image), AppleEncryption().id);
}

} // namespace
