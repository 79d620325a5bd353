// Look-alike photos: which files are candidates, the print that finds a
// resized, recompressed or turned copy and tells other pictures apart, the
// chains that join groups, the order that puts the photo to keep first, and
// the page that sends the rest to the Trash.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/PagePresenter.h"
#include "Media/LookAlike.h"
#include "Media/LookAlikeWindow.h"
#include "Operations/OperationCenter.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <set>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// A picture of soft shapes; the same seed draws the same picture.
QImage scene(int seed, QSize size = QSize(640, 480)) {
    // A new QImage has undefined pixels; the gradient fill covers all of them before any shape is
    // drawn.
    QImage image(size, QImage::Format_RGB32);
    // Each colour and size takes the next number from this generator, so one more draw changes all
    // the shapes after it, and with them the prints the tests compare. Resized copies are made by
    // scaling a finished picture, not by drawing the seed at another size.
    QRandomGenerator random{quint32(seed)};
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor::fromHsv(random.bounded(360), 120, 230));
    sky.setColorAt(1, QColor::fromHsv(random.bounded(360), 200, 90));
    QPainter painter(&image);
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 9; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), 180, random.bounded(40, 255)));
        // Each ellipse is between a sixth and half of the picture wide: 106 to 319 pixels at a
        // width of 640, as the upper bound is excluded. Drawing its left edge below width minus w
        // keeps it inside the picture.
        const int w = random.bounded(size.width() / 6, size.width() / 2);
        const int h = random.bounded(size.height() / 6, size.height() / 2);
        painter.drawEllipse(random.bounded(size.width() - w), random.bounded(size.height() - h), w, h);
    }
    return image;
}

// ASSERT_TRUE returns only from this helper, which must therefore return void. After a failed
// write the test is marked as failed but goes on.
void save(const QImage& image, const QByteArray& path, int quality = 90,
          QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone) {
    QImageWriter writer(QString::fromUtf8(path), "jpeg");
    writer.setQuality(quality);
    // Records an orientation for the reader to apply and leaves the stored pixels as given.
    writer.setTransformation(turn);
    ASSERT_TRUE(writer.write(image)) << path.constData();
}

// Builds a photo without any file, with just the values that the ranking reads. The creation time
// is in Unix seconds, so a smaller number is an older photo, and the print is left at its default.
LookAlike::Photo photo(const QString& name, int64_t pixels, int64_t size, double created,
                       std::optional<Date> taken = std::nullopt) {
    LookAlike::Photo p;
    p.item.name = name;
    p.item.size = size;
    p.item.created = Date::fromUnix(created);
    p.pixels = pixels;
    p.taken = taken;
    return p;
}

QStringList names(const QList<LookAlike::Photo>& photos) {
    QStringList list;
    for (const LookAlike::Photo& p : photos)
        list.append(p.item.name);
    return list;
}

TEST(LookAlike, DerivedNamesAreFoundByTheirMarkersBeforeTheExtension) {
    // Case doesn't matter, but the place does: the marker must end the name before the extension.
    // So "edit-2.jpg" and "minimal.png" are originals, and so is "IMG_1.copy", where the word is
    // the extension. "copy.jpg" has nothing before the word and counts as an original too.
    const struct {
        const char* name;
        bool derived;
    } cases[] = {
        {"IMG_0042 copy.JPG", true}, {"logo-min.png", true},     {"Cat_NoBG.png", true},
        {"photo_min.jpg", true},     {"Trip-EDIT.heic", true},   {"thumbnail", true},
        {"Beach.jpg", false},        {"copy.jpg", false},        {"IMG_1.copy", false},
        {"minimal.png", false},      {"edit-2.jpg", false},      {"Portrait.small.png", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LookAlike::isDerived(QString::fromUtf8(c.name)), c.derived) << c.name;
}

TEST(LookAlike, BestPutsDatedOriginalsFirstThenPixelsSizeAndAge) {
    const Date day = Date::fromUnix(1.7e9);
    // Score: a date taken counts 2, an original name 1.
    EXPECT_EQ(names(LookAlike::best({photo("IMG_1 copy.jpg", 900, 900, 1), photo("IMG_1.jpg", 10, 10, 9, day)})),
              QStringList({"IMG_1.jpg", "IMG_1 copy.jpg"}));
    // Here the date is on the copy: its 2 beats the 1 for the original name, so the date weighs
    // more than the name.
    EXPECT_EQ(names(LookAlike::best({photo("a copy.jpg", 900, 900, 1, day), photo("a.jpg", 10, 10, 9)})),
              QStringList({"a copy.jpg", "a.jpg"}));
    // Equal scores: pixels, then file size, then the earlier creation.
    EXPECT_EQ(names(LookAlike::best({photo("small.jpg", 100, 900, 1), photo("big.jpg", 400, 10, 9)})),
              QStringList({"big.jpg", "small.jpg"}));
    // Pixels are equal, so 20 bytes beat 10 even though the lighter file is older.
    EXPECT_EQ(names(LookAlike::best({photo("light.jpg", 400, 10, 1), photo("heavy.jpg", 400, 20, 9)})),
              QStringList({"heavy.jpg", "light.jpg"}));
    EXPECT_EQ(names(LookAlike::best({photo("new.jpg", 400, 20, 9), photo("old.jpg", 400, 20, 1)})),
              QStringList({"old.jpg", "new.jpg"}));
    // Equal in every key: the order found.
    EXPECT_EQ(names(LookAlike::best({photo("x.jpg", 4, 4, 4), photo("y.jpg", 4, 4, 4), photo("z.jpg", 4, 4, 4)})),
              QStringList({"x.jpg", "y.jpg", "z.jpg"}));
}

TEST(LookAlike, ChainsOfAlikePairsMakeOneGroupAndSinglesNone) {
    // 0~1 and 1~2 although 0 and 2 are not alike; 3 and 5 alike; 4 alone.
    const std::set<std::pair<int, int>> alike = {{0, 1}, {1, 2}, {3, 5}};
    int asked = 0;
    const auto groups = LookAlike::join(6, [&](int a, int b) {
        ++asked;
        return alike.count({a, b}) > 0;
    });
    ASSERT_TRUE(groups);
    EXPECT_EQ(*groups, (QList<QList<int>>{{0, 1, 2}, {3, 5}}));
    // Six photos make 6 × 5 / 2 = 15 pairs. Photos that are already joined are still compared.
    EXPECT_EQ(asked, 15); // every pair once

    // Finding nothing gives an empty list, while a cancelled run gives no value at all. Callers
    // can tell the two apart only if both results stay distinct.
    const auto none = LookAlike::join(3, [](int, int) { return false; });
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_FALSE(LookAlike::join(3, [](int, int) { return true; }, [] { return true; }));
}

// Photos whose prints differ from a plain one in the lowest `bits` bits.
LookAlike::Photo printed(const char* name, int bits, double created,
                         std::optional<Date> taken = std::nullopt) {
    // Pixels and file size are the same for all of these, so only the date taken, the name and the
    // creation time decide which one is kept.
    LookAlike::Photo p = photo(QString::fromUtf8(name), 100, 100, created, taken);
    p.item.parent = FileUrl::fromPath("/photos", true);
    p.item.modified = Date::fromUnix(created);
    // Two such prints differ by the difference of their bit counts: 8 gives 0xFF and 16 gives
    // 0xFFFF, which are 8 bits apart. 64 is handled apart because shifting a 64-bit value by 64 is
    // undefined in C++.
    p.print = {bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1, 100};
    return p;
}

TEST(LookAlike, EveryPhotoOfAGroupIsAlikeToTheOneKeptAndAChainMakesSeveralGroups) {
    // Each photo 8 bits (0.4) from the next: a chain from a to d, whose ends
    // are 24 bits apart; e alike to none.
    const Date day = Date::fromUnix(1.7e9);
    // The dated a.jpg is kept first and takes only b, 8 bits away, as c is already 16 away. Of the
    // two left, c is older and keeps d. e is 40 bits from d, its nearest, and stays alone. b is
    // listed first to show that the input order doesn't decide.
    const QList<LookAlike::Photo> photos{printed("b.jpg", 8, 2), printed("a.jpg", 0, 1, day),
                                         printed("c.jpg", 16, 3), printed("d.jpg", 24, 4),
                                         printed("e.jpg", 64, 5)};
    const auto groups = LookAlike::groups(photos, LookAlike::alikeThreshold);
    ASSERT_TRUE(groups);
    QList<QStringList> shown;
    for (const LookAlike::Group& group : *groups) {
        shown.append(names(group));
        for (const LookAlike::Photo& p : group)
            EXPECT_LE(LookAlike::distance(group[0].print, p.print), LookAlike::alikeThreshold);
    }
    EXPECT_EQ(shown, (QList<QStringList>{{"a.jpg", "b.jpg"}, {"c.jpg", "d.jpg"}}));
    EXPECT_FALSE(LookAlike::groups(photos, LookAlike::alikeThreshold, [] { return true; }));

    // The one kept decides: a dated photo in the middle keeps both its neighbours.
    const auto middle =
        LookAlike::around({printed("a.jpg", 0, 1), printed("b.jpg", 8, 2, day), printed("c.jpg", 16, 3)},
                          LookAlike::alikeThreshold);
    ASSERT_EQ(middle.size(), 1);
    EXPECT_EQ(names(middle[0]), QStringList({"b.jpg", "a.jpg", "c.jpg"}));
}

TEST(LookAlike, AboveFifteenHundredPhotosEachMeetsOnlyItsNextSixty) {
    // The two counts lie on either side of the limit: with 1500 photos all pairs are compared,
    // with 1501 only near ones.
    for (const int count : {1500, 1501}) {
        // Photo 0 looks like photos 60 and 61 in date order, nothing else.
        std::set<std::pair<int, int>> asked;
        const auto groups = LookAlike::join(count, [&](int a, int b) {
            asked.insert({a, b});
            return a == 0 && (b == 60 || b == 61);
        });
        ASSERT_TRUE(groups);
        const bool all = count <= LookAlike::compareAllUpTo;
        // Above the limit, photo 0 is compared with 1 to 60. Its match at 60 is found, the one at
        // 61 is just out of reach and is left out.
        const QList<QList<int>> expected = all ? QList<QList<int>>{{0, 60, 61}} : QList<QList<int>>{{0, 60}};
        EXPECT_EQ(*groups, expected) << count;
        EXPECT_EQ(asked.count({0, count - 1}) > 0, all) << count;
        // The last two photos must still meet in both cases, which shows that the shorter row of
        // neighbours at the end isn't skipped.
        EXPECT_TRUE(asked.count({count - 2, count - 1})) << count;
    }
}

TEST(LookAlike, CandidatesAreVisiblePicturesOverOneKilobyteOutsidePackages) {
    TempDir dir;
    // Exactly 1024 bytes is still too small; the file with one byte more is the first to count.
    dir.writeFile("f/at-limit.jpg", QByteArray(1024, 'x'));
    dir.writeFile("f/over-limit.jpg", QByteArray(1025, 'x'));
    dir.writeFile("f/notes.txt", QByteArray(5000, 'x'));
    dir.writeFile("f/.dot.jpg", QByteArray(5000, 'x'));
    // Hidden in another way than a leading dot: the folder's .hidden file names it. The picture in
    // .secret has a plain name itself and is left out because of its folder.
    dir.writeFile("f/listed-hidden.jpg", QByteArray(5000, 'x'));
    dir.writeFile("f/.hidden", "listed-hidden.jpg\n");
    dir.writeFile("f/.secret/inside.jpg", QByteArray(5000, 'x'));
    // A picture inside an application bundle belongs to the program, so the search doesn't go into
    // it, although it does go down into sub/deeper.
    dir.writeFile("f/Viewer.app/Contents/icon.png", QByteArray(5000, 'x'));
    dir.writeFile("f/Viewer.app/Contents/Info.plist", "<plist/>");
    dir.writeFile("f/sub/deeper/deep.png", QByteArray(5000, 'x'));
    // Following the link would list over-limit.jpg a second time, and a photo could then be
    // grouped with itself.
    dir.makeSymlink("f/link.jpg", dir.path("f/over-limit.jpg"));
    QStringList found;
    for (const FileItem& item : LookAlike::candidates({dir.url("f", true)}, 100))
        found.append(item.name);
    found.sort();
    EXPECT_EQ(found, QStringList({"deep.png", "over-limit.jpg"}));
}

TEST(LookAlike, TheLimitStopsListingFurtherFoldersButNotTheFolderItIsIn) {
    TempDir dir;
    for (int i = 0; i < 5; ++i)
        dir.writeFile("first/p" + QByteArray::number(i) + ".jpg", QByteArray(2000, 'x'));
    dir.writeFile("first/sub/later.jpg", QByteArray(2000, 'x'));
    dir.writeFile("second/other.jpg", QByteArray(2000, 'x'));
    // The limit of 3 is passed inside first, yet all five of its pictures are listed; only sub and
    // second are left out. With a limit of 100 the total is 5 + 1 + 1 = 7.
    const QList<FileItem> found = LookAlike::candidates({dir.url("first", true), dir.url("second", true)}, 3);
    EXPECT_EQ(found.size(), 5);
    EXPECT_EQ(LookAlike::candidates({dir.url("first", true), dir.url("second", true)}, 100).size(), 7);
}

TEST(LookAlike, PrintsFindResizedRecompressedAndTurnedCopiesAndTellOthersApart) {
    TempDir dir;
    dir.makeFolder("p");
    const QImage shot = scene(7);
    save(shot, dir.path("p/shot.jpg"));
    // A quarter of the pixels and a much lower quality, so both kinds of change have to be
    // survived at once.
    save(shot.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), dir.path("p/small.jpg"), 40);
    // Stored on its side with an orientation that turns it back upright.
    save(shot.transformed(QTransform().rotate(-90)), dir.path("p/turned.jpg"), 90, QImageIOHandler::TransformationRotate90);
    save(scene(8), dir.path("p/other.jpg"));
    // A mirror image has the same colours and shapes but counts as another picture, so the print
    // must depend on left and right.
    save(shot.mirrored(true, false), dir.path("p/mirrored.jpg"));

    const auto print = LookAlike::featurePrint(dir.url("p/shot.jpg"));
    ASSERT_TRUE(print);
    EXPECT_EQ(print->pixels, 640 * 480);
    EXPECT_EQ(LookAlike::distance(*print, *print), 0.0f);
    // Also false when no print can be made of the other file, so a true result needs both a
    // readable picture and a small enough distance.
    const auto near = [&](const char* name) {
        const std::optional<LookAlike::FeaturePrint> other = LookAlike::featurePrint(dir.url(name));
        return other && LookAlike::distance(*print, *other) <= LookAlike::alikeThreshold;
    };
    EXPECT_TRUE(near("p/small.jpg"));
    EXPECT_TRUE(near("p/turned.jpg"));
    EXPECT_FALSE(near("p/other.jpg"));
    EXPECT_FALSE(near("p/mirrored.jpg"));

    dir.writeFile("p/broken.jpg", QByteArray(3000, 'z'));
    EXPECT_FALSE(LookAlike::featurePrint(dir.url("p/broken.jpg")));
    EXPECT_FALSE(LookAlike::featurePrint(dir.url("p/missing.jpg")));
}

TEST(LookAlike, FindGroupsCopiesBestFirstLargestSavingFirstAndReportsEveryCandidate) {
    TempDir dir;
    dir.makeFolder("p/trip");
    save(scene(1), dir.path("p/IMG_1.jpg"));
    save(scene(1).scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), dir.path("p/IMG_1 copy.jpg"),
         50);
    save(scene(2, QSize(1200, 900)), dir.path("p/trip/beach.jpg"));
    save(scene(2, QSize(1200, 900)), dir.path("p/trip/beach-edited.jpg"), 70);
    save(scene(2, QSize(1200, 900)), dir.path("p/beach-small.jpg"), 30);
    save(scene(3), dir.path("p/alone.jpg"));
    dir.writeFile("p/broken.jpg", QByteArray(3000, 'z'));

    QList<std::pair<int, int>> heard;
    const QList<LookAlike::Group> groups =
        LookAlike::find({dir.url("p", true)}, LookAlike::alikeThreshold, LookAlike::candidateLimit, {},
                        [&](int i, int n) { heard.append({i, n}); });
    // Seven files are candidates, and broken.jpg is one of them: it is large enough and has a
    // picture's name. Progress counts it even though it yields no print, so the indexes run from 0
    // to 6 without a gap.
    ASSERT_EQ(heard.size(), 7);
    EXPECT_EQ(heard.first(), std::make_pair(0, 7));
    EXPECT_EQ(heard.last(), std::make_pair(6, 7));

    ASSERT_EQ(groups.size(), 2);
    // The beach group frees more: its two derived copies go.
    EXPECT_EQ(groups[0].size(), 3);
    // Only the first place is checked, since it decides which photo is kept; the order of the two
    // copies behind it is left open.
    EXPECT_EQ(groups[0].first().item.name, QStringLiteral("beach.jpg"));
    EXPECT_EQ(names(groups[1]), QStringList({"IMG_1.jpg", "IMG_1 copy.jpg"}));
    EXPECT_EQ(groups[1][0].pixels, 640 * 480);

    EXPECT_TRUE(LookAlike::find({dir.url("p", true)}, LookAlike::alikeThreshold, LookAlike::candidateLimit,
                                [] { return true; })
                    .isEmpty());
    // The first eight answers let the search go on and the ninth stops it, so the seven prints are
    // done by then. Even this late the result is empty and not a partial list.
    int asked = 0;
    // Cancelled while comparing, after every picture was printed.
    EXPECT_TRUE(LookAlike::find({dir.url("p", true)}, LookAlike::alikeThreshold, LookAlike::candidateLimit,
                                [&] { return ++asked > 8; })
                    .isEmpty());
}

TEST(LookAlikeWindow, ListsGroupsKeepsTheBestAndTrashesTheRestInOneStep) {
    TempDir dir;
    dir.makeFolder("f");
    save(scene(4), dir.path("f/one.jpg"));
    save(scene(4), dir.path("f/one copy.jpg"), 60);
    save(scene(5), dir.path("f/two.jpg"));
    save(scene(5), dir.path("f/two-min.jpg"), 50);
    save(scene(6), dir.path("f/three.jpg"));

    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    // Runs on early returns from a failed ASSERT as well. It is declared after dir and so runs
    // before it, which closes the windows while the folder still exists.
    const auto closeWindow = qScopeGuard([] { test::closeWindowsAndForget(); });
    FolderViewController* pane = window->folder();
    // Made only when the pane has none yet, and handed the pane it is to serve.
    if (!PagePresenter::of(pane)) new PagePresenter(pane);
    // A QPointer turns null if the page is deleted, so the check below it can't read a dangling
    // pointer.
    QPointer<LookAlikeWindow> page = LookAlikeWindow::run(dir.url("f", true), pane);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return !page->isSearching(); }));
    ASSERT_EQ(page->groups().size(), 2);
    ASSERT_EQ(page->tree()->topLevelItemCount(), 2);
    // The first number is the group and the second the photo in it; photo 0 is the one to keep.
    const auto checked = [&](int g, int p) { return page->photoRow(g, p)->checkState(0) == Qt::Checked; };
    // Nothing is ticked until the user asks: the page says how to.
    for (int g : {0, 1})
        for (int p : {0, 1})
            EXPECT_FALSE(checked(g, p));
    EXPECT_EQ(page->summary()->text(),
              QStringLiteral("2 groups \u00B7 nothing marked yet: \u201CKeep the Best\u201D "
                             "marks the other copies, or tick them yourself"));
    EXPECT_TRUE(page->tree()->topLevelItem(0)->text(0).contains(
        QStringLiteral(" look-alike photos \u2014 the best is ")));
    auto* keepBest = page->findChild<QPushButton*>(QStringLiteral("lookAlikeKeepBest"));
    ASSERT_TRUE(keepBest);
    EXPECT_EQ(keepBest->text(), QStringLiteral("Keep the Best"));
    EXPECT_TRUE(keepBest->isEnabled());
    QTest::mouseClick(keepBest, Qt::LeftButton);
    EXPECT_FALSE(checked(0, 0));
    EXPECT_TRUE(checked(0, 1));
    EXPECT_FALSE(checked(1, 0));
    EXPECT_TRUE(checked(1, 1));
    EXPECT_TRUE(page->summary()->text().startsWith(QStringLiteral("2 groups \u00B7 2 marked")));

    // The last photo of a group stays unticked.
    page->photoRow(1, 0)->setCheckState(0, Qt::Checked);
    EXPECT_FALSE(checked(1, 0));
    EXPECT_TRUE(page->summary()->text().contains(QStringLiteral("leave at least one of them unticked")));

    // Noted before the Trash runs, because afterwards the groups are gone and the page can't say
    // which files they were.
    const QList<QUrl> ticked = page->ticked();
    ASSERT_EQ(ticked.size(), 2);
    // Connected before the click, so the signal is counted even if it comes at once.
    QSignalSpy finished(page.data(), &LookAlikeWindow::trashFinished);
    page->trashButton()->click();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    const OperationRecordPtr record = OperationCenter::shared().history().last();
    EXPECT_EQ(record->kind(), OperationRecord::Kind::trash);
    // Both files are steps of one record, so the history holds a single operation for them.
    EXPECT_EQ(record->steps().size(), 2);
    for (const QUrl& url : ticked)
        EXPECT_FALSE(QFile::exists(QString::fromUtf8(FileUrl::path(url))));
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(dir.path("f/one.jpg"))));
    // Each group is down to its kept photo, and one photo is no group, so the page ends with none.
    // three.jpg had no look-alike from the start.
    EXPECT_EQ(page->groups().size(), 0);
    EXPECT_EQ(page->summary()->text(), QStringLiteral("No look-alike photos found."));
    EXPECT_FALSE(keepBest->isEnabled()); // no group left to choose in
}

TEST(LookAlikeWindow, KeepTheBestTicksAllButTheFirstAndAHandTickedBoxEndsTheHint) {
    LookAlikeWindow page(FileUrl::fromPath("/photos", true));
    // The groups are handed over directly, so neither a search nor real files are needed to test
    // the ticks and the wording.
    page.setGroups({{printed("kept.jpg", 0, 1), printed("near.jpg", 8, 2), printed("far.jpg", 16, 3)}});
    EXPECT_EQ(page.tree()->topLevelItem(0)->text(0),
              QStringLiteral("3 look-alike photos \u2014 the best is kept.jpg"));
    EXPECT_TRUE(page.summary()->text().contains(QStringLiteral("nothing marked yet")));
    // A box ticked and unticked by hand: the counts, not the hint.
    page.photoRow(0, 1)->setCheckState(0, Qt::Checked);
    // Again nothing is ticked, as at the start, but the page remembers that a box was used and
    // shows "0 marked" instead of the hint.
    page.photoRow(0, 1)->setCheckState(0, Qt::Unchecked);
    EXPECT_TRUE(page.summary()->text().startsWith(QStringLiteral("1 group \u00B7 0 marked \u00B7 ")))
        << page.summary()->text().toStdString();
    // Works the same after ticks by hand: the first photo is left unticked and both others are
    // marked.
    page.keepBest();
    EXPECT_EQ(page.photoRow(0, 0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(page.photoRow(0, 1)->checkState(0), Qt::Checked);
    EXPECT_EQ(page.photoRow(0, 2)->checkState(0), Qt::Checked);
}

} // namespace
