/*
 * Checks the rules that decide how list and column rows look and behave: row sizes, rename
 * selection, Git and cloud marks, size bars, thumbnails, sort clicks and dropped applications.
 * Most tests walk a table of cases and call a static rule with hand-made items, so no list has to
 * be built on screen. The row-size stepping test writes to the shared user defaults and removes
 * its key at the end, and the thumbnail test writes real files to a temporary folder.
 */
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ListView/ListCells.h"
#include "Browser/ListView/ListColumns.h"
#include "Browser/ListView/ListViewController.h"

#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QJsonValue>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Builds an item without touching the disk. The default folder is the same "/repo" that the Git
// tests use as their root, so an item lies inside the working tree unless a case names another
// folder. The one size fills both size arguments, and the dates stay empty.
FileItem item(const QString& name, FileItem::Kind kind = FileItem::Kind::file, int64_t size = 1,
              uint32_t flags = 0, const QByteArray& folder = "/repo") {
    return FileItem(1, FileUrl::fromPath(folder, true), name, kind, size, size, Date(), Date(), std::nullopt,
                    flags, std::nullopt);
}

} // namespace

TEST(ListRowSize, SizesGiveTheirRowAndIconMetrics) {
    using M = ListRowSizes::Metrics;
    // The parentheses around M{...} keep the macro from taking the commas inside the braces for
    // separators between its arguments.
    EXPECT_EQ(ListRowSizes::metrics(ListRowSize::small), (M{28, 34, 18, 12}));
    EXPECT_EQ(ListRowSizes::metrics(ListRowSize::medium), (M{34, 40, 24, 13}));
    EXPECT_EQ(ListRowSizes::metrics(ListRowSize::large), (M{46, 52, 34, 15}));
}

// Only the whole numbers 0, 1 and 2 count. Nothing is clamped, rounded or converted: 7 does not
// become large, 1.5 is not cut to 1, and neither the string "2" nor true is taken for a number.
TEST(ListRowSize, StoredValuesOutsideTheThreeStepsReadAsMedium) {
    const struct {
        QJsonValue stored;
        ListRowSize expected;
    } cases[] = {
        {QJsonValue(QJsonValue::Undefined), ListRowSize::medium},
        {QJsonValue(0), ListRowSize::small},
        {QJsonValue(1), ListRowSize::medium},
        {QJsonValue(2), ListRowSize::large},
        {QJsonValue(7), ListRowSize::medium},
        {QJsonValue(-1), ListRowSize::medium},
        {QJsonValue(1.5), ListRowSize::medium},
        {QJsonValue(QStringLiteral("2")), ListRowSize::medium},
        {QJsonValue(true), ListRowSize::medium},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListRowSizes::fromStored(c.stored), c.expected)
            << c.stored.toVariant().toString().toStdString();
}

TEST(ListRowSize, StepsStopAtBothEndsAndAnUnknownValueStepsFromMedium) {
    UserDefaults& defaults = UserDefaults::standard();
    // The stored 7 reads as medium, which is step 1, so one step up stores 2. Counting from the
    // raw value would have given 8.
    defaults.setValue(ListRowSizes::settingKey, 7);
    EXPECT_TRUE(ListViewController::canStepRowSize(+1));
    EXPECT_TRUE(ListRowSizes::step(+1));
    EXPECT_EQ(defaults.value(ListRowSizes::settingKey).toInt(), 2);
    EXPECT_FALSE(ListViewController::canStepRowSize(+1));
    // At the end of the range the step reports false and leaves the stored value as it was.
    // canStepRowSize() has to give the same answer beforehand.
    EXPECT_FALSE(ListRowSizes::step(+1));
    EXPECT_EQ(defaults.value(ListRowSizes::settingKey).toInt(), 2);

    defaults.setValue(ListRowSizes::settingKey, 0);
    EXPECT_FALSE(ListViewController::canStepRowSize(-1));
    EXPECT_FALSE(ListRowSizes::step(-1));
    EXPECT_EQ(defaults.value(ListRowSizes::settingKey).toInt(), 0);
    // The setting is shared by the whole process, so it is taken out again for the tests that
    // follow.
    defaults.remove(ListRowSizes::settingKey);
}

// The selection ends at the last dot: in "report.final.pdf" that dot is at index 12, so 12
// characters are selected. A dot in first place does not start an extension, and neither does one
// with nothing behind it; both leave the whole name selected, as "trailing." with its 9 characters
// shows.
TEST(ListCells, RenamingSelectsTheNameWithoutItsExtension) {
    const struct {
        QString name;
        int length;
    } cases[] = {
        {QStringLiteral("report.final.pdf"), 12}, // report.final
        {QStringLiteral(".config.json"), 7},      // .config
        {QStringLiteral(".profile"), 8},          // whole name
        {QStringLiteral("Makefile"), 8},          // whole name
        {QStringLiteral("photo.jpeg"), 5},
        {QStringLiteral("trailing."), 9}, // no extension after the dot
        {QStringLiteral("a.b"), 1},
        {QString(), 0},
    };
    for (const auto& c : cases) {
        const auto [start, length] = ListCellRules::renameSelection(c.name);
        // Every selection starts at the first character, including the dot of a dot file.
        EXPECT_EQ(start, 0) << c.name.toStdString();
        EXPECT_EQ(length, c.length) << c.name.toStdString();
    }
}

// The column view marks a row's end as the list does: in a working tree,
// Git's letter on a changed file and a dot on a folder holding changes,
// nothing on what is unchanged (no kind dot that would read as a change);
// outside one a file shows the dot of its kind.
TEST(ListCells, ColumnRowsMarkGitStatesLikeTheList) {
    // A status filled in by hand; no repository is read. The keys leave out the root's path.
    GitStatus git;
    git.root = FileUrl::fromPath("/repo", true);
    git.states.insert(QStringLiteral("changed.c"), GitStatus::State::modified);
    git.dirtyFolders.insert(QStringLiteral("src"));
    using Shape = ColumnCell::Mark::Shape;
    const struct {
        const char* what;
        FileItem item;
        // Decides whether the row gets the status or none at all. No status means outside a
        // working tree, and that alone brings out the kind dot on a file.
        bool inRepository;
        Shape shape;
        QString letter;
    } cases[] = {
        {"unchanged file", item("Makefile"), true, Shape::none, {}},
        {"changed file", item("changed.c"), true, Shape::git, QStringLiteral("M")},
        {"folder with changes", item("src", FileItem::Kind::folder), true, Shape::git, QStringLiteral("\u2022")},
        {"clean folder", item("docs", FileItem::Kind::folder), true, Shape::none, {}},
        {"file elsewhere", item("Makefile", FileItem::Kind::file, 1, 0, "/elsewhere"), false, Shape::kindDot, {}},
        {"folder elsewhere", item("docs", FileItem::Kind::folder, 1, 0, "/elsewhere"), false, Shape::none, {}},
    };
    for (const auto& c : cases) {
        const ColumnCell::Mark mark =
            ColumnCell::markOf(c.item, c.inRepository ? std::optional(git) : std::nullopt, false);
        EXPECT_EQ(mark.shape, c.shape) << c.what;
        EXPECT_EQ(mark.letter, c.letter) << c.what;
    }
}

// Covers what happens when several states meet on one item, where one of them has to win. The rows
// leave a field empty when nothing may be shown there.
TEST(ListCells, NameLookDimsHiddenAndIgnoredItemsAndPicksOneBadge) {
    GitStatus git;
    git.root = FileUrl::fromPath("/repo", true);
    // This name is hidden by its dot and ignored by Git at once. The expected opacity is 0.45, the
    // ignored value alone, and not the product of 0.5 and 0.45. An ignored file gets a tip but no
    // letter.
    git.states.insert(QStringLiteral(".ignored.log"), GitStatus::State::ignored);
    git.states.insert(QStringLiteral("changed.c"), GitStatus::State::modified);
    git.dirtyFolders.insert(QStringLiteral("src"));
    // The package is listed among the changed folders on purpose: unlike "src", it must still show
    // no mark.
    git.dirtyFolders.insert(QStringLiteral("App.app"));

    const struct {
        const char* what;
        FileItem item;
        // Empty for an item without any cloud state. A file that is already local looks the same,
        // while a cloud-only one gets the download symbol, unless it is also locked: then the lock
        // takes the single badge.
        std::optional<CloudStatus> cloud;
        QString badge;
        QString gitLetter;
        QString gitTip;
        double opacity;
    } cases[] = {
        {"dot file", item(".hidden"), std::nullopt, {}, {}, {}, 0.5},
        {"hidden flag",
         item("plain", FileItem::Kind::file, 1, FileItem::hiddenFlag),
         std::nullopt,
         {},
         {},
         {},
         0.5},
        {"ignored and hidden", item(".ignored.log"), std::nullopt, {}, {}, QStringLiteral("Ignored"), 0.45},
        {"modified", item("changed.c"), std::nullopt, {}, QStringLiteral("M"), QStringLiteral("Modified"), 1},
        {"folder with changes",
         item("src", FileItem::Kind::folder),
         std::nullopt,
         {},
         QStringLiteral("\u2022"),
         QStringLiteral("Contains changes"),
         1},
        {"package with changes", item("App.app", FileItem::Kind::package), std::nullopt, {}, {}, {}, 1},
        {"cloud only",
         item("far.txt"),
         CloudStatus::cloudOnly(),
         QStringLiteral("icloud.and.arrow.down"),
         {},
         {},
         1},
        {"locked cloud only",
         item("locked.txt", FileItem::Kind::file, 1, FileItem::immutableFlag),
         CloudStatus::cloudOnly(),
         QStringLiteral("lock.fill"),
         {},
         {},
         1},
        {"local cloud file", item("near.txt"), CloudStatus::local(), {}, {}, {}, 1},
    };
    for (const auto& c : cases) {
        const ListCellRules::NameLook look = ListCellRules::nameLook(c.item, c.cloud, git, false);
        EXPECT_EQ(look.badgeSymbol, c.badge) << c.what;
        EXPECT_EQ(look.gitLetter, c.gitLetter) << c.what;
        EXPECT_EQ(look.gitTip, c.gitTip) << c.what;
        EXPECT_DOUBLE_EQ(look.opacity, c.opacity) << c.what;
    }
    // Without a repository there is no Git badge at all.
    EXPECT_TRUE(
        ListCellRules::nameLook(item("changed.c"), std::nullopt, std::nullopt, false).gitLetter.isEmpty());
}

// The bar is the folder's size divided by the biggest one: 2.5 GB beside 10 GB gives 0.25, and
// beside 20 GB it gives 0.125. A biggest size of 0 gives an empty bar instead of a division by
// zero, and a folder not yet measured gives no bar at all. The chosen quotients are exact in
// binary, so a plain comparison is enough.
TEST(ListCells, FolderBarsCompareWithTheBiggestMeasuredFolder) {
    constexpr int64_t gb = 1'000'000'000;
    const FileItem folder = item("f", FileItem::Kind::folder);
    const struct {
        std::optional<int64_t> measured;
        int64_t biggest;
        std::optional<double> fraction;
    } cases[] = {
        {10 * gb, 10 * gb, 1.0}, {5 * gb / 2, 10 * gb, 0.25},
        {10 * gb, 20 * gb, 0.5}, {5 * gb / 2, 20 * gb, 0.125},
        {3 * gb, 0, 0.0},        {std::nullopt, 10 * gb, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListCellRules::sizeLook(folder, c.measured, c.biggest).fraction, c.fraction);
    // Files and packages never get a bar.
    EXPECT_FALSE(ListCellRules::sizeLook(item("a.txt", FileItem::Kind::file, 5), 5, 10).fraction);
    // Both calls pass 5 measured out of 10, which would be a bar of 0.5 on a folder, so it is the
    // kind that rules the bar out.
    EXPECT_FALSE(ListCellRules::sizeLook(item("A.app", FileItem::Kind::package, 5), 5, 10).fraction);
}

TEST(ListCells, GroupRowsShowTheirCountAfterThreeSpaces) {
    EXPECT_EQ(ListCellRules::groupTitle(QStringLiteral("Today"), 12), QStringLiteral("Today   12"));
}

TEST(ListCells, PicturesAndFilmsGetThumbnailsAndDocumentsShowTheirTypeIcon) {
    test::TempDir dir;
    const struct {
        const char* name;
        // The picture and the PDF begin with the signature of their format and go on with filler,
        // so name and content agree on the type. They are not complete documents.
        QByteArray bytes;
        bool wants;
    } cases[] = {
        {"photo.png", QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(64, 'x'), true},
        {"paper.pdf", QByteArray("%PDF-1.4\n") + QByteArray(64, 'x'), false},
        {"notes.txt", QByteArray(64, 'x'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.writeFile(c.name, c.bytes);
        // FileItem::make() works from the file's URL, so the file has to be written before this
        // line.
        EXPECT_EQ(ListCellRules::wantsThumbnail(*FileItem::make(dir.url(c.name))), c.wants);
    }
}

// A click on the column whose key already sorts the list turns the direction round. A click that
// brings a new key starts with that key's own direction: descending for modified and size,
// ascending for name. "Where" has no key of its own and sorts by name, so on a list sorted by name
// upwards it turns to descending, even though the mark stands on "Name".
TEST(ListColumns, HeaderClicksPickKeyAndDirection) {
    using C = ListOutlineModel::Column;
    const FileSortOrder byName{SortKey::name, true, true};
    const FileSortOrder byModifiedDown{SortKey::modified, false, true};
    const struct {
        const char* what;
        C clicked;
        std::optional<C> indicated;
        FileSortOrder current;
        SortKey key;
        bool ascending;
    } cases[] = {
        {"modified on a name list", C::modified, C::name, byName, SortKey::modified, false},
        {"modified again", C::modified, C::modified, byModifiedDown, SortKey::modified, true},
        {"name again", C::name, C::name, byName, SortKey::name, false},
        {"where sorts by name, descending", C::location, C::name, byName, SortKey::name, false},
        {"size first click", C::size, C::name, byName, SortKey::size, false},
        {"name from size", C::name, C::size, FileSortOrder{SortKey::size, false, true}, SortKey::name, true},
    };
    for (const auto& c : cases) {
        const FileSortOrder order = ListColumns::orderForClick(c.clicked, c.indicated, c.current);
        EXPECT_EQ(order.key, c.key) << c.what;
        EXPECT_EQ(order.ascending, c.ascending) << c.what;
        // The choice to keep folders first has to survive every click.
        EXPECT_TRUE(order.foldersFirst) << c.what;
    }
    // The name key shows on "Name", never on "Where".
    EXPECT_EQ(ListColumns::columnFor(SortKey::name), C::name);
    // Unlike name, which two columns sort by, this key leads straight back to its own column.
    EXPECT_EQ(ListColumns::columnFor(SortKey::added), C::added);
}

TEST(ListDrops, OnlyEntriesInTheApplicationFoldersAreApplications) {
    // The folders are handed in, so the result does not depend on what is installed on the machine
    // running the test.
    const QList<QByteArray> folders{"/home/me/.local/share/applications", "/usr/share/applications"};
    const struct {
        QByteArray path;
        std::optional<QString> id;
    } cases[] = {
        {"/usr/share/applications/org.example.Editor.desktop", QStringLiteral("org.example.Editor.desktop")},
        {"/home/me/.local/share/applications/kde/viewer.desktop", QStringLiteral("kde-viewer.desktop")},
        {"/home/me/Downloads/evil.desktop", std::nullopt},
        {"/usr/share/applications/../evil/run.desktop", std::nullopt},
        {"/usr/share/applications/readme.txt", std::nullopt},
        {"/usr/share/applicationsX/a.desktop", std::nullopt},
        {"/usr/share/applications/.hidden/a.desktop", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListViewController::installedApplicationId(c.path, folders), c.id) << c.path.constData();
}
