/*
 * Runs PlainCommand values through each stage of PlainCommands: choosing the base folder and
 * destination, matching files, wording the page, performing the command and previewing it. The
 * early tests check paths, lists and texts directly, while the later ones change real files in a
 * temporary folder and mostly undo them again. Performing and undoing finish later, so each is
 * followed by waitForChanges before the disk or the tags are examined. The undo stack belongs to
 * the shared OperationCenter and outlives a single test, which is why tests that count steps clear
 * it first.
 */
#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Modal.h"
#include "FileCore/FileTag.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "Housekeeping/DeleteAfter.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "Tools/Small/PlainCommandsPage.h"
#include "Tools/ToolKit/ReviewList.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrove;

namespace {

using Verb = PlainCommand::Verb;

// Sets only the verb and the depth. Everything else keeps its default, so a test that needs a
// place, tag, destination or grouping assigns it afterwards.
PlainCommand command(Verb verb, bool deep = false) {
    PlainCommand c;
    c.verb = verb;
    c.deep = deep;
    return c;
}

// Uses lstat so that a symbolic link counts by itself, even when its target is gone. Any failure,
// not just a missing file, reads as false.
bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

QStringList names(const QList<FileItem>& items) {
    QStringList result;
    for (const FileItem& item : items)
        result.append(item.name);
    return result;
}

QString path(const QUrl& url) {
    return QString::fromUtf8(FileUrl::path(url));
}

QString standard(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location);
}

// Sets the access time as well as the modification time, in whole seconds. The assertion needs a
// void function and on failure leaves only this helper, so the calling test carries on.
void setModified(const QByteArray& file, const QDateTime& when) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when.toSecsSinceEpoch();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), times, 0), 0);
}

// Answers every alert with its first button and keeps the messages.
struct Alerts {
    QStringList messages;
    // The handler that was active before this object, put back at the end so that nested or later
    // handlers are not lost.
    test::AlertAnswer previous;
    Alerts() {
        // The handler holds a pointer to this object, so the object must stay where it was built
        // for as long as the handler is installed.
        previous = test::answerAlerts([this](PaneAlert& alert) {
            messages.append(alert.messageText);
            return PaneAlert::firstButton;
        });
    }
    // Runs before the message list is destroyed, so no alert can reach a list that is gone.
    ~Alerts() { test::answerAlerts(previous); }
};

} // namespace

TEST(PlainCommandsPage, BaseFolderFollowsThePlaceThenThePaneThenDownloads) {
    const QUrl active = FileUrl::fromPath("/srv/work", true);
    struct Case {
        std::optional<QString> place;
        std::optional<QUrl> active;
        QString expected;
    };
    // "attic" stands for a place that isn't known: it gives way to the active folder, and without
    // one to Downloads, just as having no place does.
    const Case cases[] = {
        {QStringLiteral("home"), active, QDir::homePath()},
        {QStringLiteral("desktop"), active, standard(QStandardPaths::DesktopLocation)},
        {QStringLiteral("movies"), std::nullopt, standard(QStandardPaths::MoviesLocation)},
        {QStringLiteral("attic"), active, QStringLiteral("/srv/work")},
        {QStringLiteral("attic"), std::nullopt, standard(QStandardPaths::DownloadLocation)},
        {std::nullopt, active, QStringLiteral("/srv/work")},
        {std::nullopt, std::nullopt, standard(QStandardPaths::DownloadLocation)},
    };
    for (const Case& c : cases) {
        PlainCommand cmd = command(Verb::move);
        cmd.place = c.place;
        // Both sides are cleaned because a folder URL may carry a trailing slash: "/srv/work/" and
        // "/srv/work" must count as equal.
        EXPECT_EQ(QDir::cleanPath(path(PlainCommands::base(cmd, c.active))), QDir::cleanPath(c.expected))
            << c.place.value_or(QStringLiteral("(none)")).toStdString();
    }
}

// Place names match in any letter case, as "MUSIC" shows. An empty name means the base itself, and
// a relative name with a slash, such as "Tax/2024", is joined to the base as a whole.
TEST(PlainCommandsPage, DestinationIsAPathAPlaceOrAFolderInTheBase) {
    const QUrl base = FileUrl::fromPath("/srv/work", true);
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("~/Stash"), QDir::homePath() + QStringLiteral("/Stash")},
        {QStringLiteral("/var/tmp/x"), QStringLiteral("/var/tmp/x")},
        {QStringLiteral("Desktop"), standard(QStandardPaths::DesktopLocation)},
        {QStringLiteral("MUSIC"), standard(QStandardPaths::MusicLocation)},
        {QStringLiteral("Archive"), QStringLiteral("/srv/work/Archive")},
        {QStringLiteral("Tax/2024"), QStringLiteral("/srv/work/Tax/2024")},
        {QString(), QStringLiteral("/srv/work")},
        // "home" is a place of the base folder rule only.
        {QStringLiteral("home"), QStringLiteral("/srv/work/home")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QDir::cleanPath(path(PlainCommands::destination(c.name, base))),
                  QDir::cleanPath(c.expected))
            << c.name.toStdString();
}

TEST(PlainCommandsPage, WalkSkipsHiddenItemsAndEntersFoldersOnlyWhenDeep) {
    test::TempDir dir;
    dir.writeFile("b10.txt");
    dir.writeFile("B2.txt");
    dir.writeFile("a.txt");
    dir.writeFile(".secret.txt");
    dir.writeFile(".private/inside.txt");
    dir.writeFile("sub/deeper/c.txt");
    dir.writeFile("sub/d.txt");
    // A link to a folder is neither listed nor entered. If it were followed, c.txt and d.txt would
    // turn up twice in the deep walk.
    dir.makeSymlink("linked", dir.path("sub"));
    // A folder's .hidden file names further items to hide, one on each line, so a file without a
    // leading dot can be hidden too.
    dir.writeFile(".hidden", "hidden-by-list.txt\n");
    dir.writeFile("hidden-by-list.txt");

    // The order ignores case and compares numbers by value: B2 comes before b10 because 2 is less
    // than 10. The folder "sub" is not a match itself.
    EXPECT_EQ(names(PlainCommands::matches(command(Verb::trash), dir.url({}, true), 5000)),
              (QStringList{"a.txt", "B2.txt", "b10.txt"}));
    // c.txt lies a level deeper than d.txt yet comes first, so the deep result goes by name and
    // not by depth.
    EXPECT_EQ(names(PlainCommands::matches(command(Verb::trash, true), dir.url({}, true), 5000)),
              (QStringList{"a.txt", "B2.txt", "b10.txt", "c.txt", "d.txt"}));
    // A folder that cannot be read counts as empty.
    EXPECT_TRUE(PlainCommands::matches(command(Verb::trash), dir.url("missing", true), 5000).isEmpty());
}

TEST(PlainCommandsPage, TheLimitOnlyStopsReadingFurtherFolders) {
    test::TempDir dir;
    for (int i = 0; i < 6; ++i)
        dir.writeFile(QByteArray("top") + QByteArray::number(i));
    dir.writeFile("sub/under");
    // The base folder alone already holds more than the limit: all of it stays.
    const QList<FileItem> found = PlainCommands::matches(command(Verb::trash, true), dir.url({}, true), 3);
    // With a limit of 3, the six files of the base folder are all kept, but "sub" is no longer
    // read. The limit is therefore not an upper bound on the size of the result.
    EXPECT_EQ(found.size(), 6);
    EXPECT_FALSE(names(found).contains(QStringLiteral("under")));
}

// A command without "which" words reads as "everything". Only a deep command mentions subfolders,
// and the folder is named by its last component alone.
TEST(PlainCommandsPage, PageTextsNameTheBaseAndTheWhichWords) {
    const QUrl base = FileUrl::fromPath("/srv/Holiday", true);
    PlainCommand cmd = command(Verb::trash);
    EXPECT_EQ(PlainCommands::emptyText(cmd, base),
              QStringLiteral("No files in “Holiday” match “everything”."));
    EXPECT_EQ(
        PlainCommands::subtitle(cmd, base),
        QStringLiteral("Files in “Holiday” matching “everything”. Untick any to leave out. Nothing changes "
                       "until you press Do It, and Undo reverses it."));
    cmd.which = QStringLiteral("pdfs");
    cmd.deep = true;
    EXPECT_EQ(
        PlainCommands::subtitle(cmd, base),
        QStringLiteral("Files in “Holiday” and its subfolders matching “pdfs”. Untick any to leave out. "
                       "Nothing changes until you press Do It, and Undo reverses it."));
}

TEST(PlainCommandsPage, TagUsesTheStandardSpellingLeavesTaggedFilesAloneAndUndoRestoresEveryFile) {
    test::TempDir dir;
    dir.writeFile("a.txt");
    dir.writeFile("b.txt");
    const QUrl a = dir.url("a.txt"), b = dir.url("b.txt");
    // b already carries Red beside another tag, so the command has nothing to add there. It must
    // end with two tags, neither a second Red nor Work replaced.
    Tags::write({FileTag(QStringLiteral("Red"), FileTag::Color::red),
                 FileTag(QStringLiteral("Work"), FileTag::Color::none)},
                b);

    PlainCommand cmd = command(Verb::tag);
    cmd.tag = QStringLiteral("red");
    // Counted from an empty stack, which never reaches its limit of steps.
    OperationCenter::shared().undoManager().clear();
    QUndoStack& undo = OperationCenter::shared().undoManager();
    const int before = undo.count();
    bool completed = false;
    PlainCommands::perform(cmd, {a, b}, dir.url({}, true), [&] { completed = true; });
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_TRUE(completed);
    EXPECT_EQ(Tags::read(a), (QList<FileTag>{FileTag(QStringLiteral("Red"), FileTag::Color::red)}));
    EXPECT_EQ(Tags::read(b).size(), 2);
    // Two files were passed, but the command adds a single step, so one undo reverses it all.
    ASSERT_EQ(undo.count(), before + 1);
    // The title uses the standard spelling "Red" although the command said "red".
    EXPECT_EQ(OperationCenter::shared().undoTitle(), QStringLiteral("Tag “Red”"));

    test::undoStep(OperationCenter::shared());
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_TRUE(Tags::read(a).isEmpty());
    // Undo must leave b's Red alone, since it was there before the command.
    EXPECT_EQ(Tags::read(b).size(), 2);

    // A name that is neither standard nor in the library gets no colour.
    cmd.tag = QStringLiteral("Receipts");
    PlainCommands::perform(cmd, {a}, dir.url({}, true));
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(Tags::read(a), (QList<FileTag>{FileTag(QStringLiteral("Receipts"), FileTag::Color::none)}));
}

TEST(PlainCommandsPage, OrganizePutsGroupFoldersInTheBaseAndKeepsBothOnACollision) {
    test::TempDir dir;
    dir.writeFile("x.txt", "top");
    dir.writeFile("sub/x.txt", "sub");
    // This file already holds the name x.txt in the group folder, so both arriving files have to
    // be renamed.
    dir.writeFile("2024-03/x.txt", "already there");
    // Noon in the middle of the month stays in March in every time zone, so the folder is 2024-03
    // wherever the test runs.
    const QDateTime march(QDate(2024, 3, 15), QTime(12, 0));
    setModified(dir.path("x.txt"), march);
    setModified(dir.path("sub/x.txt"), march);

    PlainCommand cmd = command(Verb::organize, true);
    cmd.grouping = PlainCommand::Grouping::month;
    // Counted from an empty stack, which never reaches its limit of steps.
    OperationCenter::shared().undoManager().clear();
    const int before = OperationCenter::shared().undoManager().count();
    // gone.txt was never written. One missing item must not keep the other two from being moved.
    PlainCommands::perform(cmd, {dir.url("x.txt"), dir.url("sub/x.txt"), dir.url("gone.txt")},
                           dir.url({}, true));
    ASSERT_TRUE(test::waitForChanges());

    EXPECT_FALSE(exists(dir.path("x.txt")));
    EXPECT_FALSE(exists(dir.path("sub/x.txt")));
    // The names count up from the taken one: x.txt stays, the arrivals become "x 2.txt" and "x
    // 3.txt". Which of them gets which number is not checked.
    EXPECT_TRUE(exists(dir.path("2024-03/x 2.txt")));
    EXPECT_TRUE(exists(dir.path("2024-03/x 3.txt")));
    // The file from "sub" is grouped under the base folder, not in a month folder beside its old
    // place.
    EXPECT_FALSE(exists(dir.path("sub/2024-03")));
    EXPECT_EQ(OperationCenter::shared().undoManager().count(), before + 1);

    test::undoStep(OperationCenter::shared());
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_TRUE(exists(dir.path("x.txt")));
    EXPECT_TRUE(exists(dir.path("sub/x.txt")));
}

TEST(PlainCommandsPage, CompressMakesOneZipPerFolderUnderTheGivenName) {
    test::TempDir dir;
    dir.writeFile("one/a.txt", "a");
    dir.writeFile("two/b.txt", "b");
    dir.writeFile("three/c.txt", "c");
    PlainCommand cmd = command(Verb::compress);
    cmd.destination = QStringLiteral("Bundle");
    PlainCommands::perform(cmd, {dir.url("one/a.txt"), dir.url("two/b.txt")}, dir.url({}, true));
    ASSERT_TRUE(test::waitForChanges());
    // Each zip lands beside its sources, so the same name can be used in both folders without a
    // collision.
    EXPECT_TRUE(exists(dir.path("one/Bundle.zip")));
    EXPECT_TRUE(exists(dir.path("two/Bundle.zip")));

    // A name that already ends in the extension, in any case, is used as given and does not become
    // "Pack.ZIP.zip".
    cmd.destination = QStringLiteral("Pack.ZIP");
    PlainCommands::perform(cmd, {dir.url("three/c.txt")}, dir.url({}, true));
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_TRUE(exists(dir.path("three/Pack.ZIP")));

    // Undo removes the renamed zip.
    test::undoStep(OperationCenter::shared());
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_FALSE(exists(dir.path("three/Pack.ZIP")));
}

TEST(PlainCommandsPage, ExpireWithoutDaysGivesADateThirtyDaysAhead) {
    test::TempDir dir;
    dir.writeFile("old.log");
    const QUrl file = dir.url("old.log");
    // Taken before the command runs, so the time the command itself needs falls within the
    // tolerance below.
    const Date now = Date::now();
    PlainCommands::perform(command(Verb::expire), {file}, dir.url({}, true));
    ASSERT_TRUE(test::waitForChanges());
    const std::optional<Date> date = Expiry::date(file);
    ASSERT_TRUE(date);
    // Thirty days are 2,592,000 seconds, and the result may differ from that by 7,200.
    EXPECT_NEAR(date->secondsSince(now), 30 * 86400.0, 2 * 3600.0); // a daylight-saving change at most
    // Tracked, so the half-hourly check finds it.
    EXPECT_TRUE(DeleteAfter::paths().contains(Expiry::pathText(file)));
    test::undoStep(OperationCenter::shared());
    ASSERT_TRUE(test::waitForChanges());
    // Undo takes the date off the file again, leaving no expiry at all rather than an earlier one.
    EXPECT_FALSE(Expiry::date(file));
}

TEST(PlainCommandsPage, MovingIntoAMissingFolderMakesItAsAnUndoStepOfItsOwn) {
    test::TempDir dir;
    dir.writeFile("a.pdf", "a");
    PlainCommand cmd = command(Verb::move);
    cmd.destination = QStringLiteral("Archive");
    // Counted from an empty stack, which never reaches its limit of steps.
    OperationCenter::shared().undoManager().clear();
    QUndoStack& undo = OperationCenter::shared().undoManager();
    // Steps undone by earlier tests are dropped by the new ones: count from the index.
    const int before = undo.index();
    bool done = false;
    PlainCommands::perform(cmd, {dir.url("a.pdf")}, dir.url({}, true), [&] { done = true; });
    ASSERT_TRUE(test::waitForChanges());
    // The completion callback is awaited separately, since it need not have run by the time the
    // changes have settled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_TRUE(exists(dir.path("Archive/a.pdf")));
    // One step for making the folder and one for the transfer, so two undos are needed to get back
    // to the start.
    EXPECT_EQ(undo.index(), before + 2);

    // The transfer is undone first, then the folder.
    test::undoStep(OperationCenter::shared());
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_TRUE(exists(dir.path("a.pdf")));
    // After the first undo the folder is still there, now empty. Only the second undo removes it.
    EXPECT_TRUE(exists(dir.path("Archive")));
    test::undoStep(OperationCenter::shared());
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_FALSE(exists(dir.path("Archive")));
}

TEST(PlainCommandsPage, ADestinationThatCannotBeMadeStopsTheCommand) {
    test::TempDir dir;
    dir.writeFile("a.pdf", "a");
    // Must exist before the command runs, so that the failure's alert is answered and recorded.
    Alerts alerts;
    PlainCommand cmd = command(Verb::copy);
    // Neither parent exists. The test above makes a single missing folder in the base, but a whole
    // missing chain is refused, and the alert names only the last part.
    cmd.destination = QStringLiteral("missing/parent/Archive");
    PlainCommands::perform(cmd, {dir.url("a.pdf")}, dir.url({}, true));
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_EQ(alerts.messages, QStringList{QStringLiteral("“Archive” couldn't be made.")});
    // The failed attempt must not leave the first parent behind.
    EXPECT_FALSE(exists(dir.path("missing")));
}

TEST(PlainCommandsPage, PreviewListsTheFilesOfTheActivePaneAllTicked) {
    test::TempDir dir;
    dir.writeFile("one.txt", "1");
    dir.writeFile("two.txt", "22");
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    QApplication::setActiveWindow(window->window());
    // Checked first because the command names no place: the base rule then takes the active
    // folder, and with none it would go to Downloads.
    ASSERT_EQ(BrowserWindowController::activeFolder(), window->folder());

    PlainCommands::preview(command(Verb::trash));
    // The folder is walked off the main thread; the page shows when the list is in.
    ASSERT_TRUE(
        test::waitFor([] { return ToolWindow::window(QString::fromLatin1(PlainCommands::toolIdentifier)); }));
    ReviewModel& model = PlainCommands::model();
    ASSERT_EQ(model.rows().size(), 2);
    EXPECT_EQ(model.ticked().size(), 2);
    // The sizes are 1 and 2 bytes, 3 in all.
    EXPECT_EQ(model.tickedBytes(), 3);
    ASSERT_EQ(model.actions().size(), 1);
    EXPECT_EQ(model.actions().first().title, QStringLiteral("Do It"));
    EXPECT_TRUE(ToolWindow::window(QString::fromLatin1(PlainCommands::toolIdentifier)));

    // Do It carries out the command on the ticked files only, then the page goes.
    model.setTicked(model.rows().first().path(), false);
    model.perform(model.actions().first());
    ASSERT_TRUE(test::waitForChanges());
    EXPECT_TRUE(exists(dir.path("one.txt")));
    EXPECT_FALSE(exists(dir.path("two.txt")));
    EXPECT_FALSE(ToolWindow::window(QString::fromLatin1(PlainCommands::toolIdentifier)));
    window->window()->close();
}
