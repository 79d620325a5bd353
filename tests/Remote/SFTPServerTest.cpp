// The SFTP client against a real sshd on loopback: key and password logins,
// host keys, downloads with pause, resume and cancel, and the operations.
#include "SFTPServerFixture.h"

namespace kestrove {
namespace {

using namespace sftptest;

// Whether any process holds the text in its environment or arguments as
// they were started.
bool anyProcessHolds(const QByteArray& text) {
    // Process folders in /proc are named by number, so entries such as "self" are passed over.
    // isdigit is undefined for a negative char, hence the cast to unsigned char.
    for (const QByteArray& pid : test::namesIn("/proc")) {
        if (pid.isEmpty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        // Both files hold their strings one after another with NUL bytes between, and the search
        // is over the raw bytes, so the text is found inside a longer argument or variable too.
        // The test's own process is among those searched.
        for (const char* part : {"/environ", "/cmdline"})
            if (test::readFile("/proc/" + pid + part).contains(text)) return true;
    }
    return false;
}

// The one test for an unknown server: it never calls m_server.trustHostKey(), so the first list()
// must throw. The steps build on each other: refuse, refuse a wrong fingerprint, trust the right
// one, then change the server's key.
TEST_F(SFTPServerTest, FirstConnectionShowsTheHostKeyAndTrustsItOnlyWhenConfirmed) {
    SFTPClient sftp = client();
    QString fingerprint;
    try {
        sftp.list(QStringLiteral("/"), m_context);
        // FAIL leaves the test at once, because the steps below need the fingerprint from the
        // exception. ADD_FAILURE, used where later steps can still say something, records the
        // failure and goes on.
        FAIL() << "an unknown host key was accepted";
    } catch (const SFTPHostKeyError& error) {
        fingerprint = error.fingerprint;
        EXPECT_EQ(error.fingerprint, m_server.hostKeyFingerprint());
        EXPECT_TRUE(error.description().contains(m_server.hostKeyFingerprint()));
        EXPECT_EQ(error.keyType, QStringLiteral("ssh-ed25519"));
    }
    // Being shown the key must not count as trusting it: the refused connection has written
    // nothing.
    EXPECT_FALSE(test::exists(SFTPClient::knownHostsFile()));
    // A fingerprint that isn't the server's must be refused and again leave no file behind, so a
    // caller can't store a key other than the one the user confirmed.
    EXPECT_THROW(sftp.trustHostKey(QStringLiteral("SHA256:not-the-key"), m_context), RemoteError);
    EXPECT_FALSE(test::exists(SFTPClient::knownHostsFile()));

    sftp.trustHostKey(fingerprint, m_context);
    // The caller passes only the fingerprint, yet the file must hold the whole key, since a later
    // connection compares keys.
    EXPECT_TRUE(test::readFile(SFTPClient::knownHostsFile()).contains(m_server.hostKeyLine()));
    EXPECT_TRUE(sftp.list(QStringLiteral("/"), m_context).isEmpty());
    EXPECT_EQ(sftp.stat(QStringLiteral("/"), m_context), RemoteItem(QStringLiteral("/"), true, 0));

    // A server whose key then changes is refused with the host-key sentence.
    ASSERT_TRUE(m_server.changeHostKey());
    // Caught as a plain RemoteError, this checks what a caller sees who knows nothing of host
    // keys. The next test looks into the details through SFTPHostKeyChangedError.
    try {
        sftp.list(QStringLiteral("/"), m_context);
        FAIL() << "a changed host key was accepted";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::process);
        EXPECT_TRUE(error.text.startsWith(QStringLiteral("The server's host key has changed")))
            << error.what();
    }
}

// A changed host key names both keys as ssh prints them and the file and
// line of the old one; forgetting it removes only this server's line from
// Kestrove's own file, and the next connection asks about the new key. A
// key kept in ~/.ssh/known_hosts is named there and never touched.
TEST_F(SFTPServerTest, AChangedHostKeyShowsBothKeysAndOnlyKestrovesOwnLineIsForgotten) {
    SFTPClient sftp = client();
    // The host part of a known_hosts line for this server. The test writes the old key under it
    // and later searches for it to see whether the line is still there.
    const QString pattern = sftp.hostPattern();
    const QByteArray ours = SFTPClient::knownHostsFile();
    const QByteArray users = SupportPaths::home() + "/.ssh/known_hosts";
    struct Case {
        QByteArray file; // where the old key is kept
        bool inOwnFile;
    } cases[] = {{ours, true}, {users, false}};
    // Each round starts from scratch: both files are removed and the old fingerprint is read anew,
    // because the round before has changed the server's key.
    for (const Case& c : cases) {
        const QString oldFingerprint = m_server.hostKeyFingerprint();
        // Three lines that must survive: a comment, the same key under another port and the same
        // key under another host. Forgetting by key instead of by host would take the last two as
        // well.
        const QByteArray others = "# kept\n[127.0.0.1]:1 " + m_server.hostKeyLine() + "\nnas.example " +
                                  m_server.hostKeyLine() + "\n";
        ::unlink(ours.constData());
        ::unlink(users.constData());
        SupportPaths::makeFolders(FileUrl::parentPath(c.file), 0700);
        ASSERT_TRUE(
            AtomicFile::write(c.file, others + pattern.toUtf8() + ' ' + m_server.hostKeyLine() + '\n', 0600));
        // The old line has to be accepted first. Without this, a badly written line would make the
        // server unknown, and the refusal below would have another cause than the changed key.
        ASSERT_TRUE(sftp.list(QStringLiteral("/"), m_context).isEmpty());
        ASSERT_TRUE(m_server.changeHostKey());
        const QString newFingerprint = m_server.hostKeyFingerprint();
        // Guards the checks below: with equal fingerprints the old and new lines couldn't be told
        // apart.
        ASSERT_NE(newFingerprint, oldFingerprint);
        try {
            sftp.list(QStringLiteral("/"), m_context);
            FAIL() << "a changed host key was accepted";
        } catch (const SFTPHostKeyChangedError& error) {
            EXPECT_EQ(error.newFingerprintLine(),
                      QStringLiteral("ED25519 key fingerprint is ") + newFingerprint);
            EXPECT_EQ(error.oldFingerprintLine(),
                      QStringLiteral("ED25519 key fingerprint is ") + oldFingerprint);
            EXPECT_EQ(error.file, c.file);
            EXPECT_EQ(error.line, 4);
            EXPECT_EQ(error.inOwnFile, c.inOwnFile);
            const QString text = error.description();
            EXPECT_TRUE(text.startsWith(QStringLiteral("The server's host key has changed"))) << error.what();
            EXPECT_TRUE(text.contains(newFingerprint) && text.contains(oldFingerprint)) << error.what();
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.file))) << error.what();
        }
        // With the old key in the user's file there is nothing to forget, so the count is 0 and
        // the line remains. The server would still be refused, which is why this round ends here.
        if (!c.inOwnFile) {
            EXPECT_EQ(sftp.forgetHostKey(), 0);
            EXPECT_TRUE(test::readFile(users).contains(pattern.toUtf8())); // the user's own file stays
            continue;
        }
        EXPECT_EQ(sftp.forgetHostKey(), 1);
        // Compared byte for byte with what was written ahead of the server's line, so a lost
        // comment or a rewritten neighbour would show.
        EXPECT_EQ(test::readFile(ours), others);
        // Once the old line is gone the server is unknown rather than changed, so the exception is
        // SFTPHostKeyError and carries the new key alone. Trusting that fingerprint then lets the
        // client in.
        try {
            sftp.list(QStringLiteral("/"), m_context);
            FAIL() << "a forgotten host key's server was connected to";
        } catch (const SFTPHostKeyError& error) {
            EXPECT_EQ(error.fingerprint, newFingerprint);
            EXPECT_EQ(error.fingerprintLine(),
                      QStringLiteral("ED25519 key fingerprint is ") + newFingerprint);
        }
        sftp.trustHostKey(newFingerprint, m_context);
        EXPECT_TRUE(sftp.list(QStringLiteral("/"), m_context).isEmpty());
    }
}

// Runs the operations in one chain, each using what the former left: the uploaded file is listed,
// downloaded, moved and at last deleted with its folder. Results are mostly read from the server's
// disk, so an error the client makes the same way in both directions can't cancel itself out.
TEST_F(SFTPServerTest, OperationsOnARealServer) {
    // Without this the first operation would throw SFTPHostKeyError, as in the first test.
    m_server.trustHostKey();
    SFTPClient sftp = client();
    // Names that sftp's command parser would otherwise split, glob or unescape.
    const QString tricky = QStringLiteral("a b#[1]*?'\"\\ caf\u00e9 -x.txt");
    const QByteArray content = randomBytes(100000);
    const QUrl source = FileUrl::fromPath(m_local.writeFile("source", content));

    sftp.makeFolder(QStringLiteral("/docs"), m_context);
    try {
        // The slash at the end changes nothing about the folder meant, but the error must name the
        // path just as the caller gave it.
        sftp.makeFolder(QStringLiteral("/docs/"), m_context);
        ADD_FAILURE() << "an existing folder was made again";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::exists(QStringLiteral("/docs/")));
    }
    sftp.upload(source, QStringLiteral("/docs/") + tricky, {}, m_context);
    EXPECT_EQ(test::readFile(data("docs/" + tricky.toUtf8())), content);
    // A name that begins with a dash could be taken for an option by a command line.
    sftp.upload(source, QStringLiteral("/-dash"), {}, m_context);
    EXPECT_TRUE(test::exists(data("-dash")));

    const QList<RemoteItem> listed = sftp.list(QStringLiteral("/docs/"), m_context);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].path, QStringLiteral("/docs/") + tricky);
    EXPECT_EQ(listed[0].size, content.size());
    EXPECT_FALSE(listed[0].isFolder);
    // The time is optional, so it must be known to be there before the line below reads through
    // it.
    ASSERT_TRUE(listed[0].modified);
    // The difference is taken without its sign, so the file may seem up to two minutes older or
    // newer than now. That leaves room for a slow run while still catching a time read in the
    // wrong zone.
    EXPECT_LT(std::abs(listed[0].modified->secondsSince(Date::now())), 120.0);
    EXPECT_EQ(sftp.stat(QStringLiteral("/docs"), m_context).isFolder, true);
    // stat() and list() must describe the same file alike, down to its size and time, since
    // callers hand items from either one to other operations.
    EXPECT_EQ(sftp.stat(QStringLiteral("/docs/") + tricky, m_context), listed[0]);

    QList<std::pair<int64_t, int64_t>> reports;
    const QUrl target = FileUrl::fromPath(m_local.path("copy of it"));
    sftp.download(
        QStringLiteral("/docs/") + tricky, target,
        [&](int64_t done, int64_t total) {
            reports.append({done, total});
        },
        m_context);
    EXPECT_EQ(test::readFile(m_local.path("copy of it")), content);
    ASSERT_FALSE(reports.isEmpty());
    // The last report must be the full size for both numbers, here (100000, 100000), or a progress
    // bar would stop short of its end.
    EXPECT_EQ(reports.last(), std::make_pair(int64_t(content.size()), int64_t(content.size())));
    EXPECT_TRUE(temporaries(m_local.path()).isEmpty());

    // The new name has a space and brackets, so the destination of a move is put to the same test
    // as the paths before it.
    const QString renamed = QStringLiteral("/docs/renamed [2]");
    sftp.move(QStringLiteral("/docs/") + tricky, renamed, m_context);
    try {
        sftp.stat(QStringLiteral("/docs/") + tricky, m_context);
        ADD_FAILURE() << "the old name is still there";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::notFound(QStringLiteral("/docs/") + tricky));
    }
    sftp.upload(source, QStringLiteral("/docs/other"), {}, m_context);
    // A move to a name that is taken must throw instead of replacing, even when that name is the
    // item's own.
    EXPECT_THROW(sftp.move(QStringLiteral("/docs/other"), renamed, m_context), RemoteError);
    EXPECT_THROW(sftp.move(renamed, renamed, m_context), RemoteError);
    EXPECT_EQ(test::readFile(data("docs/renamed [2]")), content);

    // A missing item is reported with its server path.
    try {
        sftp.download(QStringLiteral("/nothing here"), FileUrl::fromPath(m_local.path("none")), {},
                      m_context);
        ADD_FAILURE() << "a missing file was downloaded";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::notFound(QStringLiteral("/nothing here")));
    }
    // A failed download leaves neither an empty target nor a temporary file beside it.
    EXPECT_FALSE(test::exists(m_local.path("none")));
    EXPECT_TRUE(temporaries(m_local.path()).isEmpty());
    // A file where a folder is asked for is the tool's failure, not "exists".
    try {
        sftp.makeFolder(QStringLiteral("/docs/other"), m_context);
        ADD_FAILURE() << "mkdir over a file succeeded";
    } catch (const RemoteError& error) {
        EXPECT_NE(error.code, RemoteError::Code::exists);
    }

    // A whole tree goes in one batch.
    sftp.makeFolder(QStringLiteral("/docs/b"), m_context);
    // The folder now holds two files and a subfolder with a file of its own, so deleting it has to
    // go more than one level down.
    sftp.upload(source, QStringLiteral("/docs/b/y"), {}, m_context);
    sftp.deleteItem(sftp.stat(QStringLiteral("/docs"), m_context), m_context);
    EXPECT_FALSE(test::exists(data("docs")));
    // This item is made by hand with size 0 although the file has 100000 bytes: deleting goes by
    // path and kind and must not depend on the size.
    sftp.deleteItem(RemoteItem(QStringLiteral("/-dash"), false, 0), m_context);
    EXPECT_TRUE(sftp.list(QStringLiteral("/"), m_context).isEmpty());
}

TEST_F(SFTPServerTest, LoginFolderAndMissingRoot) {
    m_server.trustHostKey();
    m_local.writeFile("f", "x");
    // With no root given, "/" stands for the folder the login lands in, which here is the server's
    // data folder.
    SFTPClient::Config c = config(QString());
    SFTPClient(c).upload(FileUrl::fromPath(m_local.path("f")), QStringLiteral("/in-login-folder"), {},
                         m_context);
    EXPECT_TRUE(test::exists(data("in-login-folder")));
    // The changed configuration takes effect through a new client below.
    c.rootPath = QString::fromUtf8(m_server.dataFolder() + "/missing");
    try {
        // The root always looks like a folder to the caller, so stat() on it must really ask the
        // server. A missing root has to be reported, not answered with a made-up folder.
        SFTPClient(c).stat(QStringLiteral("/"), m_context);
        ADD_FAILURE() << "a missing root was entered";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::notFound);
    }
}

TEST_F(SFTPServerTest, UnknownKeyIsRefused) {
    m_server.trustHostKey();
    // ssh-keygen writes the private key to the path after -f and its public half beside it. The
    // server is never given this pair, so a login with it must fail.
    ASSERT_EQ(ChildProcess::run("/usr/bin/ssh-keygen",
                                {"-q", "-t", "ed25519", "-N", "", "-f", m_local.path("stranger")})
                  .exitStatus,
              0);
    // Only the key differs from the configuration that works in the other tests, and the host key
    // is already trusted, so the refusal can come from nothing but the login.
    SFTPClient::Config c = config();
    c.identityFile = QString::fromUtf8(m_local.path("stranger"));
    try {
        SFTPClient(c).list(QStringLiteral("/"), m_context);
        FAIL() << "a stranger's key was accepted";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::unauthorized());
    }
}

TEST_F(SFTPServerTest, PasswordLogin) {
    test::PasswordUser user;
    if (!user.isReady()) GTEST_SKIP() << "needs root to make the test user";
    m_server.trustHostKey();
    // The test user needs to own the data folder to upload into it. Handing it over takes root,
    // which is why the test is skipped without it.
    ASSERT_EQ(::chown(m_server.dataFolder().constData(), user.uid(), user.gid()), 0);
    SFTPClient::Config c = config();
    c.username = QString::fromLatin1(test::PasswordUser::name);
    // The key must go, or a login by key could succeed and hide that the wrong password was
    // refused.
    c.identityFile.clear();
    c.password = QStringLiteral("wrong") + user.password();
    try {
        SFTPClient(c).list(QStringLiteral("/"), m_context);
        FAIL() << "a wrong password was accepted";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::unauthorized());
    }
    c.password = user.password();
    SFTPClient sftp(c);
    const QByteArray content("by password");
    sftp.upload(FileUrl::fromPath(m_local.writeFile("f", content)), QStringLiteral("/p.txt"), {}, m_context);
    const QList<RemoteItem> items = sftp.list(QStringLiteral("/"), m_context);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].size, content.size());
    // The owner of the file on disk shows who was really signed in: it must be the test user, not
    // the account that runs the server.
    struct stat st {};
    ASSERT_EQ(::stat(data("p.txt").constData(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid());
    // The password is in no process's arguments or environment.
    EXPECT_FALSE(anyProcessHolds(user.password().toUtf8()));
    // A refused file operation is not a refused login.
    m_local.writeFile("g", "x");
    // Mode 0555 takes the right to write from the owner too. The login stays valid, so the error
    // must be forbidden and not unauthorized.
    ASSERT_EQ(::chmod(m_server.dataFolder().constData(), 0555), 0);
    try {
        sftp.upload(FileUrl::fromPath(m_local.path("g")), QStringLiteral("/g"), {}, m_context);
        ADD_FAILURE() << "wrote into a read-only folder";
    } catch (const RemoteError& error) {
        // Refused, and the message says what and where.
        EXPECT_EQ(error.code, RemoteError::Code::forbidden) << error.what();
        EXPECT_EQ(error.description(),
                  QStringLiteral("The server doesn't allow you to upload \u201C/g\u201D (access denied)."));
    }

    // A destination that can't be looked at is not free: nothing replaces
    // what may be there.
    ASSERT_EQ(::chmod(m_server.dataFolder().constData(), 0755), 0);
    const QByteArray hidden = m_server.dataFolder() + "/hidden";
    // The folder and its file are made by the test itself, not through the client, so "keep me" is
    // there although the signed-in user can't see it.
    ASSERT_EQ(::mkdir(hidden.constData(), 0700), 0);
    ASSERT_TRUE(AtomicFile::write(hidden + "/x", "keep me", 0644));
    // Writable but not searchable: nothing in it can be looked up.
    ASSERT_EQ(::chmod(hidden.constData(), 0200), 0);
    ASSERT_EQ(::chown(hidden.constData(), user.uid(), user.gid()), 0);
    try {
        // The data folder is writable again and /p.txt is the user's own, so only the destination
        // can cause the refusal. The answer to looking it up is "access denied", which must not be
        // read as "not there".
        sftp.move(QStringLiteral("/p.txt"), QStringLiteral("/hidden/x"), m_context);
        ADD_FAILURE() << "moved onto a destination it couldn't see";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::forbidden) << error.what();
    }
    // Both ends are checked: the file at the destination is unchanged and the source has not left
    // its place. The test can read past the folder's mode because it runs as root.
    EXPECT_EQ(test::readFile(hidden + "/x"), QByteArray("keep me"));
    EXPECT_EQ(test::readFile(data("p.txt")), content);
}

TEST_F(SFTPServerTest, DownloadsReplaceOnlyCompleteFilesAndNeverFolders) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    m_local.writeFile("remote", "new content");
    sftp.upload(FileUrl::fromPath(m_local.path("remote")), QStringLiteral("/f"), {}, m_context);

    m_local.writeFile("target", "old");
    sftp.download(QStringLiteral("/f"), FileUrl::fromPath(m_local.path("target")), {}, m_context);
    EXPECT_EQ(test::readFile(m_local.path("target")), QByteArray("new content"));

    // The target is now a folder with something in it. The download has to fail instead of
    // removing the folder to make room for the file.
    m_local.writeFile("folder/keep", "kept");
    EXPECT_THROW(
        sftp.download(QStringLiteral("/f"), FileUrl::fromPath(m_local.path("folder")), {}, m_context), Error);
    EXPECT_EQ(test::readFile(m_local.path("folder/keep")), QByteArray("kept"));
    EXPECT_TRUE(temporaries(m_local.path()).isEmpty());

    // Cancelled before it starts: nothing is made, the old file stays.
    TransferContext cancelled;
    cancelled.cancel();
    // The target's parent folder doesn't exist either, so this also shows that the cancellation is
    // noticed before any folder is made.
    EXPECT_THROW(
        sftp.download(QStringLiteral("/f"), FileUrl::fromPath(m_local.path("new/t3")), {}, cancelled),
        CancelledError);
    EXPECT_FALSE(test::exists(m_local.path("new")));

    // Through the tree download, into a folder of the item's name.
    sftp.makeFolder(QStringLiteral("/tree"), m_context);
    sftp.upload(FileUrl::fromPath(m_local.path("remote")), QStringLiteral("/tree/x"), {}, m_context);
    RemoteTree::downloadAs(sftp, sftp.stat(QStringLiteral("/tree"), m_context),
                           m_local.url("into/tree", true), {}, m_context);
    EXPECT_EQ(test::readFile(m_local.path("into/tree/x")), QByteArray("new content"));
}

TEST_F(SFTPServerTest, PausedDownloadStopsTheChildAndResumes) {
    m_server.trustHostKey();
    // 3 << 20 is 3145728 bytes. With the slow client that leaves time to pause while the file is
    // still incomplete.
    const QByteArray content = randomBytes(3 << 20);
    m_local.writeFile("big", content);
    client().upload(FileUrl::fromPath(m_local.path("big")), QStringLiteral("/big"), {}, m_context);

    auto gate = std::make_shared<PauseGate>();
    TransferContext context(gate);
    // Atomic because the progress callback runs away from the test's thread. It starts at -1,
    // which no real total can be, so a callback that never ran would show.
    std::atomic<int64_t> lastTotal{-1};
    SFTPClient slow = slowClient();
    // The future is declared after everything its task refers to. If an ASSERT leaves the test
    // early, the future is destroyed first and waits for the task, so the task never uses objects
    // that are gone.
    auto done = std::async(std::launch::async, [&] {
        slow.download(
            QStringLiteral("/big"), FileUrl::fromPath(m_local.path("out")),
            [&](int64_t, int64_t total) { lastTotal = total; }, context);
    });
    QByteArray partial;
    // The condition also stores the path it finds, and partial is used further down. It must lie
    // beside the target under the temporary prefix and have some bytes, so that the pause falls
    // within the transfer.
    ASSERT_TRUE(eventually([&] {
        partial = partialIn(m_local.path());
        return partial.startsWith(m_local.path(".kestrove-dl-")) && FileDescriptor::sizeOf(partial) > 0;
    }));
    gate->pause();
    // The transfer stops at the gate: it writes nothing more until resumed.
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; })) << "the transfer went on while paused";
    // A size strictly between 0 and the whole shows that the transfer was caught midway. At either
    // end, pausing and resuming would prove nothing.
    const int64_t held = FileDescriptor::sizeOf(partial);
    EXPECT_GT(held, 0);
    EXPECT_LT(held, content.size());
    gate->resume();
    // get() waits for the task and throws again whatever it threw, so a failed download fails the
    // test here. It must come after resume(), or both sides would wait for ever.
    done.get();
    EXPECT_EQ(test::readFile(m_local.path("out")), content);
    EXPECT_EQ(lastTotal.load(), content.size());
    EXPECT_FALSE(test::exists(partial));
}

TEST_F(SFTPServerTest, CancellingAPausedTransferEndsItsChild) {
    m_server.trustHostKey();
    const QByteArray content = randomBytes(3 << 20);
    m_local.writeFile("big", content);
    m_local.writeFile("out", "previous");
    client().upload(FileUrl::fromPath(m_local.path("big")), QStringLiteral("/big"), {}, m_context);

    auto gate = std::make_shared<PauseGate>();
    TransferContext context(gate);
    SFTPClient slow = slowClient();
    auto done = std::async(std::launch::async, [&] {
        slow.download(QStringLiteral("/big"), FileUrl::fromPath(m_local.path("out")), {}, context);
    });
    QByteArray partial;
    ASSERT_TRUE(eventually([&] {
        partial = partialIn(m_local.path());
        return !partial.isEmpty() && FileDescriptor::sizeOf(partial) > 0;
    }));
    gate->pause();
    ASSERT_TRUE(eventually([&] { return gate->waiting() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // The gate stays paused on purpose: cancelling alone has to wake the waiting transfer. The
    // time is taken from just before, and the limit of 4 seconds catches one that ends only by a
    // long timeout.
    context.cancel();
    EXPECT_THROW(done.get(), CancelledError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_FALSE(test::exists(partial));
    // The cancelled download must not have touched the file that was there before it.
    EXPECT_EQ(test::readFile(m_local.path("out")), QByteArray("previous"));

    // An upload paused the same way stops growing on the server; it grows
    // under a temporary name while the old file stays whole.
    m_local.writeFile("old", "old version");
    client().upload(FileUrl::fromPath(m_local.path("old")), QStringLiteral("/up"), {}, m_context);
    // The first context is cancelled for good, so the upload gets its own gate and context. The
    // slow client is the same one, which must still work after a cancelled transfer.
    auto uploadGate = std::make_shared<PauseGate>();
    TransferContext uploadContext(uploadGate);
    QList<int64_t> reports;
    std::mutex reportsLock;
    auto upload = std::async(std::launch::async, [&] {
        slow.upload(
            FileUrl::fromPath(m_local.path("big")), QStringLiteral("/up"),
            [&](int64_t done, int64_t total) {
                // The callback fills the list on another thread, so it shares a lock with the
                // reading at the end. Here done is the callback's byte count, not the future of
                // the same name above.
                std::lock_guard guard(reportsLock);
                EXPECT_LE(done, total);
                reports.append(done);
            },
            uploadContext);
    });
    QByteArray written;
    ASSERT_TRUE(eventually([&] {
        // The upload grows as "up" inside a temporary folder. While there is no such folder holder
        // is empty and written would be "/up", so the prefix is checked first and the size is
        // asked only if it matches.
        const QByteArray holder = partialIn(m_server.dataFolder());
        written = holder + "/up";
        return holder.contains("/.kestrove-up-") && FileDescriptor::sizeOf(written) > 0;
    }));
    uploadGate->pause();
    // Every write it sent was answered before it stopped at the gate.
    ASSERT_TRUE(eventually([&] { return uploadGate->waiting() == 1; }));
    const int64_t held = FileDescriptor::sizeOf(written);
    EXPECT_GT(held, 0);
    EXPECT_LT(held, content.size());
    // Checked while the upload is held halfway: whoever reads /up now must get the old version,
    // not a mixture or a part.
    EXPECT_EQ(test::readFile(data("up")), QByteArray("old version"));
    uploadGate->resume();
    upload.get();
    EXPECT_EQ(test::readFile(data("up")), content);
    EXPECT_TRUE(temporaries(m_server.dataFolder()).isEmpty());
    std::lock_guard guard(reportsLock);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), content.size());
}

TEST_F(SFTPServerTest, OneClientServesManyThreads) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    m_local.writeFile("f", "shared");
    std::vector<std::future<void>> tasks;
    for (int i = 0; i < 12; ++i) {
        // i is captured by value because the loop goes on changing it while the tasks run; by
        // reference, two tasks could use the same path. The client and the context are shared on
        // purpose.
        tasks.push_back(std::async(std::launch::async, [&, i] {
            const QString path = QStringLiteral("/f%1").arg(i);
            sftp.upload(FileUrl::fromPath(m_local.path("f")), path, {}, m_context);
            EXPECT_EQ(sftp.stat(path, m_context).size, 6);
        }));
    }
    // An exception in a task comes out only at get(), so each future is asked, and one failure
    // doesn't hide the others.
    for (auto& task : tasks)
        EXPECT_NO_THROW(task.get());
    EXPECT_EQ(sftp.list(QStringLiteral("/"), m_context).size(), 12);
}

// sftp prints names so that some can be read several ways; the client shows
// and acts on exact names only.
TEST_F(SFTPServerTest, NamesThatPrintAlikeAreConfirmedBeforeUse) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    // In these literals "x\\101" is five bytes with a real backslash. As an octal escape \101
    // would be the letter A, and \201 would be the byte 0x81, so each such name has a partner it
    // could be mistaken for.
    const struct {
        QByteArray name;
        QByteArray content;
    } files[] = {
        {"x\\101", "literal"},                                 // printed as it is: never the letter A
        {"xA", "the letter"},        {"x\\201", "backslash"},  // printed like the byte 0x81
        {"x\x81", "byte"},           {"caf\xc3\xa9", "utf-8"}, // only the bytes exist
        {"nl\nsecond", "line feed"}, {"a -> b", "arrow"},
    };
    for (const auto& file : files)
        ASSERT_TRUE(AtomicFile::write(data(file.name), file.content, 0644));
    ASSERT_TRUE(AtomicFile::write(data("sub/inner"), "inside", 0644));
    ASSERT_EQ(::symlink("xA", data("to-file").constData()), 0);
    ASSERT_EQ(::symlink("sub", data("to-folder").constData()), 0);
    ASSERT_EQ(::symlink("nowhere", data("dangling").constData()), 0);

    // Keyed by the bytes of the name, because 0x81 alone is not valid UTF-8 and the test must
    // compare exactly what is on the disk.
    QHash<QByteArray, RemoteItem> listed;
    for (const RemoteItem& item : sftp.list(QStringLiteral("/"), m_context))
        listed.insert(FileName::encode(item.name()), item);
    // A hash gives its keys in no fixed order, so they are sorted before the comparison. Bytes
    // count as unsigned, which puts "xA" (0x41) before the backslash (0x5c) and 0x81 last.
    QList<QByteArray> names = listed.keys();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QList<QByteArray>{"a -> b", "caf\xc3\xa9", "dangling", "nl\nsecond", "sub", "to-file",
                                        "to-folder", "xA", "x\\101", "x\\201", "x\x81"}));
    for (const auto& file : files)
        EXPECT_EQ(listed.value(file.name).size, file.content.size()) << file.name.constData();
    // Links: their target's kind and size, where it can be read.
    EXPECT_EQ(listed.value("to-file").size, 10);
    EXPECT_FALSE(listed.value("to-file").isFolder);
    EXPECT_TRUE(listed.value("to-folder").isFolder);
    // A link without a target can't be followed, but it must still be listed, as something that is
    // not a folder.
    EXPECT_FALSE(listed.value("dangling").isFolder);
    // 7 is the length of "literal". Had the name been read as "xA", the size would be 10, the
    // length of "the letter".
    EXPECT_EQ(sftp.stat(QStringLiteral("/x\\101"), m_context).size, 7);

    // Deleting the entry shown as "x\101" deletes that file, no other.
    sftp.deleteItem(listed.value("x\\101"), m_context);
    EXPECT_FALSE(test::exists(data("x\\101")));
    EXPECT_EQ(test::readFile(data("xA")), QByteArray("the letter"));
    sftp.deleteItem(listed.value("x\x81"), m_context);
    EXPECT_FALSE(test::exists(data("x\x81")));
    // The two names that look alike have different contents, so this shows that the right one of
    // them was deleted.
    EXPECT_EQ(test::readFile(data("x\\201")), QByteArray("backslash"));
    // A link to a folder goes as a link; its folder stays.
    sftp.deleteItem(listed.value("to-folder"), m_context);
    EXPECT_FALSE(test::exists(data("to-folder")));
    EXPECT_EQ(test::readFile(data("sub/inner")), QByteArray("inside"));
    sftp.download(QStringLiteral("/x\\201"), FileUrl::fromPath(m_local.path("got")), {}, m_context);
    EXPECT_EQ(test::readFile(m_local.path("got")), QByteArray("backslash"));
}

// A folder holding links to itself and to "/": the download ends at once with
// the folder's own files and the links named, instead of walking the whole
// server or copying the folder into itself until the server's links give out.
TEST_F(SFTPServerTest, AFolderDownloadLeavesLinksToFoldersOut) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    ASSERT_TRUE(AtomicFile::write(data("f/a.txt"), "a", 0644));
    ASSERT_TRUE(AtomicFile::write(data("f/sub/b.txt"), "b", 0644));
    // The link to "." leads back into /f, and the one below leads to the root of the whole file
    // system. Following either would go far beyond the folder asked for.
    ASSERT_EQ(::symlink(".", data("f/loop").constData()), 0);
    ASSERT_EQ(::symlink("/", data("f/sub/root").constData()), 0);
    ASSERT_EQ(::symlink("a.txt", data("f/to-file").constData()), 0);
    try {
        RemoteTree::downloadAs(sftp, sftp.stat(QStringLiteral("/f"), m_context), m_local.url("into/f", true),
                               {}, m_context);
        ADD_FAILURE() << "links to folders passed over silently";
    } catch (const LinkedFoldersError& error) {
        // The two are "loop" and "sub/root". The link to a file doesn't count, as it can be
        // downloaded like a file. The first name comes from the top level, ahead of what lies in
        // "sub".
        EXPECT_EQ(error.count, 2);
        EXPECT_EQ(error.firstName, QStringLiteral("loop"));
    }
    // The error comes with a finished download: all real files are there, and "to-file" has
    // arrived as a copy of its target. The value "/" marks a folder.
    EXPECT_EQ(test::treeBelow(m_local.path("into")),
              (QMap<QByteArray, QByteArray>{
                  {"f", "/"}, {"f/a.txt", "a"}, {"f/sub", "/"}, {"f/sub/b.txt", "b"}, {"f/to-file", "a"}}));
}

// Listings carry what the server's attributes say: sizes past 4 GiB, times
// to the second in any year, and pipes and sockets as what they are. A
// folder download leaves those out and names them, and gets the rest.
TEST_F(SFTPServerTest, ListingsGiveExactSizesTimesAndKinds) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    ASSERT_TRUE(AtomicFile::write(data("k/old.txt"), "old", 0644));
    ASSERT_TRUE(AtomicFile::write(data("k/recent.txt"), "recent", 0644));
    const QByteArray big = data("k/big.bin");
    {
        // The inner block closes the file before it is listed. ftruncate sets the length without
        // writing data, so the file takes almost no space on file systems with sparse files.
        FileDescriptor out = FileDescriptor::openForWriting(big, true, false, 0644);
        ASSERT_TRUE(out.isOpen());
        ASSERT_EQ(::ftruncate(out.fd(), 5'000'000'001), 0);
    }
    // A long listing as ls prints it gives the minute for a recent file and only the day for an
    // old one. One time of each sort shows that the seconds don't come from such text.
    const struct {
        QByteArray name;
        time_t seconds;
    } times[] = {{"k/old.txt", 1551675967}, {"k/recent.txt", ::time(nullptr) - 86400 - 37}};
    for (const auto& t : times) {
        // The nanoseconds are 0, so the comparison with whole seconds below can be exact.
        const timespec both[2] = {{t.seconds, 0}, {t.seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, data(t.name).constData(), both, 0), 0);
    }
    ASSERT_EQ(::mkfifo(data("k/pipe").constData(), 0644), 0);
    ASSERT_EQ(::mknod(data("k/socket").constData(), S_IFSOCK | 0644, 0), 0);

    QHash<QString, RemoteItem> listed;
    for (const RemoteItem& item : sftp.list(QStringLiteral("/k"), m_context))
        listed.insert(item.name(), item);
    ASSERT_EQ(listed.size(), 5);
    // Cut to 32 bits this size would come out as 705032705, which is 5000000001 less 4294967296.
    EXPECT_EQ(listed.value(QStringLiteral("big.bin")).size, 5'000'000'001);
    for (const auto& t : times) {
        const RemoteItem item = listed.value(RemotePath::name(QString::fromUtf8(t.name)));
        ASSERT_TRUE(item.modified) << t.name.constData();
        EXPECT_EQ(item.modified->unixSeconds(), double(t.seconds)) << t.name.constData();
    }
    EXPECT_EQ(listed.value(QStringLiteral("pipe")).special, RemoteItem::Special::fifo);
    EXPECT_EQ(listed.value(QStringLiteral("socket")).special, RemoteItem::Special::socket);
    EXPECT_EQ(listed.value(QStringLiteral("old.txt")).special, RemoteItem::Special::none);
    EXPECT_EQ(sftp.stat(QStringLiteral("/k/pipe"), m_context), listed.value(QStringLiteral("pipe")));
    // Downloading a pipe on its own is refused by its kind, without opening it.
    try {
        // Opening a named pipe for reading waits until someone writes to it, and nobody does here,
        // so a client that opened it could hang the test.
        sftp.download(QStringLiteral("/k/pipe"), m_local.url("pipe"), {}, m_context);
        ADD_FAILURE() << "a named pipe was downloaded";
    } catch (const RemoteError& error) {
        EXPECT_TRUE(error.description().contains(QStringLiteral("named pipe"))) << error.what();
    }

    // Removed before the folder download, which would otherwise fetch all five billion bytes.
    ASSERT_EQ(::unlink(big.constData()), 0);
    try {
        RemoteTree::downloadAs(sftp, sftp.stat(QStringLiteral("/k"), m_context), m_local.url("into/k", true),
                               {}, m_context);
        ADD_FAILURE() << "pipes and sockets passed over silently";
    } catch (const SpecialItemsError& error) {
        // The pipe and the socket make two, and the pipe is met first. The exception is thrown
        // after the rest has arrived, as the comparison below shows.
        EXPECT_EQ(error.count, 2);
        EXPECT_EQ(error.firstName, QStringLiteral("pipe"));
        EXPECT_TRUE(error.description().contains(QStringLiteral("named pipe"))) << error.what();
    }
    EXPECT_EQ(test::treeBelow(m_local.path("into")),
              (QMap<QByteArray, QByteArray>{{"k", "/"}, {"k/old.txt", "old"}, {"k/recent.txt", "recent"}}));
}

// A name holding a line feed and what looks like a second entry is listed
// as the one name it is, beside the entry it imitates, and acted on exactly.
TEST_F(SFTPServerTest, ANameThatImitatesAnotherEntryIsListedAsItIs) {
    m_server.trustHostKey();
    SFTPClient sftp = client();
    ASSERT_TRUE(AtomicFile::write(data("box/victim"), "real", 0644));
    // After the line feed comes what reads as a full listing line for "victim" with size 9. The
    // real one has 4 bytes and the forged file 6, so a size of 9 would show that the name was
    // taken for an entry.
    const QByteArray forged = "a\n-rw-r--r--    ? root     root            9 Jan  1 00:00 victim";
    ASSERT_TRUE(AtomicFile::write(data("box/" + forged), "forged", 0644));

    QHash<QByteArray, RemoteItem> listed;
    for (const RemoteItem& item : sftp.list(QStringLiteral("/box"), m_context))
        listed.insert(FileName::encode(item.name()), item);
    // Splitting at the line feed would leave other names here: the forged one must be one key with
    // its line feed inside.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.value("victim").size, 4);
    EXPECT_EQ(listed.value(forged).size, 6);

    // The path is taken from the listed item, not built anew, so the name must survive the way
    // from listing to request unchanged.
    sftp.download(listed.value(forged).path, FileUrl::fromPath(m_local.path("out")), {}, m_context);
    EXPECT_EQ(test::readFile(m_local.path("out")), QByteArray("forged"));
    sftp.deleteItem(listed.value(forged), m_context);
    EXPECT_FALSE(test::exists(data("box/" + forged)));
    // Deleting the forged entry must not reach the file whose name it ends with.
    EXPECT_EQ(test::readFile(data("box/victim")), QByteArray("real"));
}

} // namespace
} // namespace kestrove
