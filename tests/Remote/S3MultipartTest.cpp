// Uploads of large files in parts: progress, aborts, pauses, faults of the
// server and parts it won't remove.
#include "FileCore/Remote/PauseGate.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/RemoteStaging.h"
#include "S3TestSupport.h"
#include "platform/UserDefaults.h"

#include <QLocale>
#include <atomic>
#include <mutex>
#include <thread>

using namespace kestrove;
using namespace kestrove::test;

// Uploads a file just too large for a single PUT. The big file is written once and shared by the
// tests, so a test that changes it must work on a copy and point the member file there; SetUp()
// sets that member again each time. parts() and aborted() search the requests recorded by the
// server, so they tell what was sent and not what was accepted.
class S3MultipartTest : public S3ClientTest {
protected:
    // One byte more than still goes in one PUT. In parts of 8 MiB that makes eight full ones and a
    // ninth of a single byte, which are the nine parts the progress test counts.
    static constexpr int64_t size = S3Client::multipartThreshold + 1;
    // One 64 MiB + 1 byte fixture for the whole suite (writing it is slow).
    static void SetUpTestSuite() {
        fixtureFolder = new TempDir;
        data = pattern(size);
        fixtureFolder->writeFile("big.bin", data);
    }
    static void TearDownTestSuite() {
        delete fixtureFolder;
        data.clear();
    }
    void SetUp() override {
        S3ClientTest::SetUp();
        file = fixtureFolder->path("big.bin");
    }
    // A hook under which part `part` fails for good and, while `refuses`
    // holds (always when none is given), the server refuses to abort.
    static LoopbackS3Server::FaultHook partFailsAbortRefused(int part, const std::atomic<bool>* refuses = nullptr) {
        // The hook keeps the pointer and not the value, so a test can let aborts through later on,
        // and the flag must live as long as the hook is in use.
        return [part, refuses](const LoopbackS3Server::Request& r) {
            LoopbackS3Server::Fault f;
            // The & closes the number: without it, part 3 would also match part 30.
            if (r.method == "PUT" && r.query().startsWith("partNumber=" + QByteArray::number(part) + '&')) {
                f.status = 400;
                f.body = "<Error><Code>InvalidPart</Code><Message>Part refused.</Message></Error>";
            } else if ((!refuses || *refuses) && r.method == "DELETE" && r.query().startsWith("uploadId=")) {
                f.status = 405;
                f.body = "<Error><Code>MethodNotAllowed</Code><Message>No.</Message></Error>";
            }
            return f;
        };
    }
    QList<LoopbackS3Server::Request> parts() const {
        QList<LoopbackS3Server::Request> out;
        for (const auto& r : requests("PUT"))
            if (r.query().contains("partNumber=")) out.append(r);
        return out;
    }
    // True as soon as an abort was sent, even if the server refused it. Whether it took effect
    // shows in pendingUploads().
    bool aborted() const {
        for (const auto& r : requests("DELETE"))
            if (r.query().startsWith("uploadId=")) return true;
        return false;
    }
    static inline TempDir* fixtureFolder = nullptr;
    static inline QByteArray data;
    QByteArray file;
};

TEST_F(S3MultipartTest, LargeFilesGoInPartsWithProgress) {
    S3Client client(config());
    int64_t lastDone = 0, lastTotal = 0;
    client.upload(
        FileUrl::fromPath(file), QStringLiteral("/big.bin"),
        [&](int64_t d, int64_t t) {
            EXPECT_GE(d, lastDone);
            lastDone = d;
            lastTotal = t;
        },
        context);
    EXPECT_EQ(lastDone, size);
    EXPECT_EQ(lastTotal, size);
    EXPECT_EQ(server.objectData(QStringLiteral("bucket"), QStringLiteral("big.bin")), data);
    const auto p = parts();
    ASSERT_EQ(p.size(), 9);
    EXPECT_EQ(p[0].header("Content-Length"), QByteArray("8388608"));
    EXPECT_EQ(p[8].header("Content-Length"), QByteArray("1"));
    EXPECT_EQ(server.pendingUploads(), 0);
}

TEST_F(S3MultipartTest, AFileOfExactlyTheThresholdGoesInOnePut) {
    // The threshold itself still belongs to the single PUT; one byte more, as in the shared file,
    // is the first size that goes in parts.
    const QByteArray exact = temp.writeFile("exact.bin", data.left(S3Client::multipartThreshold));
    S3Client client(config());
    client.upload(FileUrl::fromPath(exact), QStringLiteral("/exact.bin"), {}, context);
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_EQ(requests("PUT").size(), 1);
}

TEST_F(S3MultipartTest, AFileThatShrinksIsAbortedNotCompleted) {
    // A copy, because this test cuts the file short and the big one is shared by the whole suite.
    file = temp.writeFile("shrinking.bin", data);
    S3Client client(config());
    bool cut = false;
    const RemoteError e = thrownBy([&] {
        client.upload(
            FileUrl::fromPath(file), QStringLiteral("/big.bin"),
            [&](int64_t done, int64_t) {
                // Cuts the file once, after the first 8 MiB are reported. 20 << 20 is 20 MiB, so
                // the second part (8 to 16 MiB) still lies within the file and the third (16 to 24
                // MiB) comes up short. Completing the upload would store an object that matches
                // neither the old file nor the new one.
                if (done >= S3Client::minimumPartSize && !cut) {
                    cut = true;
                    ASSERT_EQ(::truncate(file.constData(), 20 << 20), 0);
                }
            },
            context);
    });
    EXPECT_EQ(e.code, RemoteError::Code::configuration);
    EXPECT_TRUE(e.text.contains(QStringLiteral("changed while it was being uploaded")));
    EXPECT_TRUE(aborted());
    EXPECT_EQ(server.pendingUploads(), 0);
    EXPECT_FALSE(server.objectData(QStringLiteral("bucket"), QStringLiteral("big.bin")));
}

TEST_F(S3MultipartTest, AReadFailureAbortsAndIsThrown) {
    // Between the size check and the opening, the path is pointed at a file
    // whose reads fail (EIO at offset 0).
    const QByteArray link = temp.path("link.bin");
    ASSERT_EQ(::symlink(file.constData(), link.constData()), 0);
    server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
        // This request is the moment between the two: the size has already led to an upload in
        // parts, and the file isn't open yet.
        if (r.method == "POST" && r.query() == "uploads=") {
            const QByteArray swap = temp.path("swap");
            // symlink() can't replace an existing name, so the new link is made beside the old one
            // and renamed over it, which leaves no moment without a file at that path.
            EXPECT_EQ(::symlink("/proc/self/mem", swap.constData()), 0);
            EXPECT_EQ(::rename(swap.constData(), link.constData()), 0);
        }
        return LoopbackS3Server::Fault();
    });
    S3Client client(config());
    try {
        client.upload(FileUrl::fromPath(link), QStringLiteral("/big.bin"), {}, context);
        ADD_FAILURE() << "the upload succeeded";
    } catch (const URLError& e) {
        EXPECT_EQ(e.code(), URLError::Code::cannotOpenFile);
    }
    EXPECT_TRUE(parts().isEmpty());
    EXPECT_TRUE(aborted());
    EXPECT_EQ(server.pendingUploads(), 0);
    EXPECT_FALSE(server.objectData(QStringLiteral("bucket"), QStringLiteral("big.bin")));
}

TEST_F(S3MultipartTest, CancellingBetweenPartsAborts) {
    S3Client client(config());
    EXPECT_THROW(client.upload(
                     FileUrl::fromPath(file), QStringLiteral("/big.bin"),
                     [&](int64_t done, int64_t) {
                         // A report of exactly 8 MiB marks the end of the first part. The second
                         // isn't sent any more, but the abort still is, although the context is
                         // cancelled by then.
                         if (done == S3Client::minimumPartSize) context.cancel();
                     },
                     context),
                 CancelledError);
    EXPECT_EQ(parts().size(), 1);
    EXPECT_TRUE(aborted());
    EXPECT_EQ(server.pendingUploads(), 0);
}

TEST_F(S3MultipartTest, PausingWaitsBetweenParts) {
    auto gate = std::make_shared<PauseGate>();
    TransferContext paused(gate);
    S3Client client(config());
    std::thread resumer;
    client.upload(
        FileUrl::fromPath(file), QStringLiteral("/big.bin"),
        [&](int64_t done, int64_t) {
            // joinable() is true once the thread has been started, so a repeated report of the
            // same value doesn't start another. Assigning to a std::thread that is still joinable
            // would end the program.
            if (done == S3Client::minimumPartSize && !resumer.joinable()) {
                gate->pause();
                resumer = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    EXPECT_EQ(parts().size(), 1); // held at the gate
                    gate->resume();
                });
            }
        },
        paused);
    // Needed before the thread object is destroyed; the thread also uses locals of this test by
    // reference.
    resumer.join();
    EXPECT_EQ(server.objectData(QStringLiteral("bucket"), QStringLiteral("big.bin")), data);
}

TEST_F(S3MultipartTest, ServerFaultsTakeTheAbortRoad) {
    struct Case {
        const char* name;
        std::function<bool(const LoopbackS3Server::Request&)> matches;
        LoopbackS3Server::Fault fault;
        RemoteError expected;
        bool abortSent;
    };
    LoopbackS3Server::Fault noEtag;
    noEtag.omitETag = true;
    // S3 can answer the completion with status 200 and still put an error into the body, so the
    // status alone doesn't say that the object was made.
    LoopbackS3Server::Fault errorDocument;
    errorDocument.status = 200;
    errorDocument.body =
        "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>";
    LoopbackS3Server::Fault noUploadId;
    noUploadId.status = 200;
    noUploadId.body =
        "<InitiateMultipartUploadResult><Bucket>bucket</Bucket></InitiateMultipartUploadResult>";
    // The first case fails at part 3 and the second after all parts were sent, so both leave an
    // upload that has to be aborted. In the third the server never gave an id; an abort would have
    // nothing to name, and none is sent.
    const Case cases[] = {
        {"part without ETag", [](const auto& r) { return r.query().startsWith("partNumber=3&"); }, noEtag,
         RemoteError::invalidResponse(QStringLiteral("part 3 has no ETag")), true},
        {"error document on completion",
         [](const auto& r) { return r.method == "POST" && r.query().startsWith("uploadId="); }, errorDocument,
         RemoteError::http(200, QStringLiteral("We encountered an internal error.")), true},
        {"no upload id", [](const auto& r) { return r.method == "POST" && r.query() == "uploads="; },
         noUploadId,
         RemoteError::invalidResponse(QStringLiteral("no UploadId in CreateMultipartUpload's answer")),
         false},
    };
    S3Client client(config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // aborted() searches all the recorded requests, so an abort from the case before would
        // count for this one.
        server.clearRequestsForTesting();
        server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
            return c.matches(r) ? c.fault : LoopbackS3Server::Fault();
        });
        EXPECT_EQ(thrownBy([&] {
                      client.upload(FileUrl::fromPath(file), QStringLiteral("/big.bin"), {}, context);
                  }),
                  c.expected);
        EXPECT_EQ(aborted(), c.abortSent);
        server.setFaultHookForTesting({});
    }
}

// An upload whose abort can't go through now is aborted at the next
// connection; unfinished uploads that aren't ours are left alone.
TEST_F(S3MultipartTest, PartsTheServerWontRemoveAreToldOnceWithTheirSize) {
    // The third part fails for good, and the server refuses the abort.
    server.setFaultHookForTesting(partFailsAbortRefused(3));
    S3Client client(config());
    const RemoteError error =
        thrownBy([&] { client.upload(FileUrl::fromPath(file), QStringLiteral("/big.bin"), {}, context); });
    // Parts 1 and 2 had arrived before part 3 failed. Two parts of 8 MiB are 16777216 bytes, which
    // the message gives in decimal units as 16.8 MB.
    const int64_t partBytes = S3Client::partSize(size, S3Client::minimumPartSize);
    EXPECT_EQ(error.description(),
              QStringLiteral("Part refused. (400) The server refused to remove the %1 of parts it had already "
                             "received; they stay on it as an unfinished upload, which Unfinished Uploads… in "
                             "the server's window shows and removes.")
                  .arg(QLocale().formattedDataSize(2 * partBytes, 1, QLocale::DataSizeSIFormat)));
    EXPECT_EQ(server.pendingUploads(), 1);
    // Said once: the next upload, which tries the removal again, goes through
    // and says nothing more.
    QStringList notices;
    // The handler is set for the whole process and refers to the local list, so it is taken away
    // again before the list is gone.
    RemoteStaging::setNotice([&](const QString& text) { notices.append(text); });
    const QByteArray small = temp.writeFile("small.bin", "small");
    EXPECT_NO_THROW(client.upload(FileUrl::fromPath(small), QStringLiteral("/small.bin"), {}, context));
    // Still one: the removal was refused again, which neither fails the small upload nor brings a
    // notice.
    EXPECT_EQ(server.pendingUploads(), 1);
    RemoteStaging::setNotice({});
    EXPECT_TRUE(notices.isEmpty());

    // A server that removes the parts: the failure alone.
    server.setFaultHookForTesting([](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        if (r.method == "PUT" && r.query().startsWith("partNumber=3&")) {
            f.status = 400;
            f.body = "<Error><Code>InvalidPart</Code><Message>Part refused.</Message></Error>";
        }
        return f;
    });
    // Part 3 fails as before, but now the abort goes through. With nothing left behind, the text
    // ends after the status.
    EXPECT_EQ(thrownBy([&] { client.upload(FileUrl::fromPath(file), QStringLiteral("/big.bin"), {}, context); })
                  .description(),
              QStringLiteral("Part refused. (400)"));
}

// Parts left by an upload this process couldn't abort (it ended, or the
// server went away) are aborted at the next connection; a server that won't
// is told once, with the size it keeps, and asked again each time after.
TEST_F(S3MultipartTest, PartsLeftByAnEndedUploadAreAbortedAtTheNextConnectionOrToldOnce) {
    QStringList notices;
    std::mutex noticesLock;
    RemoteStaging::setNotice([&](const QString& text) {
        std::lock_guard guard(noticesLock);
        notices.append(text);
    });
    // Takes the handler away however the test ends, also after a failed ASSERT, which returns
    // early. It is declared after the list and the lock, so it is destroyed before them and the
    // handler can't be called with either gone.
    struct Unset {
        ~Unset() { RemoteStaging::setNotice({}); }
    } unset;
    std::atomic<bool> refuses{true};
    server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        if (r.method == "DELETE" && r.query().startsWith("uploadId=") && refuses) {
            f.status = 405;
            f.body = "<Error><Code>MethodNotAllowed</Code><Message>No.</Message></Error>";
        }
        return f;
    });
    // As an upload whose process ended after 12 MB left it.
    S3Client first(config());
    // Only the local record is made; the test starts no upload of this id on the server. The size
    // is added through update(), and after release() the entry counts as left over, which the
    // checks with leftOver() below rely on.
    RemoteStaging::Entry left = RemoteStaging::record(first.stagingServer(), QStringLiteral("big.bin"),
                                                      QStringLiteral("upload-1"));
    left.bytes = 12'000'000;
    RemoteStaging::update(left);
    RemoteStaging::release(left);

    // The first listing of a new client is what sets off the removal. Sizes are told in steps of a
    // thousand, so 12'000'000 bytes read 12.0 MB.
    first.list(QStringLiteral("/"), context);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QStringLiteral("refused to remove the 12.0 MB an interrupted upload of "
                                                   "\u201Cbig.bin\u201D left on it")))
        << notices[0].toStdString();
    ASSERT_EQ(RemoteStaging::leftOver(first.stagingServer()).size(), 1);
    // Kept with the entry and not in the client, so that the next client, a new object, stays
    // silent too.
    EXPECT_TRUE(RemoteStaging::leftOver(first.stagingServer())[0].told);
    // Asked again at the next connection, not told again.
    S3Client second(config());
    second.list(QStringLiteral("/"), context);
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(RemoteStaging::leftOver(first.stagingServer()).size(), 1);
    // Once the server allows it, the entry goes.
    refuses = false;
    S3Client third(config());
    third.list(QStringLiteral("/"), context);
    EXPECT_TRUE(RemoteStaging::leftOver(first.stagingServer()).isEmpty());
    // A removal that works isn't announced.
    EXPECT_EQ(notices.size(), 1);
}

// A server that can neither list unfinished uploads nor remove them: what
// an interrupted upload left there is told once, with its size, and the
// server's record keeps that it can't list them.
TEST_F(S3MultipartTest, AServerThatCantListUnfinishedUploadsIsToldOnceWithTheSizeLeft) {
    // The store is given a secret key to save and keeps it in the keychain, so the test can't run
    // without that service.
    if (!RemoteKeychain::isAvailable()) GTEST_SKIP() << "No Secret Service on the session bus";
    server.stop();
    LoopbackS3Server::Options options = serverOptions();
    options.listsUploads = false;
    LoopbackS3Server unlisted(options);
    ASSERT_TRUE(unlisted.start());
    unlisted.setFaultHookForTesting(partFailsAbortRefused(2));
    QStringList notices;
    std::mutex noticesLock;
    RemoteStaging::setNotice([&](const QString& text) {
        std::lock_guard guard(noticesLock);
        notices.append(text);
    });
    struct Unset {
        ~Unset() { RemoteStaging::setNotice({}); }
    } unset;
    // A new domain for each run, so that records of an earlier run can't mix in.
    UserDefaults& defaults = UserDefaults::domain(QStringLiteral("app.kestrove.tests.s3-") +
                                                  QUuid::createUuid().toString(QUuid::Id128));
    RemoteServerStore store(defaults, QStringLiteral("RemoteServers"),
                            RemoteKeychain(QStringLiteral("app.kestrove.tests.remote-server")));
    RemoteServer record;
    record.id = QUuid::createUuid();
    record.kind = RemoteServer::Kind::s3;
    record.endpoint = unlisted.endpoint().toString();
    record.region = unlisted.options().region;
    record.bucket = QStringLiteral("bucket");
    record.pathStyle = true;
    record.username = unlisted.options().accessKey;
    store.save(record, unlisted.options().secretKey);
    // Reads the saved record anew at each call, so a client made later knows what an earlier one
    // found out, here refusesUploadList. Without that, the next connection would ask for the list
    // again.
    const auto client = [&] { return std::dynamic_pointer_cast<S3Client>(store.fileSystem(*store.server(record.id))); };

    // As an upload whose process ended after 866 MB.
    RemoteStaging::Entry left =
        RemoteStaging::record(client()->stagingServer(), QStringLiteral("big.bin"), QStringLiteral("upload-1"));
    left.bytes = 866'000'000;
    RemoteStaging::update(left);
    RemoteStaging::release(left);

    // This connection meets two refusals, of the list and of the abort, and puts both into a
    // single notice with the size from the local record.
    client()->list(QStringLiteral("/"), context);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], QStringLiteral("This server can't list unfinished uploads, so parts of an interrupted "
                                         "upload (866.0 MB) may remain on it. It refused to remove them; Kestrove "
                                         "asks again at each connection."));
    EXPECT_TRUE(store.server(record.id)->refusesUploadList);

    // The next connection asks again to remove them, without a word or
    // another question about the list.
    unlisted.clearRequestsForTesting();
    const std::shared_ptr<S3Client> next = client();
    next->list(QStringLiteral("/"), context);
    EXPECT_EQ(notices.size(), 1);
    bool abortAsked = false;
    // Two things are checked: the abort is sent again, and no GET asks for the list of uploads,
    // since the record already says that the server refuses it.
    for (const auto& r : unlisted.requestsForTesting()) {
        abortAsked = abortAsked || (r.method == "DELETE" && r.query().startsWith("uploadId=upload-1"));
        EXPECT_FALSE(r.method == "GET" && r.query().contains("uploads")) << r.target.constData();
    }
    EXPECT_TRUE(abortAsked);

    // Unfinished Uploads… says so, with the size known here.
    EXPECT_EQ(thrownBy([&] { next->unfinishedUploads(context); }).description(),
              QStringLiteral("This server can't list unfinished uploads, so parts of an interrupted upload "
                             "(866.0 MB) may remain on it."));
    // An upload that fails after a part doesn't point to that list.
    EXPECT_EQ(thrownBy([&] { next->upload(FileUrl::fromPath(file), QStringLiteral("/big.bin"), {}, context); })
                  .description(),
              QStringLiteral("Part refused. (400) The server refused to remove the %1 of parts it had already "
                             "received, and it can't list unfinished uploads, so they may remain on it; Kestrove "
                             "asks again to remove them at each connection.")
                  .arg(QLocale().formattedDataSize(S3Client::partSize(size, S3Client::minimumPartSize), 1,
                                                   QLocale::DataSizeSIFormat)));
    // The failed upload left its first part, 8 MiB, and told of it in its own error; that adds no
    // notice.
    EXPECT_EQ(notices.size(), 1);
    // Entries outlast the client that made them, so they are forgotten here and can't turn up in
    // another test.
    for (const RemoteStaging::Entry& entry : RemoteStaging::leftOver(next->stagingServer()))
        RemoteStaging::forget(entry);
    unlisted.stop();
    // The fixture's own server was stopped at the start and is handed back running.
    ASSERT_TRUE(server.start());
}

TEST_F(S3MultipartTest, UnfinishedUploadsAreListedWithTheirSizeAndRemoved) {
    // An upload that fails after two parts on a server that won't abort it.
    std::atomic<bool> refuses{true};
    server.setFaultHookForTesting(partFailsAbortRefused(3, &refuses));
    S3Client client(config(QStringLiteral("backup")));
    thrownBy([&] { client.upload(FileUrl::fromPath(file), QStringLiteral("/big.bin"), {}, context); });
    // One under another root prefix is not this account's to show.
    S3Client other(config(QStringLiteral("elsewhere")));
    thrownBy([&] { other.upload(FileUrl::fromPath(file), QStringLiteral("/big.bin"), {}, context); });
    ASSERT_EQ(server.pendingUploads(), 2);

    const QList<S3XML::UnfinishedUpload> listed = client.unfinishedUploads(context);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].key, QStringLiteral("backup/big.bin"));
    EXPECT_EQ(listed[0].size, 2 * S3Client::partSize(size, S3Client::minimumPartSize));
    ASSERT_TRUE(listed[0].initiated);
    EXPECT_LT(std::abs(listed[0].initiated->unixSeconds() - Date::now().unixSeconds()), 600);

    // The refusal is told; once the server lets go, the parts go.
    EXPECT_EQ(thrownBy([&] { client.removeUnfinishedUpload(listed[0], context); }).status, 405);
    refuses = false;
    client.removeUnfinishedUpload(listed[0], context);
    EXPECT_TRUE(client.unfinishedUploads(context).isEmpty());
    // The upload left over is the one under the other prefix. The call after this uses the old
    // list entry again, for an upload that is already gone, and that counts as removed.
    EXPECT_EQ(server.pendingUploads(), 1);
    // Removing it again is no failure.
    EXPECT_NO_THROW(client.removeUnfinishedUpload(listed[0], context));
}

TEST_F(S3MultipartTest, AnUploadLeftUnfinishedIsAbortedAtTheNextConnection) {
    // Someone else's unfinished upload.
    ASSERT_TRUE(HTTPTransport()
                    .data(signedRequest("POST", "/bucket/theirs.bin?uploads="), context)
                    .response.isSuccess());
    // Started by a plain request and not through S3Client, so there is no local record of it. That
    // record is what tells our own uploads from those of others.
    ASSERT_EQ(server.pendingUploads(), 1);
    const auto isAbort = [](const LoopbackS3Server::Request& r) {
        return r.method == "DELETE" && r.query().startsWith("uploadId=");
    };
    {
        S3Client client(config());
        LoopbackS3Server::Fault refused;
        refused.status = 403;
        refused.body = "<Error><Code>AccessDenied</Code><Message>No</Message></Error>";
        server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
            // Part 2 fails and the abort is refused as well, so the upload stays on the server
            // with its first part and its entry stays in the local record.
            return isAbort(r) || r.query().startsWith("partNumber=2&") ? refused : LoopbackS3Server::Fault();
        });
        EXPECT_THROW(client.upload(FileUrl::fromPath(file), QStringLiteral("/big.bin"), {}, context),
                     RemoteError);
        // The hook refers to a local of this block, so it has to be cleared before the block ends.
        server.setFaultHookForTesting({});
        EXPECT_TRUE(aborted());
        EXPECT_EQ(server.pendingUploads(), 2);
        ASSERT_EQ(RemoteStaging::leftOver(client.stagingServer()).size(), 1);
    }
    // The refused abort is among the requests so far; if they stayed, aborted() would be true
    // before the new client had done anything.
    server.clearRequestsForTesting();
    S3Client client(config());
    client.list(QStringLiteral("/"), context);
    EXPECT_EQ(server.pendingUploads(), 1); // theirs
    EXPECT_TRUE(aborted());
    EXPECT_TRUE(RemoteStaging::leftOver(client.stagingServer()).isEmpty());
    // Only once per connection.
    server.clearRequestsForTesting();
    client.list(QStringLiteral("/"), context);
    // The one request is the listing itself: a client looks for left over uploads at its first
    // listing and not at the ones after it.
    EXPECT_EQ(server.requestsForTesting().size(), 1);
}
