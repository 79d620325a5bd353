#include "FileOps/Journal/ScratchJournal.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "FileOps/Vault/Vault.h"
#include "platform/AtomicFile.h"
#include "platform/DirectoryReader.h"
#include "platform/FileUrl.h"
#include "platform/MountTable.h"
#include "platform/SupportPaths.h"

#include "common/RandomKills.h"
#include "common/TestSupport.h"
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMap>
#include <QScopeGuard>
#include <chrono>
#include <csignal>
#include <random>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
    // The names beside the folder, but for the runtime folder.
    QList<QByteArray> besideFolder() const {
        QList<QByteArray> names = test::namesIn(root);
        names.removeAll("runtime");
        return names;
    }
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
    ASSERT_EQ(record->steps().size(), 1);
    EXPECT_EQ(record->steps()[0], OperationRecord::Step::created(FileUrl::fromPath(store, true)));
    // The folder stays until the user decides; no temporary name is left.
    EXPECT_EQ(besideFolder(), QList<QByteArray>({"Taxes", "Taxes.vault"}));
    EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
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

// Undo takes the store away and leaves the folder; a taken store name gets
// a number.
TEST_F(VaultTest, UndoAndFreeNames) {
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

// A store can't be made without a password, nor one stopped, and nothing
// is left then.
TEST_F(VaultTest, FailedOrStoppedEncryptionMakesNothing) {
    EXPECT_THROW(Vault::encrypt(folderUrl(), "", trash()), VaultError);
    EXPECT_THROW(Vault::encrypt(folderUrl(), "pw", trash(), {}, [] { return true; }), VaultError);
    EXPECT_EQ(besideFolder(), QList<QByteArray>{"Taxes"});
    EXPECT_TRUE(Vault::opened().isEmpty());
    EXPECT_TRUE(ScratchJournal::unfinished().isEmpty());
}

namespace {

// The processes whose parent is this one, by id, with their arguments.
QMap<pid_t, QList<QByteArray>> childProcesses() {
    QMap<pid_t, QList<QByteArray>> found;
    for (const QByteArray& name : test::namesIn("/proc")) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number) continue;
        const QByteArray status = test::readFile("/proc/" + name + "/status");
        const qsizetype at = status.indexOf("\nPPid:\t");
        if (at < 0 || status.mid(at + 7).split('\n').first().trimmed().toInt() != ::getpid()) continue;
        QList<QByteArray> arguments = test::readFile("/proc/" + name + "/cmdline").split('\0');
        if (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
        found.insert(pid, arguments);
    }
    return found;
}

// Waits until every program the killed run started (adopted by this
// process) has ended, but for the file systems left serving a mount, as
// they would have by the next launch. Ended ones are reaped.
void settleOrphans() {
    EXPECT_TRUE(test::waitFor(
        [] {
            bool settled = true;
            const QMap<pid_t, QList<QByteArray>> children = childProcesses();
            for (auto child = children.cbegin(); child != children.cend(); ++child) {
                int status = 0;
                if (::waitpid(child.key(), &status, WNOHANG) == child.key()) continue;
                if (child.value().isEmpty() || !MountTable::isMountPoint(child.value().last()))
                    settled = false;
            }
            return settled;
        },
        20000));
}

} // namespace

// An encryption killed at any moment, then the launch recovery: the folder
// is untouched, no temporary name and no mount is left, and a store under
// the vault's name is only ever a finished one that opens with the password
// and shows the whole folder.
TEST_F(VaultTest, KilledEncryptionLeavesNoHalfVault) {
    ScratchJournal::setDirectory(FileUrl::joinPath(root, "journal"));
    // Programs the killed run started come to this process, to be waited for.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto restore = qScopeGuard([] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ScratchJournal::setDirectory(std::nullopt);
    });
    const QByteArray parent = FileUrl::joinPath(root, "work");
    ASSERT_TRUE(SupportPaths::makeFolders(parent));
    const auto fixture = [&](const QByteArray& place) {
        const QByteArray taxes = FileUrl::joinPath(place, "Taxes");
        for (int i = 0; i < 120; ++i)
            EXPECT_TRUE(AtomicFile::write(FileUrl::joinPath(taxes, "sheet" + QByteArray::number(i) + ".txt"),
                                          QByteArray(3000, char('a' + i % 26))));
        return taxes;
    };
    // Each file's bytes by its name.
    const auto contents = [](const QByteArray& taxes) {
        QMap<QByteArray, QByteArray> files;
        for (const QByteArray& name : test::namesIn(taxes))
            files.insert(name, test::readFile(FileUrl::joinPath(taxes, name)));
        return files;
    };
    QMap<QByteArray, QByteArray> before;
    qint64 duration = 0;
    {
        // One uncut run for its duration.
        const QByteArray calibration = FileUrl::joinPath(root, "calibration");
        const QByteArray taxes = fixture(calibration);
        before = contents(taxes);
        QElapsedTimer clock;
        clock.start();
        Vault::encrypt(FileUrl::fromPath(taxes, true), "pw", trash());
        duration = clock.nsecsElapsed();
    }
    test::RandomKills kills(duration, 1000000);
    for (int round = 0; round < 14; ++round) {
        SCOPED_TRACE(round);
        const QByteArray place = FileUrl::joinPath(parent, QByteArray::number(round));
        const QByteArray taxes = fixture(place);
        kills.run([&] {
            Vault::encrypt(FileUrl::fromPath(taxes, true), "pw", trash());
            return 0;
        });
        settleOrphans();

        // The launch recovery, as the app runs it.
        Vault::lockUnfinished();
        ScratchJournal::recover();

        EXPECT_EQ(contents(taxes), before);
        EXPECT_TRUE(Vault::opened().isEmpty());
        const QList<QByteArray> left = test::namesIn(place);
        if (left.contains("Taxes.vault")) {
            EXPECT_EQ(left, QList<QByteArray>({"Taxes", "Taxes.vault"}));
            const QUrl point =
                Vault::open(FileUrl::fromPath(FileUrl::joinPath(place, "Taxes.vault"), true), "pw");
            EXPECT_EQ(Vault::difference(taxes, FileUrl::path(point)), std::nullopt);
            EXPECT_TRUE(Vault::lock(point));
        } else {
            EXPECT_EQ(left, QList<QByteArray>{"Taxes"});
        }
    }
    settleOrphans();
    // Rounds were really cut short.
    EXPECT_GE(kills.killed(), 4);
}
