/*
 * Exercises the rules that sort a folder's files: which kind a file name falls into, how a plan
 * totals its moves, and which folders may be organized at all. Most tests build plain values in
 * memory and compare results. The folder check differs: it looks at real system paths and at a
 * temporary home folder built on disk, and answers with the exact sentence of refusal or with
 * nullopt when the folder is allowed. Rewording such a sentence therefore means changing it here
 * too.
 */
#include "FileOps/Organize/OrganizePlan.h"
#include "platform/FileName.h"
#include "platform/SupportPaths.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QSet>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::TempDir;

namespace {

// Only the part after the last dot counts, in any letter case. So archive.tar.gz is an archive
// through gz, and movie.mp4.part is other although movie.mp4 is a video. A name with no dot, or
// with nothing after it, also ends up as other.
TEST(OrganizeKind, ComesFromTheLastExtensionAlone) {
    const struct {
        const char* name;
        OrganizeKind kind;
    } cases[] = {
        {"Report.PDF", OrganizeKind::documents},
        {"archive.tar.gz", OrganizeKind::archives},
        {"Setup.app", OrganizeKind::installers},
        {"notes", OrganizeKind::other},
        {"movie.mp4.part", OrganizeKind::other},
        {"movie.mp4", OrganizeKind::videos},
        {"photo.HEIC", OrganizeKind::pictures},
        {"song.flac", OrganizeKind::music},
        {"main.rs", OrganizeKind::code},
        {"Info.plist", OrganizeKind::code},
        {"file.crdownload", OrganizeKind::other},
        {"trailingdot.", OrganizeKind::other},
        // What Linux installs from.
        {"tool_1.2_amd64.deb", OrganizeKind::installers},
        {"tool-1.2.x86_64.rpm", OrganizeKind::installers},
        {"Tool.AppImage", OrganizeKind::installers},
        {"Tool.flatpakref", OrganizeKind::installers},
        {"tool.flatpak", OrganizeKind::installers},
        {"tool.snap", OrganizeKind::installers},
    };
    // A failed row doesn't stop the loop, so the name is printed to tell which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(OrganizeKinds::of(QString::fromUtf8(c.name)), c.kind) << c.name;
}

TEST(OrganizeKind, MarksOnlyDownloadsStillArriving) {
    EXPECT_TRUE(OrganizeKinds::isIncomplete(QStringLiteral("movie.mp4.part")));
    EXPECT_TRUE(OrganizeKinds::isIncomplete(QStringLiteral("a.CRDOWNLOAD")));
    EXPECT_TRUE(OrganizeKinds::isIncomplete(QStringLiteral("Movie.download")));
    EXPECT_FALSE(OrganizeKinds::isIncomplete(QStringLiteral("movie.mp4")));
    // The word needs a dot before it: a file simply called part has no extension and is a finished
    // file.
    EXPECT_FALSE(OrganizeKinds::isIncomplete(QStringLiteral("part")));
}

TEST(OrganizeKind, ExtensionSetsAreDisjointAndComplete) {
    const QList<const QSet<QString>*> sets = {
        &OrganizeKinds::installerExtensions(), &OrganizeKinds::codeExtensions(),
        &OrganizeKinds::archiveExtensions(),   &OrganizeKinds::videoExtensions(),
        &OrganizeKinds::musicExtensions(),     &OrganizeKinds::pictureExtensions(),
        &OrganizeKinds::documentExtensions(),  &OrganizeKinds::incompleteExtensions()};
    // One size for each set above, in the same order, so adding or removing an extension means
    // changing its number here.
    const QList<qsizetype> sizes = {10, 48, 11, 11, 10, 19, 25, 3};
    QSet<QString> all;
    qsizetype total = 0;
    for (qsizetype i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i]->size(), sizes[i]) << i;
        total += sets[i]->size();
        all.unite(*sets[i]);
    }
    // The union keeps a shared extension once while total counts it twice. The sizes above add up
    // to 137, so one extension in two sets would leave 136 in the union.
    EXPECT_EQ(all.size(), total) << "an extension belongs to two sets";
}

TEST(OrganizeStyle, EachStyleHasANameOfItsOwn) {
    QSet<QString> styles;
    for (OrganizeStyle style : allOrganizeStyles)
        styles.insert(toString(style));
    // Two styles with the same name would collapse into one entry and make the set smaller than
    // the list.
    EXPECT_EQ(styles.size(), qsizetype(allOrganizeStyles.size()));
    // A null QString equals an empty one, so this catches a style whose name is empty as well.
    EXPECT_FALSE(styles.contains(QString()));
}

TEST(OrganizeNames, EnglishNamesClampTheMonth) {
    // Months count from 1. A number outside 1 to 12 gives the nearest end: 0 and -4 give January,
    // 13 gives December.
    const OrganizeNames& names = OrganizeNames::english();
    EXPECT_EQ(names.month(0), QStringLiteral("January"));
    EXPECT_EQ(names.month(-4), QStringLiteral("January"));
    EXPECT_EQ(names.month(3), QStringLiteral("March"));
    EXPECT_EQ(names.month(12), QStringLiteral("December"));
    EXPECT_EQ(names.month(13), QStringLiteral("December"));
    QStringList kinds;
    for (OrganizeKind kind : OrganizeKinds::allCases)
        kinds.append(names.kind(kind));
    // Joining the names in the order of allCases fixes that order as well as the wording.
    EXPECT_EQ(kinds.join(QLatin1Char(',')),
              QStringLiteral("Pictures,Documents,Videos,Music,Archives,Installers,Code,Other"));
}

TEST(OrganizeItem, OmittedSizeAndDateFollowTheGivenOnes) {
    const Date created = Date::fromUnix(1700000000.0);
    // The size and date are given once here, and the trailing arguments are left out. length and
    // modified must then take 4096 and created, not zero or an empty date.
    const OrganizeItem item(QStringLiteral("/d/a.jpg"), QString(), 4096, created, false, false, false, false,
                            false);
    EXPECT_EQ(item.length, 4096);
    EXPECT_EQ(item.modified, created);
    EXPECT_EQ(item.name(), QStringLiteral("a.jpg"));
    EXPECT_EQ(item.kind(), OrganizeKind::pictures);
    EXPECT_EQ(item.id(), item.path);
}

TEST(OrganizeItem, UrlKeepsNamesThatAreNotUtf8) {
    // The byte E9 followed by a dot isn't valid UTF-8. An ordinary conversion would replace it and
    // the URL would point to another name, so decoding has to keep the byte for url() to write it
    // back as %E9.
    const QString path = FileName::decode(QByteArray("/tmp/caf\xe9.txt"));
    const OrganizeItem item(path, QString(), 1, Date(), false, false, false, false, false);
    EXPECT_EQ(item.url().toEncoded(), QByteArray("file:///tmp/caf%E9.txt"));
}

TEST(OrganizePlan, CountsOnlyTickedMoves) {
    const auto item = [](const char* path, int64_t bytes) {
        return OrganizeItem(QString::fromUtf8(path), QString(), bytes, Date(), false, false, false, false,
                            false);
    };
    OrganizePlan plan;
    plan.folders.append({QStringLiteral("Pictures"),
                         QStringLiteral("Pictures"),
                         {{item("/r/a.jpg", 10), QStringLiteral("/r/Pictures/a.jpg"), false},
                          {item("/r/b.jpg", 20), QStringLiteral("/r/Pictures/b.jpg"), true}},
                         {},
                         false});
    plan.folders.append({QStringLiteral("Music"),
                         QStringLiteral("Music"),
                         {{item("/r/c.mp3", 5), QStringLiteral("/r/Music/c.mp3"), false}},
                         {},
                         false});
    // The last value of each move is its included flag. Only b.jpg has it set, which gives 1 file,
    // 1 folder and 20 bytes out of 35; Music has no ticked move and isn't counted.
    EXPECT_EQ(plan.fileCount(), 1);
    EXPECT_EQ(plan.folderCount(), 1);
    EXPECT_EQ(plan.bytes(), 20);
    EXPECT_FALSE(plan.isEmpty());
    ASSERT_EQ(plan.moves().size(), 1);
    EXPECT_EQ(plan.folders[0].included().size(), 1);

    // Changing the flag is enough: the totals follow with no call to refresh them. The plan is now
    // empty, though both folders stay in its list.
    plan.folders[0].moves[1].included = false;
    EXPECT_EQ(plan.fileCount(), 0);
    EXPECT_EQ(plan.folderCount(), 0);
    EXPECT_EQ(plan.bytes(), 0);
    EXPECT_TRUE(plan.isEmpty());
    EXPECT_EQ(plan.folders.size(), 2);
}

// --- The folder check ---

const QString macSentence =
    QStringLiteral("The system keeps its own files here, so Kestrove doesn't organize it.");

// The system check comes before the test for existence and ignores case, so /HOME is refused as a
// system folder even where no such folder exists. A trailing slash makes no difference. Some
// refusals reach further down, as with /proc/self, while /usr/local is refused only for itself.
TEST(OrganizeFolderCheck, RefusesSystemFoldersButNotWhatUsersKeepInside) {
    const QString home = FileName::decode(SupportPaths::home());
    const struct {
        const char* path;
        std::optional<QString> refusal;
    } cases[] = {
        {"Downloads", QStringLiteral("This isn't a full path.")},
        {"/", macSentence},
        {"/usr/local", macSentence},
        {"/usr/share", macSentence},
        {"/etc/", macSentence},
        {"/home", macSentence},
        {"/HOME", macSentence},
        {"/proc/self", macSentence},
        {"/no/such/folder/here", QStringLiteral("This folder is no longer there.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrganizeFolderCheck::refusal(QString::fromUtf8(c.path), home), c.refusal) << c.path;
    // Folders inside /usr/local may be organised (when they exist).
    if (::access("/usr/local/share", F_OK) == 0) {
        // On a machine without this folder the answer would be that it is no longer there, hence
        // the condition.
        EXPECT_EQ(OrganizeFolderCheck::refusal(QStringLiteral("/usr/local/share"), home), std::nullopt);
    }
}

TEST(OrganizeFolderCheck, RefusesTheHomeFolderAndWhereAppsKeepTheirFiles) {
    TempDir dir;
    const QString home = FileName::decode(dir.makeFolder("Home"));
    dir.makeFolder("Home/.config/app");
    dir.makeFolder("Home/Applications/Tools");
    dir.makeFolder("Home/Downloads");
    dir.writeFile("Home/file.txt");
    dir.makeFolder("Home/Tool.app");
    dir.writeFile("Home/Tool.app/Contents/Info.plist", "<plist/>");
    // Project is made only by writing this file, and package.json is all that marks it as a
    // project.
    dir.writeFile("Home/Project/package.json", "{}");
    dir.makeSymlink("Home/LinkToEtc", "/etc");
    const auto refusal = [&](const QString& relative) {
        return OrganizeFolderCheck::refusal(home + QLatin1Char('/') + relative, home);
    };
    // Home is recognized in any letter case, and before the check asks whether the path exists.
    EXPECT_EQ(OrganizeFolderCheck::refusal(home.toUpper(), home),
              QStringLiteral("This is your home folder. Choose a folder inside it, like Downloads."));
    // The path is resolved before it is compared, so going into Downloads and back out still
    // counts as home.
    EXPECT_EQ(OrganizeFolderCheck::refusal(home + QStringLiteral("/Downloads/.."), home),
              QStringLiteral("This is your home folder. Choose a folder inside it, like Downloads."));
    EXPECT_EQ(refusal(QStringLiteral(".config/app")),
              QStringLiteral("Apps keep their own files here, so Kestrove doesn't organize it."));
    EXPECT_EQ(
        refusal(QStringLiteral("applications")),
        QStringLiteral("Moving apps into folders stops them updating, so Kestrove doesn't organize it."));
    // Applications itself is refused, but a folder inside it is allowed, unlike .config, where the
    // refusal covers app as well.
    EXPECT_EQ(refusal(QStringLiteral("Applications/Tools")), std::nullopt);
    EXPECT_EQ(refusal(QStringLiteral("Downloads")), std::nullopt);
    // An existing file gets the same answer as a missing folder.
    EXPECT_EQ(refusal(QStringLiteral("file.txt")), QStringLiteral("This folder is no longer there."));
    EXPECT_EQ(refusal(QStringLiteral("Tool.app")),
              QStringLiteral("This is a package, which Kestrove shows as one file."));
    EXPECT_EQ(refusal(QStringLiteral("Project")),
              QStringLiteral("This is a project folder. Moving its files about would break it."));
    // The link is judged by its target, /etc, and not by its place inside home.
    EXPECT_EQ(refusal(QStringLiteral("LinkToEtc")), macSentence);
}

} // namespace
