#include "FileCore/Remote/SigV4.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

Date at(const char* iso) {
    return Date::fromDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate));
}

const SigV4 suiteSigner(QStringLiteral("AKIDEXAMPLE"),
                        QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
                        QStringLiteral("us-east-1"), QStringLiteral("service"));
const SigV4 s3Signer(QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                     QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"), QStringLiteral("us-east-1"),
                     QStringLiteral("s3"));

} // namespace

// The published Signature Version 4 examples: the test suite's requests and
// the S3 documentation's header-signed requests.
TEST(SigV4, SignsThePublishedExamples) {
    struct Case {
        const char* name;
        const SigV4* signer;
        const char* method;
        const char* url;
        QList<QPair<QString, QString>> headers;
        const char* payloadHash;
        const char* date;
        const char* signedHeaders;
        const char* signature;
    };
    const QString suiteDate = QStringLiteral("20150830T123600Z");
    const QString s3Date = QStringLiteral("20130524T000000Z");
    const QString empty = QString::fromLatin1(SigV4::emptyPayloadHash);
    const Case cases[] = {
        {"get-vanilla",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"get-vanilla-query-order-key-case",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/?Param2=value2&Param1=value1",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"get-vanilla-empty-query-key",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/?Param1=value1",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
        {"get-relative",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/example/..",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"get-relative-relative",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/example1/example2/../..",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"get-slash",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com//",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"get-slash-dot-slash",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/./",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"get-slash-pointless-dot",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/./example",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "ef75d96142cf21edca26f06005da7988e4f8dc83a165a80865db7089db637ec5"},
        {"get-slashes",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com//example//",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "9a624bd73a37c9a373b5312afbebe7a714a789de108f0bdfe846570885f57e84"},
        {"get-space-normalized",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/example space/",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
        {"get-utf8",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/\xE1\x88\xB4",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        {"get-unreserved",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
         {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;x-amz-date",
         "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
        {"post-header-key-sort",
         &suiteSigner,
         "POST",
         "https://example.amazonaws.com/",
         {{"Host", "example.amazonaws.com"}, {"My-Header1", "value1"}, {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;my-header1;x-amz-date",
         "c5410059b04c1ee005303aed430f6e6645f61f4dc9e1461ec8f8916fdf18852c"},
        {"get-header-value-trim",
         &suiteSigner,
         "GET",
         "https://example.amazonaws.com/",
         {{"Host", "example.amazonaws.com"},
          {"My-Header1", " value1"},
          {"My-Header2", " \"a   b   c\""},
          {"X-Amz-Date", suiteDate}},
         SigV4::emptyPayloadHash,
         "2015-08-30T12:36:00Z",
         "host;my-header1;my-header2;x-amz-date",
         "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
        {"s3 GET object with range",
         &s3Signer,
         "GET",
         "https://examplebucket.s3.amazonaws.com/test.txt",
         {{"Host", "examplebucket.s3.amazonaws.com"},
          {"Range", "bytes=0-9"},
          {"x-amz-content-sha256", empty},
          {"x-amz-date", s3Date}},
         SigV4::emptyPayloadHash,
         "2013-05-24T00:00:00Z",
         "host;range;x-amz-content-sha256;x-amz-date",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"s3 PUT object",
         &s3Signer,
         "PUT",
         "https://examplebucket.s3.amazonaws.com/test%24file.text",
         {{"Host", "examplebucket.s3.amazonaws.com"},
          {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
          {"x-amz-date", s3Date},
          {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
          {"x-amz-content-sha256", "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"}},
         "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
         "2013-05-24T00:00:00Z",
         "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"s3 GET bucket lifecycle",
         &s3Signer,
         "GET",
         "https://examplebucket.s3.amazonaws.com/?lifecycle",
         {{"Host", "examplebucket.s3.amazonaws.com"},
          {"x-amz-date", s3Date},
          {"x-amz-content-sha256", empty}},
         SigV4::emptyPayloadHash,
         "2013-05-24T00:00:00Z",
         "host;x-amz-content-sha256;x-amz-date",
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"s3 list objects",
         &s3Signer,
         "GET",
         "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J",
         {{"Host", "examplebucket.s3.amazonaws.com"},
          {"x-amz-date", s3Date},
          {"x-amz-content-sha256", empty}},
         SigV4::emptyPayloadHash,
         "2013-05-24T00:00:00Z",
         "host;x-amz-content-sha256;x-amz-date",
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SigV4::Signed s = c.signer->sign(QString::fromLatin1(c.method), QByteArray(c.url), c.headers,
                                               QString::fromLatin1(c.payloadHash), at(c.date));
        EXPECT_EQ(s.signedHeaders.toStdString(), c.signedHeaders);
        EXPECT_EQ(s.signature.toStdString(), c.signature) << s.canonicalRequest.toStdString();
    }
}

TEST(SigV4, GetVanillaCanonicalFormsAndAuthorization) {
    const auto s = suiteSigner.sign(QStringLiteral("GET"), "https://example.amazonaws.com/",
                                    {{QStringLiteral("Host"), QStringLiteral("example.amazonaws.com")},
                                     {QStringLiteral("X-Amz-Date"), QStringLiteral("20150830T123600Z")}},
                                    QString::fromLatin1(SigV4::emptyPayloadHash), at("2015-08-30T12:36:00Z"));
    EXPECT_EQ(s.canonicalRequest,
              QStringLiteral("GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
                             "host;x-amz-date\n") +
                  QString::fromLatin1(SigV4::emptyPayloadHash));
    EXPECT_EQ(
        s.stringToSign,
        QStringLiteral("AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/"
                       "aws4_request\nbb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63"));
    EXPECT_EQ(
        s.authorization,
        QStringLiteral("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                       "SignedHeaders=host;x-amz-date, "
                       "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"));
}

TEST(SigV4, DerivesThePublishedSigningKey) {
    const SigV4 iam(QStringLiteral("AKIDEXAMPLE"), QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"),
                    QStringLiteral("us-east-1"), QStringLiteral("iam"));
    EXPECT_EQ(SigV4::hex(iam.signingKey(QStringLiteral("20120215"))),
              QStringLiteral("f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d"));
}

TEST(SigV4, PresignsThePublishedS3Example) {
    const QByteArray url = s3Signer.presign("https://examplebucket.s3.amazonaws.com/test.txt",
                                            QStringLiteral("GET"), 86400, at("2013-05-24T00:00:00Z"));
    EXPECT_EQ(url.toStdString(),
              "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
              "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
              "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
              "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4, SigningARequestAddsTheAmzHeadersAndSignsOnlyTheChosenOnes) {
    HTTPRequest request;
    request.url = "https://examplebucket.s3.amazonaws.com/test.txt";
    request.setHeader("Range", "bytes=0-9");
    request.setHeader("Content-Length", "0");
    request.setHeader("Accept", "*/*");
    s3Signer.sign(request, QString::fromLatin1(SigV4::emptyPayloadHash), at("2013-05-24T00:00:00Z"));
    EXPECT_EQ(request.header("x-amz-date"), QByteArray("20130524T000000Z"));
    EXPECT_EQ(request.header("x-amz-content-sha256"), QByteArray(SigV4::emptyPayloadHash));
    EXPECT_FALSE(request.header("x-amz-security-token"));
    // The published "GET object" example: range is signed, Accept and Content-Length are not.
    EXPECT_EQ(request.header("Authorization")->toStdString(),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

    HTTPRequest noUrl;
    s3Signer.sign(noUrl, QString::fromLatin1(SigV4::emptyPayloadHash), Date::now());
    EXPECT_TRUE(noUrl.headers.isEmpty());
}

TEST(SigV4, SessionTokenIsSignedInBothForms) {
    const SigV4 withToken(QStringLiteral("AK"), QStringLiteral("SK"), QStringLiteral("eu-west-1"),
                          QStringLiteral("s3"), QStringLiteral("TOKEN/+="));
    HTTPRequest request;
    request.url = "https://b.s3.amazonaws.com/k";
    withToken.sign(request, QString::fromLatin1(SigV4::emptyPayloadHash), at("2024-01-01T00:00:00Z"));
    EXPECT_EQ(request.header("x-amz-security-token"), QByteArray("TOKEN/+="));
    EXPECT_TRUE(request.header("Authorization")->contains("x-amz-security-token"));

    const QByteArray url = withToken.presign("https://b.s3.amazonaws.com/k", QStringLiteral("GET"), 60,
                                             at("2024-01-01T00:00:00Z"));
    EXPECT_TRUE(
        url.contains("&X-Amz-Security-Token=TOKEN%2F%2B%3D&X-Amz-SignedHeaders=host&X-Amz-Signature="));
}

TEST(SigV4, PresignClampsTheLifetime) {
    const struct {
        int64_t given;
        const char* expected;
    } cases[] = {{0, "X-Amz-Expires=1&"},
                 {-5, "X-Amz-Expires=1&"},
                 {1000000, "X-Amz-Expires=604800&"},
                 {3600, "X-Amz-Expires=3600&"}};
    for (const auto& c : cases)
        EXPECT_TRUE(s3Signer.presign("https://b.example/k", QStringLiteral("GET"), c.given, Date::now())
                        .contains(c.expected))
            << c.given;
}

TEST(SigV4, UriEncodeKeepsOnlyUnreservedCharacters) {
    const struct {
        const char* in;
        bool encodeSlash;
        const char* out;
    } cases[] = {
        {"AZaz09-._~", true, "AZaz09-._~"},
        {"a b", true, "a%20b"},
        {"+", true, "%2B"},
        {"%", true, "%25"},
        {"%2F", true, "%252F"},
        {"é", true, "%C3%A9"},
        {"a/b", true, "a%2Fb"},
        {"a/b", false, "a/b"},
        {"=&?#", false, "%3D%26%3F%23"},
        {"\xff", true, "%FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SigV4::uriEncodeBytes(QByteArray(c.in), c.encodeSlash), QByteArray(c.out)) << c.in;
}

TEST(SigV4, CanonicalPiecesOfAUrl) {
    EXPECT_EQ(SigV4::canonicalURI("https://h.example"), QStringLiteral("/"));
    EXPECT_EQ(SigV4::canonicalURI("https://h.example/a%2Fb/../c"), QStringLiteral("/a%2Fb/../c"));
    EXPECT_EQ(SigV4::canonicalQuery(SigV4::queryItems("https://h.example/?b=2&b=1&a=3")),
              QStringLiteral("a=3&b=1&b=2"));
    EXPECT_EQ(SigV4::canonicalQuery(SigV4::queryItems("https://h.example/?uploads")),
              QStringLiteral("uploads="));
    EXPECT_EQ(SigV4::canonicalQuery(SigV4::queryItems("https://h.example/?a=x%3Dy=z&B=1&&c=%zz")),
              QStringLiteral("B=1&a=x%3Dy%3Dz&c=%25zz"));
    EXPECT_EQ(SigV4::canonicalQuery(SigV4::queryItems("https://h.example/?p=a+b")),
              QStringLiteral("p=a%2Bb"));

    const struct {
        const char* url;
        const char* host;
    } hosts[] = {{"https://h.example:443/x", "h.example"},     {"https://h.example/x", "h.example"},
                 {"http://h.example:80/", "h.example"},        {"http://h.example:443/", "h.example:443"},
                 {"https://h.example:9000", "h.example:9000"}, {"http://[::1]:8080/", "[::1]:8080"}};
    for (const auto& h : hosts)
        EXPECT_EQ(SigV4::hostHeader(h.url), QString::fromLatin1(h.host)) << h.url;
}

TEST(SigV4, HeaderValuesAreTrimmedAndFolded) {
    const auto s = suiteSigner.sign(QStringLiteral("get"), "https://h.example/",
                                    {{QStringLiteral("My-Header"), QStringLiteral(" \t a   b\tc \t\r\n d  ")},
                                     {QStringLiteral("my-header"), QStringLiteral("second\r\n\tline")},
                                     {QStringLiteral("Host"), QStringLiteral("h.example")}},
                                    QString::fromLatin1(SigV4::emptyPayloadHash), at("2015-08-30T12:36:00Z"));
    EXPECT_TRUE(s.canonicalRequest.startsWith(
        QStringLiteral("GET\n/\n\nhost:h.example\nmy-header:a b c d,second line\n\n")))
        << s.canonicalRequest.toStdString();
    EXPECT_EQ(s.signedHeaders, QStringLiteral("host;my-header"));
}

// S3 signs the path exactly as sent; every other service signs it normalised
// and encoded a second time.
TEST(SigV4, CanonicalPathDependsOnTheService) {
    const struct {
        const char* url;
        const char* service;
        const char* path;
    } cases[] = {
        {"https://h.example//a//b/./c/../", "s3", "//a//b/./c/../"},
        {"https://h.example/documents%20and%20settings/a%3Ab", "s3", "/documents%20and%20settings/a%3Ab"},
        {"https://h.example/documents%20and%20settings/a%3Ab", "service",
         "/documents%2520and%2520settings/a%253Ab"},
        {"https://h.example//a//b/./c/../", "service", "/a/b/"},
        {"https://h.example/a/..", "service", "/"},
        {"https://h.example/../..", "service", "/"},
        {"https://h.example", "service", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SigV4::canonicalURI(c.url, QString::fromLatin1(c.service)), QString::fromLatin1(c.path))
            << c.url << " " << c.service;
        const SigV4 signer(QStringLiteral("AK"), QStringLiteral("SK"), QStringLiteral("us-east-1"),
                           QString::fromLatin1(c.service));
        const auto s =
            signer.sign(QStringLiteral("GET"), c.url, {{QStringLiteral("Host"), QStringLiteral("h.example")}},
                        QString::fromLatin1(SigV4::emptyPayloadHash), at("2015-08-30T12:36:00Z"));
        EXPECT_EQ(s.canonicalRequest.split(u'\n').value(1), QString::fromLatin1(c.path)) << c.url;
    }
}

TEST(SigV4, SignaturesDependOnTheSecondAndNothingElse) {
    HTTPRequest a, b, c;
    a.url = b.url = c.url = "https://h.example/k";
    s3Signer.sign(a, QString::fromLatin1(SigV4::emptyPayloadHash), at("2024-03-01T10:00:00Z"));
    s3Signer.sign(b, QString::fromLatin1(SigV4::emptyPayloadHash), at("2024-03-01T10:00:01Z"));
    s3Signer.sign(c, QString::fromLatin1(SigV4::emptyPayloadHash), at("2024-03-01T10:00:00Z"));
    EXPECT_NE(a.header("x-amz-date"), b.header("x-amz-date"));
    EXPECT_NE(a.header("Authorization"), b.header("Authorization"));
    EXPECT_EQ(a.header("Authorization"), c.header("Authorization"));
}

TEST(SigV4, TimestampsAreUtc) {
    qputenv("TZ", "Pacific/Kiritimati");
    const auto ts = SigV4::timestamps(at("2024-12-31T23:59:59Z"));
    qunsetenv("TZ");
    EXPECT_EQ(ts.shortStamp, QStringLiteral("20241231"));
    EXPECT_EQ(ts.longStamp, QStringLiteral("20241231T235959Z"));
}

TEST(SigV4, HashesFilesAndData) {
    EXPECT_EQ(SigV4::sha256Hex(QByteArray()), QString::fromLatin1(SigV4::emptyPayloadHash));
    EXPECT_EQ(SigV4::sha256Hex(QByteArray("Welcome to Amazon S3.")),
              QStringLiteral("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"));
    EXPECT_THROW(SigV4::sha256Hex(QUrl(QStringLiteral("file:///nonexistent/kestrove"))), URLError);
}
