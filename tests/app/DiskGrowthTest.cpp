/*
 * Checks how folder sizes are measured, kept as readings in a JSON file, and shown on a page as
 * changes and a chart. The page tests save a SizeHistory of two readings, let a DiskGrowthCenter
 * read it, and look at the labels a DiskGrowthView builds from it. A centre given its file in the
 * constructor reads it on a worker, so tests wait for loaded() before they look at rows or
 * headings. The view holds a pointer to its centre, which is therefore declared first and
 * destroyed last. The colour scheme and the default locale belong to the whole process, so the
 * tests that change them set them again at their end.
 */
#include "Design/Appearance.h"
#include "Design/FittingLabel.h"
#include "DrawnInk.h"
#include "Housekeeping/DiskGrowthCenter.h"
#include "Housekeeping/DiskGrowthView.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QHash>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace kestrove;
using test::TempDir;

namespace {

// Readings are keyed by the decoded QString path while TempDir deals in bytes, so an expected key
// has to go through the same decoding.
QString pathOf(const TempDir& dir, const QByteArray& relative) {
    return FileName::decode(dir.path(relative));
}

} // namespace

TEST(DiskGrowth, ChangeTextsFollowTheDifference) {
    struct Case {
        // No value means there is no earlier size to compare with. The number of readings then
        // decides the text: with one reading nothing can be compared yet (a dash), with two the
        // folder is new.
        std::optional<int64_t> delta;
        qsizetype readings;
        QString text;
    };
    // Differences under 1000000 bytes either way count as no change: 999999 and -999999 do,
    // 1000000 is the first one written out. The minus is U+2212, not the ASCII hyphen, and the
    // byte count after it is formatted from the positive amount.
    const Case cases[] = {
        {std::nullopt, 1, QStringLiteral("\u2014")},
        {std::nullopt, 2, QStringLiteral("new")},
        {999999, 2, QStringLiteral("no change")},
        {-999999, 2, QStringLiteral("no change")},
        {1000000, 2, QStringLiteral("+") + Format::byteCount(1000000)},
        {-5000000, 2, QStringLiteral("\u2212") + Format::byteCount(5000000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskGrowthCenter::changeText(c.delta, c.readings), c.text) << c.delta.value_or(-1);
    EXPECT_EQ(DiskGrowthCenter::sizeText(0), QStringLiteral("Zero bytes"));
}

TEST(DiskGrowth, OnlyPlainFoldersOfTheHomeFolderAreMeasured) {
    TempDir dir;
    dir.makeFolder("Documents");
    dir.makeFolder("Library"); // an ordinary folder of the user's here
    dir.makeFolder(".cache");
    dir.makeFolder(".local/share");
    dir.writeFile("notes.txt");
    // A link to a folder is left out even though its target, Documents, is listed; so are names
    // starting with a dot and plain files.
    dir.makeSymlink("Linked", dir.path("Documents"));
    QStringList names;
    for (const QUrl& url : DiskGrowthCenter::homeFolders(dir.path()))
        names.append(FileUrl::lastComponent(url));
    // Sorted because the order homeFolders returns is not part of what is checked.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Documents", "Library"}));
    EXPECT_TRUE(DiskGrowthCenter::homeFolders(dir.path("missing")).isEmpty());
}

TEST(DiskGrowth, AReadingIsDueAfter20HoursAndAMeasurementAddsAndSavesOne) {
    TempDir dir;
    dir.makeFolder("home/Big");
    dir.writeFile("home/Big/data", QByteArray(200000, 'x'));
    const QByteArray file = dir.path("support/SizeHistory.json");
    DiskGrowthCenter center(file);
    ASSERT_TRUE(test::waitFor([&] { return center.loaded(); })); // read on a worker
    // With no history file there is no last reading, so one is due at once.
    EXPECT_TRUE(center.readingDue(Date::now()));
    // Replaces the folders to measure, so the real home folder isn't walked. home/Gone doesn't
    // exist: it must get no entry in the reading, rather than an entry of zero, which the check of
    // the keys below relies on.
    center.folders = [&] { return QList<QUrl>{dir.url("home/Big", true), dir.url("home/Gone", true)}; };

    int completions = 0;
    center.measure([&] { ++completions; });
    EXPECT_TRUE(center.measuring());
    center.measure([&] { ++completions; }); // a second press starts nothing
    ASSERT_TRUE(test::waitFor([&] { return !center.measuring(); }));
    // Gives a second completion time to arrive before the count; without this pause a late call
    // would go unnoticed.
    test::runFor(50);
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(center.history().readings().size(), 1);
    const SizeHistory::Reading& reading = center.history().readings().first();
    EXPECT_EQ(reading.sizes.keys(), QStringList{pathOf(dir, "home/Big")});
    // Only a lower bound, so a size counted in whole disk blocks passes as well as the exact
    // 200000 bytes.
    EXPECT_GE(reading.sizes.first(), 200000);

    // Saved and read back by a new centre; a day later the next one is due.
    DiskGrowthCenter again(file);
    ASSERT_TRUE(test::waitFor([&] { return again.loaded(); }));
    EXPECT_EQ(again.history(), center.history());
    // The limit is taken from both sides: 19 hours (68400 s) is too early, 20 hours and a second
    // (72001 s) is due. Times are counted from the reading's own date, so the test doesn't depend
    // on the clock.
    EXPECT_FALSE(again.readingDue(reading.date.addingSeconds(19 * 3600)));
    EXPECT_TRUE(again.readingDue(reading.date.addingSeconds(20 * 3600 + 1)));
}

TEST(DiskGrowth, ThePageShowsChangesAndTheChartOfTheChosenFolder) {
    TempDir dir;
    const QByteArray file = dir.path("SizeHistory.json");
    {
        // This pair is gone before the history below is saved to the same file, so it can't meet
        // the readings meant for the second centre.
        DiskGrowthCenter empty(file);
        DiskGrowthView view(&empty);
        EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("No readings yet."));
    }
    const Date now = Date::now();
    // Music goes from 9000000 to 4000000 bytes in 30 days, a change of -5000000. Games is in the
    // later reading only, so it has no change to show and reads as new.
    SizeHistory history(
        {SizeHistory::Reading(now.addingSeconds(-30 * 86400), {{QStringLiteral("/home/u/Music"), 9000000}}),
         SizeHistory::Reading(now, {{QStringLiteral("/home/u/Music"), 4000000},
                                    {QStringLiteral("/home/u/Games"), 7000000}})});
    ASSERT_TRUE(history.save(file));
    DiskGrowthCenter center(file);
    DiskGrowthView view(&center);
    // The history is read on a worker; the page shows it once it came.
    ASSERT_TRUE(test::waitFor([&] { return center.loaded(); }));
    EXPECT_TRUE(view.subtitle().startsWith(QStringLiteral("Change since ")));
    EXPECT_TRUE(view.subtitle().endsWith(
        QStringLiteral(". Measured once a day; hidden folders such as ~/.cache and ~/.local/share aren't measured.")))
        << view.subtitle().toStdString();
    ASSERT_EQ(view.list()->count(), 2);
    QStringList changes;
    for (QLabel* label : view.list()->findChildren<QLabel*>(QStringLiteral("diskGrowthChange")))
        changes.append(label->text());
    // Sorted by code unit, "new" (n is U+006E) comes before the text starting with U+2212,
    // whatever the order of the rows.
    changes.sort();
    EXPECT_EQ(changes, (QStringList{QStringLiteral("new"), QStringLiteral("\u2212") + Format::byteCount(5000000)}));

    // The first row (the new folder) has one point: no chart; Music has two.
    EXPECT_TRUE(view.chart()->isHidden());
    view.select(QStringLiteral("/home/u/Music"));
    EXPECT_FALSE(view.chart()->isHidden());
    EXPECT_EQ(view.caption()->text(), DisplayName::quoted(QStringLiteral("\u201cMusic\u201d over time")));

    // The chart is drawn in the scheme shown, and again after a switch.
    view.resize(700, 500);
    const Appearance::Scheme before = Appearance::shared().scheme();
    // Going through both schemes makes at least one real switch, whichever scheme was in force
    // before.
    for (const Appearance::Scheme scheme : {Appearance::Scheme::dark, Appearance::Scheme::light}) {
        Appearance::shared().force(scheme);
        // Lets events queued by the switch be handled before the chart is grabbed.
        QCoreApplication::processEvents();
        const QImage drawn = view.chart()->grab().toImage();
        // A pixel near the corner stands for the chart's background. Lightness runs from 0 to 255,
        // so 128 splits dark from light without fixing an exact colour.
        const bool dark = drawn.pixelColor(4, 4).lightness() < 128;
        EXPECT_EQ(dark, scheme == Appearance::Scheme::dark) << drawn.pixelColor(4, 4).name().toStdString();
    }
    Appearance::shared().force(before);
}

// A folder whose name looks like markup shows its name as it is; the
// centre can be pointed at another history file and reads it at once.
// A folder that grew reads in orange, one that shrank in green, and one
// without a reading to compare with in the secondary colour, as the rows
// are drawn in the list.
TEST(DiskGrowth, EachChangeIsDrawnInTheColourOfItsDirection) {
    TempDir dir;
    const QByteArray file = dir.path("SizeHistory.json");
    const Date now = Date::now();
    // The three changes are -5000000 for Music, +7000000 for Videos and none for Games. Their
    // texts must differ, because the colours are collected below by text and equal texts would
    // overwrite each other.
    SizeHistory history(
        {SizeHistory::Reading(now.addingSeconds(-30 * 86400), {{QStringLiteral("/home/u/Music"), 9000000},
                                                               {QStringLiteral("/home/u/Videos"), 1000000}}),
         SizeHistory::Reading(now, {{QStringLiteral("/home/u/Music"), 4000000},
                                    {QStringLiteral("/home/u/Videos"), 8000000},
                                    {QStringLiteral("/home/u/Games"), 7000000}})});
    ASSERT_TRUE(history.save(file));
    DiskGrowthCenter center(file);
    DiskGrowthView view(&center);
    view.resize(700, 500);
    view.show();
    ASSERT_TRUE(test::waitFor([&] { return center.loaded(); }));
    QHash<QString, QColor> inks;
    for (QLabel* label : view.list()->findChildren<QLabel*>(QStringLiteral("diskGrowthChange")))
        inks.insert(label->text(), test::drawnInk(label));
    ASSERT_EQ(inks.size(), 3);
    EXPECT_EQ(inks.value(QStringLiteral("+") + Format::byteCount(7000000)), QColor(0xff, 0x95, 0x00));
    EXPECT_EQ(inks.value(QStringLiteral("\u2212") + Format::byteCount(5000000)), QColor(0x34, 0xc7, 0x59));
    // The secondary colour is a see-through grey: it reads mid-grey on the list.
    const QColor grey = inks.value(QStringLiteral("new"));
    // Equal channels make it a grey, and the bounds keep it off black and white. Had no label read
    // "new", the lookup would give an invalid colour with red 0, which fails here too.
    EXPECT_TRUE(grey.red() == grey.green() && grey.green() == grey.blue() && grey.red() > 60 &&
                grey.red() < 200)
        << grey.name().toStdString();
}

// The day the change is counted from is written as the locale writes a
// short date, in the page's heading.
TEST(DiskGrowth, TheHeadingWritesTheDayComparedFromTheLocalesWay) {
    TempDir dir;
    const QByteArray file = dir.path("SizeHistory.json");
    // Noon local time keeps the reading well away from midnight, so the day stays 5 March.
    const Date then = Date::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(12, 0)));
    SizeHistory history(
        {SizeHistory::Reading(then, {{QStringLiteral("/home/u/Music"), 9000000}}),
         SizeHistory::Reading(then.addingSeconds(30 * 86400), {{QStringLiteral("/home/u/Music"), 4000000}})});
    ASSERT_TRUE(history.save(file));
    const struct {
        QLocale locale;
        QString day;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Mar 5, 2024")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("5. M\u00e4rz 2024")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("5 Mar 2024")},
    };
    for (const auto& c : cases) {
        // Set before the centre and view are built, and both are built anew for each case, so the
        // heading is written under this locale from the start.
        QLocale::setDefault(c.locale);
        DiskGrowthCenter center(file);
        DiskGrowthView view(&center);
        ASSERT_TRUE(test::waitFor([&] { return center.loaded(); }));
        QString heading;
        // Looks through the page's labels instead of asking subtitle(), so it checks what is on
        // the page. If none matches, the heading stays empty and the check fails.
        for (const QLabel* label : view.findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("Change since "))) heading = label->text();
        EXPECT_TRUE(
            heading.startsWith(QStringLiteral("Change since ") + c.day + QStringLiteral(". Measured")))
            << c.locale.name().toStdString() << ": " << heading.toStdString();
    }
    QLocale::setDefault(QLocale::c());
}

TEST(DiskGrowth, FolderNamesShowAsWrittenAndAnotherHistoryFileIsReadAtOnce) {
    TempDir dir;
    // Unclosed tags and a bare ampersand, with no slash, so everything after /home/u/ is one
    // folder name.
    const QString odd = QStringLiteral("/home/u/<b>Big & <i>co");
    const Date now = Date::now();
    const QByteArray other = dir.path("Other.json");
    ASSERT_TRUE(SizeHistory({SizeHistory::Reading(now.addingSeconds(-30 * 86400), {{odd, 1000}}),
                             SizeHistory::Reading(now, {{odd, 5000000}})})
                    .save(other));
    DiskGrowthCenter center(dir.path("SizeHistory.json"));
    ASSERT_TRUE(center.history().readings().isEmpty());
    // No wait follows: unlike the constructor's reading, this one must be finished when the call
    // returns.
    center.useFile(other);
    EXPECT_EQ(center.file(), other);
    EXPECT_EQ(center.history().readings().size(), 2);

    DiskGrowthView view(&center);
    ASSERT_EQ(view.list()->count(), 1);
    QWidget* row = view.list()->itemWidget(view.list()->item(0));
    ASSERT_TRUE(row);
    bool found = false;
    for (auto* label : row->findChildren<FittingLabel*>()) {
        if (label->wholeText() != QStringLiteral("<b>Big & <i>co")) continue;
        found = true;
        // QLabel's default, AutoText, would take the tags for rich text and hide them.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_TRUE(found) << "the folder's name is in its row as written";
}

// A long name is shortened in the middle to the row (the list never scrolls
// sideways), and a name that turns the text's direction shows the turn as a
// mark, in its row and in the chart's caption.
TEST(DiskGrowth, LongAndDirectionTurningNamesKeepToTheirRows) {
    TempDir dir;
    // The " end" after 120 letters shows that the cut is in the middle: both the start and the end
    // must survive it.
    const QString longName = QStringLiteral("/home/u/") + QString(120, u'L') + QStringLiteral(" end");
    // U+202E makes the text after it run right to left, so unmarked it would look like "gpj.live".
    const QString turning = QStringLiteral("/home/u/gpj.\u202Eevil");
    const Date now = Date::now();
    const QByteArray file = dir.path("SizeHistory.json");
    ASSERT_TRUE(SizeHistory({SizeHistory::Reading(now.addingSeconds(-30 * 86400), {{longName, 1000}, {turning, 10}}),
                             SizeHistory::Reading(now, {{longName, 5000000}, {turning, 20}})})
                    .save(file));
    DiskGrowthCenter center(file);
    DiskGrowthView view(&center);
    ASSERT_TRUE(test::waitFor([&] { return center.loaded(); }));
    view.resize(480, 500);
    view.show();
    ASSERT_EQ(view.list()->count(), 2);
    // The list lays its rows out once it is shown.
    const auto names = [&] { return view.list()->findChildren<QLabel*>(QStringLiteral("diskGrowthName")); };
    // The result isn't asserted; if no name is ever shortened, the checks below fail and print the
    // texts.
    test::waitFor([&] {
        for (QLabel* name : names())
            if (name->text().contains(u'\u2026')) return true;
        return false;
    });
    QStringList shown;
    for (QLabel* name : names()) {
        shown.append(name->text());
        // Label positions are relative to their row, so they are mapped to the viewport before
        // being compared with its width.
        const QRect place(name->mapTo(view.list()->viewport(), QPoint()), name->size());
        EXPECT_LE(place.right(), view.list()->viewport()->width()) << name->text().toStdString();
    }
    EXPECT_EQ(view.list()->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(view.width(), 480); // nothing on the page asks for more
    // Capital L sorts before small g, so the long name is first and the turning one second.
    shown.sort();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith(u"LLL") && shown[0].contains(u'\u2026') && shown[0].endsWith(u" end"))
        << shown[0].toStdString();
    EXPECT_EQ(shown[1], QStringLiteral("gpj.\u27E8RLO\u27E9evil"));
    // Selected by the real path, with U+202E in it; the mark is for display only. The caption now
    // holds the name, so the width is checked again.
    view.select(turning);
    EXPECT_EQ(view.width(), 480);
    EXPECT_TRUE(view.caption()->text().contains(QStringLiteral("gpj.\u27E8RLO\u27E9evil")))
        << view.caption()->text().toStdString();
}
