#include "FileOps/FolderDiff.h"
#include "FileOps/TrashCan.h"
#include "FileOps/Undoer.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include "RecordPrinters.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrove;
using D = FolderSync::Difference;
using FolderDiff::Action;
using FolderDiff::Side;
using FolderDiff::Step;
using FolderSync::Row;
using kestrove::test::TempDir;
using Case = OperationRecord::Step::Case;

namespace kestrove::FolderDiff {
inline std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << (s.type == Step::Case::copy ? "copy(" : "trash(") << s.path.toStdString() << ", "
              << (s.side == Side::left ? "left" : "right") << (s.replaces ? ", replaces" : "")
              << (s.isFolder ? ", folder" : "") << ')';
}
} // namespace kestrove::FolderDiff

namespace {

enum Kind { none, file, folder };

std::optional<FileItem> item(Kind kind, const QString& path) {
    if (kind == none) return std::nullopt;
    FileItem i;
    i.name = path.section(QLatin1Char('/'), -1);
    i.kind = kind == folder ? FileItem::Kind::folder : FileItem::Kind::file;
    return i;
}

Row row(const QString& path, Kind left, Kind right, D difference) {
    return {path, item(left, path), item(right, path), difference};
}

QList<QString> pathsOf(const QList<Row>& rows) {
    QList<QString> paths;
    for (const Row& r : rows)
        paths.append(r.path);
    return paths;
}

// A small comparison in tree order: a shared folder with differences inside,
// a folder on the left only, extras on both sides.
QList<Row> sample() {
    return {
        row("docs", folder, folder, D::same),           row("docs/a.txt", file, file, D::leftNewer),
        row("docs/b.txt", file, file, D::rightNewer),   row("docs/c.txt", file, file, D::same),
        row("docs/d.txt", file, none, D::onlyLeft),     row("new", folder, none, D::onlyLeft),
        row("new/x.txt", file, none, D::onlyLeft),      row("old.txt", none, file, D::onlyRight),
        row("z.txt", file, file, D::differentContents),
    };
}

} // namespace

TEST(FolderDiff, TreeOrderPutsFoldersBeforeTheirContentsInNaturalOrder) {
    const QList<Row> rows = {row("a b", file, none, D::onlyLeft),   row("file10", file, none, D::onlyLeft),
                             row("a/b", file, none, D::onlyLeft),   row("a", folder, none, D::onlyLeft),
                             row("file2", file, none, D::onlyLeft), row("B", file, none, D::onlyLeft)};
    EXPECT_EQ(pathsOf(FolderDiff::treeOrder(rows)),
              (QList<QString>{"a", "a/b", "a b", "B", "file2", "file10"}));
}

TEST(FolderDiff, DepthCountsComponents) {
    const std::pair<const char*, int> cases[] = {{"a.txt", 0}, {"x/y/z.txt", 2}, {"x/y", 1}};
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(FolderDiff::depth(path), expected) << path;
}

TEST(FolderDiff, VisibleShowsMatchingRowsWithTheFoldersAboveThem) {
    const QList<Row> rows = {
        row("x", folder, folder, D::same),         row("x/y", folder, folder, D::same),
        row("x/y/z.txt", file, none, D::onlyLeft), row("x/w.txt", file, file, D::same),
        row("solo", folder, none, D::onlyLeft),    row("r.txt", none, file, D::onlyRight)};
    EXPECT_EQ(pathsOf(FolderDiff::visible(rows, {D::onlyLeft})),
              (QList<QString>{"x", "x/y", "x/y/z.txt", "solo"}));
    // Shared folders alone are never shown, not even as "same".
    EXPECT_EQ(pathsOf(FolderDiff::visible(rows, {D::same})), (QList<QString>{"x", "x/w.txt"}));
    EXPECT_TRUE(FolderDiff::visible(rows, {D::leftNewer}).isEmpty());
    EXPECT_TRUE(FolderDiff::isSharedFolder(rows[0]));
    EXPECT_FALSE(FolderDiff::isSharedFolder(rows[4]));
}

TEST(FolderDiff, PlansEachAction) {
    using Chosen = std::optional<QSet<QString>>;
    struct PlanCase {
        const char* name;
        Action action;
        Chosen chosen;
        QList<Step> expected;
    };
    const PlanCase cases[] = {
        {"copy right, all rows",
         Action::copyToRight,
         std::nullopt,
         {Step::copy("docs/a.txt", Side::left, true, false),
          Step::copy("docs/b.txt", Side::left, true, false),
          Step::copy("docs/d.txt", Side::left, false, false), Step::copy("new", Side::left, false, true),
          Step::copy("z.txt", Side::left, true, false)}},
        {"copy right, shared folder chosen",
         Action::copyToRight,
         QSet<QString>{"docs"},
         {Step::copy("docs/a.txt", Side::left, true, false),
          Step::copy("docs/b.txt", Side::left, true, false),
          Step::copy("docs/d.txt", Side::left, false, false)}},
        {"copy right, one-sided folder and its item chosen",
         Action::copyToRight,
         QSet<QString>{"new", "new/x.txt"},
         {Step::copy("new", Side::left, false, true)}},
        {"copy left, all rows",
         Action::copyToLeft,
         std::nullopt,
         {Step::copy("docs/a.txt", Side::right, true, false),
          Step::copy("docs/b.txt", Side::right, true, false),
          Step::copy("old.txt", Side::right, false, false), Step::copy("z.txt", Side::right, true, false)}},
        {"trash extras",
         Action::trashExtra,
         std::nullopt,
         {Step::trash("docs/d.txt", Side::left, false), Step::trash("new", Side::left, true),
          Step::trash("old.txt", Side::right, false)}},
        {"make right match left ignores the chosen set",
         Action::makeRightMatchLeft,
         QSet<QString>{},
         {Step::copy("docs/a.txt", Side::left, true, false),
          Step::copy("docs/b.txt", Side::left, true, false),
          Step::copy("docs/d.txt", Side::left, false, false), Step::copy("new", Side::left, false, true),
          Step::trash("old.txt", Side::right, false), Step::copy("z.txt", Side::left, true, false)}},
        {"copy right, empty chosen set", Action::copyToRight, QSet<QString>{}, {}},
        {"copy left, empty chosen set", Action::copyToLeft, QSet<QString>{}, {}},
        {"trash extras, empty chosen set", Action::trashExtra, QSet<QString>{}, {}},
    };
    for (const PlanCase& c : cases) {
        EXPECT_EQ(FolderDiff::plan(c.action, sample(), c.chosen, true).steps, c.expected) << c.name;
        // Rows out of order are put in tree order first.
        QList<Row> reversed = sample();
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(FolderDiff::plan(c.action, reversed, c.chosen, false).steps, c.expected) << c.name;
    }
}

TEST(FolderDiff, SummarySentences) {
    const auto copy = [](Side from, bool replaces) { return Step::copy("p", from, replaces, false); };
    const auto trash = Step::trash("p", Side::right, false);
    struct SummaryCase {
        QList<Step> steps;
        const char* expected;
    };
    const SummaryCase cases[] = {
        {{}, "Nothing to do."},
        {{trash}, "Moves 1 item to the Trash."},
        {{copy(Side::left, false)}, "Copies 1 item to the right."},
        {{copy(Side::left, false), copy(Side::left, false), copy(Side::right, false)},
         "Copies 2 items to the right and Copies 1 item to the left."},
        {{copy(Side::left, true), copy(Side::left, false), trash},
         "Copies 2 items to the right (1 replaces the copy there, which goes to the Trash). Moves 1 item to "
         "the "
         "Trash."},
        {{copy(Side::left, true), copy(Side::left, true), copy(Side::left, true)},
         "Copies 3 items to the right (3 replace the copies there, which go to the Trash)."},
        {{trash, trash}, "Moves 2 items to the Trash."},
    };
    for (const SummaryCase& c : cases)
        EXPECT_EQ(FolderDiff::Plan{c.steps}.summary(), QString::fromUtf8(c.expected));
    const FolderDiff::Plan counted{{copy(Side::left, true), copy(Side::right, false), trash}};
    EXPECT_EQ(counted.copiesToRight(), 1);
    EXPECT_EQ(counted.copiesToLeft(), 1);
    EXPECT_EQ(counted.replacements(), 1);
    EXPECT_EQ(counted.trashes(), 1);
}

namespace {

struct Sides {
    TempDir dir;
    QUrl left = FileUrl::fromPath(dir.makeFolder("L"), true);
    QUrl right = FileUrl::fromPath(dir.makeFolder("R"), true);
    TrashCan trash = TrashCan::folder(dir.url("Trash", true));

    void setModified(const QByteArray& relative, time_t seconds) {
        const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.path(relative).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // The paths of the steps of one case, relative to the test folder.
    QList<QByteArray> paths(const QList<OperationRecord::Step>& steps, Case type) const {
        QList<QByteArray> result;
        for (const auto& s : steps)
            if (s.type == type) result.append(relative(s.first));
        return result;
    }
    QByteArray relative(const QUrl& url) const { return FileUrl::path(url).mid(dir.path().size() + 1); }
};

} // namespace

TEST(FolderDiff, ApplyMakesMissingFoldersOutermostFirst) {
    Sides sides;
    sides.dir.writeFile("L/a/b/c.txt", "c");
    const FolderDiff::Plan plan{{Step::copy("a/b/c.txt", Side::left, false, false)}};
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::copy);
    EXPECT_TRUE(record->failures().isEmpty());
    const auto steps = record->steps();
    ASSERT_GE(steps.size(), 3);
    EXPECT_EQ(steps[0], OperationRecord::Step::madeFolder(sides.dir.url("R/a", true)));
    EXPECT_EQ(steps[1], OperationRecord::Step::madeFolder(sides.dir.url("R/a/b", true)));
    EXPECT_EQ(steps[2].type, Case::created);
    EXPECT_EQ(test::readFile(sides.dir.path("R/a/b/c.txt")), "c");
}

TEST(FolderDiff, ApplyEmptyPlanGivesEmptyTrashRecord) {
    Sides sides;
    const auto record = FolderDiff::apply({}, sides.left, sides.right, sides.trash);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::trash);
    EXPECT_TRUE(record->isEmpty());
    EXPECT_TRUE(record->failures().isEmpty());
}

// The whole road: compare, plan, apply, undo, and every file back as it was.
TEST(FolderDiff, MakeRightMatchLeftAndUndoRoundTrip) {
    Sides sides;
    sides.dir.writeFile("L/docs/report.txt", "new report");
    sides.dir.writeFile("R/docs/report.txt", "old");
    sides.setModified("L/docs/report.txt", 1'700'000'100);
    sides.setModified("R/docs/report.txt", 1'700'000'000);
    sides.dir.writeFile("L/fresh/one.txt", "1");
    sides.dir.writeFile("L/fresh/two.txt", "2");
    sides.dir.writeFile("R/stale.txt", "stale");
    const QByteArray odd = "na\xefve.txt";
    sides.dir.writeFile("L/" + odd, "odd");

    const QList<Row> rows = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    const FolderDiff::Plan plan = FolderDiff::plan(Action::makeRightMatchLeft, rows, std::nullopt, true);
    EXPECT_EQ(plan.summary(), "Copies 3 items to the right (1 replaces the copy there, which goes to the "
                              "Trash). Moves 1 item to the Trash.");
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_TRUE(record->failures().isEmpty()) << record->failures().value(0);
    EXPECT_EQ(test::readFile(sides.dir.path("R/docs/report.txt")), "new report");
    EXPECT_EQ(test::readFile(sides.dir.path("R/fresh/two.txt")), "2");
    EXPECT_EQ(test::readFile(sides.dir.path("R/" + odd)), "odd");
    EXPECT_FALSE(test::exists(sides.dir.path("R/stale.txt")));
    EXPECT_EQ(sides.paths(record->steps(), Case::trashed),
              (QList<QByteArray>{"R/docs/report.txt", "R/stale.txt"}));
    // Nothing left to do afterwards.
    const QList<Row> after = FolderDiff::treeOrder(FolderSync::compare(sides.left, sides.right));
    EXPECT_TRUE(FolderDiff::plan(Action::makeRightMatchLeft, after, std::nullopt, true).isEmpty());

    const Undoer::Outcome undone = Undoer::undo(*record, sides.trash);
    EXPECT_TRUE(undone.result.failures.isEmpty()) << undone.result.failures.value(0);
    EXPECT_EQ(test::namesIn(sides.dir.path("R")), (QList<QByteArray>{"docs", "stale.txt"}));
    EXPECT_EQ(test::readFile(sides.dir.path("R/docs/report.txt")), "old");
    EXPECT_EQ(test::readFile(sides.dir.path("R/stale.txt")), "stale");
}

TEST(FolderDiff, AFailedStepIsRecordedAndTheRestIsDone) {
    Sides sides;
    sides.dir.writeFile("L/first.txt", "1");
    sides.dir.writeFile("L/last.txt", "3");
    sides.dir.writeFile("L/blocked/inner.txt", "2");
    sides.dir.writeFile("R/blocked", "a file where the folder belongs");
    const FolderDiff::Plan plan{{
        Step::copy("first.txt", Side::left, false, false),
        Step::copy("gone.txt", Side::left, false, false),          // vanished since the comparison
        Step::copy("blocked/inner.txt", Side::left, false, false), // its folder is a file on the right
        Step::trash("missing.txt", Side::right, false),
        Step::copy("last.txt", Side::left, false, false),
    }};
    const auto record = FolderDiff::apply(plan, sides.left, sides.right, sides.trash);
    EXPECT_EQ(test::readFile(sides.dir.path("R/first.txt")), "1");
    EXPECT_EQ(test::readFile(sides.dir.path("R/last.txt")), "3");
    EXPECT_EQ(test::readFile(sides.dir.path("R/blocked")), "a file where the folder belongs");
    const auto failures = record->failures();
    ASSERT_EQ(failures.size(), 3);
    EXPECT_EQ(sides.relative(failures[0].url), "L/gone.txt");
    EXPECT_EQ(sides.relative(failures[1].url), "L/blocked/inner.txt");
    EXPECT_EQ(sides.relative(failures[2].url), "R/missing.txt");
    for (const auto& failure : failures)
        EXPECT_FALSE(failure.reason.isEmpty());
    EXPECT_EQ(sides.paths(record->steps(), Case::created), (QList<QByteArray>{"R/first.txt", "R/last.txt"}));
}
