#include "Start/StartHeaderLinks.h"

#include "Design/Theme.h"

#include <QHBoxLayout>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// What one button of the links shows at a point, on the page's background.
QRgb shownAt(QWidget& page, QWidget* button, QPoint point) {
    const QImage picture = page.grab().toImage();
    const QPoint at = button->mapTo(&page, point) * picture.devicePixelRatio();
    return picture.pixel(at);
}

// The tour link is a capsule and the settings link a 34-point circle, both
// filled with the theme's chip colour: inside, the chip colour shows over the
// page; at their corners, outside the curve, the page itself.
TEST(StartHeaderLinks, TheTourIsACapsuleAndSettingsACircleOnTheChipColour) {
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Qt::white);
    page.setPalette(palette);
    auto* layout = new QHBoxLayout(&page);
    auto* links = new StartHeaderLinks;
    layout->addWidget(links);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    auto* tour = links->findChild<QToolButton*>(QStringLiteral("startTourLink"));
    auto* settings = links->findChild<QToolButton*>(QStringLiteral("startSettingsLink"));
    ASSERT_TRUE(tour && settings);
    EXPECT_EQ(settings->size(), QSize(34, 34));
    EXPECT_GE(tour->height(), 30); // 9 points above and below the line
    EXPECT_GT(Theme::chip().alpha(), 0);

    for (QToolButton* button : {tour, settings}) {
        const QRgb page_ = shownAt(page, button, QPoint(0, 0));
        const QRgb inside = shownAt(page, button, QPoint(3, button->height() / 2));
        EXPECT_EQ(page_, QColor(Qt::white).rgb()) << button->objectName().toStdString();
        EXPECT_NE(inside, page_) << button->objectName().toStdString();
        // Of the chip colour laid over white.
        const QColor chip = Theme::chip();
        const double a = chip.alphaF();
        const int red = int(chip.red() * a + 255 * (1 - a) + 0.5);
        EXPECT_NEAR(qRed(inside), red, 3) << button->objectName().toStdString();
    }
}

} // namespace
