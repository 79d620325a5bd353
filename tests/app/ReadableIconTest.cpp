#include "Design/Appearance.h"
#include "Design/Symbols.h"
#include "FileCore/FileItem.h"
#include "Support/Format.h"
#include "Support/ReadableIcon.h"
#include "common/TestSupport.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// A small type icon as some themes draw it: thin lines in one dark colour.
QImage lineIcon(QColor colour) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QPen(colour, 1));
    p.drawRect(3, 2, 9, 11);
    for (int y = 5; y <= 11; y += 2)
        p.drawLine(5, y, 10, y);
    return image;
}

// Lifted, a dark line icon reads on the dark canvas and keeps its hue and
// its shape; one that reads already is left as the theme drew it.
TEST(ReadableIcon, DarkLinesAreLiftedAndTheRestIsLeftAlone) {
    const QImage navy = lineIcon(QColor(0x40, 0x40, 0xbf));
    ASSERT_LT(ReadableIcon::contrastOnDark(navy), 3.0);
    const QImage lifted = ReadableIcon::lifted(navy);
    EXPECT_GE(ReadableIcon::contrastOnDark(lifted), 3.0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const QColor before = navy.pixelColor(x, y), after = lifted.pixelColor(x, y);
            ASSERT_EQ(before.alpha(), after.alpha()) << x << "," << y;
            if (before.alpha() > 128) {
                EXPECT_NEAR(before.hslHue(), after.hslHue(), 3) << x << "," << y;
            }
        }
    for (const QColor light : {QColor(0xfc, 0xfc, 0xfc), QColor(0x3d, 0xae, 0xe9), QColor(0xf6, 0x74, 0x00)}) {
        const QImage icon = lineIcon(light);
        EXPECT_EQ(ReadableIcon::lifted(icon), icon) << light.name().toStdString();
    }
}

// The document icons of the list: the word-processing document reads in
// the dark scheme, and is the theme's own in the light one.
TEST(ReadableIcon, ADocxIconReadsOnTheDarkList) {
    Symbols::install(); // the program's icon theme
    test::TempDir dir;
    dir.writeFile("report.docx", "x");
    const std::optional<FileItem> item = FileItem::make(dir.url("report.docx"));
    ASSERT_TRUE(item);
    const Appearance::Scheme before = Appearance::shared().scheme();
    Appearance::shared().force(Appearance::Scheme::dark);
    const QImage dark = Format::icon(*item).pixmap(16, 16).toImage();
    ASSERT_FALSE(dark.isNull());
    EXPECT_GE(ReadableIcon::contrastOnDark(dark), 3.0);
    Appearance::shared().force(Appearance::Scheme::light);
    const QIcon icon = Format::icon(*item);
    const QImage light = icon.pixmap(16, 16).toImage();
    EXPECT_EQ(light, QIcon::fromTheme(icon.name()).pixmap(16, 16).toImage());
    Appearance::shared().force(before);
}

} // namespace
