// Listing, renaming, copying and deleting against the loopback S3 server:
// what a server's answers must never be taken for.
#include "S3TestSupport.h"

using namespace kestrove;
using namespace kestrove::test;

namespace {


// Compares the whole query, not a part of it, so a POST with another parameter is not counted. The
// fault hooks and the request counts below both use it, which keeps them agreed on what a batch
// delete is.
bool isDeleteObjects(const LoopbackS3Server::Request& r) {
    return r.method == "POST" && r.query() == "delete=";
}

} // namespace

// The context belongs to the fixture and GoogleTest builds a new fixture for each test, so a test
// that cancels its context doesn't affect the next. Within one test a cancel stays in force.
class S3ChangesTest : public LoopbackS3Test {
protected:
    void put(const QString& key, const QByteArray& data = "x") {
        server.putObject(QStringLiteral("bucket"), key, data);
    }
    QStringList keys() const { return server.keys(QStringLiteral("bucket")); }
    std::optional<QByteArray> data(const char* key) const {
        return server.objectData(QStringLiteral("bucket"), QString::fromUtf8(key));
    }
    // Answers requests that `matches` with `fault`, the rest normally.
    void answer(std::function<bool(const LoopbackS3Server::Request&)> matches,
                LoopbackS3Server::Fault fault) {
        // Both values are captured by copy because the hook runs long after this call has
        // returned. A default Fault leaves the request to the server's normal handling, and a
        // later call puts a new hook in place of this one.
        server.setFaultHookForTesting([matches, fault](const LoopbackS3Server::Request& r) {
            return matches(r) ? fault : LoopbackS3Server::Fault();
        });
    }
    // The error a bare answer of this status is reported as.
    static RemoteError answered(int status) {
        // Goes through the client's own status check with no body and an empty key, so the
        // expected errors for 500 and 503 follow its wording and needn't be spelled out here.
        HTTPResponse response;
        response.status = status;
        return thrownBy([&] { S3Client::check(response, std::nullopt, QString()); });
    }
    static LoopbackS3Server::Fault reply(int status, QByteArray body = {}) {
        LoopbackS3Server::Fault f;
        f.status = status;
        f.body = std::move(body);
        return f;
    }
    TransferContext context;
};

TEST_F(S3ChangesTest, ListingsAskForEncodedKeysAndDecodeThem) {
    // A control character can't stand in XML as it is; encoded, it can.
    put(QStringLiteral("dir/sp ace+plus%pct.txt"));
    // The hex escape ends at "n", which is no hex digit. A name starting with a letter from a to f
    // would be swallowed into the escape and change the key.
    put(QStringLiteral("dir/ctl\x01name"));
    put(QStringLiteral("dir/sub dir/x"));
    S3Client client(config());
    QStringList names;
    for (const RemoteItem& item : client.list(QStringLiteral("/dir"), context))
        names.append(item.path);
    // Folders come before files, so "sub dir" leads although it sorts last by key. The two files
    // then follow in key order, "ctl" before "sp".
    EXPECT_EQ(names, (QStringList{"/dir/sub dir", "/dir/ctl\x01name", "/dir/sp ace+plus%pct.txt"}));
    const auto gets = requests("GET");
    ASSERT_FALSE(gets.isEmpty());
    EXPECT_TRUE(gets[0].query().contains("encoding-type=url"));
    // No object named "dir/sub dir/" was stored, so the folder exists just as the prefix of
    // "dir/sub dir/x". The space has to survive encoding in this look-up too.
    EXPECT_TRUE(client.stat(QStringLiteral("/dir/sub dir"), context).isFolder);
}

TEST_F(S3ChangesTest, ATruncatedListingWithoutAContinuationTokenIsAnError) {
    // The answer is valid XML with status 200 and one good entry. Its sole flaw is that it
    // announces more without saying how to go on; returning "a" alone would pass off a partial
    // folder as a whole one.
    answer([](const auto& r) { return r.method == "GET" && r.query().contains("list-type=2"); },
           reply(200, "<ListBucketResult><IsTruncated>true</IsTruncated>"
                      "<Contents><Key>a</Key><Size>1</Size></Contents></ListBucketResult>"));
    S3Client client(config());
    EXPECT_EQ(thrownBy([&] { client.list(QStringLiteral("/"), context); }).code,
              RemoteError::Code::invalidResponse);
}

// S3 has no rename that refuses to replace: the target is looked up first,
// and only a clear "not found" lets the change go ahead.
TEST_F(S3ChangesTest, OnlyNotFoundCountsAsAFreeTarget) {
    // The 403 comes without a body, so there is no error code to tell a denied permission from bad
    // keys, and the check settles on unauthorized. The other two rows take their errors from
    // answered().
    const struct {
        const char* name;
        LoopbackS3Server::Fault fault;
        RemoteError expected;
    } cases[] = {
        {"server error", reply(500), answered(500)},
        {"refused", reply(403), RemoteError::unauthorized()},
        {"unavailable", reply(503), answered(503)},
    };
    put(QStringLiteral("src"), "S");
    put(QStringLiteral("dst"), "D");
    S3Client client(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Just the look-up of the target is disturbed. Requests for "src" get true answers, so the
        // error must come from the target's side, and repeated look-ups meet the same fault.
        answer([](const auto& r) { return r.method == "HEAD" && r.path() == "/bucket/dst"; }, c.fault);
        EXPECT_EQ(thrownBy([&] { client.move(QStringLiteral("/src"), QStringLiteral("/dst"), context); }),
                  c.expected);
        EXPECT_EQ(thrownBy([&] { client.copy(QStringLiteral("/src"), QStringLiteral("/dst"), context); }),
                  c.expected);
        // Both objects are compared after the move and the copy: a move that went ahead would
        // overwrite "D" and then remove the source.
        EXPECT_EQ(data("dst"), QByteArray("D"));
        EXPECT_EQ(data("src"), QByteArray("S"));
    }
}

TEST_F(S3ChangesTest, ACopyNeverReplacesATargetMadeAfterTheCheck) {
    put(QStringLiteral("src"), "S");
    put(QStringLiteral("dir/a"), "A");
    put(QStringLiteral("made-meanwhile"), "M");
    put(QStringLiteral("newdir/a"), "N");
    // The look-up finds nothing, as if the target were made just after it.
    answer(
        [](const auto& r) {
            // HEAD and GET are hidden, including listings with the folder's prefix, while a PUT
            // still reaches a store that holds these objects. That leaves the condition on the
            // copy itself as the last thing guarding them.
            return (r.method == "HEAD" || r.method == "GET") &&
                   (r.path() == "/bucket/made-meanwhile" || r.path() == "/bucket/newdir" ||
                    r.query().contains("prefix=made-meanwhile%2F") || r.query().contains("prefix=newdir%2F"));
        },
        reply(404));
    S3Client client(config());
    EXPECT_EQ(
        thrownBy([&] { client.move(QStringLiteral("/src"), QStringLiteral("/made-meanwhile"), context); }),
        RemoteError::exists(QStringLiteral("/made-meanwhile")));
    // For a folder the clash shows at a single object, so the error names "/newdir/a" and not the
    // folder that was asked for.
    EXPECT_EQ(thrownBy([&] { client.copy(QStringLiteral("/dir"), QStringLiteral("/newdir"), context); }),
              RemoteError::exists(QStringLiteral("/newdir/a")));
    EXPECT_EQ(data("made-meanwhile"), QByteArray("M"));
    EXPECT_EQ(data("newdir/a"), QByteArray("N"));
    EXPECT_EQ(data("src"), QByteArray("S"));
    // "If-None-Match: *" makes the server refuse the write when the key already exists, which
    // closes the gap between look-up and copy.
    for (const auto& r : requests("PUT"))
        EXPECT_EQ(r.header("If-None-Match"), QByteArray("*"));
}

TEST_F(S3ChangesTest, ServersWithoutConditionalCopiesStillCopy) {
    server.stop();
    LoopbackS3Server::Options options = serverOptions();
    options.conditionalWrites = false;
    LoopbackS3Server plain(options);
    ASSERT_TRUE(plain.start());
    plain.putObject(QStringLiteral("bucket"), QStringLiteral("d/a"), "A");
    plain.putObject(QStringLiteral("bucket"), QStringLiteral("d/b"), "B");
    S3Client client(S3Client::Config(plain.endpoint(), plain.options().region, QStringLiteral("bucket"), true,
                                     plain.options().accessKey, plain.options().secretKey, QString()));
    // Two keys have to be copied. The first copy is sent with the condition, refused, and sent
    // again without it; the second goes without it from the start, as the count below shows.
    // Asking anew for each key would give 2.
    client.move(QStringLiteral("/d"), QStringLiteral("/e"), context);
    EXPECT_EQ(plain.keys(QStringLiteral("bucket")), (QStringList{"e/a", "e/b"}));
    // One refused conditional copy, then plain copies only.
    int conditional = 0;
    for (const auto& r : plain.requestsForTesting())
        if (r.header("If-None-Match")) ++conditional;
    EXPECT_EQ(conditional, 1);
    plain.stop();
    server.start();

    // Some say so with a 400 and the code NotImplemented.
    put(QStringLiteral("f"), "F");
    // Every request with the header is refused, so "g" can come into being just through a repeat
    // without it. This shows that the code in the body counts, not the status alone.
    answer([](const auto& r) { return r.header("If-None-Match").has_value(); },
           reply(400, "<Error><Code>NotImplemented</Code><Message>A header you provided implies "
                      "functionality that is not implemented</Message></Error>"));
    S3Client other(config());
    other.copy(QStringLiteral("/f"), QStringLiteral("/g"), context);
    EXPECT_EQ(data("g"), QByteArray("F"));
}

TEST_F(S3ChangesTest, DeletesGoAThousandKeysARequest) {
    // The keys run from d/0000 to d/1000. With 1001 of them, one more than a request may carry,
    // the last key needs a second batch: 1000 + 1.
    for (int i = 0; i < 1001; ++i)
        put(QStringLiteral("d/%1").arg(i, 4, 10, QLatin1Char('0')));
    put(QStringLiteral("keep"));
    S3Client client(config());
    server.clearRequestsForTesting();
    client.deleteItem(RemoteItem(QStringLiteral("/d"), true, 0), context);
    EXPECT_EQ(keys(), QStringList{QStringLiteral("keep")});
    int batches = 0;
    for (const auto& r : requests("POST")) {
        EXPECT_TRUE(isDeleteObjects(r));
        EXPECT_TRUE(r.header("Content-MD5")); // the server checks it against the body
        ++batches;
    }
    EXPECT_EQ(batches, 2);
    // The marker "d/" gets its own DELETE even though none was stored here, since the client sends
    // it without knowing whether there is one.
    EXPECT_EQ(requests("DELETE").size(), 1); // the folder's marker only
}

TEST_F(S3ChangesTest, EveryKeysResultIsChecked) {
    // Each answer has status 200, so success can't be read from the status. It has to be worked
    // out key by key: "b" may be listed as failed, or be mentioned nowhere, and neither counts as
    // deleted.
    const struct {
        const char* name;
        QByteArray answer;
        RemoteError expected;
    } cases[] = {
        {"error entry",
         "<DeleteResult><Deleted><Key>d/a</Key></Deleted><Error><Key>d/b</Key><Code>InternalError</Code>"
         "<Message>We encountered an internal error.</Message></Error></DeleteResult>",
         RemoteError::http(200,
                           QStringLiteral("“b” couldn't be deleted: We encountered an internal error."))},
        {"access denied",
         "<DeleteResult><Deleted><Key>d/a</Key></Deleted><Error><Key>d/b</Key><Code>AccessDenied</Code>"
         "<Message>Access Denied</Message></Error></DeleteResult>",
         RemoteError::forbidden()},
        {"left out", "<DeleteResult><Deleted><Key>d/a</Key></Deleted></DeleteResult>",
         RemoteError::invalidResponse(QStringLiteral("the answer to a delete leaves out “b”"))},
        {"error document", "<Error><Code>SlowDown</Code><Message>Reduce your request rate.</Message></Error>",
         RemoteError::http(200, QStringLiteral("Reduce your request rate."))},
    };
    put(QStringLiteral("d/a"));
    put(QStringLiteral("d/b"));
    S3Client client(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook answers in the server's place and nothing is removed from the store, so "d/a"
        // and "d/b" are still there for the next row.
        answer(isDeleteObjects, reply(200, c.answer));
        EXPECT_EQ(thrownBy([&] { client.deleteItem(RemoteItem(QStringLiteral("/d"), true, 0), context); }),
                  c.expected);
    }
}

TEST_F(S3ChangesTest, DeletingStopsBetweenRequestsWhenCancelled) {
    // 1500 keys need two batches, 1000 and 500, so there is a gap between requests in which the
    // cancel can be noticed.
    for (int i = 0; i < 1500; ++i)
        put(QStringLiteral("d/%1").arg(i, 4, 10, QLatin1Char('0')));
    server.setFaultHookForTesting([this](const LoopbackS3Server::Request& r) {
        if (isDeleteObjects(r)) context.cancel();
        return LoopbackS3Server::Fault();
    });
    S3Client client(config());
    // Cancelled while the first request is out: whether that one completes
    // or not, no further request goes.
    EXPECT_THROW(client.deleteItem(RemoteItem(QStringLiteral("/d"), true, 0), context), CancelledError);
    // The one batch sent can remove at most 1000 of the 1500 keys, so at least 500 remain whether
    // or not it was carried out.
    EXPECT_GE(keys().size(), 500);
    EXPECT_EQ(requests("POST").size(), 1);

    server.setFaultHookForTesting({});
    server.clearRequestsForTesting();
    // The context is still cancelled from the first half, so this call must stop before it sends
    // any batch at all.
    EXPECT_THROW(client.deleteItem(RemoteItem(QStringLiteral("/d"), true, 0), context), CancelledError);
    EXPECT_TRUE(requests("POST").isEmpty());
}

TEST_F(S3ChangesTest, ServersWithoutDeleteObjectsGetOneRequestAKey) {
    put(QStringLiteral("d/a"));
    put(QStringLiteral("d/b"));
    put(QStringLiteral("keep"));
    answer(isDeleteObjects, reply(501, "<Error><Code>NotImplemented</Code></Error>"));
    S3Client client(config());
    client.deleteItem(RemoteItem(QStringLiteral("/d"), true, 0), context);
    EXPECT_EQ(keys(), QStringList{QStringLiteral("keep")});
    EXPECT_EQ(requests("DELETE").size(), 3); // two keys and the marker
}

// The folder's marker object is deleted last; a server without one (404) is
// fine, but a marker that stays is reported, and a cancel is a cancel.
TEST_F(S3ChangesTest, AFolderMarkerThatCantBeDeletedIsReported) {
    // The ending "/d/" picks out the marker's own DELETE; a child such as "/bucket/d/a" ends
    // differently and is handled normally.
    const auto isMarkerDelete = [](const LoopbackS3Server::Request& r) {
        return r.method == "DELETE" && r.path().endsWith("/d/");
    };
    const struct {
        const char* name;
        int status;
        QByteArray body;
        bool fails;
    } cases[] = {
        {"no marker", 404, "<Error><Code>NoSuchKey</Code></Error>", false},
        {"refused", 403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", true},
        {"not allowed", 405, "<Error><Code>MethodNotAllowed</Code></Error>", true},
    };
    S3Client client(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round stores both objects again: the child is deleted in every round, while the
        // faked answer keeps the marker in the store.
        put(QStringLiteral("d/"), {});
        put(QStringLiteral("d/a"));
        answer(isMarkerDelete, reply(c.status, c.body));
        if (c.fails)
            EXPECT_THROW(client.deleteItem(RemoteItem(QStringLiteral("/d"), true, 0), context), RemoteError);
        else
            EXPECT_NO_THROW(client.deleteItem(RemoteItem(QStringLiteral("/d"), true, 0), context));
        server.setFaultHookForTesting({});
    }
    put(QStringLiteral("d/a"));
    answer(isMarkerDelete, reply(200));
    server.setFaultHookForTesting([this, isMarkerDelete](const LoopbackS3Server::Request& r) {
        // The cancel comes while the marker's request is under way, at the last step. It must
        // surface as CancelledError and not be reported as a marker that couldn't be deleted.
        if (isMarkerDelete(r)) context.cancel();
        return LoopbackS3Server::Fault();
    });
    EXPECT_THROW(client.deleteItem(RemoteItem(QStringLiteral("/d"), true, 0), context), CancelledError);
}
