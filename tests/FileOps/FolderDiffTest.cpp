/*
 * Checks how the rows of a folder comparison are ordered, filtered, turned into steps and summed
 * up in a sentence, using rows built by hand instead of real folders. The helpers make a row from
 * a path, a kind for each side and a difference, and pathsOf() reduces a result to its paths so
 * that its order can be compared. The plan test runs one shared sample through each action. A
 * global test environment points the sync journal at the run's own folder before the tests start
 * and clears that setting after they end.
 */
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Sync/FolderDiff.h"
#include "FileOps/Sync/SyncJournal.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include "FolderDiffPrinters.h"
#include "RecordPrinters.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

using namespace kestrove;
using D = FolderSync::Difference;
using FolderDiff::Action;
using FolderDiff::Side;
using FolderDiff::Step;
using FolderSync::Row;
using kestrove::test::TempDir;
using Case = OperationRecord::Step::Case;

namespace {

// The crash journal of the applies here lies in the run's own folder, apart
// from the support folder's journals.
class SyncJournalFolder : public ::testing::Environment {
public:
    void SetUp() override { SyncJournal::setDirectory(test::runFolder() + "/SyncJournal"); }
    void TearDown() override { SyncJournal::setDirectory(std::nullopt); }
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object, which must therefore not be deleted here; the variable
// itself is never read.
[[maybe_unused]] ::testing::Environment* const syncJournalFolder =
    ::testing::AddGlobalTestEnvironment(new SyncJournalFolder);

enum Kind { none, file, folder };

// Fills in just the name and the kind and leaves every other field at its default, so the results
// here cannot hinge on sizes or dates. The name is the part after the last slash: "docs/a.txt"
// gives "a.txt", and "docs" gives "docs".
std::optional<FileItem> item(Kind kind, const QString& path) {
    if (kind == none) return std::nullopt;
    FileItem i;
    i.name = path.section(QLatin1Char('/'), -1);
    i.kind = kind == folder ? FileItem::Kind::folder : FileItem::Kind::file;
    return i;
}

// The difference is taken as given and not checked against the two kinds, so a caller has to pass
// a pair that fits, such as file and none with onlyLeft.
Row row(const QString& path, Kind left, Kind right, D difference) {
    return {path, item(left, path), item(right, path), difference};
}

QList<QString> pathsOf(const QList<Row>& rows) {
    QList<QString> paths;
    for (const Row& r : rows)
        paths.append(r.path);
    return paths;
}
QList<QString> pathsOf(const FolderSync::Rows& rows) {
    QList<QString> paths;
    for (qsizetype i = 0; i < rows.size(); ++i)
        paths.append(rows.path(i));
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
    // Plain text order would fail here three times: a space sorts before a slash, which would put
    // "a b" between "a" and "a/b"; "file10" would precede "file2"; and "B" would precede "a".
    const QList<Row> rows = {row("a b", file, none, D::onlyLeft),   row("file10", file, none, D::onlyLeft),
                             row("a/b", file, none, D::onlyLeft),   row("a", folder, none, D::onlyLeft),
                             row("file2", file, none, D::onlyLeft), row("B", file, none, D::onlyLeft)};
    EXPECT_EQ(pathsOf(FolderDiff::treeOrder(FolderSync::Rows(rows))),
              (QList<QString>{"a", "a/b", "a b", "B", "file2", "file10"}));
}

// Rows whose folders have no row of their own (a filtered or partial list)
// still sort where their folders would, and come back whole.
TEST(FolderDiff, TreeOrderPlacesRowsWhoseFoldersAreNotListed) {
    const QList<Row> rows = {
        row("m/z.txt", file, none, D::onlyLeft), row("m/n/q2", none, file, D::onlyRight),
        row("b.txt", file, file, D::leftNewer),  row("m/n/q10", file, none, D::onlyLeft),
        row("m/n", folder, folder, D::same),     row("a/deep/x.txt", file, file, D::same),
        row("M2", file, none, D::onlyLeft),      row("m/a.txt", file, file, D::rightNewer)};
    const QList<QString> expected = {"a/deep/x.txt", "b.txt",   "m/a.txt", "m/n",
                                     "m/n/q2",       "m/n/q10", "m/z.txt", "M2"};
    const FolderSync::Rows ordered = FolderDiff::treeOrder(FolderSync::Rows(rows));
    EXPECT_EQ(pathsOf(ordered), expected);
    // Paths are unique in the list, so each one finds its source row. Comparing whole rows shows
    // that sorting did not pair a path with another row's items or difference.
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        const Row r = ordered.at(i);
        EXPECT_EQ(r, *std::find_if(rows.begin(), rows.end(), [&](const Row& o) { return o.path == r.path; }));
    }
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
    // Only "x/y/z.txt" and "solo" match; "x" and "x/y" are brought in as the folders above the
    // first. In the next check "x/w.txt" brings in "x", while "x/y" stays out: it is itself marked
    // same, but it is a shared folder with no matching row inside.
    EXPECT_EQ(pathsOf(FolderDiff::visible(rows, {D::onlyLeft})),
              (QList<QString>{"x", "x/y", "x/y/z.txt", "solo"}));
    // Shared folders alone are never shown, not even as "same".
    EXPECT_EQ(pathsOf(FolderDiff::visible(rows, {D::same})), (QList<QString>{"x", "x/w.txt"}));
    EXPECT_TRUE(FolderDiff::visible(rows, {D::leftNewer}).isEmpty());
    // A shared folder that could not be read shows as itself.
    const QList<Row> unread = {row("x", folder, folder, D::unknown), row("x/y", folder, folder, D::unknown)};
    EXPECT_EQ(pathsOf(FolderDiff::visible(unread, {D::unknown})), (QList<QString>{"x", "x/y"}));
    EXPECT_TRUE(FolderDiff::isSharedFolder(rows[0]));
    EXPECT_FALSE(FolderDiff::isSharedFolder(rows[4]));
}

// The arguments of Step::copy after the side say whether an item is replaced, whether the source
// is a folder, and whether the replaced copy is the newer one. So "docs/b.txt", newer on the
// right, has the last flag set when copied from the left, and "docs/a.txt" has it when copied from
// the right.
TEST(FolderDiff, PlansEachAction) {
    using Chosen = std::optional<QSet<QString>>;
    struct PlanCase {
        const char* name;
        Action action;
        // No value and an empty set mean different things: nullopt takes in every row, while an
        // empty set leaves the copy and trash actions with no steps at all.
        Chosen chosen;
        QList<Step> expected;
    };
    // A shared folder such as "docs" gets no step itself, only its differing contents do. A
    // one-sided folder moves as a whole: "new" is one step, and "new/x.txt" gets none even when it
    // is chosen too. Trash steps keep their place in tree order among the copies.
    const PlanCase cases[] = {
        {"copy right, all rows",
         Action::copyToRight,
         std::nullopt,
         {Step::copy("docs/a.txt", Side::left, true, false),
          Step::copy("docs/b.txt", Side::left, true, false, true),
          Step::copy("docs/d.txt", Side::left, false, false), Step::copy("new", Side::left, false, true),
          Step::copy("z.txt", Side::left, true, false)}},
        {"copy right, shared folder chosen",
         Action::copyToRight,
         QSet<QString>{"docs"},
         {Step::copy("docs/a.txt", Side::left, true, false),
          Step::copy("docs/b.txt", Side::left, true, false, true),
          Step::copy("docs/d.txt", Side::left, false, false)}},
        {"copy right, one-sided folder and its item chosen",
         Action::copyToRight,
         QSet<QString>{"new", "new/x.txt"},
         {Step::copy("new", Side::left, false, true)}},
        {"copy left, all rows",
         Action::copyToLeft,
         std::nullopt,
         {Step::copy("docs/a.txt", Side::right, true, false, true),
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
          Step::copy("docs/b.txt", Side::left, true, false, true),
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
        // The last argument of plan() says whether the rows are already in tree order, hence true
        // for the sample and false here, where "new/x.txt" comes before "new".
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
    // A replacing copy is counted twice, once by its direction and once as a replacement, so three
    // steps give four counts of 1. A copy from the left counts as one to the right.
    const FolderDiff::Plan counted{{copy(Side::left, true), copy(Side::right, false), trash}};
    EXPECT_EQ(counted.copiesToRight(), 1);
    EXPECT_EQ(counted.copiesToLeft(), 1);
    EXPECT_EQ(counted.replacements(), 1);
    EXPECT_EQ(counted.trashes(), 1);
}
