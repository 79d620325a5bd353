#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/RemoteFileSystem.h"
#include "FileCore/Remote/ShareLinkPlan.h"
#include "FileCore/Remote/TransferContext.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace kestrove;
namespace SLP = kestrove::ShareLinkPlan;

namespace {
// Times are Unix seconds, so record(1000, 60) runs out at 1060. The random id and target make two
// records differ even when their other arguments are equal, which matters where whole records are
// compared.
SLP::Record record(double signedAt, int64_t seconds, const char* name = "f") {
    SLP::Record r;
    r.id = QUuid::createUuid();
    r.name = QString::fromLatin1(name);
    r.target = QUuid::createUuid();
    r.path = QStringLiteral("/Links/t/") + r.name;
    r.size = 3;
    r.signedAt = Date::fromUnix(signedAt);
    r.seconds = seconds;
    return r;
}
} // namespace

TEST(ShareLinkPlan, ExpiriesAndRecords) {
    EXPECT_EQ(SLP::allExpiries(),
              (QList<SLP::Expiry>{SLP::Expiry::hour, SLP::Expiry::day, SLP::Expiry::week}));
    EXPECT_EQ(SLP::title(SLP::Expiry::week), QStringLiteral("7 days"));

    const SLP::Record r = record(1000, 60);
    EXPECT_FALSE(r.isExpired(Date::fromUnix(1059.9)));
    EXPECT_TRUE(r.isExpired(Date::fromUnix(1060)));
    const QJsonObject json = r.toJson();
    EXPECT_EQ(json.value(QStringLiteral("signedAt")).toDouble(), 1000 - Date::referenceOffset);
    EXPECT_EQ(SLP::Record::fromJson(json), r);
    QJsonObject missing = json;
    missing.remove(QStringLiteral("seconds"));
    EXPECT_FALSE(SLP::Record::fromJson(missing));
}

// A slash in the name becomes a dash, so a name can't add a folder level below the token. Names
// that are blank or just dots fall back to "file", while "/" turns into "-" and is kept. The line
// break at the end goes, but the space inside "Report 1.pdf" stays.
TEST(ShareLinkPlan, ObjectPaths) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {{"a/b.txt", "/Links/tok/a-b.txt"},
                 {"   ", "/Links/tok/file"},
                 {".", "/Links/tok/file"},
                 {"..", "/Links/tok/file"},
                 {"/", "/Links/tok/-"},
                 {"Report 1.pdf\n", "/Links/tok/Report 1.pdf"}};
    for (const auto& c : cases)
        EXPECT_EQ(SLP::objectPath(QString::fromUtf8(c.name), QStringLiteral("tok")),
                  QString::fromUtf8(c.expected));
}

TEST(ShareLinkPlan, TokensUseTheUnambiguousAlphabet) {
    QSet<QString> seen;
    QSet<QChar> used;
    for (int i = 0; i < 500; ++i) {
        const QString t = SLP::makeToken();
        // Ten characters from an alphabet of 32 give 32^10, about 10^15, tokens, so a repeat among
        // 500 is next to impossible by chance.
        ASSERT_EQ(t.size(), 10);
        for (QChar c : t) {
            EXPECT_TRUE(QString::fromLatin1(SLP::tokenAlphabet).contains(c)) << t.toStdString();
            used.insert(c);
        }
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 500);
    // 500 tokens of 10 characters make 5000 draws, about 156 for each of the 32 characters if they
    // are equally likely. One that is absent therefore points to the generator, not to bad luck.
    EXPECT_EQ(used.size(), 32); // every character turns up
}

TEST(ShareLinkPlan, TrimsTheRecentList) {
    const double now = 10'000'000;
    const SLP::Record fresh = record(now - 100, 3600, "fresh");
    // Expires at now - 604799, one second inside the seven days for which an expired link stays
    // listed. The next record expires at now - 604800 and is dropped, so the limit itself is
    // already too old.
    const SLP::Record almost = record(now - 604800 - 86400 + 3600, 86400 - 3600 + 1, "six days 23 h");
    SLP::Record gone = record(now - 604800 - 3600, 3600, "exactly seven days");
    SLP::Record tieA = record(now - 50, 3600, "tieA");
    SLP::Record tieB = record(now - 50, 3600, "tieB");
    const auto kept = SLP::trimmed({gone, almost, tieA, fresh, tieB}, 30, Date::fromUnix(now));
    QStringList names;
    for (const auto& r : kept)
        names.append(r.name);
    // Newest first; tieA and tieB have equal times and keep the order they were passed in.
    EXPECT_EQ(names, (QStringList{"tieA", "tieB", "fresh", "six days 23 h"}));
    // The limit applies to live links too: zero empties the list even though this one has 3500
    // seconds left.
    EXPECT_TRUE(SLP::trimmed({fresh}, 0, Date::fromUnix(now)).isEmpty());
    EXPECT_EQ(SLP::trimmed({fresh, tieA, tieB}, 2, Date::fromUnix(now)).size(), 2);
}

TEST(ShareLinkPlan, RemainingTimeTexts) {
    const struct {
        double left;
        // Minutes are rounded down but don't go below 1: 30 seconds gives 1, and 3599 gives 59.
        // Hours and days are rounded to the nearest, halves up: 5399 seconds is 1 hour and 5400 is
        // 2. Days take over at 23 hours, so 82800 seconds already reads "1 day".
        const char* text;
    } cases[] = {{0, "Expired"},
                 {-5, "Expired"},
                 {30, "Expires in 1 minute"},
                 {119, "Expires in 1 minute"},
                 {120, "Expires in 2 minutes"},
                 {3599, "Expires in 59 minutes"},
                 {3600, "Expires in 1 hour"},
                 {5399, "Expires in 1 hour"},
                 {5400, "Expires in 2 hours"},
                 {82799, "Expires in 23 hours"},
                 {82800, "Expires in 1 day"},
                 {129599, "Expires in 1 day"},
                 {129600, "Expires in 2 days"},
                 {604800, "Expires in 7 days"}};
    const SLP::Record r = record(0, 0);
    for (const auto& c : cases) {
        SLP::Record withLife = r;
        // A life longer than the largest case keeps each moment asked about after the signing:
        // with 604800 seconds left, now is 395200.
        withLife.seconds = 1'000'000;
        const Date now = withLife.expiresAt().addingSeconds(-c.left);
        EXPECT_EQ(SLP::remaining(withLife, now), QString::fromLatin1(c.text)) << c.left;
    }
    EXPECT_EQ(SLP::remaining(record(500, 3600), Date::fromUnix(500)), QStringLiteral("Expires in 1 hour"));
}

TEST(ShareLinkPlan, PlainMessages) {
    // The bucket and the host handed to plainMessage: the bucket is quoted in the texts about
    // storage, the host in those about the connection.
    const QString b = QStringLiteral("photos");
    const QString h = QStringLiteral("s3.example.com");
    const QString keys =
        QStringLiteral("The keys weren't accepted. Check the access key and the secret key.");
    const QString noBucket =
        QStringLiteral("There's no bucket called “photos” here. Check the bucket's name and the region.");
    const QString region =
        QStringLiteral("“photos” is in another region. Check the region (for Cloudflare R2 it is “auto”).");
    const QString permission = QStringLiteral(
        "These keys aren't allowed to add files to “photos”. Give them permission to write objects.");
    const auto http = [](int status, const char* message) {
        return RemoteError::http(status, QString::fromUtf8(message));
    };
    struct Case {
        // Throws instead of returning an error, so that each exception reaches the handler below
        // with its own type.
        std::function<void()> raise;
        QString expected;
    };
    // Status and wording decide together: "wrong region" means the region with 400 but missing
    // permission with 403, while "AccessDenied" means permission even with 400. A 404 blames the
    // bucket whatever it says. A 400 with unknown wording passes on the service's own words, or
    // the status number when there are none.
    const Case cases[] = {
        {[&] { throw http(403, "The request signature we calculated does not match"); }, keys},
        {[&] { throw http(403, "The AWS Access Key Id you provided does not exist in our records."); }, keys},
        {[&] { throw http(404, "The specified bucket does not exist"); }, noBucket},
        {[&] { throw http(404, "Bucket gone"); }, noBucket},
        {[&] {
             throw http(301, "This bucket is in another region. Check the region (or the endpoint) in the "
                             "server's settings.");
         },
         region},
        {[&] { throw http(400, "wrong region"); }, region},
        {[&] { throw http(403, "wrong region"); }, permission},
        {[&] { throw http(400, "AccessDenied"); }, permission},
        {[&] { throw http(503, "Slow Down"); },
         QStringLiteral("The storage service had a problem (503). Try again in a minute.")},
        {[&] { throw http(400, "Odd"); }, QStringLiteral("The storage service said: Odd")},
        {[&] { throw http(400, ""); }, QStringLiteral("The storage service said no (400).")},
        {[&] { throw RemoteError::notFound(QStringLiteral("/Links/x/y")); }, noBucket},
        {[&] { throw RemoteError::unsupported(QStringLiteral("x")); },
         QStringLiteral("Files over 5 GB can't be shared this way yet.")},
        {[&] { throw RemoteError::configuration(QStringLiteral("As is.")); }, QStringLiteral("As is.")},
        {[&] { throw RemoteError::unauthorized(); }, keys},
        {[&] { throw RemoteError::invalidResponse(QStringLiteral("d")); },
         RemoteError::invalidResponse(QStringLiteral("d")).description()},
        {[&] { throw URLError(URLError::Code::networkConnectionLost); },
         QStringLiteral("This computer isn't online. Connect to the internet and try again.")},
        {[&] { throw URLError(URLError::Code::cannotConnectToHost); },
         QStringLiteral("Couldn't reach “s3.example.com”. Check the endpoint address.")},
        {[&] { throw URLError(URLError::Code::timedOut); },
         QStringLiteral("“s3.example.com” took too long to answer. Try again.")},
        {[&] { throw URLError(URLError::Code::serverCertificateUntrusted); },
         QStringLiteral("The secure connection to “s3.example.com” failed. Check the endpoint address.")},
        {[&] { throw URLError(URLError::Code::cancelled); }, QStringLiteral("The upload was stopped.")},
        {[&] { throw CancelledError(); }, QStringLiteral("The upload was stopped.")},
        {[&] { throw std::runtime_error("plain"); }, QStringLiteral("plain")},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& e) {
            // Caught by reference to the base class, which keeps the real type for plainMessage to
            // tell apart; a copy would be cut down to std::exception. The comparison runs only
            // here, so a new case has to throw.
            EXPECT_EQ(SLP::plainMessage(e, b, h), c.expected);
        }
    }
}
