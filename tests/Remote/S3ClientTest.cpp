/*
 * Checks the S3 client on two levels: first the parts that need no server, such as request URLs,
 * keys, error mapping, XML and part sizes, then whole operations against a loopback server. There,
 * objects go in through put or an upload, pass through client calls, and are compared with the
 * server's store, its recorded requests or a downloaded file. A fault hook replaces chosen
 * answers, and thrownBy hands back the error so that it can be compared by value. The fixture's
 * server, temporary folder and context are shared within a test. Tests that need a server with
 * other options stop the shared one, run their own and start the shared one again.
 */
#include "S3TestSupport.h"

#include "FileCore/Remote/RemoteServer.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {


// For tests that send nothing, so the keys are mere fillers. The empty region turns into the
// default one inside Config.
S3Client::Config plainConfig(const char* endpoint, const char* bucket, bool pathStyle,
                             const char* rootPrefix = "") {
    return S3Client::Config(QUrl(QString::fromLatin1(endpoint)), QString(), QString::fromUtf8(bucket),
                            pathStyle, QStringLiteral("AK"), QStringLiteral("SK"),
                            QString::fromUtf8(rootPrefix));
}

} // namespace

// ---------------------------------------------------------------- configuration and requests

TEST(S3ClientConfig, NormalisesRegionAndRootPrefix) {
    // Slashes at both ends are dropped and one is put back at the end, so "/a/b/" is stored as
    // "a/b/". A prefix of slashes alone becomes empty, because a leading "/" would be part of
    // every key. Spaces are kept, being legal in keys.
    const struct {
        const char* given;
        const char* stored;
    } prefixes[] = {{"/a/b/", "a/b/"}, {"", ""}, {"/", ""}, {"///", ""}, {"x", "x/"}, {" a /", " a /"}};
    for (const auto& p : prefixes) {
        const S3Client::Config c(std::nullopt, QString(), QStringLiteral("b"), false, {}, {},
                                 QString::fromLatin1(p.given));
        EXPECT_EQ(c.rootPrefix, QString::fromLatin1(p.stored)) << p.given;
        EXPECT_EQ(c.region, QStringLiteral("us-east-1"));
    }
    // Just an empty region is replaced by the default. One with a stray space is kept as given, so
    // trimming has to happen before a Config is built.
    const S3Client::Config c(std::nullopt, QStringLiteral(" eu-west-1"), QStringLiteral("b"), false, {}, {},
                             {});
    EXPECT_EQ(c.region, QStringLiteral(" eu-west-1"));
    // Without an endpoint the host is derived from the region, here "eu-west-1" inside the
    // amazonaws.com name.
    EXPECT_EQ(
        S3Client::Config(std::nullopt, QStringLiteral("eu-west-1"), QStringLiteral("b"), false, {}, {}, {})
            .resolvedEndpoint(),
        QUrl(QStringLiteral("https://s3.eu-west-1.amazonaws.com")));
}

TEST(S3ClientConfig, BuildsRequestUrls) {
    // With path style off, the bucket moves into the host name if it can. "ab" is too short,
    // "My_Bucket" and "-abc" aren't valid host labels, and an IP address can't take a subdomain,
    // so these go into the path. A dotted bucket does so just under https, where a wildcard
    // certificate covers a single label; over http "my.bucket.localhost" is kept.
    const struct {
        S3Client::Config config;
        // Slashes separate folders and stay; other special characters are encoded once. A key that
        // really contains "%2F" becomes "%252F", so it can't turn into a slash on the server. An
        // empty key addresses the bucket itself.
        const char* key;
        // Given in any order and written sorted by name, as request signing needs: "prefix" is
        // passed first here but "list-type" comes out first. In values a slash is encoded too, so
        // "a/é" becomes "a%2F%C3%A9".
        SigV4::QueryItems query;
        const char* url;
    } cases[] = {
        {plainConfig("https://s3.example.com", "photos", true),
         "2024/a b.jpg",
         {},
         "https://s3.example.com/photos/2024/a%20b.jpg"},
        {plainConfig("https://s3.example.com", "photos", false),
         "2024/a b.jpg",
         {},
         "https://photos.s3.example.com/2024/a%20b.jpg"},
        {plainConfig("https://s3.example.com/base//", "photos", true),
         "k",
         {},
         "https://s3.example.com/base/photos/k"},
        {plainConfig("https://s3.example.com/base/", "photos", false),
         "k",
         {},
         "https://photos.s3.example.com/base/k"},
        {plainConfig("https://s3.example.com", "my.bucket", false),
         "k",
         {},
         "https://s3.example.com/my.bucket/k"},
        {plainConfig("http://localhost:9000", "my.bucket", false),
         "k",
         {},
         "http://my.bucket.localhost:9000/k"},
        // Names that can't stand in a host name go path style.
        {plainConfig("https://s3.example.com", "My_Bucket", false),
         "k",
         {},
         "https://s3.example.com/My_Bucket/k"},
        {plainConfig("https://s3.example.com", "ab", false), "k", {}, "https://s3.example.com/ab/k"},
        {plainConfig("https://s3.example.com", "10.0.0.1", false),
         "k",
         {},
         "https://s3.example.com/10.0.0.1/k"},
        {plainConfig("https://s3.example.com", "a..b", false), "k", {}, "https://s3.example.com/a..b/k"},
        {plainConfig("https://s3.example.com", "-abc", false), "k", {}, "https://s3.example.com/-abc/k"},
        {plainConfig("https://s3.example.com", "a-b.c", false), "k", {}, "https://s3.example.com/a-b.c/k"},
        {plainConfig("https://s3.example.com", "a-b1", false), "k", {}, "https://a-b1.s3.example.com/k"},
        {plainConfig("http://127.0.0.1:9000", "bucket", false), "k", {}, "http://127.0.0.1:9000/bucket/k"},
        {plainConfig("http://[::1]:9000", "bucket", false), "k", {}, "http://[::1]:9000/bucket/k"},
        {plainConfig("https://s3.example.com", "b", true), "", {}, "https://s3.example.com/b"},
        {plainConfig("https://s3.example.com", "bucket", false), "", {}, "https://bucket.s3.example.com/"},
        {plainConfig("https://s3.example.com", "b", true),
         "",
         {{QStringLiteral("prefix"), QStringLiteral("a/é")},
          {QStringLiteral("list-type"), QStringLiteral("2")}},
         "https://s3.example.com/b?list-type=2&prefix=a%2F%C3%A9"},
        {plainConfig("https://s3.example.com", "b", true),
         "a%2Fb+c",
         {},
         "https://s3.example.com/b/a%252Fb%2Bc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S3Client(c.config).url(QString::fromUtf8(c.key), c.query), QByteArray(c.url)) << c.url;
}

TEST(S3ClientConfig, KeysOfPaths) {
    // "backup" is stored as "backup/", and that prefix is put before each key below.
    const S3Client client(plainConfig("https://s3.example.com", "b", true, "backup"));
    EXPECT_EQ(client.objectKey(QStringLiteral("/Photos/a.jpg")), QStringLiteral("backup/Photos/a.jpg"));
    // The root has no name of its own, so its key is the bare prefix.
    EXPECT_EQ(client.objectKey(QStringLiteral("/")), QStringLiteral("backup/"));
    // A folder's key ends in exactly one slash whether or not the path had one. Without it, a
    // listing of "Photos" would also take in "Photos2".
    EXPECT_EQ(client.folderKey(QStringLiteral("/Photos/")), QStringLiteral("backup/Photos/"));
    const S3Client bare(plainConfig("https://s3.example.com", "b", true));
    // Without a prefix the root's key is empty and not "/". As a listing prefix, "/" would match
    // just keys that start with a slash.
    EXPECT_EQ(bare.folderKey(QStringLiteral("/")), QString());
    // Empty path parts are dropped: "a//b" gives "a/b/".
    EXPECT_EQ(bare.folderKey(QStringLiteral("a//b")), QStringLiteral("a/b/"));
}

// The table fixes the order of decisions: the code in the error document comes first, and the
// status decides when there is no document or its code isn't known.
TEST(S3ClientConfig, StatusCheckMapsErrors) {
    const auto doc = [](const char* code, const char* message) {
        return QByteArray("<Error><Code>") + code + "</Code><Message>" + message + "</Message></Error>";
    };
    // One text serves both signs of a wrong region: the code PermanentRedirect, even under status
    // 400, and a bare 301.
    const QString region = S3Client::regionText();
    const QString busy = QStringLiteral(
        "The server is busy and asked to be given time; Kestrove tried again a few times. Try again later");
    const QString internal = QStringLiteral(
        "The server had an internal error and couldn't do this; Kestrove tried again a few times. Try again later");
    // Status 403 splits by code. AccessDenied means the keys were accepted but lack permission,
    // while a bad signature, an unknown key, an unknown code or no body count as wrong
    // credentials. A skewed clock keeps the server's message, since new keys wouldn't help.
    // SlowDown counts as busy even with status 400, and a 503 does so even if its body isn't XML.
    const struct {
        int status;
        std::optional<QByteArray> body;
        RemoteError expected;
    } cases[] = {
        {403, doc("AccessDenied", "Access Denied"), RemoteError::forbidden()},
        {403, doc("AccessDenied", ""), RemoteError::forbidden()},
        {403, doc("SignatureDoesNotMatch", "The request signature we calculated does not match"),
         RemoteError::unauthorized()},
        {403, doc("InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist in our records."),
         RemoteError::unauthorized()},
        {403, doc("RequestTimeTooSkewed", "The difference is too large."),
         RemoteError::http(403, QStringLiteral("The difference is too large."))},
        {403, doc("Other", ""), RemoteError::unauthorized()},
        {403, std::nullopt, RemoteError::unauthorized()},
        {401, std::nullopt, RemoteError::unauthorized()},
        {404, doc("NoSuchBucket", "The specified bucket does not exist"),
         RemoteError::http(404, QStringLiteral("The specified bucket does not exist"))},
        {404, doc("NoSuchBucket", ""), RemoteError::http(404, QStringLiteral("NoSuchBucket"))},
        {404, doc("NoSuchKey", "gone"), RemoteError::notFound(QStringLiteral("/backup/a.jpg"))},
        {400, doc("PermanentRedirect", "elsewhere"), RemoteError::http(400, region)},
        {301, std::nullopt, RemoteError::http(301, region)},
        // After the transport's tries, in the program's own words.
        {500, doc("InternalError", ""), RemoteError::http(500, internal)},
        {503, QByteArray("not xml"), RemoteError::http(503, busy)},
        {503, doc("SlowDown", "Please reduce your request rate."), RemoteError::http(503, busy)},
        {400, doc("SlowDown", ""), RemoteError::http(400, busy)},
        {507, doc("InsufficientStorage", "quota"), RemoteError::http(507, QStringLiteral("The server is out of space"))},
    };
    for (const auto& c : cases) {
        HTTPResponse response;
        response.status = c.status;
        // The check gets the full object key, not a path, so the NoSuchKey row expects
        // "/backup/a.jpg" with the root prefix still in it.
        EXPECT_EQ(thrownBy([&] { S3Client::check(response, c.body, QStringLiteral("backup/a.jpg")); }),
                  c.expected)
            << c.status;
    }
    // A 2xx status passes without a look at the body. Callers whose failures can arrive under
    // status 200, such as a copy or a batch delete, have to read the document themselves.
    HTTPResponse ok;
    ok.status = 204;
    EXPECT_NO_THROW(S3Client::check(ok, QByteArray("<Error/>"), QString()));
}

TEST(S3XML, ReadsListPages) {
    // Each entry bends one rule: a key with spaces around it, a tag that is a lone quote, a size
    // that isn't a number, an entry without a key and an empty CommonPrefixes.
    const QByteArray page = "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                            "<Contents><Key> spaced </Key><ETag>\"abc\"</ETag><Size>12</Size>"
                            "<LastModified>2024-01-02T03:04:05.678Z</LastModified></Contents>"
                            "<Contents><Key>b</Key><ETag>\"</ETag><Size>x1</"
                            "Size><LastModified>2024-01-02T03:04:05Z</LastModified></Contents>"
                            "<Contents><Size>1</Size></Contents>"
                            "<CommonPrefixes><Prefix>dir/</Prefix></CommonPrefixes><CommonPrefixes/>"
                            "<IsTruncated> TRUE </IsTruncated><NextContinuationToken> t1 "
                            "</NextContinuationToken></ListBucketResult>";
    const S3XML::ListResult r = S3XML::listObjectsV2(page);
    // Three Contents elements give two objects, because the one without a key can't be addressed
    // and is left out.
    ASSERT_EQ(r.objects.size(), 2);
    // Spaces belong to the key and must stay, or later requests would ask for another object. The
    // flag and the token further down are trimmed.
    EXPECT_EQ(r.objects[0].key, QStringLiteral(" spaced "));
    EXPECT_EQ(r.objects[0].etag, QStringLiteral("abc"));
    EXPECT_EQ(r.objects[0].size, 12);
    ASSERT_TRUE(r.objects[0].modified);
    // Quotes are taken off as a pair, so a single one is left as it is.
    EXPECT_EQ(r.objects[1].etag, QStringLiteral("\""));
    // "x1" isn't read as 1: a size that doesn't parse as a whole counts as 0, and the entry is
    // still listed.
    EXPECT_EQ(r.objects[1].size, 0);
    EXPECT_TRUE(r.objects[1].modified);
    EXPECT_EQ(r.prefixes, QStringList{QStringLiteral("dir/")});
    EXPECT_TRUE(r.isTruncated);
    EXPECT_EQ(r.nextContinuationToken, QStringLiteral("t1"));

    // An error document can arrive with status 200. The text is taken from the message, then from
    // the code, then from a fixed phrase, so that the error is not blank.
    EXPECT_EQ(thrownBy([] { S3XML::listObjectsV2("<Error><Code>C</Code><Message>M</Message></Error>"); }),
              RemoteError::http(200, QStringLiteral("M")));
    EXPECT_EQ(thrownBy([] { S3XML::listObjectsV2("<Error><Code>C</Code></Error>"); }),
              RemoteError::http(200, QStringLiteral("C")));
    EXPECT_EQ(thrownBy([] { S3XML::listObjectsV2("<Error/>"); }),
              RemoteError::http(200, QStringLiteral("S3 error")));
    // Any other root element is refused by name. Reading it as a list would give an empty folder
    // without an error.
    EXPECT_EQ(thrownBy([] { S3XML::listObjectsV2("<Other/>"); }),
              RemoteError::invalidResponse(QStringLiteral("expected ListBucketResult, got Other")));
}

TEST(S3XML, MultipartDocuments) {
    EXPECT_EQ(
        S3XML::uploadID(
            "<InitiateMultipartUploadResult><UploadId> id-1 </UploadId></InitiateMultipartUploadResult>"),
        QStringLiteral("id-1"));
    // A blank ID is as useless as none, since the later part requests need it. Wrong documents and
    // text that isn't XML give no value instead of throwing, so the caller has to test the result.
    for (const char* bad :
         {"<InitiateMultipartUploadResult/>",
          "<InitiateMultipartUploadResult><UploadId> </UploadId></InitiateMultipartUploadResult>",
          "<Other><UploadId>x</UploadId></Other>", "garbage"})
        EXPECT_FALSE(S3XML::uploadID(bad)) << bad;
    // The parts are passed as 2, 1 and written as 1, 2, because S3 wants ascending numbers while
    // parts may finish in any order. The tags keep their quotes, which are escaped along with "&",
    // "<" and ">".
    EXPECT_EQ(S3XML::completeMultipart({{2, QStringLiteral("\"b&<>\"")}, {1, QStringLiteral("\"a\"")}}),
              QByteArray("<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                         "<Part><PartNumber>1</PartNumber><ETag>&quot;a&quot;</ETag></Part>"
                         "<Part><PartNumber>2</PartNumber><ETag>&quot;b&amp;&lt;&gt;&quot;</ETag></Part>"
                         "</CompleteMultipartUpload>"));
    EXPECT_EQ(S3XML::error("<Error><Code> C </Code></Error>"),
              (S3XML::ErrorReply{QStringLiteral("C"), QString()}));
    // An empty body is not an error document. A code without a message, as above, still is one.
    EXPECT_FALSE(S3XML::error(QByteArray()));
}

TEST(S3Client, PartSizes) {
    // One byte over 64 MiB still gives parts of 8 MiB, so nine parts are enough.
    EXPECT_EQ(S3Client::partSize(67108865, S3Client::minimumPartSize), 8388608);
    // Exactly 10,000 parts of 8 MiB, the highest number S3 takes for one upload.
    EXPECT_EQ(S3Client::partSize(83886080000, S3Client::minimumPartSize), 8388608);
    // One byte more would need part 10,001, so the part size grows to the next whole MiB, 9 MiB.
    EXPECT_EQ(S3Client::partSize(83886080001, S3Client::minimumPartSize), 9437184);
    // 100,000,000,000 / 10,000 is 10,000,000 bytes a part, which is rounded up to 10 MiB, or
    // 10,485,760.
    EXPECT_EQ(S3Client::partSize(100000000000, S3Client::minimumPartSize), 10485760);
}

TEST(S3Client, ShareLinksArePresignedWithoutRequests) {
    const S3Client client(plainConfig("https://s3.example.com", "b", true, "root"));
    // The time is passed in and not read from the clock. The asked lifetime of 1,000,000 seconds
    // is above the limit for presigned links, so it is cut down to seven days: 7 × 86,400 =
    // 604,800.
    const QUrl link = client.shareLink(QStringLiteral("/Links/tok/a b.txt"), 1000000, Date::fromUnix(0));
    const QByteArray text = link.toEncoded();
    EXPECT_TRUE(text.startsWith("https://s3.example.com/b/root/Links/tok/a%20b.txt?X-Amz-Algorithm="))
        << text.toStdString();
    // The closing "&" is part of the match, so a longer number that merely starts with these
    // digits would fail.
    EXPECT_TRUE(text.contains("X-Amz-Expires=604800&"));
    EXPECT_TRUE(text.contains("&X-Amz-Signature="));
}

// ---------------------------------------------------------------- against the loopback server


TEST_F(S3ClientTest, ListsFoldersThenFilesAndSkipsMarkers) {
    // "docs/" is the marker of the listed folder itself. "docs//odd" and "docs/./dot" have an
    // empty or "." part that no normal path can name, so they are left out and neither shows up as
    // a folder.
    for (const char* k :
         {"docs/", "docs/a.txt", "docs/sub/b.txt", "docs/é n.txt", "top.bin", "docs//odd", "docs/./dot"})
        put(k, "12345");
    S3Client client(config());
    // paths() marks folders with a closing slash; the items' own paths have none. Here that tells
    // "/docs/sub/" from the files.
    EXPECT_EQ(paths(client.list(QStringLiteral("/docs"), context)),
              (QStringList{"/docs/sub/", "/docs/a.txt", "/docs/é n.txt"}));
    EXPECT_EQ(paths(client.list(QStringLiteral("/"), context)), (QStringList{"/docs/", "/top.bin"}));
    // S3 can't tell an empty folder from one that doesn't exist by listing it, so this gives no
    // items and no error. A caller that needs the difference has to use stat.
    EXPECT_TRUE(client.list(QStringLiteral("/nothing"), context).isEmpty());
    const auto items = client.list(QStringLiteral("/docs"), context);
    EXPECT_EQ(items[1].size, 5);
    EXPECT_TRUE(items[1].modified);
    EXPECT_TRUE(items[1].etag && !items[1].etag->contains(u'"'));
}

TEST_F(S3ClientTest, ListingFollowsContinuationAndRootPrefix) {
    server.stop();
    // This server answers in short pages, so the eight entries can't arrive in one reply and the
    // client must follow the continuation token.
    LoopbackS3Server paged(serverOptions(2));
    ASSERT_TRUE(paged.start());
    for (int i = 0; i < 7; ++i)
        paged.putObject(QStringLiteral("bucket"), QStringLiteral("root/f%1").arg(i), "x");
    paged.putObject(QStringLiteral("bucket"), QStringLiteral("root/dir/x"), "x");
    paged.putObject(QStringLiteral("bucket"), QStringLiteral("other"), "x");
    S3Client::Config c(paged.endpoint(), paged.options().region, QStringLiteral("bucket"), true,
                       paged.options().accessKey, paged.options().secretKey, QStringLiteral("/root/"));
    S3Client client(c);
    const auto items = client.list(QStringLiteral("/"), context);
    // Seven files and one folder. "other" lies outside "root/" and must not be seen through this
    // client.
    EXPECT_EQ(items.size(), 8);
    // Paths are relative to the root prefix, so this is "/dir" and not "/root/dir".
    EXPECT_EQ(items[0].path, QStringLiteral("/dir"));
    EXPECT_TRUE(items[0].isFolder);
    paged.stop();
    server.start();
}

// A server that continues the second version of a listing only with an
// error: the folder is listed whole through the first version (by marker),
// and that version is used for the server from then on.
TEST_F(S3ClientTest, AServerThatCantContinueAListingIsListedByMarker) {
    server.stop();
    LoopbackS3Server::Options options = serverOptions(3);
    options.continuesListingsV2 = false;
    LoopbackS3Server paged(options);
    ASSERT_TRUE(paged.start());
    QStringList expected;
    for (int i = 0; i < 10; ++i) {
        // Two digits keep text order and number order the same. The space and the "é" matter
        // because a key serves as the marker for the next page and has to survive encoding on its
        // way back.
        const QString name = QStringLiteral("docs/f%1 é").arg(i, 2, 10, QLatin1Char('0'));
        paged.putObject(QStringLiteral("bucket"), name, "x");
        expected.append(u'/' + name);
    }
    // Two keys share "docs/a/", which must give one folder, even if a page ends between them.
    // "docs/m/" sorts after the files on the server, so the client has to bring it forward.
    for (const char* folder : {"docs/a/x", "docs/a/y", "docs/m/z"})
        paged.putObject(QStringLiteral("bucket"), QString::fromLatin1(folder), "x");
    S3Client::Config c(paged.endpoint(), paged.options().region, QStringLiteral("bucket"), true,
                       paged.options().accessKey, paged.options().secretKey, QString());
    S3Client client(c);
    const QStringList listed = paths(client.list(QStringLiteral("/docs"), context));
    EXPECT_EQ(listed, QStringList({"/docs/a/", "/docs/m/"}) + expected);
    // The next listing goes straight to the first version.
    paged.clearRequestsForTesting();
    EXPECT_EQ(paths(client.list(QStringLiteral("/docs"), context)), listed);
    for (const auto& request : paged.requestsForTesting())
        EXPECT_FALSE(request.query().contains("list-type")) << request.query().constData();
    // A tree walk (no delimiter) gets every key too.
    QStringList keys;
    for (const RemoteItem& item : client.list(QStringLiteral("/docs/a"), context))
        keys.append(item.path);
    EXPECT_EQ(keys, (QStringList{"/docs/a/x", "/docs/a/y"}));
    paged.stop();
    server.start();
}

// What a client learned of such a server is kept with the server's record:
// the clients made for it later never ask for the second version.
TEST_F(S3ClientTest, AServerListedByMarkerIsRememberedWithItsSettings) {
    // Saving the server below stores its secret in the keychain, so the test can't run where there
    // is none. This check comes before the fixture's server is stopped.
    if (!RemoteKeychain::isAvailable()) GTEST_SKIP() << "No Secret Service on the session bus";
    server.stop();
    LoopbackS3Server::Options options = serverOptions(3);
    options.continuesListingsV2 = false;
    LoopbackS3Server paged(options);
    ASSERT_TRUE(paged.start());
    for (int i = 0; i < 10; ++i)
        paged.putObject(QStringLiteral("bucket"), QStringLiteral("docs/f%1").arg(i), "x");
    // A fresh name for each run keeps these settings apart from the program's own and from those
    // of earlier runs.
    UserDefaults& defaults =
        UserDefaults::domain(QStringLiteral("app.kestrove.tests.s3-") + QUuid::createUuid().toString(QUuid::Id128));
    RemoteServerStore store(defaults, QStringLiteral("RemoteServers"),
                            RemoteKeychain(QStringLiteral("app.kestrove.tests.remote-server")));
    RemoteServer record;
    record.id = QUuid::createUuid();
    record.kind = RemoteServer::Kind::s3;
    record.endpoint = paged.endpoint().toString();
    record.region = paged.options().region;
    record.bucket = QStringLiteral("bucket");
    record.pathStyle = true;
    record.username = paged.options().accessKey;
    // The secret is handed over apart from the record, which has no field set for it here.
    store.save(record, paged.options().secretKey);

    // Listing does the learning: the file system that the store made finds out that pages can't be
    // continued, and the result goes back into the stored record.
    EXPECT_EQ(store.fileSystem(record)->list(QStringLiteral("/docs"), context).size(), 10);
    // Read from the store again, since what was learned is looked for there and not in the local
    // record.
    const std::optional<RemoteServer> learned = store.server(record.id);
    ASSERT_TRUE(learned.has_value());
    EXPECT_TRUE(learned->listsByMarker);
    // Saved again from a form opened before, the server keeps what was learned.
    store.save(record, std::nullopt);
    EXPECT_TRUE(store.server(record.id)->listsByMarker);

    paged.clearRequestsForTesting();
    // A new file system made from the stored record, so nothing can be carried over from the first
    // client's memory.
    EXPECT_EQ(store.fileSystem(*store.server(record.id))->list(QStringLiteral("/docs"), context).size(), 10);
    // Without this check the loop below would also pass if no request had been sent at all.
    EXPECT_FALSE(paged.requestsForTesting().isEmpty());
    for (const auto& request : paged.requestsForTesting())
        EXPECT_FALSE(request.query().contains("list-type")) << request.query().constData();
    store.remove(record.id);
    paged.stop();
    server.start();
}

TEST_F(S3ClientTest, StatTellsFilesFoldersAndMissingItems) {
    put("docs/a.txt", "hello");
    // No marker is stored for "implicit", so the folder exists through its child alone.
    put("implicit/child", "x");
    S3Client client(config());
    server.clearRequestsForTesting();
    // The root always exists as a folder, so it is answered without asking the server. That also
    // means a good stat of "/" says nothing about the credentials.
    EXPECT_EQ(client.stat(QStringLiteral("/"), context), RemoteItem(QStringLiteral("/"), true, 0));
    EXPECT_TRUE(server.requestsForTesting().isEmpty());

    // A missing leading slash and an extra closing one are put right before the look-up, and the
    // item carries the corrected path.
    const RemoteItem file = client.stat(QStringLiteral("docs/a.txt/"), context);
    EXPECT_EQ(file.path, QStringLiteral("/docs/a.txt"));
    EXPECT_FALSE(file.isFolder);
    EXPECT_EQ(file.size, 5);
    EXPECT_TRUE(file.modified);
    // One form of entity tag for HEAD and listings: without quotes.
    ASSERT_TRUE(file.etag);
    EXPECT_FALSE(file.etag->contains(u'"'));
    const auto listed = client.list(QStringLiteral("/docs"), context);
    ASSERT_EQ(listed.size(), 1);
    // Listing and HEAD have to agree on the tag, or comparing the two would report a change where
    // there was none.
    EXPECT_EQ(listed[0].etag, file.etag);

    EXPECT_EQ(client.stat(QStringLiteral("/implicit"), context),
              RemoteItem(QStringLiteral("/implicit"), true, 0));
    // The error repeats the path as the caller wrote it, closing slash included, and not the
    // corrected form.
    EXPECT_EQ(thrownBy([&] { client.stat(QStringLiteral("missing/"), context); }),
              RemoteError::notFound(QStringLiteral("missing/")));
}

TEST_F(S3ClientTest, WrongCredentialsAndBucketsAreReported) {
    S3Client::Config bad = config();
    bad.secretKey = QStringLiteral("wrong");
    S3Client wrongKey(bad);
    EXPECT_EQ(thrownBy([&] { wrongKey.list(QStringLiteral("/"), context); }), RemoteError::unauthorized());
    // stat asks with HEAD, whose answers have no body, so there is no error code to read. The bare
    // 403 must lead to the same error as the listing above.
    EXPECT_EQ(thrownBy([&] { wrongKey.stat(QStringLiteral("/x"), context); }), RemoteError::unauthorized());

    S3Client::Config noBucket = config();
    noBucket.bucket = QStringLiteral("nope");
    // A bucket that doesn't exist is also a 404, but it must not pass for an empty folder or a
    // missing item, so the server's message is kept.
    const RemoteError b = thrownBy([&] { S3Client(noBucket).list(QStringLiteral("/"), context); });
    EXPECT_EQ(b, RemoteError::http(404, QStringLiteral("The specified bucket does not exist")));
}

TEST_F(S3ClientTest, DownloadsAndMapsMissingObjects) {
    const QByteArray data = pattern(1 << 20);
    put("dir/é.bin", data);
    S3Client client(config());
    client.download(QStringLiteral("/dir/é.bin"), FileUrl::fromPath(temp.path("got.bin")), {}, context);
    EXPECT_EQ(readFile(temp.path("got.bin")), data);
    EXPECT_EQ(thrownBy([&] {
                  client.download(QStringLiteral("/none"), FileUrl::fromPath(temp.path("none")), {}, context);
              }),
              RemoteError::notFound(QStringLiteral("/none")));
    // A failed download must leave nothing behind that could be taken for an empty file.
    EXPECT_FALSE(exists(temp.path("none")));
}

TEST_F(S3ClientTest, ALargeObjectIsDownloadedInFourRangesAtOnce) {
    // Just over the threshold, so the object is fetched in ranges. The odd five bytes would show
    // an error in how the last range is worked out.
    const QByteArray data = pattern(S3Client::multipartThreshold + 5);
    put("big.bin", data);
    S3Client client(config());
    int64_t last = 0;
    client.download(
        QStringLiteral("/big.bin"), FileUrl::fromPath(temp.path("got.bin")),
        [&](int64_t d, int64_t) { last = d; }, context);
    EXPECT_EQ(readFile(temp.path("got.bin")), data);
    // The ranges report into one total, and the last report has to be the full size, not the size
    // of a single range.
    EXPECT_EQ(last, data.size());
    int ranged = 0;
    for (const auto& r : requests("GET"))
        if (r.header("Range") && r.header("If-Match")) ++ranged;
    EXPECT_EQ(ranged, S3Client::downloadStreams);
}

TEST_F(S3ClientTest, PresignedLinksWorkAndExpire) {
    put("Links/t/a b.txt", "shared");
    S3Client client(config());
    // A plain transport that knows no keys, so the link alone has to grant access.
    HTTPTransport http;
    HTTPRequest request;
    request.url = client.shareLink(QStringLiteral("/Links/t/a b.txt"), 60, Date::now()).toEncoded();
    EXPECT_EQ(http.data(request, context).body, QByteArray("shared"));
    request.url =
        client.shareLink(QStringLiteral("/Links/t/a b.txt"), 60, Date::now().addingSeconds(-120)).toEncoded();
    EXPECT_EQ(http.data(request, context).response.status, 403);
}

TEST_F(S3ClientTest, SmallUploadsGoInOnePut) {
    const QByteArray data = pattern(100000);
    const QByteArray file = temp.writeFile("small.bin", data);
    S3Client client(config(QStringLiteral("backup")));
    int64_t last = 0;
    client.upload(
        FileUrl::fromPath(file), QStringLiteral("/Photos/a b.bin"), [&](int64_t d, int64_t) { last = d; },
        context);
    EXPECT_EQ(server.objectData(QStringLiteral("bucket"), QStringLiteral("backup/Photos/a b.bin")), data);
    EXPECT_EQ(last, data.size());
    const auto puts = requests("PUT");
    // Must stop the test when it fails, since the checks below index the first request.
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].header("Content-Type"), QByteArray("application/octet-stream"));
    // The hash of the real content is sent and covered by the signature, so the server can notice
    // a body that was changed on its way.
    EXPECT_EQ(puts[0].header("x-amz-content-sha256"), SigV4::sha256Hex(data).toLatin1());
}

TEST_F(S3ClientTest, RefusedUploadsNameTheirCause) {
    const QByteArray file = temp.writeFile("a.txt", "text");
    const QString policy = QStringLiteral(
        "The server doesn't allow you to upload \u201Ca.txt\u201D: the bucket's policy or the permissions of "
        "these keys don't allow writing there (access denied).");
    // A 403 without a body is read differently here than in the plain status check: for an upload
    // it means missing write permission, not wrong keys. A signature error still points to the
    // keys, so that the user looks in the right place.
    const struct {
        int status;
        QByteArray body;
        QString description;
    } cases[] = {
        {403, "", policy},
        {403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", policy},
        {403, "<Error><Code>SignatureDoesNotMatch</Code><Message>no</Message></Error>",
         RemoteError::unauthorized().description()},
        {507, "", QStringLiteral("The server is out of space (507)")},
    };
    S3Client client(config());
    for (const auto& c : cases) {
        // The row is captured by reference, which holds because the upload ends within the same
        // round and the next round sets a new hook.
        server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
            LoopbackS3Server::Fault f;
            if (r.method == "PUT") {
                f.status = c.status;
                f.body = c.body;
            }
            return f;
        });
        const RemoteError error =
            thrownBy([&] { client.upload(FileUrl::fromPath(file), QStringLiteral("/a.txt"), {}, context); });
        EXPECT_EQ(error.description(), c.description) << c.status << " " << c.body.toStdString();
    }
}

// A busy server (503, SlowDown) or one with an error of its own (500) is
// asked again after a pause, as S3 asks; one that stays so, or that goes
// away in the middle of the file, is told in the program's words.
TEST_F(S3ClientTest, UploadsAreTriedAgainOnABusyServerAndALostOneIsSaidSo) {
    const QByteArray file = temp.writeFile("up.bin", pattern(3000000));
    S3Client client(config());
    const struct {
        int status;
        QByteArray body;
    } busy[] = {{503, "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message></Error>"},
                {500, "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>"}};
    for (const auto& c : busy) {
        SCOPED_TRACE(c.status);
        // Atomic because the hook counts on the server's side while this thread waits inside
        // upload.
        std::atomic<int> puts{0};
        server.setFaultHookForTesting([&](const LoopbackS3Server::Request& r) {
            LoopbackS3Server::Fault f;
            // The counter moves just for PUTs, as the method is tested first. The first PUT sees 0
            // and fails; the second sees 1 and is handled normally, which gives the total of 2.
            if (r.method == "PUT" && puts++ == 0) {
                f.status = c.status;
                f.body = c.body;
            }
            return f;
        });
        client.upload(FileUrl::fromPath(file), QStringLiteral("/up.bin"), {}, context);
        EXPECT_EQ(puts.load(), 2);
        // The retry has to send the file from its start again. Going on from where the first try
        // stopped would store a shortened object.
        EXPECT_EQ(server.objectData(QStringLiteral("bucket"), QStringLiteral("up.bin")), pattern(3000000));
    }
    server.setFaultHookForTesting([](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        // Every PUT is cut off after 64 KiB, not just the first, so trying again can't save this
        // upload.
        if (r.method == "PUT") f.closeAfterRequestBytes = 65536;
        return f;
    });
    const RemoteError lost =
        thrownBy([&] { client.upload(FileUrl::fromPath(file), QStringLiteral("/lost.bin"), {}, context); });
    // How much was sent before the break varies with buffering, so just the text before and after
    // that amount is compared.
    EXPECT_TRUE(lost.description().startsWith(
        QStringLiteral("Couldn't upload \u201Clost.bin\u201D: the connection to the server was lost after ")))
        << lost.description().toStdString();
    // The total is formatted with the same locale rules as the message, so the test passes
    // whatever the user's number format.
    EXPECT_TRUE(lost.description().endsWith(
        QStringLiteral(" of %1.").arg(QLocale().formattedDataSize(3000000, 1, QLocale::DataSizeSIFormat))))
        << lost.description().toStdString();
}

TEST_F(S3ClientTest, MakesFoldersAsMarkers) {
    S3Client client(config());
    // The root's key is empty here and there is nothing to create, so the call returns without a
    // request.
    client.makeFolder(QStringLiteral("/"), context);
    EXPECT_TRUE(server.requestsForTesting().isEmpty());
    client.makeFolder(QStringLiteral("/a"), context);
    client.makeFolder(QStringLiteral("/a"), context); // again: no error
    EXPECT_EQ(keys(), QStringList{QStringLiteral("a/")});
    // An empty value, not an absent one: the marker exists as an object of zero bytes. If it were
    // absent, the optional would hold nothing and the comparison would fail.
    EXPECT_EQ(server.objectData(QStringLiteral("bucket"), QStringLiteral("a/")), QByteArray());
}

TEST_F(S3ClientTest, CopiesFilesAndFoldersOnTheServer) {
    put("src/", "");
    put("src/a.txt", "A");
    put("src/sub/b ü.txt", "B");
    put("file.txt", "F");
    S3Client client(config());
    client.copy(QStringLiteral("/file.txt"), QStringLiteral("/copy.txt"), context);
    client.copy(QStringLiteral("/src"), QStringLiteral("/dst"), context);
    // Eight keys: the four originals and their copies. The marker "src/" is copied along with the
    // rest, so a folder that is empty would survive too.
    EXPECT_EQ(keys(), (QStringList{"copy.txt", "dst/", "dst/a.txt", "dst/sub/b ü.txt", "file.txt", "src/",
                                   "src/a.txt", "src/sub/b ü.txt"}));
    EXPECT_EQ(server.objectData(QStringLiteral("bucket"), QStringLiteral("dst/sub/b ü.txt")),
              QByteArray("B"));
    for (const auto& r : requests("PUT")) {
        // Picks the one copy whose name has a space and an umlaut. The source header starts with
        // the bucket and is encoded like a URL path, with its slashes left alone.
        if (r.target.contains("b%20")) {
            EXPECT_EQ(r.header("x-amz-copy-source"), QByteArray("/bucket/src/sub/b%20%C3%BC.txt"));
        }
    }

    EXPECT_EQ(thrownBy([&] { client.copy(QStringLiteral("/src"), QStringLiteral("/file.txt"), context); }),
              RemoteError::exists(QStringLiteral("/file.txt")));
    // The new keys would fall under the prefix being copied, so the copy would feed on its own
    // results. Every target lies inside the root, which is why copying "/" gives this error for
    // any destination.
    const RemoteError inside =
        RemoteError::configuration(QStringLiteral("A folder can't be copied into itself."));
    EXPECT_EQ(thrownBy([&] { client.copy(QStringLiteral("/src"), QStringLiteral("/src/deeper"), context); }),
              inside);
    EXPECT_EQ(thrownBy([&] { client.copy(QStringLiteral("/"), QStringLiteral("/elsewhere"), context); }),
              inside);
    EXPECT_EQ(thrownBy([&] { client.copy(QStringLiteral("/none"), QStringLiteral("/x"), context); }),
              RemoteError::notFound(QStringLiteral("/none")));
}

TEST_F(S3ClientTest, CopyReplyWithAnErrorDocumentFails) {
    put("f", "x");
    server.setFaultHookForTesting([](const LoopbackS3Server::Request& r) {
        LoopbackS3Server::Fault f;
        if (r.header("x-amz-copy-source")) {
            // A copy can fail after the server has already sent status 200, so the body has to be
            // read. The message is empty here, which makes the code the text of the error.
            f.status = 200;
            f.body = "<Error><Code>SlowDown</Code><Message></Message></Error>";
        }
        return f;
    });
    S3Client client(config());
    EXPECT_EQ(thrownBy([&] { client.copy(QStringLiteral("/f"), QStringLiteral("/g"), context); }),
              RemoteError::http(200, QStringLiteral("SlowDown")));
}

TEST_F(S3ClientTest, MovesAndDeletes) {
    put("src/", "");
    put("src/a", "A");
    put("src/b/c", "C");
    put("keep", "K");
    S3Client client(config());
    client.move(QStringLiteral("/src"), QStringLiteral("/moved"), context);
    // A move is a copy followed by a delete, so the marker and the nested key have to turn up
    // under the new name and be gone under the old one.
    EXPECT_EQ(keys(), (QStringList{"keep", "moved/", "moved/a", "moved/b/c"}));
    client.move(QStringLiteral("/keep"), QStringLiteral("/kept"), context);
    // The target is a folder and the source a file. A key "moved" would be legal beside "moved/",
    // but one name would then stand for two items.
    EXPECT_EQ(thrownBy([&] { client.move(QStringLiteral("/kept"), QStringLiteral("/moved"), context); }),
              RemoteError::exists(QStringLiteral("/moved")));

    client.deleteItem(RemoteItem(QStringLiteral("/moved"), true, 0), context);
    EXPECT_EQ(keys(), QStringList{QStringLiteral("kept")});
    // The item's own flag decides between deleting one key and deleting everything under a prefix,
    // so callers must pass it correctly.
    client.deleteItem(RemoteItem(QStringLiteral("/kept"), false, 1), context);
    EXPECT_TRUE(keys().isEmpty());
    // A folder without its marker still deletes fine.
    put("m/x", "1");
    client.deleteItem(RemoteItem(QStringLiteral("/m"), true, 0), context);
    EXPECT_TRUE(keys().isEmpty());

    const RemoteError whole = RemoteError::unsupported(QStringLiteral("Changing the whole bucket at once"));
    EXPECT_EQ(thrownBy([&] { client.move(QStringLiteral("/"), QStringLiteral("/x"), context); }), whole);
}

TEST_F(S3ClientTest, TheRootIsNeverDeleted) {
    put("pre/", "");
    put("pre/a", "A");
    put("outside", "O");
    const RemoteError refused =
        RemoteError::unsupported(QStringLiteral("Deleting the whole server"));
    // With an empty root prefix the root's folder key is empty and matches every key in the
    // bucket. With "pre" it would still wipe all that the client can see.
    for (const char* prefix : {"pre", ""}) {
        S3Client client(config(QString::fromLatin1(prefix)));
        // All four spell the root once the path is cleaned up. A test against "/" alone would let
        // the other three through.
        for (const char* root : {"/", "", "//", "/./"}) {
            server.clearRequestsForTesting();
            EXPECT_EQ(
                thrownBy([&] { client.deleteItem(RemoteItem(QString::fromLatin1(root), true, 0), context); }),
                refused)
                << prefix << " " << root;
            // The refusal has to come before any request, the listing included.
            EXPECT_TRUE(server.requestsForTesting().isEmpty());
        }
    }
    EXPECT_EQ(keys(), (QStringList{"outside", "pre/", "pre/a"}));
}

TEST_F(S3ClientTest, CancelledDeleteStopsBeforeTheNextKey) {
    put("d/a", "A");
    put("d/b", "B");
    S3Client client(config());
    context.cancel();
    EXPECT_THROW(client.deleteItem(RemoteItem(QStringLiteral("/d"), true, 0), context), CancelledError);
    // The context was cancelled before the call, so not even the first key may go.
    EXPECT_EQ(keys().size(), 2);
}

TEST_F(S3ClientTest, OneClientServesManyThreadsAtOnce) {
    S3Client client(config());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // The number is captured by value because the loop changes it while the threads start.
        // Everything else is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // An exception that leaves a thread's function ends the whole program, so it is caught
            // here and turned into a test failure.
            try {
                TransferContext own;
                // Each thread has its own length and letter, for example 20,003 times "d" for
                // thread 3, so content that got mixed up between threads would be noticed.
                const QByteArray data = QByteArray(20000 + t, char('a' + t));
                const QByteArray name = "t" + QByteArray::number(t);
                const QByteArray source = temp.writeFile(name + ".up", data);
                client.upload(FileUrl::fromPath(source), QString::fromLatin1("/par/" + name), {}, own);
                client.download(QString::fromLatin1("/par/" + name),
                                FileUrl::fromPath(temp.path(name + ".down")), {}, own);
                if (readFile(temp.path(name + ".down")) != data) ++failures;
                if (client.stat(QString::fromLatin1("/par/" + name), own).size != data.size()) ++failures;
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    }
    // Joined before the count is compared, so that no thread is still adding to it.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(client.list(QStringLiteral("/par"), context).size(), 8);
}
