/*
 * Checks a single card of the icon view on its own, with no pane around it. The tests follow the
 * path a card takes: whether its item should get a preview, what its badge says, where a picture
 * lands in the well, and finally what configure() and paint() make of all that. Items come from
 * fileItem() and pictures from picture(), so no test here writes a file. Thumbnails::shared() is
 * state that outlives a test, so the test that depends on its remote source sets it first.
 */
#include "Browser/ViewSupport/IconItem.h"
#include "Support/Thumbnails.h"

#include "Support/DisplayName.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Both size arguments of the item get the same number, so a case holds whichever of the two the
// tested code reads. The first argument is 7 for every item, so items differ only by what the
// caller passes.
FileItem fileItem(const QString& name, int64_t size = 100, FileItem::Kind kind = FileItem::Kind::file,
                  uint32_t flags = 0, const QUrl& parent = FileUrl::fromPath("/tmp/cards", true)) {
    return FileItem(7, parent, name, kind, size, size, Date(), Date(), std::nullopt, flags, std::nullopt);
}

// The fill matters: a QImage made from a size starts with undefined pixels.
QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

TEST(IconViewItem, WantsPreviewOnlyForPlainLocalFilesWithData) {
    struct Case {
        FileItem item;
        bool wanted;
    };
    // Both ends of the size range are pinned: 1 byte is enough and 0 is not, 1'999'999'999 still
    // passes and 2'000'000'000 does not. The items refused for their kind or flag carry 500 bytes,
    // except the folder, so their size cannot be what refuses them.
    const QList<Case> cases = {
        {fileItem("notes.txt", 1), true},
        {fileItem("no extension", 10), true},
        {fileItem("photo.JPG", 2'000), true},
        {fileItem("largest.mov", 1'999'999'999), true},
        {fileItem("empty.txt", 0), false},
        {fileItem("huge.mov", 2'000'000'000), false},
        {fileItem("placeholder.pdf", 500, FileItem::Kind::file, FileItem::datalessFlag), false},
        {fileItem("folder", 0, FileItem::Kind::folder), false},
        {fileItem("Tool.app", 500, FileItem::Kind::package), false},
        {fileItem("link.png", 500, FileItem::Kind::symlink), false},
        {fileItem("device", 500, FileItem::Kind::other), false},
        // Archives, disk images, installers and partial downloads by extension,
        // whatever their case.
        {fileItem("a.zip", 500), false},
        {fileItem("a.ZIP", 500), false},
        {fileItem("a.dmg", 500), false},
        {fileItem("a.pkg", 500), false},
        {fileItem("a.tar.gz", 500), false},
        {fileItem("a.tgz", 500), false},
        {fileItem("a.7z", 500), false},
        {fileItem("a.rar", 500), false},
        {fileItem("a.xz", 500), false},
        {fileItem("a.bz2", 500), false},
        {fileItem("a.iso", 500), false},
        {fileItem("a.exe", 500), false},
        {fileItem("a.bin", 500), false},
        {fileItem("a.crdownload", 500), false},
        {fileItem("a.part", 500), false},
        {fileItem("a.download", 500), false},
        // The content type plays no part.
        {fileItem("a.zipx", 500), true},
        {fileItem("a.docx", 500), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IconItem::wantsPreview(c.item), c.wanted) << c.item.name.toStdString();
}

// The same name and size under a local folder would be wanted, so the refusal here comes from the
// server parent while no remote source is set.
TEST(IconViewItem, ServerItemsGetNoPreviewWithoutTheServerPreviews) {
    QUrl server;
    server.setScheme(QStringLiteral("kestrove-remote"));
    server.setHost(QStringLiteral("box"));
    server.setPath(QStringLiteral("/pictures/"));
    Thumbnails::shared().setRemoteSource(nullptr); // an earlier test may have installed one
    EXPECT_FALSE(IconItem::wantsPreview(fileItem("photo.jpg", 5000, FileItem::Kind::file, 0, server)));
}

TEST(IconViewItem, BadgeNamesShortExtensionsElseTheCategory) {
    struct Case {
        QString name;
        FileItem::Kind kind;
        QString text;
    };
    // Only the last extension counts, so archive.tar.GZ gives GZ, and the leading dot of .profile
    // starts a name, not an extension. PLIST, with five characters, is the longest that is still
    // shown.
    const QList<Case> cases = {
        {"photo.jpg", FileItem::Kind::file, "JPG"},
        {"report.docx", FileItem::Kind::file, "DOCX"},
        {"settings.plist", FileItem::Kind::file, "PLIST"},
        {"README", FileItem::Kind::file, "FILE"},
        {"Tool.app", FileItem::Kind::package, "APP"},
        {"archive.tar.GZ", FileItem::Kind::file, "GZ"},
        {".profile", FileItem::Kind::file, "FILE"},
        // Six characters and more: the category's name.
        {"song.opus", FileItem::Kind::file, "OPUS"},
        {"clip.webm", FileItem::Kind::file, "WEBM"},
        {"movie.matroska", FileItem::Kind::file, KindBadge::categoryName(Theme::Category::other).toUpper()},
        {"page.xhtml5x", FileItem::Kind::file, "FILE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KindBadge::textFor(fileItem(c.name, 10, c.kind)), c.text) << c.name.toStdString();

    const QStringList names = {"FOLDER", "IMAGE",   "VIDEO", "AUDIO", "DOCUMENT",
                               "CODE",   "ARCHIVE", "APP",   "FILE"};
    // The expected names are indexed by place in allCategories, so the two lists must keep the
    // same order and length. A category added there needs its name added here at the same place.
    for (size_t i = 0; i < Theme::allCategories.size(); ++i)
        EXPECT_EQ(KindBadge::categoryName(Theme::allCategories[i]).toUpper(), names[qsizetype(i)]);
}

TEST(IconViewItem, BadgeIsACapsuleSizedByItsText) {
    KindBadge badge;
    badge.text = QStringLiteral("JPG");
    const QSizeF small = badge.size();
    badge.text = QStringLiteral("DOCUMENT");
    const QSizeF wide = badge.size();
    EXPECT_GT(wide.width(), small.width());
    EXPECT_EQ(wide.height(), small.height());
    // Half the height rounds the ends fully: 16 / 2 = 8, whatever the width.
    EXPECT_DOUBLE_EQ(KindBadge::cornerRadius(QSizeF(40, 16)), 8);
}

TEST(IconViewItem, PicturesFillTheWellUnlessTall) {
    // The centre of this well is (58, 43.5); the expected rectangles below are written around that
    // point.
    const QRectF well(0, 0, 116, 87);
    struct Case {
        QSizeF picture;
        QRectF rect;
        bool shadow;
    };
    // Fitting takes the smaller scale, filling the larger. For 100 × 200 the room left is 96 × 71,
    // so the scale is min(0.96, 0.355) and the picture becomes 35.5 × 71. For 100 × 114 it is
    // max(1.16, 0.763), giving 116 × 132.24 with 22.62 cut at the top and at the bottom. For 200 ×
    // 50 it is max(0.58, 1.74), giving 348 × 87.
    const QList<Case> cases = {
        // Tall (200 > 1.15 × 100): fitted inside 10 across, 8 down, centred.
        {{100, 200}, QRectF(58 - 35.5 / 2, 8, 35.5, 71), true},
        // Not tall enough (114 ≤ 115): fills the well, cut by its edge.
        {{100, 114}, QRectF(0, 43.5 - 132.24 / 2, 116, 132.24), false},
        // Wide: fills the height.
        {{200, 50}, QRectF(58 - 348 / 2.0, 0, 348, 87), false},
        // No area: into the bounds.
        {{0, 50}, well, false},
        {{50, 0}, well, false},
    };
    for (const Case& c : cases) {
        const PreviewWell::Placement placement = PreviewWell::place(well, c.picture);
        EXPECT_NEAR(placement.rect.x(), c.rect.x(), 1e-9) << c.picture.width() << "x" << c.picture.height();
        EXPECT_NEAR(placement.rect.y(), c.rect.y(), 1e-9) << c.picture.width() << "x" << c.picture.height();
        EXPECT_NEAR(placement.rect.width(), c.rect.width(), 1e-9);
        EXPECT_NEAR(placement.rect.height(), c.rect.height(), 1e-9);
        // Only a fitted picture has edges of its own inside the well, so only that case expects a
        // shadow.
        EXPECT_EQ(placement.shadow, c.shadow);
    }
}

TEST(IconViewItem, CardsOf132PointsAskForThumbnailsOf145Points) {
    // 132 × 1.1 = 145.2.
    EXPECT_NEAR(IconItem::thumbnailSize(132), 145.2, 1e-9);
    // The well: 8 points in from the top and the sides, 0.72 × width − 8 high.
    EXPECT_EQ(IconItem::wellRect(QRectF(10, 20, 132, 153.04)), QRectF(18, 28, 116, 132 * 0.72 - 8));
}

TEST(IconViewItem, ConfiguringShowsTheItemAndDimsHiddenOnes) {
    IconItem cell;
    cell.configure(fileItem("report.docx", 2'500), 165.6);
    // The item compared with has another size, 100 instead of 2'500, so what a card is showing is
    // told by the URL's path alone.
    EXPECT_EQ(cell.showing, fileItem("report.docx").url().path(QUrl::FullyEncoded));
    EXPECT_EQ(cell.label, DisplayName::shown(QStringLiteral("report.docx")));
    EXPECT_EQ(cell.kind.text, QStringLiteral("DOCX"));
    // The badge takes the category colour also when it shows the extension.
    EXPECT_EQ(cell.kind.color, Theme::color(Theme::category(cell.item)));
    EXPECT_EQ(cell.preview.tint, cell.kind.color);
    // 2'500 bytes appear as a whole number of KB, rounded up.
    EXPECT_EQ(cell.sizeText, QStringLiteral("3 KB"));
    EXPECT_EQ(cell.alpha, 1.0);
    EXPECT_EQ(cell.toolTip, DisplayName::shown(QStringLiteral("report.docx")));

    // Either sign of being hidden is enough alone: the first has the leading dot without the flag,
    // the second the flag without the dot.
    const QList<FileItem> hidden = {fileItem(".secret"),
                                    fileItem("listed-hidden", 1, FileItem::Kind::file, FileItem::hiddenFlag)};
    for (const FileItem& item : hidden) {
        cell.configure(item, 132);
        EXPECT_EQ(cell.alpha, 0.5) << item.name.toStdString();
    }
}

TEST(IconViewItem, AReusedCardShowsOnlyThePictureItIsGiven) {
    IconItem cell;
    cell.configure(fileItem("first.png"), 132, picture(10, 10));
    EXPECT_FALSE(cell.preview.image.isNull());
    // Reused for another file that has no picture yet: nothing of the first.
    cell.configure(fileItem("second.png"), 132);
    // Leaving out the picture must clear the old one, or the second file would appear with the
    // first file's picture.
    EXPECT_TRUE(cell.preview.image.isNull());
    EXPECT_EQ(cell.showing, fileItem("second.png").url().path(QUrl::FullyEncoded));
}

TEST(IconViewItem, DrawsWithAndWithoutPictures) {
    // Smoke over the drawing paths: a picture, an icon on its tint, nothing
    // at all, a zero-sized picture, selected and not.
    QImage canvas(300, 300, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    IconItem cell;
    cell.configure(fileItem("x.txt"), 132);
    for (const QImage& image :
         {QImage(), picture(100, 200), picture(100, 114), QImage(0, 0, QImage::Format_ARGB32)}) {
        // Set directly on the preview, so the icon and tint from configure() stay and each picture
        // is drawn over the same card.
        cell.preview.image = image;
        cell.paint(painter, QRectF(0, 0, 132, 153.04), false, false);
        cell.paint(painter, QRectF(0, 0, 132, 153.04), true, true);
    }
    cell.preview.icon = QIcon();
    cell.preview.image = QImage();
    cell.paint(painter, QRectF(0, 0, 132, 153.04), false, false);
    painter.end();
    // The well's ground sits at its centre.
    EXPECT_NE(canvas.pixelColor(66, 50), QColor(Qt::white));
}

TEST(IconViewItem, ACardDrawnAgainShowsWhatItShowsNow) {
    // A card keeps its texts laid out between drawings: after each change it
    // draws exactly what a new card showing the same draws.
    const auto drawing = [](const IconItem& cell, double width) {
        // Large enough for the widest card: at width 200 it ends at 210 across and 10 + 232 = 242
        // down.
        QImage canvas(260, 260, QImage::Format_ARGB32_Premultiplied);
        // Without a fill the untouched pixels would be undefined, and two equal drawings could
        // compare as different.
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        cell.paint(painter, QRectF(10, 10, width, width * 1.16), false, false);
        return canvas;
    };
    // The order matters, because the same card goes through all the rows and each starts from what
    // the row before left laid out.
    const struct Change {
        const char* what;
        FileItem item;
        double width;
    } changes[] = {
        {"first", fileItem("a rather long name that does not fit on the card.txt", 100), 132},
        {"another name", fileItem("short.txt", 100), 132},
        {"another size", fileItem("short.txt", 123'456'789), 132},
        {"another kind", fileItem("short.mp3", 123'456'789), 132},
        {"a narrower card", fileItem("short but not that short.mp3", 123'456'789), 100},
        {"a wider card", fileItem("short but not that short.mp3", 123'456'789), 200},
    };
    IconItem reused;
    for (const Change& change : changes) {
        // The card is drawn once right after the change and again for the comparison, so both the
        // first drawing and one from kept texts are exercised.
        reused.configure(change.item, change.width);
        (void)drawing(reused, change.width);
        IconItem fresh;
        fresh.configure(change.item, change.width);
        EXPECT_EQ(drawing(reused, change.width), drawing(fresh, change.width)) << change.what;
    }
}
