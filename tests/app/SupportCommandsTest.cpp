// Collecting logs (with a stand-in for the journal) and the problem report.
#include "App/SupportCommands.h"
#include "FileOps/Archives/Archives.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QUrlQuery>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;

namespace {

TEST(SupportCommands, TheSystemSummary) {
    EXPECT_EQ(Support::systemSummary(QStringLiteral("2.1"), QStringLiteral("Debian GNU/Linux 12 (bookworm)"),
                                     QStringLiteral("ThinkPad X1"), (quint64(16) << 30) + 12345),
              QStringLiteral("Kestrove 2.1 · Debian GNU/Linux 12 (bookworm) · ThinkPad X1 · 16 GB"));
    EXPECT_TRUE(Support::systemSummary({}, QStringLiteral("s"), QStringLiteral("m"), 0)
                    .startsWith(QStringLiteral("Kestrove dev · ")));
    EXPECT_TRUE(Support::systemSummary().startsWith(QStringLiteral("Kestrove ")));
}

TEST(SupportCommands, LinesThatMayHoldASecretAreLeftOut) {
    struct Case {
        const char* line;
        bool secret;
    };
    const Case cases[] = {
        {"opened /home/me/Documents", false},
        {"copy finished: 3 files", false},
        {"login with password=hunter2", true},
        {"Authorization: Basic dXNlcjpwYXNz", true},
        {"header bearer abc.def", true},
        {"S3 secret key set", true},
        {"API_KEY=123", true},
        {"refresh TOKEN expired", true},
        {"Set-Cookie: id=1", true},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
        {"mounting sftp://me:pa55@host/dir", true},
        {"mounting sftp://me@host/dir", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Support::looksSecret(c.line), c.secret) << c.line;
    EXPECT_EQ(Support::withoutSecrets("a\npassword: x\nb\n"),
              QByteArray("a\n[line left out: it may hold a secret]\nb\n"));
}

TEST(SupportCommands, TheLogKeepsItsNewestWholeLinesWithinTheLimit) {
    const QByteArray whole = Support::readLog({QStringLiteral("/usr/bin/seq"), {QStringLiteral("3")}}, 100);
    EXPECT_EQ(whole, QByteArray("1\n2\n3\n"));
    // A long source: its newest whole lines within the limit.
    const QByteArray tail =
        Support::readLog({QStringLiteral("/usr/bin/seq"), {QStringLiteral("100000")}}, 1000);
    EXPECT_LE(tail.size(), 1000);
    EXPECT_TRUE(tail.endsWith("\n99999\n100000\n"));
    const QList<QByteArray> lines = tail.trimmed().split('\n');
    EXPECT_EQ(lines.first().toInt() + lines.size() - 1, 100000) << "consecutive whole lines";
    // A source that never ends is stopped at the time limit, within the limit.
    const QByteArray endless =
        Support::readLog({QStringLiteral("/usr/bin/yes"), {QStringLiteral("entry")}}, 1000, 300);
    EXPECT_LE(endless.size(), 1000);
    // A source that can't be started gives nothing, at once.
    EXPECT_TRUE(Support::readLog({QStringLiteral("/nonexistent/journal"), {}}).isEmpty());
    // The journal is asked by argument list for this program's entries of the last day.
    const Support::LogSource journal = Support::journalSource();
    EXPECT_EQ(journal.program, QStringLiteral("/usr/bin/journalctl"));
    EXPECT_TRUE(journal.arguments.contains(QStringLiteral("--user")));
    EXPECT_TRUE(journal.arguments.last().startsWith(QStringLiteral("_COMM=")));
}

struct Collection final : Support::LogCollection {
    QByteArray into;
    QString printed = QStringLiteral("x");
    QList<QUrl> revealed;
    std::optional<QString> result;
    QByteArray folder() override { return into; }
    Support::LogSource logSource() override { return {QStringLiteral("/usr/bin/printf"), {printed}}; }
    void reveal(const QUrl& url) override { revealed.append(url); }
    void collected(const QString& error) override { result = error; }
};

TEST(SupportCommands, CollectingLogsPutsTheArchiveOnTheDesktop) {
    test::TempDir dir;
    Collection collection;
    collection.into = dir.makeFolder("Desktop");
    collection.printed = QStringLiteral("started\\nuser password is hunter2\\nstopped\\n");
    Support::collectLogs(collection);
    ASSERT_TRUE(test::waitFor([&] { return collection.result.has_value(); }));
    EXPECT_EQ(*collection.result, QString());

    ASSERT_EQ(collection.revealed.size(), 1);
    const QByteArray destination = FileUrl::path(collection.revealed.first());
    EXPECT_EQ(FileUrl::parentPath(destination), collection.into);
    const QString fileName = FileName::decode(FileUrl::lastPathComponent(destination));
    EXPECT_TRUE(fileName.startsWith(QStringLiteral("Kestrove Logs ")) && fileName.endsWith(QStringLiteral(".zip")))
        << fileName.toStdString();
    EXPECT_EQ(test::statOf(destination).st_mode & 0777, 0600u) << "logs are for the user's eyes";

    // The contents, expanded.
    dir.makeFolder("out");
    const QUrl expanded =
        Archives::expand(FileUrl::fromPath(destination), dir.url("out", true))->results().first();
    const QByteArray root = FileUrl::path(expanded);
    EXPECT_EQ(FileUrl::lastPathComponent(root), FileName::encode(fileName.chopped(4)));
    EXPECT_EQ(test::readFile(root + "/kestrove.log"),
              QByteArray("started\n[line left out: it may hold a secret]\nstopped\n"));
    EXPECT_TRUE(test::readFile(root + "/system.txt").startsWith("Kestrove "));
    EXPECT_FALSE(test::readFile(root + "/system.txt").endsWith('\n'));
    EXPECT_TRUE(test::readFile(root + "/state.txt").startsWith("Unfinished operations: "));
    EXPECT_TRUE(test::readFile(root + "/state.txt").endsWith('\n'));
}

// A second collection in the same second keeps the first archive; a desktop
// whose name isn't UTF-8 gets the archive in exactly that folder.
TEST(SupportCommands, AnArchiveOnTheDesktopIsNeverReplaced) {
    test::TempDir dir;
    const QByteArray desktop = dir.makeFolder("Bureau \xE9\xFF");
    dir.writeFile("Bureau \xE9\xFF/Kestrove Logs 5.zip", "earlier");
    dir.writeFile("Bureau \xE9\xFF/Kestrove Logs 5 2.zip", "earlier");
    EXPECT_EQ(Support::archivePlace(desktop, QStringLiteral("Kestrove Logs 5")), desktop + "/Kestrove Logs 5 3.zip");
    EXPECT_EQ(Support::archivePlace(desktop, QStringLiteral("Kestrove Logs 6")), desktop + "/Kestrove Logs 6.zip");

    Collection collection;
    collection.into = desktop;
    Support::collectLogs(collection);
    ASSERT_TRUE(test::waitFor([&] { return collection.result.has_value(); }));
    EXPECT_EQ(*collection.result, QString());
    ASSERT_EQ(collection.revealed.size(), 1);
    EXPECT_EQ(FileUrl::parentPath(FileUrl::path(collection.revealed.first())), desktop);
    EXPECT_EQ(test::readFile(desktop + "/Kestrove Logs 5.zip"), QByteArray("earlier"));
}

TEST(SupportCommands, AnArchiveThatCannotBeWrittenIsAFailure) {
    test::TempDir dir;
    dir.writeFile("plain");
    const QString error = Support::writeArchive({QStringLiteral("Kestrove Logs 1"), "log", "summary", 0},
                                                dir.path("work"), dir.path("plain/logs.zip"));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(test::exists(dir.path("work/Kestrove Logs 1.zip"))) << "the made archive is not left behind";
}

TEST(SupportCommands, TheProblemReportIsAMailWithTheSystemLine) {
    EXPECT_FALSE(Support::problemReportURL({}, QStringLiteral("x")).isValid()) << "no address in this build";
    const QString summary = QStringLiteral("Kestrove dev · A&B=C + D · m · 8 GB");
    const QUrl url = Support::problemReportURL(QStringLiteral("help@example.org"), summary);
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), QStringLiteral("help@example.org"));
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Kestrove problem"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
              QStringLiteral("What happened?\n\n\nWhat did you expect?\n\n\n— ") + summary);
}

} // namespace
