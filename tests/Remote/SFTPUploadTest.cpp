// The SFTP client's uploads against a real sshd on loopback: whole files
// only, a full disk, pasted folders of many files, and staging left behind.
#include "SFTPServerFixture.h"

namespace kestrove {
namespace {

using namespace sftptest;

TEST_F(SFTPServerTest, AnUploadToAFullDiskSaysTheServerIsOutOfSpace) {
    // A small disk of its own inside the server's folder.
    const QByteArray full = data("full");
    ASSERT_EQ(::mkdir(full.constData(), 0755), 0);
    const ChildProcess::Outcome mounted =
        ChildProcess::run("/usr/bin/mount", {"-t", "tmpfs", "-o", "size=128k", "tmpfs", full});
    if (mounted.exitStatus != 0)
        GTEST_SKIP() << "needs to mount a small tmpfs: " << mounted.errorOutput.constData();
    struct Unmount {
        QByteArray path;
        ~Unmount() { ChildProcess::run("/usr/bin/umount", {path}); }
    } unmount{full};

    const QByteArray file = m_local.writeFile("big.bin", randomBytes(600 * 1024));
    m_server.trustHostKey();
    SFTPClient sftp = client();
    try {
        sftp.upload(FileUrl::fromPath(file), QStringLiteral("/full/big.bin"), {}, m_context);
        ADD_FAILURE() << "the upload succeeded";
    } catch (const RemoteError& error) {
        EXPECT_TRUE(error.description().startsWith(
            QStringLiteral("Couldn't upload \u201Cbig.bin\u201D: the server is out of space (")))
            << error.description().toStdString();
        // The space there was, not what the partial file left.
        EXPECT_FALSE(error.description().contains(QStringLiteral("(0 bytes free")))
            << error.description().toStdString();
    }
    // Nothing of the upload is left on the small disk, and a file that fits still goes.
    EXPECT_TRUE(temporaries(full).isEmpty());
    const QByteArray small = m_local.writeFile("small.bin", "fits");
    sftp.upload(FileUrl::fromPath(small), QStringLiteral("/full/small.bin"), {}, m_context);
    EXPECT_EQ(test::readFile(full + "/small.bin"), QByteArray("fits"));

    // A folder whose second file doesn't fit says so the same way.
    m_local.writeFile("two/a.bin", randomBytes(80 * 1024));
    m_local.writeFile("two/b.bin", randomBytes(80 * 1024));
    try {
        RemoteTree::upload(sftp, m_local.url("two", true), QStringLiteral("/full"), {}, m_context);
        ADD_FAILURE() << "the folder upload succeeded";
    } catch (const RemoteError& error) {
        EXPECT_TRUE(error.description().startsWith(
            QStringLiteral("Couldn't upload \u201Cb.bin\u201D: the server is out of space (")))
            << error.description().toStdString();
    }
    EXPECT_TRUE(temporaries(full + "/two").isEmpty());
}

TEST_F(SFTPServerTest, UploadsReplaceTheOldFileOnlyWhenComplete) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    ASSERT_TRUE(AtomicFile::write(data("f"), "old version", 0644));
    ASSERT_EQ(::chmod(data("f").constData(), 0640), 0);
    // A failing upload (its local file is gone) leaves the old file and no
    // temporary name.
    try {
        sftp.upload(FileUrl::fromPath(m_local.path("missing")), QStringLiteral("/f"), {}, m_context);
        ADD_FAILURE() << "uploaded a missing file";
    } catch (const Error&) {
    }
    EXPECT_EQ(test::readFile(data("f")), QByteArray("old version"));
    EXPECT_TRUE(temporaries(m_server.dataFolder()).isEmpty());

    // A cancelled one, the same.
    const QByteArray content = randomBytes(3 << 20);
    m_local.writeFile("big", content);
    TransferContext context;
    SFTPClient slow = slowClient();
    auto upload = std::async(std::launch::async, [&] {
        slow.upload(FileUrl::fromPath(m_local.path("big")), QStringLiteral("/f"), {}, context);
    });
    ASSERT_TRUE(eventually([&] {
        const QByteArray holder = partialIn(m_server.dataFolder());
        return !holder.isEmpty() && FileDescriptor::sizeOf(holder + "/f") > 0;
    }));
    context.cancel();
    EXPECT_THROW(upload.get(), CancelledError);
    EXPECT_EQ(test::readFile(data("f")), QByteArray("old version"));
    EXPECT_TRUE(temporaries(m_server.dataFolder()).isEmpty());

    // A complete one takes its place, with the old file's permissions.
    ASSERT_EQ(::chmod(m_local.path("big").constData(), 0666), 0);
    sftp.upload(FileUrl::fromPath(m_local.path("big")), QStringLiteral("/f"), {}, m_context);
    EXPECT_EQ(test::readFile(data("f")), content);
    EXPECT_TRUE(temporaries(m_server.dataFolder()).isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(data("f").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A pasted folder: its small files go in batches (more files than one batch
// holds, in folders this upload makes), a large one alone; every name and
// byte arrives, progress ends at the whole, nothing temporary stays.
TEST_F(SFTPServerTest, AFolderOfManyFilesArrivesWholeWithProgressPerFile) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    const QByteArray tree = m_local.makeFolder("tree");
    const qsizetype many = 1020;
    for (qsizetype i = 0; i < many; ++i)
        m_local.writeFile("tree/many/f" + QByteArray::number(i), "file " + QByteArray::number(i));
    // Names that sftp's parser would split, glob or read as an option, and
    // bytes that aren't UTF-8.
    for (const QByteArray& name : {QByteArray("a b#[1]*?'\"\\ x"), QByteArray("-dash"), QByteArray("caf\xe9"),
                                   QByteArray(".hidden"), QByteArray("empty")})
        m_local.writeFile("tree/odd names/" + name, name == "empty" ? QByteArray() : "named " + name);
    m_local.writeFile("tree/odd names/deeper/large.bin", randomBytes(4000001));
    m_local.makeFolder("tree/odd names/empty folder");

    std::mutex lock;
    QList<std::pair<int64_t, int64_t>> reports;
    RemoteTree::upload(
        sftp, FileUrl::fromPath(tree), QStringLiteral("/"),
        [&](int64_t done, int64_t total) {
            std::lock_guard guard(lock);
            reports.append({done, total});
        },
        m_context);

    EXPECT_EQ(test::treeBelow(data("tree")), test::treeBelow(tree));
    EXPECT_TRUE(test::temporariesBelow(m_server.dataFolder()).isEmpty());
    EXPECT_TRUE(RemoteStaging::leftOver(sftp.stagingServer()).isEmpty());
    ASSERT_FALSE(reports.isEmpty());
    const int64_t total = reports.last().second;
    EXPECT_EQ(reports.last(), std::make_pair(total, total));
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // A report for each file.
    EXPECT_GT(reports.size(), many);
}

// Into folders that are there already: a replaced file keeps its old
// permissions and the others stay; a file whose place holds a folder fails
// with the files before it in place and nothing temporary left.
TEST_F(SFTPServerTest, AFolderMergedIntoAnExistingOneKeepsPermissionsAndStopsAtAFailure) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    ASSERT_TRUE(AtomicFile::write(data("tree/old.txt"), "old version", 0644));
    ASSERT_EQ(::chmod(data("tree/old.txt").constData(), 0640), 0);
    ASSERT_TRUE(AtomicFile::write(data("tree/untouched"), "stays", 0644));
    // Enough files for several sessions at once; the last session meets a
    // folder where its file goes.
    ASSERT_TRUE(AtomicFile::write(data("tree/m/f120/inside"), "a folder where a file goes", 0644));
    const QByteArray tree = m_local.makeFolder("tree");
    m_local.writeFile("tree/old.txt", "new version");
    m_local.writeFile("tree/new.txt", "new file");
    ASSERT_EQ(::chmod(m_local.path("tree/new.txt").constData(), 0604), 0);
    const auto name = [](int i) { return "f" + QByteArray::number(i).rightJustified(3, '0'); };
    for (int i = 0; i < 150; ++i)
        m_local.writeFile("tree/m/" + name(i), name(i));

    EXPECT_THROW(RemoteTree::upload(sftp, FileUrl::fromPath(tree), QStringLiteral("/"), {}, m_context),
                 Error);

    EXPECT_EQ(test::readFile(data("tree/old.txt")), QByteArray("new version"));
    EXPECT_EQ(test::readFile(data("tree/new.txt")), QByteArray("new file"));
    EXPECT_EQ(test::readFile(data("tree/untouched")), QByteArray("stays"));
    struct stat st {};
    ASSERT_EQ(::stat(data("tree/old.txt").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(data("tree/new.txt").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(test::readFile(data("tree/m/" + name(i))), name(i));
    EXPECT_EQ(test::readFile(data("tree/m/f120/inside")), QByteArray("a folder where a file goes"));
    EXPECT_FALSE(test::exists(data("tree/m/f121")));
    EXPECT_TRUE(test::temporariesBelow(m_server.dataFolder()).isEmpty());
    EXPECT_TRUE(RemoteStaging::leftOver(sftp.stagingServer()).isEmpty());
}

// Stop in the middle of a batch: the files already there are whole, the
// one under way is gone with its staging folder, nothing else arrived.
TEST_F(SFTPServerTest, StoppingAFolderUploadLeavesOnlyWholeFiles) {
    m_server.trustHostKey();
    const QByteArray tree = m_local.makeFolder("tree");
    QMap<QByteArray, QByteArray> sources;
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = "f" + QByteArray::number(100 + i);
        sources.insert(name, randomBytes(100000) + name);
        m_local.writeFile("tree/" + name, sources.value(name));
    }
    SFTPClient slow = slowClient();
    TransferContext context;
    std::atomic<int64_t> done{0};
    auto upload = std::async(std::launch::async, [&] {
        RemoteTree::upload(
            slow, FileUrl::fromPath(tree), QStringLiteral("/"), [&](int64_t bytes, int64_t) { done = bytes; },
            context);
    });
    // Three files whole and the fourth under way.
    const int64_t threeFiles = 3 * (100000 + 4);
    ASSERT_TRUE(eventually([&] { return done > threeFiles; }, 60s));
    context.cancel();
    EXPECT_THROW(upload.get(), CancelledError);

    const QMap<QByteArray, QByteArray> arrived = test::treeBelow(data("tree"));
    EXPECT_GE(arrived.size(), 3);
    EXPECT_LT(arrived.size(), sources.size());
    for (auto it = arrived.cbegin(); it != arrived.cend(); ++it)
        EXPECT_EQ(it.value(), sources.value(it.key())) << it.key().constData();
    EXPECT_TRUE(test::temporariesBelow(m_server.dataFolder()).isEmpty());
    EXPECT_TRUE(RemoteStaging::leftOver(slow.stagingServer()).isEmpty());
}

// What an upload left when its process ended before it could clean up is
// removed at the next connection: only the recorded staging folder, never
// one that merely looks like it.
TEST_F(SFTPServerTest, StagingFoldersLeftByAnEndedProcessGoAtTheNextConnection) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    ASSERT_TRUE(AtomicFile::write(data(".kestrove-up-A1/f"), "cut off", 0644));
    ASSERT_TRUE(AtomicFile::write(data(".kestrove-up-B2/f"), "not ours", 0644));
    // A folder upload's batch records its staging folder, which holds the
    // file it was writing under that file's own name.
    ASSERT_TRUE(AtomicFile::write(data("d/.kestrove-up-C3/-a b*"), "cut off", 0644));
    // As the ended process left them: recorded, no longer in use.
    RemoteStaging::release(RemoteStaging::record(sftp.stagingServer(), QStringLiteral("/.kestrove-up-A1/f")));
    RemoteStaging::release(
        RemoteStaging::record(sftp.stagingServer(), QStringLiteral("/d/.kestrove-up-C3/")));

    sftp.list(QStringLiteral("/"), m_context);
    EXPECT_EQ(temporaries(m_server.dataFolder()), QList<QByteArray>{".kestrove-up-B2"});
    EXPECT_TRUE(temporaries(data("d")).isEmpty());
    EXPECT_EQ(test::readFile(data(".kestrove-up-B2/f")), QByteArray("not ours"));
    EXPECT_TRUE(RemoteStaging::leftOver(sftp.stagingServer()).isEmpty());
}

} // namespace
} // namespace kestrove
