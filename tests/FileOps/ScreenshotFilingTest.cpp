/*
 * Checks how screenshots are picked out, named and moved into month folders, using real files in
 * temporary folders. The small steps come first: the heading taken from a text, the stored number
 * of days to keep, and the test of name and type. The later tests run a whole filing and compare
 * results that must agree: the list of filed URLs, the record of steps and failures, and what is
 * then on disk. The journal directory is shared by the process, so the test that changes it puts
 * it back.
 */
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/Housekeeping/ScreenshotFiling.h"
#include "FileOps/Rules/MoveAcross.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace kestrove;
using test::TempDir;

namespace {

// Minutes are the finest part of the stamp, so two files made in the same minute get the same one
// and need a number to tell them apart.
const QString kStamp = QStringLiteral("yyyy-MM-dd HH.mm");

// Reads the creation date back from disk, since filed names follow it and these tests don't set
// it. The file must exist: the result of make is dereferenced without a check.
Date createdOf(const QUrl& url) {
    return FileItem::make(url)->created;
}

} // namespace

TEST(ScreenshotFilingTest, TitleIsTheFirstLineThatReadsAsAHeading) {
    struct Case {
        const char* text;
        std::optional<QString> title;
    };
    // The row of nine two-letter pieces shows the order of the steps: characters a name can't hold
    // become breaks first, and the limit of six words counts the pieces afterwards, so Mn, Op and
    // Qr drop out. "Page 12345678" has 4 letters among 13 characters, about 0.31, well under 0.6.
    const Case cases[] = {
        // Too short (3), too long (41): passed over for the next line.
        {"abc\nInvoice Total", QStringLiteral("Invoice Total")},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmno\nNext one", QStringLiteral("Next one")},
        // A time with its period has only two letters.
        {"10:45 AM\nWeekly report", QStringLiteral("Weekly report")},
        // Mostly digits: letters must be more than 0.6 of the line.
        {"Page 12345678\n  Settings  ", QStringLiteral("Settings")},
        // Seven words give six.
        {"one two three four five six seven", QStringLiteral("one two three four five six")},
        // Characters a name can't hold become word breaks.
        {"Sales/Q1:Plan", QStringLiteral("Sales Q1 Plan")},
        {"Ab*Cd?Ef|Gh\"Ij<Kl>Mn%Op\\Qr", QStringLiteral("Ab Cd Ef Gh Ij Kl")},
        {"12345\n--\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenshotTidy::title(QString::fromUtf8(c.text)), c.title) << c.text;
}

TEST(ScreenshotFilingTest, KeepDaysFallsBackTo30UnlessAWholeNumberIsStored) {
    UserDefaults defaults(QStringLiteral("screenshot-keep-test"));
    // Read before anything is stored under the key, so this needs a defaults domain that starts
    // without it.
    EXPECT_EQ(ScreenshotTidy::keepDays(defaults), 30);
    defaults.setValue(ScreenshotTidy::keepDaysSetting, 14);
    EXPECT_EQ(ScreenshotTidy::keepDays(defaults), 14);
    // Zero is a stored answer, not a missing one, and must not turn into 30: a filing given 0
    // leaves its files without an expiry date.
    defaults.setValue(ScreenshotTidy::keepDaysSetting, 0);
    EXPECT_EQ(ScreenshotTidy::keepDays(defaults), 0);
    // A number stored as text counts as no number; it isn't parsed to 7. The fraction below is
    // likewise neither cut to 7 nor rounded to 8.
    defaults.setValue(ScreenshotTidy::keepDaysSetting, QStringLiteral("7"));
    EXPECT_EQ(ScreenshotTidy::keepDays(defaults), 30);
    defaults.setValue(ScreenshotTidy::keepDaysSetting, 7.5);
    EXPECT_EQ(ScreenshotTidy::keepDays(defaults), 30);
}

TEST(ScreenshotFilingTest, OnlyPicturesAndFilmsWithAScreenshotNameQualify) {
    TempDir dir;
    struct Case {
        const char* name;
        bool folder;
        bool qualifies;
    };
    // Name, type and not being a folder are needed together. The last row has a fitting name and
    // extension and fails only because it is a folder. An extension in capitals counts too.
    const Case cases[] = {
        {"Screenshot from 2024-03-02 09-05-11.png", false, true},
        {"Screen Recording 2024-03-02.mov", false, true},
        {"Bildschirmfoto vom 2024-03-02.JPG", false, true},
        {"\u30b9\u30af\u30ea\u30fc\u30f3\u30b7\u30e7\u30c3\u30c8 1.png", false, true},
        {"Screenshot notes.pdf", false, false},
        {"holiday.png", false, false},
        {"Screenshot.webp", false, false},
        {"Screenshot folder.png", true, false},
    };
    for (const Case& c : cases) {
        const QByteArray name = QByteArray(c.name);
        // Made on disk as what the row says, so that the item read back is a real folder or file
        // and doesn't rest on the URL's flag alone.
        c.folder ? dir.makeFolder(name) : dir.writeFile(name);
        const std::optional<FileItem> item = FileItem::make(dir.url(name, c.folder));
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(ScreenshotTidy::qualifies(*item), c.qualifies) << c.name;
    }
}

TEST(ScreenshotFilingTest, FilesIntoMonthFoldersUnderTimeAndHeadingNumberingTakenNames) {
    TempDir dir;
    dir.makeFolder("Desktop");
    const QUrl first = FileUrl::fromPath(dir.writeFile("Desktop/Screenshot 1.png"));
    const QUrl second = FileUrl::fromPath(dir.writeFile("Desktop/Screenshot 2.png"));
    const QUrl titled = FileUrl::fromPath(dir.writeFile("Desktop/Screenshot 3.png"));
    // Only a URL, with no file behind it. It stands second in the list so that good files follow
    // the failure and show that the batch goes on.
    const QUrl gone = dir.url("Desktop/Screenshot gone.png");
    const QUrl destination = dir.url("Pictures/Screenshots", true);
    const Date made = createdOf(first);
    // Each stamp comes from its own file's date, because the minute can turn between two writes.
    const QString secondStamp = ScreenshotTidy::format(createdOf(second), kStamp);
    const QString titledStamp = ScreenshotTidy::format(createdOf(titled), kStamp);

    // Returning nothing leaves the name with the stamp alone. The titled file differs from the
    // others by its heading, so it gets no number even in the same minute.
    const auto titles = [&](const QUrl& url) -> std::optional<QString> {
        if (url == titled) return QStringLiteral("Weekly report");
        return std::nullopt;
    };
    const ScreenshotTidy::Filing filing =
        ScreenshotTidy::file({first, gone, second, titled}, destination, 0, Date::now(), titles);

    // A file created on 2024-03-02 at 09:05 goes into the folder 2024-03 as "Screenshot 2024-03-02
    // 09.05.png".
    const QString month = ScreenshotTidy::format(made, QStringLiteral("yyyy-MM"));
    const QString stamp = ScreenshotTidy::format(made, QStringLiteral("yyyy-MM-dd HH.mm"));
    const QUrl monthFolder = FileUrl::appending(destination, month, true);
    // Birth times of files made together fall in the same minute in practice;
    // the names follow each file's own date.
    const QStringList expected{
        QStringLiteral("Screenshot %1.png").arg(stamp),
        QStringLiteral("Screenshot %1 2.png").arg(secondStamp),
        QStringLiteral("Screenshot %1 Weekly report.png")
            .arg(titledStamp),
    };
    ASSERT_EQ(filing.filed.size(), 3);
    // The exact names hold only if the first two files share a minute. With 09.05 and 09.06 the
    // second name would be free and carry no " 2", so the comparison is left out then.
    if (secondStamp == stamp) {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(filing.filed[i], FileUrl::appending(monthFolder, expected[i]));
    }
    EXPECT_FALSE(test::exists(FileUrl::path(first)));
    EXPECT_TRUE(test::exists(FileUrl::path(filing.filed[0])));

    // One made folder, three moves, and the missing file as a failure.
    const QList<OperationRecord::Step> steps = filing.record->steps();
    // The folder's step comes before the moves into it. Pictures and Screenshots didn't exist
    // either, yet only the month folder is recorded as made.
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(steps[0], OperationRecord::Step::madeFolder(monthFolder));
    EXPECT_EQ(steps[1], OperationRecord::Step::moved(first, filing.filed[0]));
    ASSERT_EQ(filing.record->failures().size(), 1);
    EXPECT_EQ(filing.record->failures()[0].url, gone);
    // Kept for ever: no date.
    EXPECT_FALSE(Expiry::date(filing.filed[0]).has_value());
}

TEST(ScreenshotFilingTest, AKeepSpanDatesFiledItemsThatManyDaysFromNow) {
    TempDir dir;
    const QUrl shot = FileUrl::fromPath(dir.writeFile("Screenshot a.png"));
    // A fixed time is passed in as now, so the expected date can be written out. The file itself
    // is created when the test runs, which shows that the span counts from now and not from the
    // creation date.
    const Date now = Date::fromDateTime(QDateTime(QDate(2024, 3, 2), QTime(9, 5, 30)));
    const ScreenshotTidy::Filing filing = ScreenshotTidy::file({shot}, dir.url("out", true), 30, now, {});
    ASSERT_EQ(filing.filed.size(), 1);
    // March has 31 days, so 2 March plus 30 days is 1 April, at the same time of day to the
    // second.
    EXPECT_EQ(Expiry::date(filing.filed[0]), Date::fromDateTime(QDateTime(QDate(2024, 4, 1), QTime(9, 5, 30))));
}

TEST(ScreenshotFilingTest, AMonthFolderThatCantBeMadeFailsItsItemsOnly) {
    TempDir dir;
    const QUrl shot = FileUrl::fromPath(dir.writeFile("Screenshot a.png"));
    // A plain file stands where the destination needs a folder, so nothing can be made beneath it.
    // The item must then be reported as a failure and stay where it was.
    dir.writeFile("blocker");
    const ScreenshotTidy::Filing filing =
        ScreenshotTidy::file({shot}, dir.url("blocker/Screenshots", true), 30, Date::now(), {});
    EXPECT_TRUE(filing.filed.isEmpty());
    EXPECT_TRUE(filing.record->steps().isEmpty());
    ASSERT_EQ(filing.record->failures().size(), 1);
    EXPECT_TRUE(test::exists(FileUrl::path(shot)));
}

TEST(ScreenshotFilingTest, AScreenshotFiledOntoAnotherDiskIsCopiedCheckedAndThenRemoved) {
    test::OtherVolumeDir other;
    // The skip leaves the test at once, and it comes before setDirectory so that no changed
    // directory is left behind.
    if (!other.available()) GTEST_SKIP() << "no second file system at /dev/shm";
    TempDir dir;
    MoveAcross::setDirectory(dir.path("journal"));
    const QUrl shot = FileUrl::fromPath(dir.writeFile("Screenshot from 2024-03-02.png", "picture"));
    // Read before the filing, as the source is gone afterwards.
    const Date created = createdOf(shot);
    const ScreenshotTidy::Filing filing =
        ScreenshotTidy::file({shot}, FileUrl::fromPath(other.path("out"), true), 0, Date::now(), {});
    // Reset before the first ASSERT, which would leave the function on failure and keep the
    // temporary journal directory for later tests.
    MoveAcross::setDirectory(std::nullopt);

    const QString month = ScreenshotTidy::format(created, QStringLiteral("yyyy-MM"));
    const QByteArray filed = other.path("out/" + month.toUtf8() + "/" +
                                        ScreenshotTidy::filedName(created, std::nullopt, "png").toUtf8());
    EXPECT_TRUE(filing.record->failures().isEmpty())
        << filing.record->failures().value(0).reason.toStdString();
    ASSERT_EQ(filing.filed, QList<QUrl>{FileUrl::fromPath(filed)});
    EXPECT_EQ(test::readFile(filed), "picture");
    EXPECT_FALSE(test::exists(FileUrl::path(shot)));
    // The month folder made and the move, for one undo.
    ASSERT_EQ(filing.record->steps().size(), 2);
    // Copying and removing count as one move in the record, just like a move within one disk.
    EXPECT_EQ(filing.record->steps()[1], OperationRecord::Step::moved(shot, FileUrl::fromPath(filed)));
    // The move's journal entry is gone once it is over.
    EXPECT_TRUE(test::namesIn(dir.path("journal")).isEmpty());
}

TEST(ScreenshotFilingTest, AStoppedFilingLeavesTheRestWhereTheyAre) {
    TempDir dir;
    const QUrl first = FileUrl::fromPath(dir.writeFile("Screenshot a.png"));
    const QUrl second = FileUrl::fromPath(dir.writeFile("Screenshot b.png"));
    QStringList told;
    ScreenshotTidy::FilingWatch watch;
    watch.progress = [&](int64_t done, int64_t total, const QString& name) {
        told.append(QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(name));
    };
    // Turns true as soon as progress has been told once. The first item is still finished, and the
    // stop takes hold before the second is announced, so one line is told and one file is filed.
    watch.stopped = [&] { return !told.isEmpty(); };
    const ScreenshotTidy::Filing filing =
        ScreenshotTidy::file({first, second}, dir.url("out", true), 0, Date::now(), {}, watch);
    // The first number counts items already done, so the first item is announced as 0 of 2.
    EXPECT_EQ(told, QStringList{"0/2 Screenshot a.png"});
    EXPECT_EQ(filing.filed.size(), 1);
    EXPECT_TRUE(filing.record->wasCancelled);
    EXPECT_TRUE(test::exists(FileUrl::path(second)));
}
