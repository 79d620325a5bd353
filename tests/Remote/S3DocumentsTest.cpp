// The S3 client's configuration checks and its readers and writers of S3's
// XML documents, without a server.
#include "FileCore/Remote/S3Client.h"

#include "S3TestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;

using namespace kestrove::test;

// Exercises the parts of the S3 client that need no server: which endpoint and bucket pairs a
// configuration accepts, and how S3XML writes delete requests and reads listings, entity tags and
// delete results. The configuration test builds a client per table row and asks it for URLs; the
// XML tests pass literal documents to S3XML and compare what comes back. Refused input ends in a
// RemoteError, which thrownBy hands back for comparison. The tests share no state, so their order
// doesn't matter.
TEST(S3ClientConfig, RefusesPlainHttpToOtherComputersAndBucketsThatCouldChangeTheHost) {
    const struct {
        const char* endpoint;
        const char* bucket;
        bool pathStyle;
        bool refused;
    } cases[] = {
        {"https://s3.example.com", "bucket", false, false},
        {"http://127.0.0.1:9000", "bucket", true, false},
        {"http://127.9.8.7:9000", "bucket", true, false},
        {"http://[::1]:9000", "bucket", true, false},
        {"http://localhost:9000", "bucket", true, false},
        {"http://s3.example.com", "bucket", true, true},
        {"http://10.0.0.1:9000", "bucket", true, true},
        {"http://127.0.0.1.example.com", "bucket", true, true},
        {"ftp://s3.example.com", "bucket", true, true},
        {"https://s3.example.com", "", true, true},
        {"https://s3.example.com", "evil.example/x", false, true},
        {"https://s3.example.com", "user@evil.example", false, true},
        {"https://s3.example.com", "evil.example:443", false, true},
        {"https://s3.example.com", "a?b", true, true},
        {"https://s3.example.com", "a#b", true, true},
        {"https://s3.example.com", "a b", true, true},
        {"https://s3.example.com", "Legacy_Bucket", false, false},
    };
    for (const auto& c : cases) {
        // Construction must succeed even for a refused configuration; the error is thrown once a
        // URL is wanted.
        const S3Client client(S3Client::Config(QUrl(QString::fromLatin1(c.endpoint)), QString(),
                                               QString::fromLatin1(c.bucket), c.pathStyle,
                                               QStringLiteral("AK"), QStringLiteral("SK"), QString()));
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.bucket);
        EXPECT_EQ(client.config().refusal().has_value(), c.refused);
        if (c.refused) {
            EXPECT_EQ(thrownBy([&] { client.url(QStringLiteral("k")); }).code,
                      RemoteError::Code::configuration);
            EXPECT_THROW(client.shareLink(QStringLiteral("/k"), 60, Date::now()), RemoteError);
        } else {
            EXPECT_NO_THROW(client.url(QStringLiteral("k")));
        }
    }
}

TEST(S3XML, ReadsUrlEncodedListings) {
    // A + stands for a space, %2B for a plus, %25 for a percent sign and %C3%A9 for the UTF-8
    // bytes of é. %01 is a character XML 1.0 can't carry unencoded.
    const QByteArray encoded =
        "<ListBucketResult><EncodingType>url</EncodingType>"
        "<Contents><Key>a+b%2Bc%25d/%C3%A9%01</Key><ETag>&quot;e&quot;</ETag><Size>3</Size></Contents>"
        "<CommonPrefixes><Prefix>dir+1/</Prefix></CommonPrefixes></ListBucketResult>";
    const S3XML::ListResult r = S3XML::listObjectsV2(encoded);
    ASSERT_EQ(r.objects.size(), 1);
    EXPECT_EQ(r.objects[0].key, QStringLiteral("a b+c%d/é\x01"));
    EXPECT_EQ(r.objects[0].etag, QStringLiteral("e"));
    EXPECT_EQ(r.prefixes, QStringList{QStringLiteral("dir 1/")});

    // A server that doesn't know encoding-type answers without saying so.
    const S3XML::ListResult plain =
        S3XML::listObjectsV2("<ListBucketResult><Contents><Key>a+b%2B</Key></Contents></ListBucketResult>");
    ASSERT_EQ(plain.objects.size(), 1);
    // Decoding here would give "a b+", the name of a different object.
    EXPECT_EQ(plain.objects[0].key, QStringLiteral("a+b%2B"));

    // One escape has no hex digits, the other is cut short. Either spoils the whole listing, so
    // that no wrong key gets through; the rows cover keys and prefixes.
    for (const char* bad :
         {"<Contents><Key>a%zz</Key></Contents>", "<CommonPrefixes><Prefix>%2</Prefix></CommonPrefixes>"})
        EXPECT_EQ(thrownBy([&] {
                      S3XML::listObjectsV2(QByteArray("<ListBucketResult><EncodingType>url</EncodingType>") +
                                           bad + "</ListBucketResult>");
                  }).code,
                  RemoteError::Code::invalidResponse)
            << bad;
}

TEST(S3XML, EntityTagsHaveOneForm) {
    // A pair of quotes and the spaces around it go. A lone quote is no pair and stays.
    const struct {
        const char* given;
        const char* kept;
    } cases[] = {{"\"abc\"", "abc"}, {" \"abc-2\" ", "abc-2"}, {"abc", "abc"}, {"\"", "\""}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(S3XML::etag(QString::fromLatin1(c.given)), QString::fromLatin1(c.kept)) << c.given;
}

TEST(S3XML, DeleteObjectsDocuments) {
    // The spaces in " c " must survive, or the request would name another key.
    EXPECT_EQ(
        S3XML::deleteObjects({QStringLiteral("a&<b>"), QStringLiteral(" c ")}),
        QByteArray("<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Quiet>false</Quiet>"
                   "<Object><Key>a&amp;&lt;b&gt;</Key></Object><Object><Key> c </Key></Object></Delete>"));

    // The answer confirms a and " c " and has an error for b. It doesn't mention d, which
    // therefore counts as failed with an empty code and message. This works because Quiet is false
    // in the request, which makes S3 name the deleted keys.
    const QStringList asked{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" c "),
                            QStringLiteral("d")};
    const QByteArray answer =
        "<DeleteResult><Deleted><Key>a</Key></Deleted><Deleted><Key> c </Key></Deleted>"
        "<Error><Key>b</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
        "</DeleteResult>";
    EXPECT_EQ(S3XML::deleteFailures(answer, asked),
              (QList<S3XML::DeleteFailure>{
                  {QStringLiteral("b"), QStringLiteral("AccessDenied"), QStringLiteral("Access Denied")},
                  {QStringLiteral("d"), QString(), QString()}}));
    EXPECT_TRUE(S3XML::deleteFailures("<DeleteResult><Deleted><Key>a</Key></Deleted></DeleteResult>",
                                      {QStringLiteral("a")})
                    .isEmpty());
    // An error document can come with status 200; without a Message, its Code becomes the text.
    EXPECT_EQ(thrownBy([] { S3XML::deleteFailures("<Error><Code>SlowDown</Code></Error>", {}); }),
              RemoteError::http(200, QStringLiteral("SlowDown")));
    EXPECT_EQ(thrownBy([] { S3XML::deleteFailures("<Other/>", {}); }),
              RemoteError::invalidResponse(QStringLiteral("expected DeleteResult, got Other")));
}
