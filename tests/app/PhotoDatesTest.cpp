/*
 * Checks how photo dates are read from names and pictures, written back, and offered for fixing on
 * a page of rows. The first tests call PhotoDates directly on small JPEGs in a temporary folder;
 * the later ones drive PhotoDatesWindow, whose work finishes after the call returns, so they run
 * waitForWork before looking at files or rows. Questions the page asks are answered by an Alerts
 * object, which also keeps their texts for the test to compare. Order matters when a picture is
 * prepared: writing a date taken also resets the modification date, so a differing modification
 * date is set last.
 */
#include "AlertAnswers.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "FileOps/Trash/TrashCan.h"
#include "HeifFixtures.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "Tools/EditInfo/PhotoDates.h"
#include "Tools/EditInfo/PhotoDatesWindow.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QComboBox>
#include <QDir>
#include <QDateTimeEdit>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrove;

namespace {

// The page opens over a browser window, which the host opens when there is
// none: every window is closed again at the end of the test.
struct PageWindows {
    // Declared after the TempDir in the tests, so it is destroyed first and the windows are gone
    // before the folder they show. It also runs when an ASSERT leaves the test early.
    ~PageWindows() { test::closeWindowsAndForget(); }
};

// Omitted parts mean midnight: local(2022, 6, 1) is 1 June at 00:00:00 in the machine's own time
// zone, so the expected values follow whatever zone the tests run in.
Date local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return Date::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime));
}

// A small real JPEG picture.
void writePicture(const test::TempDir& dir, const QByteArray& name) {
    // The picture starts without a date taken, which the tests rely on for their undated photos.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromUtf8(dir.path(name)), "JPEG"));
}

void setModified(const QByteArray& path, Date date) {
    // Index 0 is the access time and index 1 the modification time; both get the same whole
    // second, so later comparisons need no rounding.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(date.unixSeconds());
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
}

double modifiedOf(const QByteArray& path) {
    struct stat st;
    // A missing file gives -1, which matches none of the dates the tests expect, so the comparison
    // fails instead of passing by accident.
    if (::stat(path.constData(), &st) != 0) return -1;
    return double(st.st_mtim.tv_sec);
}

// Writes a date taken into a picture, its old copy going to a scratch Trash.
void giveDateTaken(const test::TempDir& dir, const QByteArray& name, Date date) {
    // The record lives just for this call, as the tests that use this helper look at the picture
    // and not at the steps taken. The write also leaves the file's modification date equal to the
    // date, so the photo isn't mismatched until setModified runs afterwards.
    OperationRecord record(OperationRecord::Kind::other);
    PhotoDates::setDateTaken(dir.url(name), date, record, TrashCan::folder(dir.url(".trash", true)));
}

// Answers every alert: the first button, after `fill` had its say.
struct Alerts {
    // Texts in the order the alerts came, so a question stands before the failure that follows it.
    QStringList messages;
    std::function<void(PaneAlert&)> fill;
    test::AlertAnswer previous;
    int answer = PaneAlert::firstButton;
    Alerts() {
        // The handler holds a pointer to this object, so the object must stay where it is for as
        // long as the handler is installed.
        previous = test::answerAlerts([this](PaneAlert& alert) {
            messages.append(alert.messageText);
            if (fill) fill(alert);
            return answer;
        });
    }
    // Puts the earlier handler back before the members go; otherwise a later alert would call into
    // a destroyed object.
    ~Alerts() { test::answerAlerts(previous); }
};

// Waiting runs the event loop, which lets results from other threads arrive. After 20 seconds the
// ASSERT records a fatal failure but leaves just this helper, so the calling test still goes on to
// its next line.
void waitForWork() {
    ASSERT_TRUE(QTest::qWaitFor([] { return PhotoDatesWindow::pendingWork() == 0; }, 20000));
}

} // namespace

TEST(PhotoDates, DateInTheName) {
    // Some cases follow from arithmetic: February 2023 has 28 days, so day 30 becomes 2 March, and
    // hour 25 on 5 March becomes 01:07:12 on 6 March. A month of 13 isn't carried over but
    // refused, and the valid date later in that name isn't tried. Digits after the seconds are
    // dropped, as in 235959123, which gives 23:59:59.
    const struct {
        const char* name;
        std::optional<Date> expected;
    } cases[] = {
        // The screenshot form wins over the bare date it starts with.
        {"Screenshot 2024-03-05 at 9.07.12.png", local(2024, 3, 5, 9, 7, 12)},
        {"IMG_20231224_181500.jpg", local(2023, 12, 24, 18, 15)},
        {"PXL_20231224-181500.jpg", local(2023, 12, 24, 18, 15)},
        {"PXL_20221231_235959123.jpg", local(2022, 12, 31, 23, 59, 59)},
        {"20231224181500.jpg", std::nullopt},
        {"IMG-20230514-WA0001.jpg", std::nullopt},
        {"Holiday 2019-07-01.jpg", local(2019, 7, 1)},
        {"1989-12-31.jpg", std::nullopt},
        {"2101-01-01.jpg", std::nullopt},
        {"2100-12-31.jpg", local(2100, 12, 31)},
        // Only the first match of a pattern is looked at.
        {"2024-13-01 and 2024-01-01.jpg", std::nullopt},
        // Days and hours past their end carry over.
        {"2023-02-30.jpg", local(2023, 3, 2)},
        {"Screenshot 2024-03-05 at 25.07.12.png", local(2024, 3, 6, 1, 7, 12)},
        {"2023-05_14.jpg", std::nullopt},
        {"holiday.jpg", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhotoDates::dateInName(QString::fromUtf8(c.name)), c.expected) << c.name;
}

// The answer comes from the name alone: none of these files exist. Upper and lower case endings
// count the same, and a name without an ending is no picture.
TEST(PhotoDates, PicturesAreImageTypesButNotSvgOrIco) {
    const struct {
        const char* name;
        bool picture;
    } cases[] = {{"a.jpg", true},  {"a.PNG", true},  {"a.heic", true}, {"a.svg", false},
                 {"a.ico", false}, {"a.txt", false}, {"a", false}};
    for (const auto& c : cases)
        EXPECT_EQ(PhotoDates::isPicture(QString::fromUtf8(c.name)), c.picture) << c.name;
}

// The limit itself still matches: 86400 seconds apart is fine, 86401 is not, in either direction.
// The date in the name stands in when there is no date taken, and with neither there is nothing to
// disagree with, however large the offset.
TEST(PhotoDates, MismatchedIsMoreThanADayFromTheModificationDate) {
    const Date taken = local(2023, 5, 14, 12);
    const struct {
        std::optional<Date> taken;
        std::optional<Date> inName;
        double offset;
        bool mismatched;
    } cases[] = {
        {taken, std::nullopt, 86400, false},      {taken, std::nullopt, 86401, true},
        {taken, std::nullopt, -86401, true},      {std::nullopt, taken, 86401, true},
        {std::nullopt, std::nullopt, 1e6, false},
    };
    for (const auto& c : cases) {
        PhotoDates::Row row;
        row.taken = c.taken;
        row.inName = c.inName;
        row.modified = taken.addingSeconds(c.offset);
        // Both file dates are equal, so the creation date can't be what tips a case one way or the
        // other.
        row.created = row.modified;
        EXPECT_EQ(row.mismatched(), c.mismatched) << c.offset;
    }
}

TEST(PhotoDates, DateTakenIsWrittenWithoutLosingThePictureAndTheOldFileGoesToTheTrash) {
    test::TempDir dir;
    writePicture(dir, "a.jpg");
    EXPECT_FALSE(PhotoDates::dateTaken(dir.url("a.jpg")));
    const Date date = local(2019, 7, 1, 9, 15, 0);
    OperationRecord record(OperationRecord::Kind::other);
    PhotoDates::setDateTaken(dir.url("a.jpg"), date, record, TrashCan::folder(dir.url(".trash", true)));

    EXPECT_EQ(PhotoDates::dateTaken(dir.url("a.jpg")), date);
    // The file's modification date follows the date taken, so a freshly dated photo isn't reported
    // as mismatched.
    EXPECT_EQ(modifiedOf(dir.path("a.jpg")), date.unixSeconds());
    EXPECT_FALSE(QImage(QString::fromUtf8(dir.path("a.jpg"))).isNull());
    const QList<OperationRecord::Step> steps = record.steps();
    ASSERT_EQ(steps.size(), 2);
    // The order tells how the change is made: the old file goes to the Trash first, then the new
    // one is recorded as created in its place.
    EXPECT_EQ(steps[0].type, OperationRecord::Step::Case::trashed);
    EXPECT_EQ(steps[1].type, OperationRecord::Step::Case::created);

    // Refused with a sentence naming the file, which stays as it was.
    dir.writeFile("notes.txt", "words");
    dir.writeFile("phone.heic", test::heifWithTwoMetaBoxes());
    const struct {
        const char* name;
        const char* message;
    } refused[] = {
        {"notes.txt", "“notes.txt” isn't a picture Kestrove can change."},
        {"phone.heic", "“phone.heic”: its date couldn't be changed without re-encoding it, so it was left as it was."},
    };
    for (const auto& c : refused) {
        // Compared byte for byte after the refusal, because a rewritten file could still open as
        // before.
        const QByteArray before = test::readFile(dir.path(c.name));
        OperationRecord other(OperationRecord::Kind::other);
        try {
            PhotoDates::setDateTaken(dir.url(c.name), date, other, TrashCan::folder(dir.url(".trash", true)));
            ADD_FAILURE() << c.name << " was changed";
        } catch (const Error& error) {
            EXPECT_EQ(error.description(), QString::fromUtf8(c.message));
        }
        EXPECT_EQ(test::readFile(dir.path(c.name)), before);
        // A refusal must leave no steps behind, or an undo would try to take back something that
        // never happened.
        EXPECT_TRUE(other.steps().isEmpty());
    }
    // Work files with this prefix must not stay in the folder, after a success or a refusal. Their
    // names start with a dot, so the listing has to ask for hidden files too.
    for (const QString& name : QDir(QString::fromUtf8(dir.path(""))).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.startsWith(".kestrove-")) << name.toStdString();
}

TEST(PhotoDates, RowsArePicturesDirectlyInTheFolderEarliestFirst) {
    test::TempDir dir;
    writePicture(dir, "late.jpg");
    // Dated 2021, while the other picture has just the 2020 date in its name: the two kinds of
    // date are ordered together, and 2020 comes first.
    giveDateTaken(dir, "late.jpg", local(2021, 1, 1));
    writePicture(dir, "IMG_20200101_120000.jpg");
    writePicture(dir, ".hidden.jpg");
    dir.makeFolder("sub");
    writePicture(dir, "sub/below.jpg");
    dir.writeFile("notes.txt");

    QList<PhotoDates::Row> rows = PhotoDates::rows(dir.url({}, true), false);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(FileUrl::lastComponent(rows[0].url), QStringLiteral("IMG_20200101_120000.jpg"));
    EXPECT_EQ(rows[0].inName, local(2020, 1, 1, 12));
    EXPECT_FALSE(rows[0].taken);
    EXPECT_EQ(rows[1].taken, local(2021, 1, 1));
    // Asking for hidden files adds .hidden.jpg and makes three; the picture in the subfolder still
    // doesn't count.
    EXPECT_EQ(PhotoDates::rows(dir.url({}, true), true).size(), 3);
    // A folder that can't be found gives an empty list, not an error.
    EXPECT_TRUE(PhotoDates::rows(dir.url("missing", true), false).isEmpty());
}

TEST(PhotoDatesWindow, RowsTellTheDateTheyGoByAndTheMismatchedOnesAreTicked) {
    test::TempDir dir;
    PageWindows windows;
    dir.makeFolder("Holiday");
    // Shown while the folder is still empty, to see the text that takes the place of rows.
    PhotoDatesWindow::show(dir.url("Holiday", true));
    waitForWork();
    EXPECT_EQ(PhotoDatesWindow::model().emptyText(), QStringLiteral("No photos in “Holiday”."));
    EXPECT_TRUE(PhotoDatesWindow::model().rows().isEmpty());

    writePicture(dir, "Holiday/fine.jpg");
    giveDateTaken(dir, "Holiday/fine.jpg", local(2022, 6, 1));
    writePicture(dir, "Holiday/off.jpg");
    giveDateTaken(dir, "Holiday/off.jpg", local(2022, 6, 2));
    // Taken on 2 June at 00:00:00 and modified on 3 June at 00:00:01: 86401 seconds, the smallest
    // whole-second gap that counts as mismatched. This has to come after giveDateTaken, which
    // would overwrite it.
    setModified(dir.path("Holiday/off.jpg"), local(2022, 6, 3).addingSeconds(1));
    writePicture(dir, "Holiday/undated.jpg");
    PhotoDatesWindow::reload();
    waitForWork();

    const ReviewModel& model = PhotoDatesWindow::model();
    ASSERT_EQ(model.rows().size(), 3);
    // Looked up by name, so these checks don't depend on the order of the rows.
    QHash<QString, ReviewModel::Row> byName;
    for (const ReviewModel::Row& row : model.rows())
        byName.insert(FileUrl::lastComponent(row.url), row);
    EXPECT_TRUE(byName["fine.jpg"].reason.startsWith(QStringLiteral("Taken ")));
    EXPECT_EQ(byName["undated.jpg"].reason, QStringLiteral("No date taken"));
    // The warning sign is followed by U+FE0E, which asks for the plain text form instead of the
    // coloured emoji.
    EXPECT_TRUE(byName["off.jpg"].detail.endsWith(QStringLiteral(" \u26A0\uFE0E")));
    EXPECT_FALSE(byName["fine.jpg"].detail.contains(QChar(0x26A0)));
    // Ticks are kept by file path in bytes, not by row number. The undated photo has nothing to
    // compare and stays unticked.
    EXPECT_EQ(model.ticked(), (QSet<QByteArray>{dir.path("Holiday/off.jpg")}));
    ASSERT_EQ(model.actions().size(), 3);
    EXPECT_EQ(model.actions()[2].title, QStringLiteral("Use Date Taken for the File"));
    EXPECT_TRUE(model.actions()[2].prominent);
}

// The dates of a row are written in the locale's own order and words.
TEST(PhotoDatesWindow, RowsWriteTheirDatesTheLocalesWay) {
    test::TempDir dir;
    PageWindows windows;
    dir.makeFolder("Holiday");
    writePicture(dir, "Holiday/fine.jpg");
    giveDateTaken(dir, "Holiday/fine.jpg", local(2022, 6, 1, 9, 5));
    const struct {
        QLocale locale;
        QString reason;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates),
         QStringLiteral("Taken Jun 1, 2022 at 9:05\u202fAM")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("Taken 1. Juni 2022 at 09:05")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("Taken 1 Jun 2022 at 09:05")},
    };
    for (const auto& c : cases) {
        // Set before the page is shown, since the rows are worded when they are built.
        QLocale::setDefault(c.locale);
        PhotoDatesWindow::show(dir.url("Holiday", true));
        waitForWork();
        const QList<ReviewModel::Row> rows = PhotoDatesWindow::model().rows();
        ASSERT_EQ(rows.size(), 1);
        // Qt and ICU versions differ in the space before AM.
        QString reason = rows[0].reason;
        reason.replace(QChar(0x202F), QChar(' '));
        QString expected = c.reason;
        expected.replace(QChar(0x202F), QChar(' '));
        EXPECT_EQ(reason, expected) << c.locale.name().toStdString();
    }
    // The default locale belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QLocale::setDefault(QLocale::c());
}

TEST(PhotoDatesWindow, UseDateTakenSetsFileDatesWarnsAboutUndatedPhotosAndUndoes) {
    test::TempDir dir;
    PageWindows windows;
    writePicture(dir, "IMG_20200101_120000.jpg");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        writePicture(dir, name);
    // Differs from the date in the name, so both the change and its undo can be seen on the file.
    const Date earlier = local(2024, 2, 2);
    setModified(dir.path("IMG_20200101_120000.jpg"), earlier);
    PhotoDatesWindow::show(dir.url({}, true));
    waitForWork();

    Alerts alerts;
    // Counted from an empty stack, which never reaches its limit of steps.
    OperationCenter::shared().undoManager().clear();
    const int before = OperationCenter::shared().undoManager().count();
    PhotoDatesWindow::useTaken(
        {dir.url("IMG_20200101_120000.jpg"), dir.url("a.jpg"), dir.url("b.jpg"), dir.url("c.jpg")});
    waitForWork();
    // The date in the name serves when the picture holds no date taken, so this photo is changed
    // and isn't counted among the three in the alert.
    EXPECT_EQ(modifiedOf(dir.path("IMG_20200101_120000.jpg")), local(2020, 1, 1, 12).unixSeconds());
    EXPECT_EQ(alerts.messages, QStringList{QStringLiteral("3 photos don't say when they were taken.")});
    EXPECT_EQ(PhotoDatesWindow::missingText(3), QStringLiteral("Use Set Date Taken… to give them one."));
    EXPECT_EQ(PhotoDatesWindow::missingMessage(1), QStringLiteral("1 photo doesn't say when it was taken."));
    // The whole call is one step on the undo stack, however many photos were passed in.
    EXPECT_EQ(OperationCenter::shared().undoManager().count(), before + 1);
    EXPECT_EQ(OperationCenter::shared().undoTitle(), QStringLiteral("Fix Photo Dates"));

    test::undoStep(OperationCenter::shared());
    // The undo also finishes later: its file changes are awaited first, then the work of the page,
    // before the date is read again.
    ASSERT_TRUE(test::waitForChanges());
    waitForWork();
    EXPECT_EQ(modifiedOf(dir.path("IMG_20200101_120000.jpg")), earlier.unixSeconds());
}

TEST(PhotoDatesWindow, ShiftAmountIsAFiniteNonZeroNumber) {
    // The typographic minus U+2212 counts like a hyphen: -2 hours is -2 × 3600 = -7200 seconds,
    // and 1.5 days is 1.5 × 86400 = 129600. The text 1e308 is a finite number, but times 86400 it
    // overflows to infinity, so the result has to be checked as well as the input. A leading space
    // is refused too.
    const struct {
        const char* text;
        bool days;
        std::optional<double> seconds;
    } cases[] = {
        {"\u22122", false, -7200},    {"-2", false, -7200},         {"1.5", true, 129600},
        {"0", false, std::nullopt},   {"abc", false, std::nullopt}, {" 1", false, std::nullopt},
        {"inf", false, std::nullopt}, {"nan", true, std::nullopt},  {"1e308", true, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhotoDatesWindow::shiftSeconds(QString::fromUtf8(c.text), c.days), c.seconds) << c.text;
}

TEST(PhotoDatesWindow, ShiftMovesEachDateTakenAndReportsPhotosWithoutOne) {
    test::TempDir dir;
    PageWindows windows;
    writePicture(dir, "a.jpg");
    giveDateTaken(dir, "a.jpg", local(2022, 6, 1, 10));
    writePicture(dir, "IMG_20200101_120000.jpg");
    PhotoDatesWindow::show(dir.url({}, true));
    waitForWork();

    Alerts alerts;
    alerts.fill = [](PaneAlert& alert) {
        // The failure report comes through this same handler and may have no field to fill in.
        if (!alert.accessoryView) return;
        if (auto* amount = alert.accessoryView->findChild<QLineEdit*>(QStringLiteral("ShiftAmount")))
            amount->setText(QStringLiteral("\u22122"));
    };
    PhotoDatesWindow::shift({dir.url("a.jpg"), dir.url("IMG_20200101_120000.jpg")});
    waitForWork();
    // 10:00 less two hours is 08:00. The failure of the other photo doesn't hold this one back.
    EXPECT_EQ(PhotoDates::dateTaken(dir.url("a.jpg")), local(2022, 6, 1, 8));
    // The photo with only a date in its name can't be shifted: one failure reported.
    ASSERT_EQ(alerts.messages.size(), 2);
    EXPECT_EQ(alerts.messages[0], QStringLiteral("Shift the date taken of 2 photos"));
    // The failed shift doesn't write the date from the name into the picture either.
    EXPECT_FALSE(PhotoDates::dateTaken(dir.url("IMG_20200101_120000.jpg")));

    // Zero changes nothing and reports nothing.
    alerts.messages.clear();
    alerts.fill = [](PaneAlert& alert) {
        alert.accessoryView->findChild<QLineEdit*>(QStringLiteral("ShiftAmount"))
            ->setText(QStringLiteral("0"));
    };
    PhotoDatesWindow::shift({dir.url("a.jpg")});
    waitForWork();
    // The one message is the question itself; a second would be a failure report.
    EXPECT_EQ(alerts.messages.size(), 1);
    EXPECT_EQ(PhotoDates::dateTaken(dir.url("a.jpg")), local(2022, 6, 1, 8));
}

TEST(PhotoDatesWindow, SetDateTakenWritesThePickedDateIntoEveryPhoto) {
    test::TempDir dir;
    writePicture(dir, "a.jpg");
    giveDateTaken(dir, "a.jpg", local(2022, 6, 1, 10, 20, 30));
    writePicture(dir, "b.jpg");
    Alerts alerts;
    QDateTime offered;
    alerts.fill = [&](PaneAlert& alert) {
        auto* picker = alert.accessoryView->findChild<QDateTimeEdit*>();
        // findChild searches below a widget and not the widget itself, so this covers an accessory
        // view that is the picker.
        if (!picker) picker = qobject_cast<QDateTimeEdit*>(alert.accessoryView.data());
        ASSERT_TRUE(picker);
        offered = picker->dateTime();
        picker->setDateTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5)));
    };
    PhotoDatesWindow::setTaken({dir.url("a.jpg"), dir.url("b.jpg")});
    // The first photo's date is read off the window's thread: the question comes after.
    EXPECT_TRUE(alerts.messages.isEmpty());
    waitForWork();
    // The question starts from the first photo's date, cut to the minute: 10:20:30 is offered as
    // 10:20:00.
    EXPECT_EQ(offered, QDateTime(QDate(2022, 6, 1), QTime(10, 20)));
    EXPECT_EQ(PhotoDates::dateTaken(dir.url("a.jpg")), local(2001, 2, 3, 4, 5));
    // The second photo had no date taken before, and gets the picked one like the first.
    EXPECT_EQ(PhotoDates::dateTaken(dir.url("b.jpg")), local(2001, 2, 3, 4, 5));
    EXPECT_EQ(alerts.messages, QStringList{QStringLiteral("Set the date taken of 2 photos")});
}
