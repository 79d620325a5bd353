/*
 * Checks RemoteServer records from three sides: how one is stored as JSON, how its typed-in fields
 * become settings for a WebDAV, S3 or SFTP client, and how RemoteServerStore keeps a list of them.
 * A test fills in a record and often turns it into a client with makeFileSystem(); failure()
 * catches the RemoteError of a record that can't be used. The store tests share a fixture with a
 * settings domain of its own for each test. Secrets go to the keyring instead, so tests that need
 * one are skipped where no Secret Service answers.
 */
#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/RemoteStaging.h"
#include "FileCore/Remote/S3Client.h"
#include "FileCore/Remote/WebDAVClient.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// The random id lets one test hold several records that a store tells apart; fields not set here
// keep their defaults.
RemoteServer record(RemoteServer::Kind kind) {
    RemoteServer server;
    server.id = QUuid::createUuid();
    server.kind = kind;
    return server;
}

// Runs the body and gives back the sentence of the RemoteError it throws, after checking that the
// code is configuration. A body that doesn't throw yields a null string, so a comparison with a
// sentence fails; other exceptions go on to the test runner.
QString failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::configuration);
        return error.description();
    }
    return {};
}

TEST(RemoteServer, KindsAndTitles) {
    EXPECT_EQ(RemoteServer::allKinds(),
              (QList<RemoteServer::Kind>{RemoteServer::Kind::webdav, RemoteServer::Kind::s3,
                                         RemoteServer::Kind::sftp}));
    EXPECT_EQ(RemoteServer::title(RemoteServer::Kind::s3), s("Amazon S3 / S3-compatible"));
    EXPECT_EQ(RemoteServer::title(RemoteServer::Kind::sftp), s("SFTP (beta)"));
    EXPECT_EQ(RemoteServer::kindFromString(s("webdav")), RemoteServer::Kind::webdav);
    EXPECT_FALSE(RemoteServer::kindFromString(s("WebDAV")));
}

TEST(RemoteServer, JsonRecords) {
    RemoteServer server = record(RemoteServer::Kind::sftp);
    server.name = s("Box");
    server.endpoint = s("host");
    server.username = s("me");
    QJsonObject json = server.toJson();
    EXPECT_FALSE(json.contains(s("port")));
    EXPECT_EQ(json.value(s("id")).toString(), server.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(json.value(s("kind")).toString(), s("sftp"));
    // Counts the keys written for a record with no port, so a key that is added, or an unset
    // optional one that is written, is noticed here.
    EXPECT_EQ(json.size(), 10);
    EXPECT_EQ(RemoteServer::fromJson(json), server);

    server.port = 2222;
    EXPECT_EQ(server.toJson().value(s("port")).toInt(), 2222);
    EXPECT_EQ(RemoteServer::fromJson(server.toJson()), server);

    QJsonObject withNull = json;
    // A port that is null reads like a missing one, while the table below shows text and fractions
    // being refused.
    withNull.insert(s("port"), QJsonValue::Null);
    EXPECT_EQ(RemoteServer::fromJson(withNull)->port, std::nullopt);

    // What was learned of an S3 server comes back; older records lack it.
    RemoteServer s3 = record(RemoteServer::Kind::s3);
    EXPECT_FALSE(s3.toJson().contains(s("listsByMarker")));
    EXPECT_FALSE(s3.toJson().contains(s("refusesUploadList")));
    s3.listsByMarker = true;
    EXPECT_EQ(RemoteServer::fromJson(s3.toJson()), s3);
    s3.refusesUploadList = true;
    EXPECT_EQ(RemoteServer::fromJson(s3.toJson()), s3);
    s3.bucket = s("bucket");
    s3.username = s("key");
    EXPECT_TRUE(s3.s3Settings(s("secret")).refusesUploadList);

    struct Broken {
        const char* key;
        QJsonValue value; // undefined: key removed
    };
    // Each row spoils one key of a record that reads well, so a refusal can only come from that
    // key. 22.5 is a number but not a whole one, and 1 isn't taken for true.
    const Broken broken[] = {
        {"identityFile", QJsonValue::Undefined},
        {"kind", s("ftp")},
        {"id", s("nope")},
        {"pathStyle", s("yes")},
        {"port", s("22")},
        {"port", 22.5},
        {"name", 3},
        {"listsByMarker", s("yes")},
        {"refusesUploadList", 1},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.key);
        QJsonObject bad = json;
        if (b.value.isUndefined())
            bad.remove(s(b.key));
        else
            bad.insert(s(b.key), b.value);
        EXPECT_FALSE(RemoteServer::fromJson(bad));
    }
}

// The certificate trusted for a WebDAV or S3 server reaches its client as
// the SHA-256 it pins; what isn't a SHA-256 is refused with a sentence.
TEST(RemoteServer, TheTrustedCertificateReachesTheClient) {
    const QString hex = s("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    const QByteArray sha256 = QByteArray::fromHex(hex.toLatin1());
    RemoteServer dav = record(RemoteServer::Kind::webdav);
    dav.endpoint = s("https://nas.local/dav");
    dav.trustedCertificate = hex;
    EXPECT_EQ(dav.webdavSettings({}).pinnedCertificate, sha256);
    // makeFileSystem() returns a common base, so the cast both proves the kind of client and gives
    // access to its config().
    const auto davClient = std::dynamic_pointer_cast<WebDAVClient>(dav.makeFileSystem({}));
    ASSERT_TRUE(davClient);
    EXPECT_EQ(davClient->config().pinnedCertificate, sha256);
    const auto stored = RemoteServer::fromJson(dav.toJson());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->trustedCertificate, hex);

    RemoteServer s3 = record(RemoteServer::Kind::s3);
    s3.endpoint = s("https://minio.local:9000");
    s3.bucket = s("b");
    s3.username = s("AKID");
    s3.trustedCertificate = ServerCertificate::fingerprint(sha256); // "9F:86:…" reads too
    const auto s3Client = std::dynamic_pointer_cast<S3Client>(s3.makeFileSystem(s("secret")));
    ASSERT_TRUE(s3Client);
    EXPECT_EQ(s3Client->config().pinnedCertificate, sha256);

    // The first is good hex but only 2 bytes long; the second has the right length but starts with
    // two characters that aren't hex digits. The endpoint is valid, so the certificate alone
    // causes the refusal.
    for (const char* bad : {"9f86", "zz86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}) {
        dav.trustedCertificate = s(bad);
        EXPECT_EQ(failure([&] { dav.makeFileSystem({}); }),
                  s("The trusted certificate's fingerprint isn't a SHA-256 fingerprint."))
            << bad;
    }
    QJsonObject wrong = dav.toJson();
    wrong.insert(s("trustedCertificate"), 3);
    EXPECT_FALSE(RemoteServer::fromJson(wrong));
}

TEST(RemoteServer, DisplayNames) {
    struct Case {
        RemoteServer::Kind kind;
        const char* name;
        const char* endpoint;
        const char* bucket;
        const char* username;
        const char* shown;
    };
    using K = RemoteServer::Kind;
    // A name counts unless it is blank, and is then shown untrimmed, spaces included. Otherwise
    // WebDAV shows the address's host, or the address itself if no host can be read from it; S3
    // shows the bucket, or S3 without one; SFTP shows user@host, or the host alone without a user.
    const Case cases[] = {
        {K::webdav, " Home ", "https://dav.example.com/x", "", "", " Home "},
        {K::webdav, "   ", "https://dav.example.com/x", "", "", "dav.example.com"},
        {K::webdav, "\t", "no host here", "", "", "no host here"},
        {K::webdav, "", "dav.example.com", "", "", "dav.example.com"},
        {K::s3, "", "", "", "", "S3"},
        {K::s3, "", "", "photos", "", "photos"},
        {K::sftp, "", "box.lan", "", "me", "me@box.lan"},
        {K::sftp, "", "box.lan", "", "", "box.lan"},
        {K::sftp, "\n", "box.lan", "", "", "\n"}, // line breaks are not trimmed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        RemoteServer server = record(c.kind);
        server.name = s(c.name);
        server.endpoint = s(c.endpoint);
        server.bucket = s(c.bucket);
        server.username = s(c.username);
        EXPECT_EQ(server.displayName(), s(c.shown));
    }
}

TEST(RemoteServer, ChecksEachKind) {
    const QString webdavSentence = s("Enter the server's address, starting with https://");
    // A wrong scheme, a missing scheme and a missing host all lead to the same sentence, which
    // tells the user what to type.
    for (const char* endpoint : {"ftp://host/", "host.example.com", "http://", "", "  "}) {
        RemoteServer server = record(RemoteServer::Kind::webdav);
        server.endpoint = s(endpoint);
        EXPECT_EQ(failure([&] { server.makeFileSystem(s("pw")); }), webdavSentence) << endpoint;
    }
    RemoteServer dav = record(RemoteServer::Kind::webdav);
    // The address is trimmed and its scheme lowered. The folder is trimmed as well and appended to
    // the path with its space encoded: /My Files/ after /remote.php/dav gives
    // /remote.php/dav/My%20Files/.
    dav.endpoint = s(" HTTPS://dav.example.com/remote.php/dav \n");
    dav.rootPath = s("  /My Files/  ");
    dav.username = s("me");
    const auto davSettings = dav.webdavSettings(s("pw"));
    EXPECT_EQ(davSettings.baseURL.toString(QUrl::FullyEncoded),
              s("https://dav.example.com/remote.php/dav/My%20Files/"));
    EXPECT_EQ(davSettings.username, s("me"));
    EXPECT_EQ(davSettings.password, s("pw"));
    // A lone slash stands for the address itself and adds nothing, not even a trailing slash.
    dav.rootPath = s("/");
    EXPECT_EQ(dav.webdavSettings({}).baseURL.toString(), s("https://dav.example.com/remote.php/dav"));

    RemoteServer s3 = record(RemoteServer::Kind::s3);
    s3.bucket = s("b");
    s3.username = s("AKID");
    auto settings = s3.s3Settings(s("secret"));
    EXPECT_FALSE(settings.endpoint);
    EXPECT_EQ(settings.region, s("us-east-1"));
    EXPECT_EQ(settings.rootPrefix, s(""));
    EXPECT_EQ(settings.accessKey, s("AKID"));
    EXPECT_EQ(settings.secretKey, s("secret"));
    // An endpoint typed without a scheme gets https. The folder becomes a key prefix, which starts
    // without a slash and ends with one: /backup/2024/ becomes backup/2024/.
    s3.endpoint = s(" minio.local:9000 ");
    s3.rootPath = s("/backup/2024/");
    s3.region = s("eu-west-1");
    settings = s3.s3Settings(s("secret"));
    EXPECT_EQ(settings.endpoint, QUrl(s("https://minio.local:9000")));
    EXPECT_EQ(settings.region, s("eu-west-1"));
    EXPECT_EQ(settings.rootPrefix, s("backup/2024/"));
    s3.rootPath = s("/");
    EXPECT_EQ(s3.s3Settings(s("secret")).rootPrefix, s(""));
    s3.rootPath = s("/backup/");
    const auto client = std::dynamic_pointer_cast<S3Client>(s3.makeFileSystem(s("secret")));
    ASSERT_TRUE(client);
    // Compares the whole configuration at once, so a field passed on wrongly shows up even if no
    // line above looks at it.
    EXPECT_EQ(client->config(), S3Client::Config(QUrl(s("https://minio.local:9000")), s("eu-west-1"), s("b"),
                                                 false, s("AKID"), s("secret"), s("backup/")));

    struct S3Case {
        const char* endpoint;
        const char* bucket;
        const char* key;
        const char* secret;
        const char* sentence;
    };
    // Having a scheme isn't enough for an endpoint: the first row has no host after it.
    const S3Case s3Cases[] = {
        {"https://", "b", "k", "s", "The endpoint isn't a valid address."},
        {"", "", "k", "s", "Enter a bucket name."},
        {"", "b", "", "s", "Enter the access key id and secret key."},
        {"", "b", "k", "", "Enter the access key id and secret key."},
    };
    for (const S3Case& c : s3Cases) {
        RemoteServer server = record(RemoteServer::Kind::s3);
        server.endpoint = s(c.endpoint);
        server.bucket = s(c.bucket);
        server.username = s(c.key);
        EXPECT_EQ(failure([&] { server.makeFileSystem(s(c.secret)); }), s(c.sentence)) << c.sentence;
    }

    RemoteServer sftp = record(RemoteServer::Kind::sftp);
    sftp.endpoint = s(" \t\n");
    EXPECT_EQ(failure([&] { sftp.makeFileSystem(s("pw")); }), s("Enter the host name."));
    sftp.endpoint = s(" box.lan ");
    sftp.port = 2200;
    sftp.rootPath = s("/srv");
    // SFTP settings can be made without a password, where an S3 client is refused without its
    // secret.
    const auto sftpSettings = sftp.sftpSettings({});
    EXPECT_EQ(sftpSettings.host, s("box.lan"));
    EXPECT_EQ(sftpSettings.port, 2200);
    EXPECT_EQ(sftpSettings.rootPath, s("/srv"));
    EXPECT_EQ(sftpSettings.password, s(""));
}

// A store over a settings domain of its own and a keychain service of its own.
class RemoteServerStoreTest : public ::testing::Test {
protected:
    // A random domain name keeps the records of one test from reaching another. defaults is
    // declared before store, and so is ready when the store is built over it.
    RemoteServerStoreTest()
        : defaults(UserDefaults::domain(s("app.kestrove.tests.remote-") +
                                        QUuid::createUuid().toString(QUuid::Id128))),
          store(defaults, s("RemoteServers"), RemoteKeychain(s("app.kestrove.tests.remote-server"))) {
        QObject::connect(&store, &RemoteServerStore::changed, [this] { ++posted; });
    }

    // The array as it lies in the settings, including records that servers() leaves out.
    QJsonArray storedArray() const {
        return QJsonDocument::fromJson(defaults.dataValue(s("RemoteServers")).value_or(QByteArray())).array();
    }

    UserDefaults& defaults;
    RemoteServerStore store;
    int posted = 0;
};

TEST_F(RemoteServerStoreTest, SaveReplacesInPlaceAndRemoveAlwaysPosts) {
    EXPECT_TRUE(store.servers().isEmpty());
    RemoteServer a = record(RemoteServer::Kind::s3);
    a.name = s("A");
    RemoteServer b = record(RemoteServer::Kind::webdav);
    b.name = s("B");
    store.save(a, std::nullopt);
    store.save(b, std::nullopt);
    a.name = s("A2");
    store.save(a, std::nullopt);
    // Saving a again replaced it by id where it stood, ahead of b; appending would give b, then a.
    EXPECT_EQ(store.servers(), (QList<RemoteServer>{a, b}));
    EXPECT_EQ(store.server(b.id), b);
    EXPECT_FALSE(store.server(QUuid::createUuid()));
    EXPECT_EQ(posted, 3);

    // Removing an id that isn't stored leaves the list as it was but still sends changed, hence 4
    // signals after three saves.
    store.remove(QUuid::createUuid());
    EXPECT_EQ(posted, 4);
    EXPECT_EQ(store.servers().size(), 2);
    store.remove(a.id);
    EXPECT_EQ(store.servers(), QList<RemoteServer>{b});
    // Stored as compact JSON bytes.
    EXPECT_FALSE(defaults.dataValue(s("RemoteServers"))->contains('\n'));
}

TEST_F(RemoteServerStoreTest, UnreadableRecordIsSkippedAndKept) {
    RemoteServer good = record(RemoteServer::Kind::sftp);
    good.endpoint = s("box");
    // Two records that can't be read, one lacking a key and one of an unknown kind, are placed
    // around a good one so that their positions can be checked.
    QJsonObject bad = record(RemoteServer::Kind::s3).toJson();
    bad.remove(s("identityFile"));
    QJsonObject future = record(RemoteServer::Kind::s3).toJson();
    future.insert(s("kind"), s("ftp"));
    defaults.setData(s("RemoteServers"),
                     QJsonDocument(QJsonArray{bad, good.toJson(), future}).toJson(QJsonDocument::Compact));
    EXPECT_EQ(store.servers(), QList<RemoteServer>{good});

    RemoteServer added = record(RemoteServer::Kind::webdav);
    store.save(added, std::nullopt);
    // Writing carries the unread records over unchanged and in order: the new one goes to the end,
    // and a removal takes out just the one asked for.
    EXPECT_EQ(storedArray(), (QJsonArray{bad, good.toJson(), future, added.toJson()}));
    store.remove(good.id);
    EXPECT_EQ(storedArray(), (QJsonArray{bad, future, added.toJson()}));
}

TEST_F(RemoteServerStoreTest, UndecodableValuesAreEachSetAsideBeforeWriting) {
    // The copies are stored as base64 text, so bytes that aren't JSON come back exactly.
    const auto setAside = [&](const QString& key) {
        return QByteArray::fromBase64(defaults.storedValue(key).toString().toLatin1());
    };
    // Here the whole value is unreadable rather than one record. Reading gives an empty list;
    // save() must copy the old bytes aside before it overwrites them, or they would be lost.
    defaults.setData(s("RemoteServers"), QByteArray("{not json"));
    EXPECT_TRUE(store.servers().isEmpty());
    RemoteServer server = record(RemoteServer::Kind::s3);
    store.save(server, std::nullopt);
    EXPECT_EQ(store.servers(), QList<RemoteServer>{server});
    EXPECT_EQ(setAside(s("RemoteServersUnreadable")), QByteArray("{not json"));

    // A later unreadable value gets a name of its own; the first copy stays.
    defaults.setData(s("RemoteServers"), QByteArray("[second"));
    store.save(server, std::nullopt);
    defaults.setData(s("RemoteServers"), QByteArray("third]"));
    // remove() writes too, so it sets the value aside first even though no such record can be
    // found in it.
    store.remove(server.id);
    EXPECT_EQ(setAside(s("RemoteServersUnreadable")), QByteArray("{not json"));
    EXPECT_EQ(setAside(s("RemoteServersUnreadable2")), QByteArray("[second"));
    EXPECT_EQ(setAside(s("RemoteServersUnreadable3")), QByteArray("third]"));
    EXPECT_TRUE(store.servers().isEmpty());

    // The same unreadable value found again is not set aside twice.
    defaults.setData(s("RemoteServers"), QByteArray("[second"));
    // The bytes equal the copy under the name ending in 2, so no fourth copy appears.
    store.save(server, std::nullopt);
    EXPECT_TRUE(defaults.storedValue(s("RemoteServersUnreadable4")).isUndefined());
}

TEST_F(RemoteServerStoreTest, SecretsLiveInTheKeyring) {
    if (!RemoteKeychain::isAvailable()) GTEST_SKIP() << "No Secret Service on the session bus";
    RemoteServer server = record(RemoteServer::Kind::s3);
    server.bucket = s("b");
    server.username = s("AKID");
    EXPECT_FALSE(store.secret(server.id));
    // Without a secret the S3 record cannot make a client.
    EXPECT_EQ(failure([&] { store.fileSystem(server); }), s("Enter the access key id and secret key."));

    store.save(server, s("s3cr\u00e9t"));
    EXPECT_EQ(store.secret(server.id), s("s3cr\u00e9t"));
    // The secret is not in the stored record.
    EXPECT_FALSE(defaults.dataValue(s("RemoteServers"))->contains("s3cr"));
    // std::nullopt means keep the stored secret, as when only other fields were edited; the text
    // given next replaces it.
    store.save(server, std::nullopt);
    EXPECT_EQ(store.secret(server.id), s("s3cr\u00e9t"));
    store.save(server, s("other"));
    EXPECT_EQ(store.secret(server.id), s("other"));
    store.save(server, s(""));
    EXPECT_FALSE(store.secret(server.id));

    store.save(server, s("again"));
    store.remove(server.id);
    EXPECT_FALSE(store.secret(server.id));
    // Another service does not see this one's items.
    RemoteKeychain other(s("app.kestrove.tests.other"));
    store.save(server, s("mine"));
    // Both keychains are asked about the same id; only the service name differs.
    EXPECT_FALSE(other.get(server.id));
    store.remove(server.id);
}

TEST(RemoteKeychain, SavingWithoutSecretServiceFailsWithASentence) {
    // The reverse of the skip above: this failure can be seen only where no Secret Service
    // answers.
    if (RemoteKeychain::isAvailable()) GTEST_SKIP() << "A Secret Service answers";
    try {
        RemoteKeychain(s("app.kestrove.tests.remote-server"))
            .set(s("pw"), QUuid::createUuid(), s("Kestrove: x"));
        FAIL() << "saved without a Secret Service";
    } catch (const RemoteError& error) {
        EXPECT_EQ(error.code, RemoteError::Code::configuration);
        // Only the beginning is compared, as the reason that follows can differ between systems;
        // the password itself must not appear in the text.
        EXPECT_TRUE(error.text.startsWith(s("The password couldn't be saved in the keyring: ")));
        EXPECT_FALSE(error.text.contains(s("pw")));
    }
}

} // namespace

// An S3 upload that a process which ended couldn't abort is aborted for its
// server from the record alone (as at launch); servers without one aren't
// contacted.
TEST_F(RemoteServerStoreTest, UploadsLeftByAnEndedProcessAreAbortedForTheirServer) {
    if (!RemoteKeychain::isAvailable()) GTEST_SKIP() << "No Secret Service on the session bus";
    LoopbackS3Server s3;
    ASSERT_TRUE(s3.start());
    RemoteServer server = record(RemoteServer::Kind::s3);
    server.endpoint = s3.endpoint().toString();
    server.bucket = s("bucket");
    server.pathStyle = true;
    server.username = s3.options().accessKey;
    store.save(server, s3.options().secretKey);
    // Same server and key but another bucket, and no upload is recorded for it. Since it would be
    // contacted at the same address, a request made for it would be counted below.
    RemoteServer quiet = server;
    quiet.id = QUuid::createUuid();
    quiet.bucket = s("other");
    store.save(quiet, s3.options().secretKey);
    const auto client = std::dynamic_pointer_cast<S3Client>(store.fileSystem(server));
    ASSERT_TRUE(client);
    // Recording an upload and then releasing it leaves what an ended process leaves: a record that
    // nobody holds.
    RemoteStaging::release(RemoteStaging::record(client->stagingServer(), s("big.bin"), s("upload-1")));
    // Drops whatever the set-up may have sent, so the count below covers just the clean-up.
    s3.clearRequestsForTesting();

    store.removeLeftOverUploads(TransferContext());
    const QList<LoopbackS3Server::Request> requests = s3.requestsForTesting();
    ASSERT_EQ(requests.size(), 1);
    // DELETE on an object with an uploadId is S3's request to abort a multipart upload. With
    // pathStyle set, the bucket comes first in the path.
    EXPECT_EQ(requests[0].method, QByteArray("DELETE"));
    EXPECT_EQ(requests[0].path(), QByteArray("/bucket/big.bin"));
    EXPECT_EQ(requests[0].query(), QByteArray("uploadId=upload-1"));
    // The record goes once the upload is aborted, so a later clean-up doesn't ask for it again.
    EXPECT_TRUE(RemoteStaging::leftOver(client->stagingServer()).isEmpty());
    store.remove(server.id);
    store.remove(quiet.id);
}
