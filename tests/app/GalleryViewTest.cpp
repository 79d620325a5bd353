/*
 * Opens panes in gallery mode over temporary folders and checks what the gallery selects,
 * displays, opens and rotates, then checks its caption, face and geometry helpers with tables of
 * plain values. The pane tests put a view maker into shared test state, so that a pane switched to
 * the gallery gets a GalleryViewController, and take it out once the pane is gone. Listings,
 * selections and picture data arrive through the event loop: waitFor polls for a result that must
 * come, while a short runFor gives an unwanted one time to show up. The operation centre, the
 * desktop and the folder styles are shared state too, set by single tests and put back at their
 * end.
 */
#include "Browser/GalleryView/GalleryActions.h"
#include "Browser/GalleryView/GalleryStage.h"
#include "Browser/GalleryView/GalleryTiles.h"
#include "Browser/GalleryView/GalleryViewController.h"
#include "Browser/GalleryView/PictureRotation.h"
#include "Browser/Pane/FolderViewController.h"
#include "BrowserTestSupport.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "Preview/VideoScrubber.h"
#include "Support/DisplayName.h"
#include "Support/FolderStyles.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;

namespace {

// Encodes a plain one-colour image in memory, so fixtures hold pictures a decoder can read, with a
// pixel size known to the test. `format` is the name Qt's image writer takes, such as "png" or
// "jpg".
QByteArray picture(const char* format, int width = 16, int height = 8) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

// A pane in the gallery mode over a fixture folder, its listing done and the
// gallery's first selection made.
struct GalleryPane {
    // `markUp`: where the gallery opens pictures to mark up.
    explicit GalleryPane(const QUrl& folder, GalleryActions::MarkUpOpener* markUp = nullptr) {
        // The maker has to be in place before setViewMode asks for the gallery. It answers nullptr
        // for the other modes, and it keeps a copy of `markUp`, so the opener must outlive the
        // pane.
        test::standInViewMaker([markUp](ViewMode mode) -> std::unique_ptr<FileView> {
            if (mode == ViewMode::gallery) return std::make_unique<GalleryViewController>(markUp);
            return nullptr;
        });
        pane = std::make_unique<FolderViewController>(folder);
        pane->resize(900, 600);
        pane->show();
        // The gallery is switched on over a finished listing, so its first pick has items to
        // choose from.
        EXPECT_TRUE(waitFor([&] { return pane->isListed(); }));
        pane->setViewMode(ViewMode::gallery, false);
        // The first pick lands a little after the switch. Without this pause it could replace a
        // selection that the test makes right after building the fixture.
        runFor(20);
    }
    // The pane goes first, while the maker its view came from is still installed; then the shared
    // maker is cleared for the next test.
    ~GalleryPane() {
        pane.reset();
        test::standInViewMaker(nullptr);
    }
    // The cast is unchecked. It holds as long as the pane stays in gallery mode, where the maker
    // above supplied the view.
    GalleryViewController& gallery() { return *static_cast<GalleryViewController*>(pane->fileView()); }
    QStringList selectedNames() {
        QStringList names;
        for (const FileItem& item : gallery().selectedItems())
            names.append(item.name);
        return names;
    }
    // Titles come from the accessible names, in the buttons' own order. Tests that click by index
    // check this list first.
    QStringList actionTitles() {
        QStringList titles;
        for (QWidget* button : gallery().actionButtons())
            titles.append(button->accessibleName());
        return titles;
    }
    // Declared before the pane, so it is built before the view mode changes and destroyed after
    // the pane.
    const test::ViewModeKept modeKept;
    std::unique_ptr<FolderViewController> pane;
};

// Builds an item from values alone, with no file behind it, for helpers that judge by name, kind
// and size. Fields not set here, such as the entry count, keep their defaults.
FileItem named(const QString& name, FileItem::Kind kind = FileItem::Kind::file, int64_t size = 0) {
    FileItem item;
    item.parent = QUrl(QStringLiteral("file:///pictures/"));
    item.name = name;
    item.kind = kind;
    item.size = size;
    return item;
}

} // namespace

// Covers both outcomes of the automatic pick: a folder with files among its subfolders, and a
// folder that holds nothing but a subfolder.
TEST(GalleryView, ANewFolderSelectsItsFirstItemThatIsNotAFolder) {
    test::TempDir dir;
    dir.makeFolder("f/Albums");
    dir.makeFolder("f/Boxes");
    dir.writeFile("f/c.txt", "four");
    dir.writeFile("f/d.png", picture("png"));
    dir.makeFolder("g/Only");
    GalleryPane fixture(dir.url("f", true));
    GalleryViewController& gallery = fixture.gallery();

    // The first file in the pane's order, whatever that order puts first.
    const VisibleItems& items = fixture.pane->visibleItems();
    QString expected;
    // Stays in step with `expected`, because the caption and the "n of 4" text below are checked
    // against the same item. The fixture holds two files, so the loop stops before the end and
    // items.at(position) is valid.
    qsizetype position = 0;
    for (; position < items.size(); ++position)
        if (items.at(position).kind != FileItem::Kind::folder) {
            expected = items.at(position).name;
            break;
        }
    EXPECT_EQ(fixture.selectedNames(), QStringList{expected});
    EXPECT_EQ(fixture.pane->selectedURLs(), QList<QUrl>{dir.url("f/" + expected.toUtf8())});
    EXPECT_EQ(gallery.caption()->text(), DisplayName::shown(Format::displayName(items.at(position))));
    EXPECT_FALSE(gallery.badge()->isHidden());
    // Positions count from 0 and the text from 1: with both folders sorted first, the pick is at
    // position 2 and the facts end with "3 of 4". Folders count towards the 4.
    EXPECT_TRUE(gallery.facts()->text().endsWith(QStringLiteral("%1 of 4").arg(position + 1)))
        << gallery.facts()->text().toStdString();

    // A folder of folders ends with nothing selected and nothing to act on.
    fixture.pane->goTo(dir.url("g", true));
    ASSERT_TRUE(waitFor([&] { return fixture.pane->isListed(); }));
    // The expected result is that no pick happens, which gives no condition to wait for. The pause
    // leaves time for a wrong pick to appear.
    runFor(20);
    EXPECT_TRUE(gallery.selectedItems().isEmpty());
    EXPECT_TRUE(gallery.caption()->text().isEmpty());
    EXPECT_TRUE(gallery.facts()->text().isEmpty());
    EXPECT_TRUE(gallery.badge()->isHidden());
    EXPECT_TRUE(gallery.actionButtons().isEmpty());
}

// Runs two refreshes: a plain one, then one in which a second change notice arrives while the
// selection is still being put back.
TEST(GalleryView, ARefreshKeepsTheSelectedNamesAndDropsVanishedOnes) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "a");
    dir.writeFile("f/b.txt", "bb");
    dir.writeFile("f/c.png", picture("png"));
    GalleryPane fixture(dir.url("f", true));
    GalleryViewController& gallery = fixture.gallery();
    gallery.select({dir.url("f/b.txt"), dir.url("f/c.png")}, true);
    EXPECT_EQ(fixture.selectedNames(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("c.png")}));
    EXPECT_EQ(gallery.caption()->text(), QStringLiteral("2 items"));
    EXPECT_TRUE(gallery.badge()->isHidden());
    // The total is the 2 bytes of "bb" plus the encoded PNG. Encoding the same image again gives
    // the same length, so no file has to be read.
    EXPECT_EQ(gallery.facts()->text(), Format::byteCount(2 + picture("png").size()));

    // A new file sorts before the selection: names, not positions, are kept.
    dir.writeFile("f/0-new.txt", "new");
    // The selected b.txt vanishes and c.png stays, so the refresh must drop one name and keep the
    // other.
    ASSERT_EQ(::unlink(dir.path("f/b.txt").constData()), 0);
    fixture.pane->reloadFolder();
    ASSERT_TRUE(waitFor([&] { return fixture.pane->visibleItems().size() == 3; }));
    // One file came and one went, so the folder still has three items. The selected names are what
    // tell the new listing from the old.
    EXPECT_TRUE(waitFor([&] { return fixture.selectedNames() == QStringList{QStringLiteral("c.png")}; }))
        << fixture.selectedNames().join(u',').toStdString();

    // A second listing that lands before the first one's selection is back
    // keeps the same names (the strip's positions still belong to the old one).
    gallery.select({dir.url("f/a.txt"), dir.url("f/c.png")}, false);
    dir.writeFile("f/00-newer.txt", "newer");
    ASSERT_EQ(::unlink(dir.path("f/a.txt").constData()), 0);
    FolderSession& session = fixture.pane->session();
    // A copy of the pane's own handler, needed twice: the wrapper below calls it first, and it
    // goes back in place after the check.
    const auto delivered = session.onChange;
    session.onChange = [&](FolderSession::ChangeReason reason) {
        delivered(reason);
        // Sends the gallery a second refresh at once, before control returns to the event loop. A
        // gallery that read its selection back from the strip here would apply old positions to
        // the new list, now 00-newer.txt, 0-new.txt and c.png.
        gallery.contentsChanged(FolderSession::ChangeReason::refreshed);
    };
    fixture.pane->reloadFolder();
    ASSERT_TRUE(waitFor([&] { return fixture.pane->visibleItems().size() == 3; }));
    // The wrapper refers to locals of this test, so it must not stay in the session after they are
    // gone.
    session.onChange = delivered;
    EXPECT_TRUE(waitFor([&] { return fixture.selectedNames() == QStringList{QStringLiteral("c.png")}; }))
        << fixture.selectedNames().join(u',').toStdString();
}

// Switching to the gallery keeps what the pane had selected; only a pane
// with nothing selected has the gallery pick a file by itself.
TEST(GalleryView, SwitchingToTheGalleryKeepsThePanesSelection) {
    // GalleryPane switches to the gallery as it is built, which is too early here: the selection
    // has to exist in list mode first. So the same setup is written out by hand.
    const test::ViewModeKept modeKept;
    test::TempDir dir;
    dir.writeFile("f/a.png", picture("PNG"));
    dir.writeFile("f/b.png", picture("PNG"));
    dir.writeFile("f/c.png", picture("PNG"));
    test::standInViewMaker([](ViewMode mode) -> std::unique_ptr<FileView> {
        if (mode == ViewMode::gallery) return std::make_unique<GalleryViewController>();
        return nullptr;
    });
    auto pane = std::make_unique<FolderViewController>(dir.url("f", true));
    pane->resize(900, 600);
    pane->show();
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    // The selection is made in another view, so it can reach the gallery only through the switch.
    pane->setViewMode(ViewMode::list, false);
    // Takes the last of three files. The gallery's own pick would be the first item that is not a
    // folder, so a lost selection shows up as a different name.
    pane->select({dir.url("f/c.png")}, false);
    ASSERT_EQ(pane->selectedURLs(), QList<QUrl>{dir.url("f/c.png")});
    pane->setViewMode(ViewMode::gallery, false);
    runFor(50); // the gallery's own pick would land by now
    EXPECT_EQ(pane->selectedURLs(), QList<QUrl>{dir.url("f/c.png")});

    pane->setViewMode(ViewMode::list, false);
    // The counterpart: with nothing selected, the same switch must end with one item picked by the
    // gallery.
    pane->clearSelection();
    pane->setViewMode(ViewMode::gallery, false);
    EXPECT_TRUE(waitFor([&] { return pane->selectedURLs().size() == 1; }));
    // Same order as in the fixture's destructor: the pane first, then the maker.
    pane.reset();
    test::standInViewMaker(nullptr);
}

// Drives the action buttons against a private operation centre, so the undo count starts at zero
// and failures end up in `problems` instead of a window.
TEST(GalleryView, ActionsFollowTheSelectionAndRotationIsUndoneThroughTheCentre) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "text");
    dir.writeFile("f/b.jpg", picture("jpg"));
    dir.writeFile("f/c.gif", picture("gif"));
    OperationCenter::Hooks hooks;
    // Answers each question with choice 0 at once, so no operation waits for a person.
    hooks.ask = [](const OperationCenter::Question&) { return 0; };
    QStringList problems;
    hooks.addProblems = [&](const QList<OperationCenter::Failure>& failures, const QString&,
                            const OperationCenter::RetryMaker&) {
        // Keeps just the file names, since the folder part of the URL differs from run to run.
        for (const auto& failure : failures)
            problems.append(FileUrl::lastComponent(failure.url));
    };
    hooks.endToEnd = true;
    OperationCenter center(hooks);
    // The gallery's actions now use this centre. The pointer refers to a local, so it is cleared
    // before the test returns.
    GalleryActions::centerOverride = &center;
    // Records the URLs and opens nothing. It is declared before the fixture, so it outlives the
    // gallery that holds a pointer to it.
    struct MarkUp final : GalleryActions::MarkUpOpener {
        QList<QUrl> opened;
        void openForMarkUp(const QList<QUrl>& urls) override { opened = urls; }
    } markUp;

    GalleryPane fixture(dir.url("f", true), &markUp);
    GalleryViewController& gallery = fixture.gallery();
    // A text file can't be rotated or made into a PDF here, so marking up is the one action left.
    gallery.select({dir.url("f/a.txt")}, false);
    EXPECT_EQ(fixture.actionTitles(), QStringList{QStringLiteral("Open in Image Viewer to Mark Up")});
    gallery.select({dir.url("f/b.jpg")}, false);
    // An ASSERT, because the clicks below rely on this order: 1 is Rotate Right and 3 is the
    // mark-up button.
    ASSERT_EQ(fixture.actionTitles(),
              (QStringList{QStringLiteral("Rotate Left"), QStringLiteral("Rotate Right"),
                           QStringLiteral("Make PDF"), QStringLiteral("Open in Image Viewer to Mark Up")}));

    // Fetches the buttons anew at each click, since they change with the selection.
    auto click = [&](int index) {
        static_cast<QAbstractButton*>(gallery.actionButtons().at(index))->click();
    };
    click(1);
    // The rotation finishes later; its undo step is the sign that it is done and the file can be
    // read.
    ASSERT_TRUE(waitFor([&] { return center.undoManager().count() == 1; }));
    // In EXIF terms 1 is upright and 6 is shown a quarter turn clockwise, which is what one Rotate
    // Right makes of an upright picture.
    EXPECT_EQ(PictureRotation::orientation(dir.url("f/b.jpg")), 6);
    click(3);
    EXPECT_EQ(markUp.opened, QList<QUrl>{dir.url("f/b.jpg")});

    // A picture that can't be turned losslessly is reported and adds no step.
    gallery.select({dir.url("f/c.gif")}, false);
    click(1);
    ASSERT_TRUE(waitFor([&] { return !problems.isEmpty(); }));
    EXPECT_EQ(problems, QStringList{QStringLiteral("c.gif")});
    // Still the single step from the JPEG, so the undo below takes back that rotation and not the
    // failed one.
    EXPECT_EQ(center.undoManager().count(), 1);

    // Undo works on the file as well, so the orientation is read after the centre's changes have
    // settled. It must be back from 6 to 1.
    test::undoStep(center);
    ASSERT_TRUE(test::waitForChanges(center));
    EXPECT_EQ(PictureRotation::orientation(dir.url("f/b.jpg")), 1);

    GalleryActions::centerOverride = nullptr;
}

TEST(GalleryView, ReturnOpensAndARightClickSelectsTheTileUnderIt) {
    test::TempDir dir;
    dir.writeFile("f/a.txt", "a");
    dir.writeFile("f/b.txt", "b");
    dir.writeFile("f/c.txt", "c");
    QList<QUrl> opened;
    test::standInDesktop([&](const QUrl& url) { opened.append(url); });
    {
        GalleryPane fixture(dir.url("f", true));
        GalleryViewController& gallery = fixture.gallery();
        // Selects two tiles and leaves c.txt out, so a right click on c.txt must replace the
        // selection and not add to it.
        gallery.select({dir.url("f/a.txt"), dir.url("f/b.txt")}, false);

        // On a tile outside the selection: that tile alone.
        IconCollectionView* strip = gallery.filmstrip();
        // Section 0, item 2: the third tile, which is c.txt in name order. An empty rectangle
        // would make the points below meaningless.
        const QRectF third = strip->itemRect({0, 2});
        ASSERT_FALSE(third.isEmpty());
        // The caller owns the returned menu. It is deleted unseen, because only its effect on the
        // selection is tested.
        delete gallery.menu(third.center());
        EXPECT_EQ(fixture.selectedNames(), QStringList{QStringLiteral("c.txt")});
        // Between tiles: the selection stays.
        delete gallery.menu(third.topRight() + QPointF(2, 0));
        // The point was 2 to the right of the tile's top right corner, which lies in the gap and
        // hits no tile.
        EXPECT_EQ(fixture.selectedNames(), QStringList{QStringLiteral("c.txt")});

        // The event goes straight to the gallery's key handler, so keyboard focus plays no part. A
        // true result means the key was used.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        EXPECT_TRUE(gallery.key(&enter));
        EXPECT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
        // Return opens what the right click left selected, c.txt, and not the two files selected
        // at the start.
        EXPECT_EQ(opened, QList<QUrl>{dir.url("f/c.txt")});
        // A typed name selects its tile, as in every view.
        QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        EXPECT_TRUE(gallery.key(&letter));
        EXPECT_EQ(fixture.selectedNames(), QStringList{QStringLiteral("a.txt")});
    }
    test::standInDesktop(nullptr);
}

TEST(GalleryView, AClickedTileShowsItsBadgeAPicturesPixelSizeAndAFilmToPlayInPlace) {
    test::TempDir dir;
    dir.makeFolder("f/Box");
    dir.writeFile("f/design.sketch", "layers");
    dir.writeFile("f/photo.jpeg", picture("jpeg", 40, 30));
    dir.writeFile("f/wide.png", picture("png", 16, 8));
    // These bytes are no real video. The file counts as a film by its name, and nothing has to
    // play.
    dir.writeFile("f/clip.mp4", QByteArray(2048, 'v'));
    GalleryPane fixture(dir.url("f", true));
    IconCollectionView* strip = fixture.gallery().filmstrip();
    QLabel* badge = fixture.gallery().badge();
    QLabel* facts = fixture.gallery().facts();
    // The string between two facts: a middle dot with two spaces on either side. It has to match
    // the gallery's text exactly, or split() returns a single part.
    const QString separator = QStringLiteral("  \u00B7  ");

    struct Case {
        const char* name;
        const char* badge;      // a short extension, else the category's word
        const char* dimensions; // the facts' part after the size; none: no such part
    };
    // The film comes before two items that are not films, so the rows after it also check that the
    // player leaves the stage.
    for (const Case& c : {Case{"wide.png", "PNG", "16 \u00D7 8"}, Case{"photo.jpeg", "JPEG", "40 \u00D7 30"},
                          Case{"clip.mp4", "MP4", nullptr}, Case{"design.sketch", "FILE", nullptr},
                          Case{"Box", "FOLDER", nullptr}}) {
        SCOPED_TRACE(c.name);
        const VisibleItems& items = fixture.pane->visibleItems();
        int position = 0;
        // Finds the tile by name, because its place depends on the pane's sort order. A missing
        // name runs to the end and is caught by the ASSERT below.
        while (position < items.size() && items.at(position).name != QString::fromUtf8(c.name))
            ++position;
        ASSERT_LT(position, items.size());
        const QRectF tile = strip->itemRect({0, position});
        ASSERT_FALSE(tile.isEmpty());
        // Sends a real click through the strip instead of calling select(). The tile's rectangle
        // is in the strip's own coordinates and must be turned into a viewport point first.
        QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->viewportPoint(tile.center()));
        ASSERT_EQ(fixture.selectedNames(), QStringList{QString::fromUtf8(c.name)});
        EXPECT_EQ(badge->text(), QString::fromUtf8(c.badge));
        if (QByteArray(c.name) == "wide.png") {
            // The kind's colour is the text's, on a faint capsule of it (as on
            // the icon view's cards), not a solid patch.
            const QColor kind = Theme::color(Theme::Category::image);
            const QImage shot = badge->grab().toImage();
            ASSERT_FALSE(shot.isNull());
            // Adds up the differences of the three channels: 0 for the same colour, at most 3 x
            // 255 = 765.
            auto distance = [&](const QColor& a) {
                return std::abs(a.red() - kind.red()) + std::abs(a.green() - kind.green()) +
                       std::abs(a.blue() - kind.blue());
            };
            // Above the largest possible distance of 765, so the first pixel replaces it.
            int nearest = 1000;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    nearest = std::min(nearest, distance(shot.pixelColor(x, y)));
            // Smoothed letter edges blend with the capsule, so a near match is enough. A badge
            // with white letters on a solid patch would pass here, but not the next check.
            EXPECT_LT(nearest, 90); // the letters
            // Samples the middle of the second pixel row, above the letters. A solid patch in the
            // kind's colour would give a distance near 0.
            EXPECT_GT(distance(shot.pixelColor(shot.width() / 2, 1)), 150); // the capsule
        }
        if (c.dimensions) {
            // Read off the window's thread; the facts show it when it comes,
            // between the size and the date.
            EXPECT_TRUE(waitFor([&] {
                // value(1) gives an empty string when there is no second part, so polling is fine
                // before the dimensions arrive.
                return facts->text().split(separator).value(1) == QString::fromUtf8(c.dimensions);
            })) << facts->text().toStdString();
            // Size, dimensions, date and place in the folder, in that order.
            EXPECT_EQ(facts->text().split(separator).size(), 4);
        } else {
            // No dimensions may ever come for these items, so the test gives a late result time to
            // appear and then checks for the multiplication sign.
            runFor(50);
            EXPECT_FALSE(facts->text().contains(QStringLiteral("\u00D7"))) << facts->text().toStdString();
        }
        // A film is on the stage to be played in place, and only while it is selected.
        const bool film = QByteArray(c.name) == "clip.mp4";
        ASSERT_EQ(fixture.gallery().film() != nullptr, film);
        if (film) {
            EXPECT_TRUE(fixture.gallery().film()->isVisible());
            EXPECT_FALSE(fixture.gallery().film()->showsPause()); // it waits for the play button
        }
    }
}

// Calls the text helpers directly, with `Known` standing for what the gallery has found out so far
// about folder sizes, counts and the position.
TEST(GalleryFacts, CaptionAndFactsOfASelection) {
    struct Case {
        QList<FileItem> items;
        GalleryFacts::Known known;
        QString caption;
        QStringList parts; // the facts' leading parts
    };
    // Has no measuring functions set, as before a folder has been measured. The facts must then
    // leave unknown values out.
    GalleryFacts::Known none;
    GalleryFacts::Known measured;
    // Gives the same answer for any folder: 2048 bytes here, and one entry in the next line.
    measured.folderSize = [](const FileItem&) { return std::optional<int64_t>(2048); };
    measured.folderCount = [](const FileItem&) { return std::optional<int64_t>(1); };
    FileItem counted = named(QStringLiteral("Trips"), FileItem::Kind::folder);
    // The count the item itself carries. It is shown when nothing better is known, but the
    // measured count of 1 replaces it, and "1 item" is then singular.
    counted.entryCount = 1234;
    // In the mixed rows the total is the file plus the measured folder, 100 + 2048 = 2148. With no
    // measurement the folder adds nothing, so an empty file and a folder give "Zero bytes".
    const QList<Case> cases = {
        {{}, none, {}, {}},
        {{named(QStringLiteral("empty.txt"))},
         none,
         QStringLiteral("empty.txt"),
         {QStringLiteral("Zero bytes")}},
        {{named(QStringLiteral("Trips"), FileItem::Kind::folder)}, none, QStringLiteral("Trips"), {}},
        {{counted}, none, QStringLiteral("Trips"), {QLocale().toString(1234) + QStringLiteral(" items")}},
        {{counted}, measured, QStringLiteral("Trips"), {QStringLiteral("1 item"), Format::byteCount(2048)}},
        {{named(QStringLiteral("a.txt"), FileItem::Kind::file, 100),
          named(QStringLiteral("B"), FileItem::Kind::folder)},
         measured,
         QStringLiteral("2 items"),
         {Format::byteCount(2148)}},
        {{named(QStringLiteral("a.txt"), FileItem::Kind::file, 0),
          named(QStringLiteral("B"), FileItem::Kind::folder)},
         none,
         QStringLiteral("2 items"),
         {QStringLiteral("Zero bytes")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GalleryFacts::caption(c.items), c.caption);
        const QStringList parts = GalleryFacts::facts(c.items, c.known).split(QStringLiteral("  \u00B7  "));
        // Splitting an empty string still gives one empty part, so the empty selection can't go
        // through the count below.
        if (c.items.isEmpty()) {
            EXPECT_TRUE(GalleryFacts::facts(c.items, c.known).isEmpty());
            continue;
        }
        // One item ends with its date; several give only their total.
        const qsizetype expectedParts = c.items.size() > 1 ? c.parts.size() : c.parts.size() + 1;
        ASSERT_EQ(parts.size(), expectedParts) << c.caption.toStdString();
        EXPECT_EQ(parts.mid(0, c.parts.size()), c.parts) << c.caption.toStdString();
    }
    GalleryFacts::Known placed;
    // Counted from 0, so 1233 is shown as 1234. That number is written without digit grouping,
    // while the total follows the locale.
    placed.position = 1233;
    placed.total = 5000;
    EXPECT_TRUE(GalleryFacts::facts({named(QStringLiteral("x.txt"))}, placed)
                    .endsWith(QStringLiteral("1234 of ") + QLocale().toString(5000)));
}

// Checks the choice of what the stage shows, made from the item's kind and the ending of its name.
// No file is opened.
TEST(GalleryFacts, TheStageFaceOfAnItem) {
    using F = GalleryFacts::Face;
    struct Case {
        std::optional<FileItem> item;
        F face;
    };
    // "photo.JPG" shows that upper case in the ending doesn't matter, and that a picture is
    // recognised even with size 0. The package gets an icon although its name has an ending too.
    const QList<Case> cases = {
        {std::nullopt, F::empty},
        {named(QStringLiteral("Trips"), FileItem::Kind::folder), F::folder},
        {named(QStringLiteral("photo.JPG")), F::picture},
        {named(QStringLiteral("scan.pdf"), FileItem::Kind::file, 10), F::preview},
        {named(QStringLiteral("notes.txt"), FileItem::Kind::file, 10), F::preview},
        {named(QStringLiteral("Tool.app"), FileItem::Kind::package), F::icon},
        {named(QStringLiteral("data.bin"), FileItem::Kind::file, 10), F::icon},
        // Films and sounds play in place.
        {named(QStringLiteral("clip.mp4"), FileItem::Kind::file, 10), F::film},
        {named(QStringLiteral("song.mp3"), FileItem::Kind::file, 10), F::film},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GalleryFacts::face(c.item), c.face) << (c.item ? c.item->name.toStdString() : "none");
}

// Compares the two ways to scale a picture: cover uses the larger of the two ratios and may spill
// over, while stillRect uses the smaller and stays inside.
TEST(GalleryTiles, PicturesCoverTilesAndFitTheStage) {
    const QRectF tile(0, 0, 66, 66);
    // A panorama covers the tile and is cropped at the sides.
    const QRectF panorama = GalleryTiles::cover(tile, QSizeF(400, 100));
    EXPECT_DOUBLE_EQ(panorama.height(), 66);
    EXPECT_DOUBLE_EQ(panorama.width(), 264);
    EXPECT_EQ(panorama.center(), tile.center());
    // No size: drawn into the tile unscaled.
    EXPECT_EQ(GalleryTiles::cover(tile, QSizeF(0, 50)), tile);

    // Leaves margins of 22 at the left and right and 20 at the top and bottom: 844 - 44 = 800 and
    // 540 - 40 = 500.
    const QRectF stage(0, 0, 844, 540);
    // Fitted whole and enlarged when small: inside 800 x 500.
    const auto wide = GalleryTiles::stillRect(stage, QSizeF(400, 100));
    ASSERT_TRUE(wide);
    EXPECT_DOUBLE_EQ(wide->width(), 800);
    EXPECT_DOUBLE_EQ(wide->height(), 200);
    EXPECT_EQ(wide->center(), stage.center());
    // Here the height is the limit: 500 / 10 = 50 is less than 800 / 10 = 80, so the square grows
    // to 500 x 500.
    const auto small = GalleryTiles::stillRect(stage, QSizeF(10, 10));
    ASSERT_TRUE(small);
    EXPECT_DOUBLE_EQ(small->height(), 500);
    // There is no rectangle for a picture without a width, nor, in the next check, for a stage
    // whose margins leave just 64 - 44 = 20 across.
    EXPECT_FALSE(GalleryTiles::stillRect(stage, QSizeF(0, 10)));
    EXPECT_FALSE(GalleryTiles::stillRect(QRectF(0, 0, 64, 300), QSizeF(10, 10)));
    // An icon takes 0.6 of the shorter inner side, up to 160. Here 0.6 x 500 = 300 is cut to 160;
    // the smaller stage below leaves 100 x 100 and gives 60.
    EXPECT_EQ(GalleryTiles::stillIconRect(stage)->width(), 160);
    EXPECT_DOUBLE_EQ(GalleryTiles::stillIconRect(QRectF(0, 0, 144, 140))->width(), 0.6 * 100);
}

// Selects three folders in turn: one of pictures, the same with a style of its own, and an empty
// one. The card is filled in later, so each selection is followed by a wait.
TEST(GalleryView, AFolderOnTheStageFillsInWhenItsPeekIsIn) {
    test::TempDir dir;
    dir.writeFile("f/Pictures/a.png", picture("png"));
    dir.writeFile("f/Pictures/b.png", picture("png"));
    dir.writeFile("f/Styled/a.png", picture("png"));
    dir.writeFile("f/Styled/b.png", picture("png"));
    dir.makeFolder("f/Empty");
    // Set before the pane exists, so the style is known when the folder is first shown. Just the
    // symbol is given; the other part of the style stays unset.
    FolderStyles::set(FolderStyles::Style{std::nullopt, QStringLiteral("star")}, dir.url("f/Styled", true));
    GalleryPane fixture(dir.url("f", true));
    GalleryViewController& gallery = fixture.gallery();
    const GalleryFolderCard* card = gallery.folderCard();

    gallery.select({dir.url("f/Pictures")}, false);
    ASSERT_TRUE(waitFor([&] { return card->art().images.size() == 2; }));
    // Nobody chose this symbol: it follows from the folder holding nothing but pictures.
    EXPECT_EQ(card->art().symbol, QStringLiteral("photo"));
    EXPECT_FALSE(card->art().mix.isEmpty());
    EXPECT_TRUE(gallery.facts()->text().startsWith(QLocale().toString(2) + QStringLiteral(" items")))
        << gallery.facts()->text().toStdString();

    // A styled folder keeps its symbol and never shows sample pictures.
    gallery.select({dir.url("f/Styled")}, false);
    // Waits for the mix, which comes from looking inside the folder. Before that, a missing sample
    // picture would prove nothing.
    ASSERT_TRUE(waitFor([&] { return !card->art().mix.isEmpty(); }));
    EXPECT_EQ(card->art().symbol, QStringLiteral("star"));
    EXPECT_TRUE(card->art().images.isEmpty());

    gallery.select({dir.url("f/Empty")}, false);
    EXPECT_TRUE(waitFor([&] { return card->art().empty; }));
    EXPECT_TRUE(gallery.actionButtons().isEmpty());
    // Styles are kept outside the pane, so they would carry over into later tests.
    FolderStyles::resetForTesting();
}
