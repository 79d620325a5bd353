/*
 * Tests the planner, which turns a scan into folders with moves, staying files and skipped files.
 * The items are invented paths under /r, and the clock, calendar, month names and existence check
 * are passed in, so results don't depend on the machine. The helpers build items, run them through
 * planOf and flatten the plan into folder ids or destinations for comparison. The tests go from
 * skipping and grouping to colliding names, unticked files, files that stay, and renamed folders.
 */
#include "FileOps/Organize/OrganizePlanner.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

using namespace kestrove;
using namespace kestrove::OrganizePlanner;

namespace {

// A fixed noon in June 2024. The default item dates lie in March, far enough back not to count as
// recent changes.
const Date now = Date::fromDateTime(QDateTime(QDate(2024, 6, 15), QTime(12, 0), QTimeZone::utc()));

// With the machine's own time zone, a file dated near midnight at the end of a month could land in
// a different month's folder.
Calendar utc() {
    return Calendar{QCalendar(), QTimeZone::utc()};
}

Date utcDate(int year, int month, int day = 10) {
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(9, 0), QTimeZone::utc()));
}

// The folder is the part before the last slash and is empty for a file directly under /r. With the
// default dates an item belongs in 2024/March and passes the test for recent changes.
OrganizeItem item(const QString& relative, Date created = utcDate(2024, 3),
                  Date modified = utcDate(2024, 3)) {
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : relative.left(slash);
    return OrganizeItem(QStringLiteral("/r/") + relative, folder, 100, 90, created, modified, false, false,
                        false, false, false);
}

OrganizeScan scanOf(const QList<OrganizeItem>& items) {
    return OrganizeScan{QStringLiteral("/r"), items, 0, false};
}

// Without an exists argument nothing is on disk, so names can collide only with other moves of the
// same plan.
OrganizePlan planOf(const QList<OrganizeItem>& items, OrganizeStyle style, const QSet<QString>& unticked = {},
                    const QHash<QString, QString>& renamed = {}, const Exists& exists = {}) {
    return plan(
        scanOf(items), style, now, OrganizeNames::english(), utc(), unticked, renamed,
        exists ? exists : [](const QString&) { return false; });
}

QStringList ids(const OrganizePlan& plan) {
    QStringList list;
    for (const PlannedFolder& folder : plan.folders)
        list.append(folder.id);
    return list;
}

// Unticked moves are included here, but files that stay are not, since they have no destination.
QStringList destinations(const OrganizePlan& plan) {
    QStringList list;
    for (const PlannedFolder& folder : plan.folders)
        for (const OrganizeMove& move : folder.moves)
            list.append(move.to);
    return list;
}

// Most cases set two reasons at once, and the expected one is the earlier: protected, link,
// project folder, placeholder, unfinished download, open elsewhere, recently changed. Swapping two
// tests in skipReason would change the reason reported for such a file.
TEST(OrganizePlanner, SkipReasonsAreTestedInOrder) {
    // Takes the item by value, so changing it for one case leaves the shared base as it was for
    // the next.
    const auto with = [](OrganizeItem base, auto change) {
        change(base);
        return base;
    };
    const OrganizeItem old =
        item(QStringLiteral("a.jpg"), now.addingSeconds(-3600), now.addingSeconds(-3600));
    const struct {
        const char* what;
        OrganizeItem item;
        std::optional<OrganizeSkipReason> reason;
    } cases[] = {
        {"protected link", with(old, [](auto& i) { i.isProtected = i.isLink = true; }),
         OrganizeSkipReason::protected_},
        {"link", with(old, [](auto& i) { i.isLink = i.isProjectFolder = true; }), OrganizeSkipReason::link},
        {"project", with(old, [](auto& i) { i.isProjectFolder = i.isPlaceholder = true; }),
         OrganizeSkipReason::projectFolder},
        {"placeholder .part",
         with(item(QStringLiteral("x.part"), old.created, old.modified),
              [](auto& i) { i.isPlaceholder = true; }),
         OrganizeSkipReason::cloudPlaceholder},
        {"open crdownload",
         with(item(QStringLiteral("movie.crdownload"), old.created, old.modified),
              [](auto& i) { i.isOpenElsewhere = true; }),
         OrganizeSkipReason::stillDownloading},
        {"open", with(old, [](auto& i) { i.isOpenElsewhere = true; }), OrganizeSkipReason::openElsewhere},
        {"modified 5 minutes ago", with(old, [](auto& i) { i.modified = now.addingSeconds(-300); }),
         OrganizeSkipReason::recentlyChanged},
        {"created 2 minutes ago", with(old, [](auto& i) { i.created = now.addingSeconds(-120); }),
         OrganizeSkipReason::recentlyChanged},
        {"exactly 600 seconds", with(old, [](auto& i) { i.created = i.modified = now.addingSeconds(-600); }),
         std::nullopt},
        {"old", old, std::nullopt},
    };
    // Either date can make a file recent: the one created 120 seconds ago was modified an hour ago
    // and is still skipped. The limit is exclusive, so 300 seconds is too fresh while exactly 600
    // is old enough.
    for (const auto& c : cases)
        EXPECT_EQ(skipReason(c.item, now), c.reason) << c.what;
}

TEST(OrganizePlanner, OrdersFoldersByKindOrNewestDateFirst) {
    // Given out of order on purpose, so the order of the folders below has to come from the
    // planner.
    const QList<OrganizeItem> items = {
        item(QStringLiteral("z.zip")),
        item(QStringLiteral("notes")),
        item(QStringLiteral("b.pdf"), utcDate(2023, 12)),
        item(QStringLiteral("a.jpg"), utcDate(2024, 2)),
        item(QStringLiteral("c.jpg"), utcDate(2024, 3)),
        item(QStringLiteral("d.mp3"), utcDate(2024, 3)),
    };
    // The order is that of the kinds and not the alphabet. Kinds without files, such as Videos,
    // get no folder.
    EXPECT_EQ(ids(planOf(items, OrganizeStyle::byKind)),
              QStringList({"Pictures", "Documents", "Music", "Archives", "Other"}));
    EXPECT_EQ(ids(planOf(items, OrganizeStyle::byDate)),
              QStringList({"2024/March", "2024/February", "2023/December"}));
    // The kind comes first and the date sorts within it, so Documents/2023/December stands ahead
    // of the newer Music/2024/March.
    EXPECT_EQ(ids(planOf(items, OrganizeStyle::kindThenDate)),
              QStringList({"Pictures/2024/March", "Pictures/2024/February", "Documents/2023/December",
                           "Music/2024/March", "Archives/2024/March", "Other/2024/March"}));
}

TEST(OrganizePlanner, DatesByCreationNotModification) {
    // Created in March 2024 but modified in July 2021. Sorting by modification would give
    // 2021/July.
    const OrganizePlan plan =
        planOf({item(QStringLiteral("a.jpg"), utcDate(2024, 3), utcDate(2021, 7))}, OrganizeStyle::byDate);
    ASSERT_EQ(plan.folders.size(), 1);
    EXPECT_EQ(plan.folders[0].id, QStringLiteral("2024/March"));
    EXPECT_EQ(plan.folders[0].moves[0].to, QStringLiteral("/r/2024/March/a.jpg"));
}

TEST(OrganizePlanner, CollidingNamesGetNumbersIgnoringCase) {
    const QList<OrganizeItem> items = {item(QStringLiteral("x/Report.pdf")),
                                       item(QStringLiteral("y/Report.pdf")),
                                       item(QStringLiteral("report.PDF"))};
    // Names that differ only in case count as the same, since they would overwrite each other on a
    // file system that ignores case. Numbers are handed out in plan order, where report.PDF comes
    // first although it was passed in last, and each file keeps its own spelling.
    EXPECT_EQ(destinations(planOf(items, OrganizeStyle::byKind)),
              QStringList(
                  {"/r/Documents/report.PDF", "/r/Documents/Report (2).pdf", "/r/Documents/Report (3).pdf"}));

    // Now a file on disk holds the plain name. Neither of the two moves gets it, so they start at
    // (2).
    const Exists onDisk = [](const QString& path) { return path == u"/r/Documents/Report.pdf"; };
    EXPECT_EQ(destinations(planOf(items.mid(0, 2), OrganizeStyle::byKind, {}, {}, onDisk)),
              QStringList({"/r/Documents/Report (2).pdf", "/r/Documents/Report (3).pdf"}));
}

TEST(OrganizePlanner, UntickedFilesKeepPlainNamesAndClaimNothing) {
    const QList<OrganizeItem> items = {item(QStringLiteral("x/Report.pdf")),
                                       item(QStringLiteral("y/Report.pdf"))};
    const Exists onDisk = [](const QString& path) { return path == u"/r/Documents/Report.pdf"; };
    // Unticked files are named by their full source path, not by their destination.
    const OrganizePlan plan =
        planOf(items, OrganizeStyle::byKind, {QStringLiteral("/r/x/Report.pdf")}, {}, onDisk);
    ASSERT_EQ(plan.folders.size(), 1);
    const QList<OrganizeMove>& moves = plan.folders[0].moves;
    ASSERT_EQ(moves.size(), 2);
    EXPECT_FALSE(moves[0].included);
    // The unticked file shows its plain name even though that is taken on disk, because it won't
    // be moved. It claims no name either; had it claimed (2), the ticked file would have become
    // (3).
    EXPECT_EQ(moves[0].to, QStringLiteral("/r/Documents/Report.pdf"));
    EXPECT_TRUE(moves[1].included);
    EXPECT_EQ(moves[1].to, QStringLiteral("/r/Documents/Report (2).pdf"));
}

TEST(OrganizePlanner, FilesAlreadyInTheirFolderStay) {
    const QList<OrganizeItem> items = {item(QStringLiteral("pictures/a.jpg")),
                                       item(QStringLiteral("Pictures/2024/March/b.jpg")),
                                       item(QStringLiteral("c.jpg"))};
    // a.jpg stays because pictures matches Pictures without regard to case. b.jpg is too deep for
    // this style and moves up to Pictures, together with c.jpg.
    const OrganizePlan byKind = planOf(items, OrganizeStyle::byKind);
    ASSERT_EQ(byKind.folders.size(), 1);
    EXPECT_EQ(byKind.folders[0].staying.size(), 1);
    EXPECT_EQ(byKind.folders[0].staying[0].path, QStringLiteral("/r/pictures/a.jpg"));
    EXPECT_EQ(byKind.folders[0].moves.size(), 2);

    // With dates the roles swap: b.jpg is already in Pictures/2024/March, while a.jpg is one step
    // above its dated folder and has to move.
    const OrganizePlan dated = planOf(items, OrganizeStyle::kindThenDate);
    ASSERT_EQ(dated.folders.size(), 1);
    EXPECT_EQ(dated.folders[0].staying.size(), 1);
    EXPECT_EQ(dated.folders[0].staying[0].path, QStringLiteral("/r/Pictures/2024/March/b.jpg"));
}

TEST(OrganizePlanner, SortsEachFolderInNaturalOrder) {
    const QList<OrganizeItem> items = {item(QStringLiteral("img10.jpg")), item(QStringLiteral("Img2.jpg")),
                                       item(QStringLiteral("img1.jpg"))};
    // Digits are compared as numbers and case is ignored. By character code the order would be
    // Img2, img1, img10.
    EXPECT_EQ(destinations(planOf(items, OrganizeStyle::byKind)),
              QStringList({"/r/Pictures/img1.jpg", "/r/Pictures/Img2.jpg", "/r/Pictures/img10.jpg"}));
}

TEST(OrganizePlanner, RenamesApplyPerLevelAndBadNamesAreIgnored) {
    // Keys are original paths, also for inner levels: the year is looked up as Pictures/2024 and
    // not as Photos/2024.
    const QHash<QString, QString> renamed = {{QStringLiteral("Pictures"), QStringLiteral("Photos")},
                                             {QStringLiteral("Pictures/2024"), QStringLiteral("Year 2024")},
                                             {QStringLiteral("Documents"), QStringLiteral(".hidden")}};
    EXPECT_EQ(renamedPath(QStringLiteral("Pictures/2024/March"), renamed),
              QStringLiteral("Photos/Year 2024/March"));
    // Only the first level has an entry here, so the year and the month keep their names under
    // Photos.
    EXPECT_EQ(renamedPath(QStringLiteral("Pictures/2023/May"), renamed), QStringLiteral("Photos/2023/May"));
    // A name starting with a dot would hide the folder, so this rename is dropped and the original
    // name stays.
    EXPECT_EQ(renamedPath(QStringLiteral("Documents"), renamed), QStringLiteral("Documents"));

    const OrganizePlan plan =
        planOf({item(QStringLiteral("a.jpg"))}, OrganizeStyle::kindThenDate, {}, renamed);
    ASSERT_EQ(plan.folders.size(), 1);
    // The id keeps the original names, so the keys of the rename table still match after a rename.
    // The path and the destinations carry the new ones.
    EXPECT_EQ(plan.folders[0].id, QStringLiteral("Pictures/2024/March"));
    EXPECT_EQ(plan.folders[0].path, QStringLiteral("Photos/Year 2024/March"));
    EXPECT_EQ(plan.folders[0].moves[0].to, QStringLiteral("/r/Photos/Year 2024/March/a.jpg"));
}

TEST(OrganizePlanner, CleansTypedFolderNames) {
    // Outer white space goes, and slash and colon become hyphens; a slash left in would create
    // another folder level. The length limit is 255 bytes and not characters: 128 letters of two
    // bytes each are already too long. An empty optional means the name can't be used.
    const struct {
        QString typed;
        std::optional<QString> cleaned;
    } cases[] = {
        {QStringLiteral("  Photos/Old: \n"), QStringLiteral("Photos-Old-")},
        {QString(), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral(".secret"), std::nullopt},
        {QString(255, QLatin1Char('a')), QString(255, QLatin1Char('a'))},
        {QString(256, QLatin1Char('a')), std::nullopt},
        {QString(128, QChar(0x00E9)), std::nullopt}, // 256 bytes in UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanFolderName(c.typed), c.cleaned) << c.typed.toStdString();
}

TEST(OrganizePlanner, FreeNamesCountUpFromTwo) {
    // Claimed paths are held in lower case. /r/Notes is therefore taken by /r/notes, and (2) is
    // taken as well, which leaves (3) with the spelling that was asked for.
    const QSet<QString> claimed = {QStringLiteral("/r/notes"), QStringLiteral("/r/notes (2)"),
                                   QStringLiteral("/r/a.b/report.pdf")};
    const Exists none = [](const QString&) { return false; };
    EXPECT_EQ(freeName(QStringLiteral("/r/Notes"), claimed, none), QStringLiteral("/r/Notes (3)"));
    // The number goes before the extension of the file name. The dot in the folder a.b must not be
    // taken for the start of an extension.
    EXPECT_EQ(freeName(QStringLiteral("/r/a.b/Report.pdf"), claimed, none),
              QStringLiteral("/r/a.b/Report (2).pdf"));
    EXPECT_EQ(freeName(QStringLiteral("/r/a.b/free"), claimed, none), QStringLiteral("/r/a.b/free"));
    // Everything but (5) is taken on disk, so the search has to pass the plain name, (2), (3) and
    // (4).
    const Exists taken = [](const QString& path) { return !path.endsWith(u"(5).txt"); };
    EXPECT_EQ(freeName(QStringLiteral("/r/x.txt"), {}, taken), QStringLiteral("/r/x (5).txt"));
}

TEST(OrganizePlanner, NothingMovableGivesNoFolders) {
    OrganizeItem link = item(QStringLiteral("l"));
    link.isLink = true;
    OrganizeItem fresh = item(QStringLiteral("f.jpg"), now, now);
    // Files that can't move are not lost: each is listed with its reason, in the order given.
    const OrganizePlan plan = planOf({link, fresh}, OrganizeStyle::byKind);
    EXPECT_TRUE(plan.folders.isEmpty());
    ASSERT_EQ(plan.skipped.size(), 2);
    EXPECT_EQ(plan.skipped[0].reason, OrganizeSkipReason::link);
    EXPECT_EQ(plan.skipped[1].reason, OrganizeSkipReason::recentlyChanged);
}

TEST(OrganizePlanner, NotesWhetherFoldersExist) {
    // The same question serves for folders and for files. It matches the exact path of the folder,
    // so /r/Music/a.mp3 still counts as free.
    const Exists exists = [](const QString& path) { return path == u"/r/Music"; };
    const OrganizePlan plan = planOf({item(QStringLiteral("a.mp3")), item(QStringLiteral("b.jpg"))},
                                     OrganizeStyle::byKind, {}, {}, exists);
    ASSERT_EQ(plan.folders.size(), 2);
    EXPECT_FALSE(plan.folders[0].exists);
    EXPECT_TRUE(plan.folders[1].exists);
}

} // namespace
