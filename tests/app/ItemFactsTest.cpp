/*
 * Checks the facts, badges and summaries that ItemFacts works out for file records, and the
 * ColumnPreview card that shows them. The plain functions are called directly, mostly on records
 * made by hand. The card gets real files from a temporary folder and is examined by the object
 * names of its parts, their geometry and their drawn pixels. Pixel sizes reach the card after
 * showItem returns, so the test on them waits. Folder styles and thumbnails are shared state,
 * which one test fills before showing the card.
 */
#include "Browser/ColumnView/ColumnPreview.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Preview/ItemFacts.h"
#include "Preview/VideoScrubber.h"
#include "Support/FolderStyles.h"
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// Builds a record without touching the disk; dates, flags and entry count keep their defaults.
// With a real folder as parent it also serves to have a file's contents read.
FileItem item(const QUrl& parent, const char* name, FileItem::Kind kind, int64_t size = 0) {
    FileItem it;
    it.parent = parent;
    it.name = QString::fromUtf8(name);
    it.kind = kind;
    it.size = size;
    return it;
}

QString factValue(const QList<Fact>& facts, const char* label) {
    for (const Fact& fact : facts)
        if (fact.first == QLatin1String(label)) return fact.second;
    return QStringLiteral("<none>");
}

// The card's kind badge as drawn: its letters in the kind's colour on a
// faint capsule of it (as on the icon view's cards), not a solid patch of
// the colour under white letters.
void expectBadgeDrawnIn(ColumnPreview& card, const QColor& kind) {
    // Laid out as on screen.
    card.show();
    // Runs the layout at once, so the badge has its final size before it is grabbed; otherwise
    // that would wait for the event loop.
    card.layout()->activate();
    auto* badge = card.findChild<QWidget*>(QStringLiteral("ColumnPreviewBadge"));
    ASSERT_TRUE(badge);
    ASSERT_FALSE(badge->isHidden());
    const QImage shot = badge->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The sum of the differences in red, green and blue: 0 for the same colour, 765 between black
    // and white.
    const auto distance = [&](const QColor& a) {
        return std::abs(a.red() - kind.red()) + std::abs(a.green() - kind.green()) +
               std::abs(a.blue() - kind.blue());
    };
    // Above the largest possible distance of 765, so the first pixel always replaces it.
    int nearest = 1000;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            nearest = std::min(nearest, distance(shot.pixelColor(x, y)));
    // Smoothed letters may have no pixel of the exact colour, so the nearest one only has to come
    // close.
    EXPECT_LT(nearest, 90) << "the letters, " << kind.name().toStdString();
    // The pixel in the middle of the second row from the top lies on the capsule, above the
    // letters. A solid patch of the kind's colour would give a distance near 0 here.
    EXPECT_GT(distance(shot.pixelColor(shot.width() / 2, 1)), 150)
        << "the capsule, " << kind.name().toStdString();
}

TEST(ItemFacts, BadgesAndPixelSizes) {
    const QUrl nowhere = FileUrl::fromPath("/nowhere", true);
    // The extension is shown in capitals as it is written, so "jpeg" stays JPEG. A name without
    // one and "a.backup" both fall back to FILE, and a folder doesn't look at its name.
    const struct {
        const char* name;
        FileItem::Kind kind;
        const char* badge;
    } cases[] = {
        {"photo.jpeg", FileItem::Kind::file, "JPEG"},  {"a.backup", FileItem::Kind::file, "FILE"},
        {"noextension", FileItem::Kind::file, "FILE"}, {"film.mp4", FileItem::Kind::file, "MP4"},
        {"Folder", FileItem::Kind::folder, "FOLDER"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ItemFacts::badge(item(nowhere, c.name, c.kind)), QString::fromUtf8(c.badge)) << c.name;
    EXPECT_EQ(ItemFacts::dimensionsText(4032, 3024, false), QStringLiteral("4032 \u00D7 3024"));
    // The last argument tells that the picture is turned a quarter, which swaps width and height.
    EXPECT_EQ(ItemFacts::dimensionsText(4032, 3024, true), QStringLiteral("3024 \u00D7 4032"));

    TempDir dir;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromUtf8(dir.path("flat.png")), "PNG"));
    // A JPEG with an Exif orientation of 6 (turned a quarter) right after its start marker.
    ASSERT_TRUE(image.save(QString::fromUtf8(dir.path("plain.jpg")), "JPEG"));
    QByteArray jpeg = kestrove::test::readFile(dir.path("plain.jpg"));
    const QByteArray exif = QByteArray::fromHex("FFE10022"
                                                "457869660000"
                                                "4D4D002A00000008"
                                                "0001"
                                                "011200030000000100060000"
                                                "00000000");
    // The start marker of a JPEG is two bytes long, hence the offset of 2.
    jpeg.insert(2, exif);
    dir.writeFile("turned.jpg", jpeg);
    // The pixel size comes from the file itself; the record's size of 1 is not the real length of
    // the file.
    EXPECT_EQ(ItemFacts::dimensions(item(dir.url({}, true), "flat.png", FileItem::Kind::file, 1)),
              QStringLiteral("40 \u00D7 30"));
    // The pixels are stored as 40 by 30, but the orientation turns the picture, so the size is
    // given as it is seen: 30 by 40.
    EXPECT_EQ(ItemFacts::dimensions(item(dir.url({}, true), "turned.jpg", FileItem::Kind::file, 1)),
              QStringLiteral("30 \u00D7 40"));
    // The same file that just gave its size, now flagged as having no contents on this disk.
    // Without a size in the answer, the flag alone has decided.
    FileItem cloud = item(dir.url({}, true), "flat.png", FileItem::Kind::file, 1);
    cloud.flags = FileItem::datalessFlag;
    EXPECT_EQ(ItemFacts::dimensions(cloud), std::nullopt);
    // The name promises a picture but the contents aren't one: the answer is empty, and no size is
    // made up.
    dir.writeFile("text.png", "not a picture");
    EXPECT_EQ(ItemFacts::dimensions(item(dir.url({}, true), "text.png", FileItem::Kind::file, 1)),
              std::nullopt);
}

TEST(ItemFacts, RowsOfOneItemAndTheSummaryOfSeveral) {
    const QUrl parent = FileUrl::fromPath("/nowhere/at/all", true);
    FileItem folder = item(parent, "Unmeasured", FileItem::Kind::folder);
    QList<Fact> facts = ItemFacts::facts(folder);
    // A folder that hasn't been measured has no Size row at all, where an empty file says "Zero
    // bytes".
    EXPECT_EQ(factValue(facts, "Size"), "<none>");
    EXPECT_EQ(factValue(facts, "Contains"), "<none>");
    // An entry count that isn't set leaves the row out, while a count of 0 is a known answer and
    // reads "0 items". A count of 1 takes the singular.
    folder.entryCount = 1;
    EXPECT_EQ(factValue(ItemFacts::facts(folder), "Contains"), "1 item");
    folder.entryCount = 0;
    EXPECT_EQ(factValue(ItemFacts::facts(folder), "Contains"), "0 items");
    // The count passed as an argument wins over the record's own, which is 0 here.
    EXPECT_EQ(factValue(ItemFacts::facts(folder, std::nullopt, 1234), "Contains"),
              QLocale().toString(1234) + QStringLiteral(" items"));

    // The pixel size handed in gets its own row straight after Size.
    facts =
        ItemFacts::facts(item(parent, "empty.txt", FileItem::Kind::file, 0), QStringLiteral("1 \u00D7 1"));
    QStringList labels;
    for (const Fact& fact : facts)
        labels.append(fact.first);
    EXPECT_EQ(labels, QStringList({"Kind", "Size", "Dimensions", "Modified", "Created", "Where"}));
    EXPECT_EQ(factValue(facts, "Size"), "Zero bytes");
    EXPECT_EQ(factValue(facts, "Where"), "/nowhere/at/all");

    // Seven kinds: five category rows, then Size.
    QList<FileItem> many;
    for (const char* name : {"a.png", "b.png", "c.mp4", "d.mp3", "e.pdf", "f.cpp", "g.zip"})
        many.append(item(parent, name, FileItem::Kind::file, 10));
    const QList<Fact> summary = ItemFacts::summary(many);
    // The categories stop after five rows and Size always follows: 5 + 1 = 6. The two pictures are
    // the largest group, so Images comes first and is the leading category.
    ASSERT_EQ(summary.size(), 6);
    EXPECT_EQ(summary[0], Fact("Images", "2"));
    EXPECT_EQ(summary.last().first, "Size");
    EXPECT_EQ(ItemFacts::leadingCategory(many), Theme::Category::image);
    // An empty selection has no category rows but keeps its Size row, and its leading category is
    // other.
    const QList<Fact> none = ItemFacts::summary({});
    EXPECT_EQ(none, QList<Fact>({Fact("Size", "Zero bytes")}));
    EXPECT_EQ(ItemFacts::leadingCategory({}), Theme::Category::other);
}

TEST(ItemFacts, TheCardAddsThePixelSizeAndPlaysSoundsAndFilmsInPlace) {
    TempDir dir;
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromUtf8(dir.path("pic.png")), "PNG"));
    // These bytes aren't a playable film, so the card has to offer its player without having
    // decoded the file.
    dir.writeFile("clip.mp4", QByteArray(2048, 'v'));
    const std::optional<FileItem> picture = FileItem::make(dir.url("pic.png"));
    const std::optional<FileItem> film = FileItem::make(dir.url("clip.mp4"));
    ASSERT_TRUE(picture && film);

    ColumnPreview card;
    card.showItem(*picture);
    // The pixel size isn't there yet when showItem returns; the row is added once it has been
    // read.
    ASSERT_TRUE(
        waitFor([&] { return factValue(card.facts(), "Dimensions") == QStringLiteral("64 \u00D7 48"); }));
    EXPECT_EQ(card.livePreview(), nullptr);

    card.showItem(*film);
    ASSERT_NE(card.livePreview(), nullptr);
    EXPECT_FALSE(card.livePreview()->showsPause()); // never starts by itself
    card.showItem(*picture);
    // Moving to a picture removes the player and brings the still preview back in its place.
    EXPECT_EQ(card.livePreview(), nullptr);
    EXPECT_FALSE(card.findChild<QLabel*>(QStringLiteral("ColumnPreviewWell"))->isHidden());
    // The film is shown again first, so that there is a player for the selection of several items
    // to remove.
    card.showItem(*film);
    card.showItems({*film, *picture});
    EXPECT_EQ(card.livePreview(), nullptr);
}

// In a column shorter than the card and its facts, the parts of the card
// stay one under the other (the preview scrolls) instead of being drawn
// over each other.
TEST(ItemFacts, AShortColumnKeepsTheCardsPartsApart) {
    TempDir dir;
    dir.makeFolder("Projects");
    const std::optional<FileItem> folder = FileItem::make(dir.url("Projects", true));
    ASSERT_TRUE(folder);
    // Placed by its column strip, as the column view does.
    QWidget strip;
    strip.resize(320, 240);
    // The strip is the parent and deletes the card when it goes out of scope, so the card must not
    // be a local or be deleted here.
    auto& card = *new ColumnPreview(&strip);
    card.setGeometry(0, 0, 320, 240);
    strip.show();
    card.show();
    card.showItem(*folder);
    card.layout()->activate();
    // Delivers the layout requests still waiting for any widget, so that the geometry below is
    // final without running the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto part = [&](const char* name) { return card.findChild<QWidget*>(QString::fromLatin1(name)); };
    const auto frame = [&](const char* name) {
        QWidget* widget = part(name);
        EXPECT_TRUE(widget) << name;
        // The parts may sit inside nested widgets, so their positions are brought into the card's
        // coordinates before they are compared. A missing part gives an empty rectangle and a
        // failure with its name, not a crash.
        return widget ? QRect(widget->mapTo(&card, QPoint(0, 0)), widget->size()) : QRect();
    };
    const QRect well = frame("ColumnPreviewWell");
    const QRect name = frame("ColumnPreviewName");
    const QRect badge = frame("ColumnPreviewBadge");
    const QRect facts = frame("ColumnPreviewFacts");
    // The bottom of a QRect is its last row, top + height - 1: a part at 0 of height 100 ends at
    // 99, so the next may start at 100. Parts may touch but not overlap.
    EXPECT_LT(well.bottom(), name.top());
    EXPECT_LT(name.bottom(), badge.top());
    EXPECT_LT(badge.bottom(), facts.top());
    EXPECT_GE(facts.height(), part("ColumnPreviewFacts")->sizeHint().height()) << "every fact row is there";
}

TEST(ItemFacts, TheCardTakesTheFoldersTintTheSharedThumbnailAndSeparatesItsRows) {
    TempDir dir;
    dir.makeFolder("Styled");
    dir.makeFolder("Plain");
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromUtf8(dir.path("pic.png")), "PNG"));
    const QUrl styledUrl = dir.url("Styled", true);
    // Set before the record is made and the card shown, so that both already see the styled
    // folder.
    FolderStyles::set(FolderStyles::Style{QStringLiteral("image"), std::nullopt}, styledUrl);
    const std::optional<FileItem> styled = FileItem::make(styledUrl);
    const std::optional<FileItem> plain = FileItem::make(dir.url("Plain", true));
    const std::optional<FileItem> picture = FileItem::make(dir.url("pic.png"));
    ASSERT_TRUE(styled && plain && picture);

    ColumnPreview card;
    card.resize(360, 700);
    // A styled folder wears its style's colour, an unstyled one its category's.
    card.showItem(*styled);
    EXPECT_EQ(card.tint(), *FolderStyles::tint(styledUrl));
    // The style's colour has to differ from the ordinary folder colour, or the check above would
    // pass for a card that ignores styles.
    EXPECT_NE(card.tint(), Theme::color(Theme::Category::folder));
    expectBadgeDrawnIn(card, card.tint());
    card.showItem(*plain);
    EXPECT_EQ(card.tint(), Theme::color(Theme::Category::folder));
    expectBadgeDrawnIn(card, card.tint());

    // One hairline between two fact rows.
    card.showItem(*picture);
    // Counts anew at each call, because the rows change with every selection.
    const auto hairlines = [&] {
        return card.findChildren<QWidget*>(QStringLiteral("ColumnPreviewHairline")).size();
    };
    EXPECT_EQ(hairlines(), card.facts().size() - 1);
    // With fewer than three rows the count of hairlines would say little about the lines between
    // them.
    ASSERT_GT(card.facts().size(), 2);

    // The picture comes from the shared thumbnail service at 640 points: one
    // it already holds is on the card as soon as the file is shown.
    bool made = false;
    // Fills the shared service beforehand, with the same size the card asks for; a thumbnail of
    // another size wouldn't show that the card uses the one already held.
    Thumbnails::shared().request(*picture, ColumnPreview::thumbnailSize, false, [&](const QImage&) { made = true; });
    ASSERT_TRUE(waitFor([&] { return made; }));
    // Goes to another item first, so that the picture is really shown anew. Nothing is waited for
    // afterwards: the thumbnail has to be there when showItem returns.
    card.showItem(*plain);
    card.showItem(*picture);
    EXPECT_EQ(card.previewKind(), QuickLookPreview::Kind::picture);
    expectBadgeDrawnIn(card, Theme::color(Theme::Category::image));

    // Several items: the stack is drawn in the colour of the leading category.
    card.showItems({*picture, *plain, *styled});
    // Two folders outnumber one picture, so folder leads. The card takes the colour of the
    // category and not that of the styled folder among the items.
    EXPECT_EQ(card.tint(), Theme::color(Theme::Category::folder));
    EXPECT_EQ(hairlines(), card.facts().size() - 1);
    const QPixmap stack = card.findChild<QLabel*>(QStringLiteral("ColumnPreviewWell"))->pixmap();
    if (!Symbols::icon(QStringLiteral("square.stack.3d.up")).isNull()) { // the icon theme has the symbol
        const QImage drawn = stack.toImage();
        bool onlyTint = true;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                // Only nearly opaque pixels are compared, since the colour of the fainter ones at
                // smoothed edges may be off by rounding.
                if (c.alpha() > 200 && c.rgb() != card.tint().rgb()) onlyTint = false;
            }
        EXPECT_TRUE(onlyTint);
    }
    // The style is kept outside the card and the temporary folder, so it is taken back here.
    FolderStyles::set(std::nullopt, styledUrl);
}

} // namespace
