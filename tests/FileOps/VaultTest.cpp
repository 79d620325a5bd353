#include "FileOps/Vault.h"
#include "FileOps/TrashCan.h"
#include "FileOps/Undoer.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"

#include "common/TestSupport.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;

namespace {

bool vaultPathExists(const QByteArray& path) {
    struct ::stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Every name and every file's bytes below a folder.
void collect(const QByteArray& folder, QList<QByteArray>& names, QByteArray& bytes) {
    DirectoryReader reader(folder, false);
    DirectoryReader::Entry entry;
    QList<QByteArray> children;
    while (reader.isOpen() && reader.next(entry))
        children.append(QByteArray(entry.name.data(), qsizetype(entry.name.size())));
    for (const QByteArray& name : children) {
        names.append(name);
        const QByteArray path = FileUrl::joinPath(folder, name);
        struct ::stat st {};
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            collect(path, names, bytes);
        else if (S_ISREG(st.st_mode))
            bytes += AtomicFile::readRegular(path).data;
    }
}

class VaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Vault::isAvailable()) GTEST_SKIP() << "gocryptfs or FUSE (/dev/fuse, fusermount) is missing";
        root = dir.path();
        savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", FileUrl::joinPath(root, "runtime"));
        folder = FileUrl::joinPath(root, "Taxes");
        ASSERT_TRUE(SupportPaths::makeFolders(FileUrl::joinPath(folder, "Receipts")));
        ASSERT_TRUE(AtomicFile::write(FileUrl::joinPath(folder, "return.txt"), "top secret figures 4711"));
        ASSERT_TRUE(
            AtomicFile::write(FileUrl::joinPath(folder, "Receipts/dentist.txt"), "molar receipt 0815"));
        ASSERT_TRUE(AtomicFile::write(FileUrl::joinPath(folder, "Receipts/caf\xe9.txt"), "latin-1 name"));
    }
    void TearDown() override {
        for (const Vault::Opened& open : Vault::opened())
            Vault::lock(open.mountPoint);
        if (savedRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }
    QUrl folderUrl() const { return FileUrl::fromPath(folder, true); }
    TrashCan trash() const {
        return TrashCan::folder(FileUrl::fromPath(FileUrl::joinPath(root, "Trash"), true));
    }

    test::TempDir dir;
    QByteArray root;
    QByteArray folder;
    QByteArray savedRuntime;
};

} // namespace

// Encrypting leaves no plain name or content in the store, takes the folder
// away only after the copy was checked, and the store opens again with the
// password, showing the same files.
TEST_F(VaultTest, EncryptsLocksAndOpensAgain) {
    const OperationRecordPtr record = Vault::encrypt(folderUrl(), "correct horse", trash());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->failures().isEmpty());
    const QByteArray store = FileUrl::joinPath(root, "Taxes.vault");
    ASSERT_EQ(record->steps().size(), 2);
    EXPECT_EQ(record->steps()[0], OperationRecord::Step::created(FileUrl::fromPath(store, true)));
    EXPECT_EQ(record->steps()[1].type, OperationRecord::Step::Case::trashed);
    EXPECT_FALSE(vaultPathExists(folder));
    EXPECT_TRUE(Vault::isStore(FileUrl::fromPath(store, true)));
    EXPECT_TRUE(Vault::opened().isEmpty()); // locked again

    QList<QByteArray> names;
    QByteArray bytes;
    collect(store, names, bytes);
    for (const char* plain : {"return.txt", "Receipts", "dentist.txt", "caf\xe9.txt"})
        EXPECT_FALSE(names.contains(plain)) << plain;
    for (const char* secret : {"top secret figures", "molar receipt", "latin-1 name"})
        EXPECT_FALSE(bytes.contains(secret)) << secret;

    const QUrl point = Vault::open(FileUrl::fromPath(store, true), "correct horse");
    const QByteArray pointPath = FileUrl::path(point);
    EXPECT_TRUE(MountTable::isMountPoint(pointPath));
    EXPECT_EQ(FileUrl::parentPath(pointPath), Vault::mountRoot());
    EXPECT_EQ(AtomicFile::readRegular(FileUrl::joinPath(pointPath, "return.txt")).data,
              "top secret figures 4711");
    EXPECT_EQ(AtomicFile::readRegular(FileUrl::joinPath(pointPath, "Receipts/caf\xe9.txt")).data,
              "latin-1 name");
    ASSERT_EQ(Vault::opened().size(), 1);
    EXPECT_EQ(FileUrl::path(Vault::opened().first().store), store);

    EXPECT_TRUE(Vault::lock(point));
    EXPECT_FALSE(MountTable::isMountPoint(pointPath));
    EXPECT_FALSE(vaultPathExists(pointPath));
}

// A wrong password is told as such and leaves nothing mounted.
TEST_F(VaultTest, WrongPasswordIsTold) {
    Vault::encrypt(folderUrl(), "right", trash());
    const QUrl store = FileUrl::fromPath(FileUrl::joinPath(root, "Taxes.vault"), true);
    try {
        Vault::open(store, "wrong");
        ADD_FAILURE() << "opened with a wrong password";
    } catch (const VaultError& error) {
        EXPECT_EQ(error.code(), VaultError::Code::wrongPassword);
        EXPECT_EQ(error.description(), QStringLiteral("That password doesn't open this vault."));
    }
    EXPECT_TRUE(Vault::opened().isEmpty());
    DirectoryReader reader(Vault::mountRoot());
    DirectoryReader::Entry entry;
    EXPECT_FALSE(reader.next(entry)) << "a mount point was left";
}

// One undo puts the folder back and takes the store away; a taken store
// name gets a number.
TEST_F(VaultTest, OneUndoAndFreeNames) {
    ASSERT_EQ(::mkdir(FileUrl::joinPath(root, "Taxes.vault").constData(), 0700), 0);
    EXPECT_EQ(FileUrl::path(Vault::storeFor(folderUrl())), FileUrl::joinPath(root, "Taxes 2.vault"));
    const OperationRecordPtr record = Vault::encrypt(folderUrl(), "pw", trash());
    EXPECT_TRUE(vaultPathExists(FileUrl::joinPath(root, "Taxes 2.vault")));
    const Undoer::Outcome outcome = Undoer::undo(*record, trash());
    EXPECT_TRUE(outcome.result.failures.isEmpty());
    EXPECT_EQ(AtomicFile::readRegular(FileUrl::joinPath(folder, "return.txt")).data,
              "top secret figures 4711");
    EXPECT_FALSE(vaultPathExists(FileUrl::joinPath(root, "Taxes 2.vault")));
}

// A store can't be made without a password, and nothing is left then.
TEST_F(VaultTest, EmptyPasswordMakesNothing) {
    EXPECT_THROW(Vault::encrypt(folderUrl(), "", trash()), VaultError);
    EXPECT_FALSE(vaultPathExists(FileUrl::joinPath(root, "Taxes.vault")));
    EXPECT_TRUE(vaultPathExists(folder));
}
