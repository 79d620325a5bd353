/*
 * Checks how folder cards are laid out and filled in, first through FolderArt's functions with
 * fixed numbers, then through FolderCard on real folders in a temporary directory. A card is
 * configured with a folder's record, the shared peek and size services answer later, and
 * refreshMeta() takes their results into the card's text and mosaic. The Card helper refreshes
 * when its folder's peek is announced, while a finished size needs a refresh by hand. Peeks,
 * sizes, thumbnails and styles are reached through shared objects or static calls, so they outlive
 * a single card and the tests wait for them, clear them or undo them.
 */
#include "Browser/ViewSupport/FolderArt.h"
#include "Browser/ViewSupport/FolderPeek.h"

#include "Support/FolderSizes.h"
#include "Support/FolderStyles.h"
#include "Support/Format.h"
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

using Category = Theme::Category;

TEST(FolderArt, GridCellsByNumberOfPictures) {
    // The two offsets and the two sides differ, so a lost origin or a swap of x and y shows in the
    // results.
    const QRectF art(10, 20, 100, 80);
    // Two cells share a side with three gaps of 3 points: before, between and after them. That
    // makes w2 45.5 and h2 35.5, and puts the second column at 10 + 3 + 45.5 + 3 = 61.5, written
    // as 16 + w2 below.
    const double w2 = (100 - 9) / 2.0, h2 = (80 - 9) / 2.0;
    struct Case {
        int count;
        QList<QRectF> cells;
    };
    // One or two pictures use the full inner height, 80 - 6 = 74; from three on there are two
    // rows. Seven pictures give the same four cells as four do, so a caller can't count on one
    // cell for each picture.
    const QList<Case> cases = {
        {0, {}},
        {1, {QRectF(13, 23, 94, 74)}},
        {2, {QRectF(13, 23, w2, 74), QRectF(16 + w2, 23, w2, 74)}},
        // Three: the bottom right stays empty.
        {3, {QRectF(13, 23, w2, h2), QRectF(16 + w2, 23, w2, h2), QRectF(13, 26 + h2, w2, h2)}},
        {4,
         {QRectF(13, 23, w2, h2), QRectF(16 + w2, 23, w2, h2), QRectF(13, 26 + h2, w2, h2),
          QRectF(16 + w2, 26 + h2, w2, h2)}},
        {7,
         {QRectF(13, 23, w2, h2), QRectF(16 + w2, 23, w2, h2), QRectF(13, 26 + h2, w2, h2),
          QRectF(16 + w2, 26 + h2, w2, h2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(FolderArt::gridCells(c.count, art), c.cells);
    }
}

TEST(FolderArt, PhotosFillTheirCellIconsSitSmallInIt) {
    // The larger of the two ratios decides the scale, so that no part of the cell stays bare. For
    // the square photo they are 40/10 = 4 and 20/10 = 2; it becomes 40 by 40 and is centred, which
    // puts its top at (20 - 40) / 2 = -10. The result may therefore reach outside the cell, and
    // whoever draws it has to clip.
    const QRectF cell(0, 0, 40, 20);
    // A square photo is scaled to the cell's width and cut above and below.
    EXPECT_EQ(FolderArt::photoRect(QSizeF(10, 10), cell), QRectF(0, -10, 40, 40));
    // A wide one to the cell's height.
    EXPECT_EQ(FolderArt::photoRect(QSizeF(100, 10), cell), QRectF(-80, 0, 200, 20));
    // A photo without width has no ratio to scale by; the cell itself comes back.
    EXPECT_EQ(FolderArt::photoRect(QSizeF(0, 10), cell), cell);
    // The icon is a square of 0.62 times the cell's height of 20, centred: (40 - 12.4) / 2 = 13.8
    // across and (20 - 12.4) / 2 = 3.8 down.
    EXPECT_EQ(FolderArt::iconRect(cell), QRectF(13.8, 3.8, 12.4, 12.4));
}

TEST(FolderArt, FolderShapeAndKindBar) {
    const QRectF art(0, 0, 100, 100);
    // Everything else is a multiple of side, placed around the centre at 50. The body runs from
    // 32.36 down to 65.12, so it stands a little above the middle.
    const FolderArt::Shape plain = FolderArt::folderShape(art, false);
    EXPECT_DOUBLE_EQ(plain.side, 42);
    EXPECT_DOUBLE_EQ(plain.body.left(), 50 - 0.6 * 42);
    EXPECT_DOUBLE_EQ(plain.body.width(), 1.2 * 42);
    EXPECT_DOUBLE_EQ(plain.body.height(), 0.78 * 42);
    EXPECT_DOUBLE_EQ(plain.body.bottom(), 50 + 0.36 * 42);
    EXPECT_DOUBLE_EQ(plain.tab.left(), plain.body.left());
    EXPECT_DOUBLE_EQ(plain.tab.width(), 0.48 * 42);
    // The tab reaches 4 points down into the body, so no seam shows between them; only the 0.16 *
    // 42 = 6.72 points above the body's top are visible as a tab.
    EXPECT_DOUBLE_EQ(plain.tab.bottom(), plain.body.top() + 4);
    EXPECT_DOUBLE_EQ(plain.tab.height(), 0.16 * 42 + 4);
    // With a kind bar the folder stands 6 points higher.
    EXPECT_DOUBLE_EQ(FolderArt::folderShape(art, true).body.bottom(), plain.body.bottom() - 6);
    // A low rectangle: the height decides.
    EXPECT_DOUBLE_EQ(FolderArt::folderShape(QRectF(0, 0, 200, 50), false).side, 28);

    const QRectF bar = FolderArt::mixBar(art);
    // The bar keeps 12 points from the left and right edges, and its lower edge at 91 is 9 points
    // above the bottom.
    EXPECT_EQ(bar, QRectF(12, 86, 76, 5));
    // The shares are 3/4 and 1/4 of 76 points, so 57 and 19. Each segment is drawn half a point
    // wider than its share, but the next still starts at 12 + 57 = 69, so neighbours overlap
    // instead of leaving a hairline between them.
    const auto segments = FolderArt::mixSegments({{Qt::red, 3}, {Qt::blue, 1}}, bar);
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0].first, QRectF(12, 86, 57.5, 5));
    EXPECT_EQ(segments[1].first, QRectF(69, 86, 19.5, 5));
    EXPECT_EQ(segments[1].second, QColor(Qt::blue));
    // Counts that add up to zero give no segments, as an empty list does; there is no total to
    // divide by.
    EXPECT_TRUE(FolderArt::mixSegments({{Qt::red, 0}}, bar).isEmpty());
    EXPECT_TRUE(FolderArt::mixSegments({}, bar).isEmpty());
}

TEST(FolderArt, CardTexts) {
    // Small inputs end at a lower bound: 60 still gives a tile of 32. Likewise a card for 40 is
    // 132 wide, not the 92 that the factor 2.3 of the next size, 100 to 230, would make.
    EXPECT_EQ(FolderArt::tileSize(132), 56);
    EXPECT_EQ(FolderArt::tileSize(60), 32);
    EXPECT_EQ(FolderCard::width(40), 132);
    EXPECT_DOUBLE_EQ(FolderCard::width(100), 230);
    struct Case {
        // Either value can be unknown. Zero is not unknown: it is written out, while a missing
        // value is left out along with the dot, and the dash stands for both missing.
        std::optional<qint64> count;
        std::optional<int64_t> bytes;
        const char* text;
    };
    // Numbers as American English writes them.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case& c : {Case{1, std::nullopt, "1 item"}, Case{0, std::nullopt, "0 items"},
                          Case{1234, std::nullopt, "1,234 items"}, Case{std::nullopt, 0, "Zero bytes"},
                          Case{12, 3'400'000, "12 items · 3.4 MB"}, Case{std::nullopt, std::nullopt, "—"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FolderArt::metaText(c.count, c.bytes), QString::fromUtf8(c.text));
    }
    // The default locale holds for the whole process, so the American one must not stay for the
    // tests that run after this one.
    QLocale::setDefault(QLocale::system());
}

TEST(FolderArt, TheCardSelectionLook) {
    using H = FolderArt::Highlight;
    struct Case {
        bool selected;
        H highlight;
        bool marked;
    };
    // A highlight for deselection doesn't take the mark from a selected card, nor does it give one
    // to an unselected card.
    for (const Case& c : {Case{true, H::none, true}, Case{true, H::forDeselection, true},
                          Case{false, H::none, false}, Case{false, H::forSelection, true},
                          Case{false, H::asDropTarget, true}, Case{false, H::forDeselection, false}}) {
        EXPECT_EQ(FolderArt::isMarked(c.selected, c.highlight), c.marked);
    }
    EXPECT_EQ(FolderArt::cardLook(true).fill, Theme::accentSoft());
    EXPECT_EQ(FolderArt::cardLook(true).borderWidth, 2);
    EXPECT_EQ(FolderArt::cardLook(true).label, Theme::accent());
    EXPECT_EQ(FolderArt::cardLook(false).fill, Theme::panel());
    EXPECT_EQ(FolderArt::cardLook(false).borderWidth, 0);
}

TEST(FolderArt, SymbolOfTheMostFrequentKind) {
    struct Case {
        std::optional<Category> kind;
        const char* symbol;
    };
    // Folders, other files and an unknown kind all fall back to the plain folder symbol.
    for (const Case& c :
         {Case{Category::image, "photo"}, Case{Category::video, "film"}, Case{Category::audio, "waveform"},
          Case{Category::document, "doc.text"},
          Case{Category::code, "chevron.left.forwardslash.chevron.right"},
          Case{Category::archive, "archivebox"}, Case{Category::app, "app.badge"},
          Case{Category::folder, "folder"}, Case{Category::other, "folder"}, Case{std::nullopt, "folder"}})
        EXPECT_EQ(FolderArt::symbol(c.kind), QString::fromUtf8(c.symbol));
}

// --- Cards on real folders ---

void writePicture(const test::TempDir& dir, const QByteArray& relative, QColor color) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    // Makes the parent folder along with an empty file, which the picture then overwrites;
    // QImage::save() creates no folders.
    dir.writeFile(relative);
    ASSERT_TRUE(image.save(QString::fromUtf8(dir.path(relative)), "PNG"));
}

// ASSERT_TRUE can't be used in a function that returns a value, so a missing record is reported
// here and an empty one handed back.
FileItem itemOf(const test::TempDir& dir, const QByteArray& relative) {
    std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(dir.path(relative), true));
    EXPECT_TRUE(item.has_value());
    return item.value_or(FileItem());
}

// A card that refreshes when its folder's peek is announced, as a view does.
struct Card {
    Card() {
        // The lambda holds this, so a Card must stay where it was built. Peeks of other folders
        // are announced here too; comparing the key with the card's path leaves them out.
        connection = QObject::connect(&FolderPeek::shared(), &FolderPeek::peeked, [this](const QString& key) {
            if (key == card.path()) card.refreshMeta();
        });
        card.onChange = [this] { ++changes; };
    }
    // FolderPeek::shared() outlives the card, and a later announcement would otherwise call into a
    // destroyed object.
    ~Card() { QObject::disconnect(connection); }
    bool peeked() const { return card.folder() && FolderPeek::shared().info(*card.folder()).has_value(); }
    // Paints the card once, as a cell does.
    void paint(bool marked) const {
        // The picture is thrown away: this only runs the drawing code in the card's present state,
        // without comparing pixels.
        QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        card.paint(painter, QRectF(0, 0, 180, 190), marked);
    }
    FolderCard card;
    QMetaObject::Connection connection;
    int changes = 0;
};

TEST(FolderCardTest, ArtFollowsThePeek) {
    test::TempDir dir;
    writePicture(dir, "pics/a.png", Qt::red);
    writePicture(dir, "pics/b.png", Qt::green);
    dir.writeFile("pics/readme.txt", "x");
    writePicture(dir, "one/only.png", Qt::blue);
    dir.makeFolder("vacant");
    dir.writeFile(".hidden/x.txt");
    writePicture(dir, "styled/a.png", Qt::red);
    writePicture(dir, "styled/b.png", Qt::red);
    // Set before the card is configured. The style has to win over the two pictures inside, which
    // would otherwise make a mosaic as in pics.
    FolderStyles::set(FolderStyles::Style{QStringLiteral("code"), QStringLiteral("star.fill")},
                      dir.url("styled", true));

    struct Case {
        const char* folder;
        const char* meta;
        int images;
        bool empty;
        const char* symbol;
        QColor tint;
        double opacity;
    };
    // A mosaic takes at least two pictures: one has a single picture and shows the photo symbol
    // instead. The text file in pics counts as an item but gets no cell. The hidden folder is
    // drawn at half opacity, though its own file is counted as usual.
    const QList<Case> cases = {
        {"pics", "3 items", 2, false, "photo", Theme::color(Category::image), 1},
        {"one", "1 item", 0, false, "photo", Theme::color(Category::image), 1},
        {"vacant", "0 items", 0, true, "folder", Theme::color(Category::folder), 1},
        {".hidden", "1 item", 0, false, "doc.text", Theme::color(Category::document), 0.5},
        {"styled", "2 items", 0, false, "star.fill", Theme::color(Category::code), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Card card;
        card.card.configure(itemOf(dir, c.folder), 132);
        EXPECT_EQ(card.card.tileSize(), 56);
        EXPECT_EQ(card.card.opacity(), c.opacity);
        card.paint(false); // the placeholder
        const QUrl url = dir.url(c.folder, true);
        // The text joins the count from the peek with the size from FolderSizes, and the two can
        // finish in either order, so both are awaited.
        ASSERT_TRUE(waitFor([&] { return card.peeked() && FolderSizes::shared().sizeOf(url); }));
        card.card.refreshMeta(); // the size is announced to views, not to the card
        EXPECT_EQ(card.card.meta(), QString::fromUtf8(c.meta) + QStringLiteral(" · ") +
                                        Format::byteCount(FolderSizes::shared().sizeOf(url)->bytes));
        EXPECT_EQ(card.card.mosaic().images.size(), c.images);
        EXPECT_EQ(card.card.mosaic().empty, c.empty);
        EXPECT_EQ(card.card.mosaic().symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(card.card.mosaic().tint, c.tint);
        card.paint(true);
    }
    FolderStyles::set(std::nullopt, dir.url("styled", true));
}

TEST(FolderCardTest, ALateThumbnailForAnotherFolderIsDropped) {
    test::TempDir dir;
    writePicture(dir, "pics/a.png", Qt::red);
    writePicture(dir, "pics/b.png", Qt::green);
    dir.writeFile("plain/readme.txt", "x");
    // Thumbnails left in memory by an earlier test could be there at once, and then nothing would
    // arrive later.
    Thumbnails::shared().clearMemoryCache();
    Card card;
    card.card.configure(itemOf(dir, "pics"), 132);
    ASSERT_TRUE(waitFor([&] { return card.peeked(); }));
    card.card.refreshMeta();
    // The peek alone already gives one entry for each picture; isPhoto() turns true only when the
    // thumbnail has come.
    ASSERT_EQ(card.card.mosaic().images.size(), 2);
    // Thumbnails of the pictures arrive while the card shows them.
    ASSERT_TRUE(waitFor([&] {
        return card.card.mosaic().images.size() == 2 && card.card.mosaic().images[0].isPhoto() &&
               card.card.mosaic().images[1].isPhoto();
    }));
    EXPECT_GE(card.changes, 1);

    // Reused before the thumbnails come: they do not reach the other folder.
    Thumbnails::shared().clearMemoryCache();
    // Nothing waits between the two calls, so the thumbnails asked for here are still on their way
    // when the card moves on to plain.
    card.card.configure(itemOf(dir, "pics"), 200); // another size: new requests
    card.card.configure(itemOf(dir, "plain"), 132);
    // Waiting until no thumbnail is pending gives the late ones their chance to arrive; without it
    // the empty mosaic would prove nothing.
    ASSERT_TRUE(waitFor([&] { return Thumbnails::shared().pendingCount() == 0 && card.peeked(); }));
    card.card.refreshMeta();
    EXPECT_TRUE(card.card.mosaic().images.isEmpty());
    EXPECT_EQ(card.card.path(), QString::fromUtf8(dir.path("plain")));
}

} // namespace
