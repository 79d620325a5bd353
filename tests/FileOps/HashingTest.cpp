/*
 * Checks the SHA-256 and combined digest functions against real files in a fresh temporary folder
 * for each test. Short inputs are compared with fixed digests, and large ones with a digest Qt
 * computes from the same bytes in memory, so a mistake in reading the file shows up as a mismatch.
 * Input that can't be hashed has to come back as nullopt, not as the digest of empty data. One
 * test also counts the file's pages in the page cache before and after hashing.
 */
#include "FileOps/Sync/Hashing.h"
#include "platform/FileUrl.h"

#include "common/TestSupport.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

TEST(Hashing, DigestsMatchKnownValuesAndLargeFilesReadInChunks) {
    TempDir dir;
    dir.writeFile("empty");
    dir.writeFile("abc", "abc");
    // One byte over 4 MiB, so reading in any power-of-two size from 2 bytes to 4 MiB leaves a last
    // piece of a single byte.
    QByteArray big(4 * 1024 * 1024 + 1, '\0');
    // The pattern starts 0, 131, 11 (262 % 251) and repeats every 251 bytes. That period doesn't
    // divide a power of two, so neighbouring chunks differ and a skipped or repeated one changes
    // the digest.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 % 251);
    dir.writeFile("big", big);

    EXPECT_EQ(Hashing::sha256(dir.url("empty")),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(Hashing::sha256(dir.url("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(Hashing::sha256(dir.url("big")),
              QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
}

// Comparing files by their contents reads them through the page cache and
// leaves it as it was: a file other programs have in memory stays there.
TEST(Hashing, ACachedFileStaysCached) {
    TempDir dir;
    const size_t length = 8 * 1024 * 1024;
    const QByteArray path = dir.writeFile("cached", QByteArray(qsizetype(length), 'c'));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // How many of the file's pages are in memory, seen through a mapping
    // that touches none of them.
    const auto resident = [&] {
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) return size_t(0);
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        // Rounded up, since mincore fills one byte per page, counting a partial last one: 8 MiB in
        // 4096-byte pages needs 2048.
        std::vector<unsigned char> pages((length + page - 1) / page);
        const bool read = ::mincore(map, length, pages.data()) == 0;
        ::munmap(map, length);
        // Only the lowest bit of each byte says whether the page is resident; the others are
        // reserved.
        return read ? size_t(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }))
                    : size_t(0);
    };
    // Read once, as another program would have.
    QByteArray buffer(1 << 20, '\0');
    while (::read(fd, buffer.data(), size_t(buffer.size())) > 0) {
    }
    const size_t before = resident();
    // A failed mapping or mincore also counts as 0, and without this check 0 == 0 would pass
    // below.
    ASSERT_GT(before, 0u);
    EXPECT_TRUE(Hashing::sha256(dir.url("cached")).has_value());
    EXPECT_EQ(resident(), before);
    ::close(fd);
}

TEST(Hashing, FoldersMissingAndUnreadableFilesGiveNone) {
    TempDir dir;
    dir.makeFolder("folder");
    // The folder stays open to everyone and only the file is closed to others, so the refusal
    // comes from the file's own mode.
    const QByteArray secret = dir.writeFile("secret", "x");
    ::chmod(secret.constData(), 0600);
    ::chmod(dir.path().constData(), 0755);
    EXPECT_EQ(Hashing::sha256(dir.url("folder")), std::nullopt);
    EXPECT_EQ(Hashing::sha256(dir.url("missing")), std::nullopt);
    // The comparison is handed back as 0 or 1, so that the expectation itself is made out here.
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        return Hashing::sha256(FileUrl::fromPath(secret)) == std::nullopt ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(Hashing, ChecksumsGiveAllThreeDigestsOfOnePass) {
    TempDir dir;
    dir.writeFile("empty");
    dir.writeFile("abc", "abc");
    QByteArray big(10 * 1024 * 1024 + 3, '\0');
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 131 % 251);
    dir.writeFile("big", big);
    // The link leads to a readable regular file, so its nullopt shows that links aren't followed.
    // The pipe has no writer, so a plain blocking open for reading would hang.
    dir.makeFolder("folder");
    ::symlink(dir.path("abc").constData(), dir.path("link").constData());
    ::mkfifo(dir.path("pipe").constData(), 0600);

    const auto empty = Hashing::checksums(dir.url("empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->sha256,
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(empty->sha1, QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    EXPECT_EQ(empty->md5, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(Hashing::checksums(dir.url("abc")),
              (Hashing::Checksums{
                  QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
                  QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"),
                  QStringLiteral("900150983cd24fb0d6963f7d28e17f72")}));
    const auto whole = [&](QCryptographicHash::Algorithm algorithm) {
        return QString::fromLatin1(QCryptographicHash::hash(big, algorithm).toHex());
    };
    EXPECT_EQ(Hashing::checksums(dir.url("big")),
              (Hashing::Checksums{whole(QCryptographicHash::Sha256), whole(QCryptographicHash::Sha1),
                                  whole(QCryptographicHash::Md5)}));

    // Nothing that is not a regular file is read, and a FIFO never blocks.
    for (const char* name : {"folder", "link", "pipe", "missing"})
        EXPECT_EQ(Hashing::checksums(dir.url(name)), std::nullopt) << name;
    // A stop request ends the pass without a result.
    EXPECT_EQ(Hashing::checksums(dir.url("big"), [] { return true; }), std::nullopt);
}
