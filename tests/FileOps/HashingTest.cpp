#include "FileOps/Hashing.h"
#include "platform/FileUrl.h"

#include "common/TestSupport.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;

TEST(Hashing, DigestsMatchKnownValuesAndLargeFilesReadInChunks) {
    TempDir dir;
    dir.writeFile("empty");
    dir.writeFile("abc", "abc");
    QByteArray big(4 * 1024 * 1024 + 1, '\0');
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

TEST(Hashing, FoldersMissingAndUnreadableFilesGiveNone) {
    TempDir dir;
    dir.makeFolder("folder");
    const QByteArray secret = dir.writeFile("secret", "x");
    ::chmod(secret.constData(), 0600);
    ::chmod(dir.path().constData(), 0755);
    EXPECT_EQ(Hashing::sha256(dir.url("folder")), std::nullopt);
    EXPECT_EQ(Hashing::sha256(dir.url("missing")), std::nullopt);
    const int status = test::runAsUser(test::nobodyUid, test::nogroupGid, [&] {
        return Hashing::sha256(FileUrl::fromPath(secret)) == std::nullopt ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}
