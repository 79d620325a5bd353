// A right-to-left language mirrors what the program paints and places
// itself: meters, the sidebar's eject buttons, the start page's grids.
#include "Design/ColorViews.h"
#include "Sidebar/SidebarOutline.h"
#include "Start/StartCards.h"
#include "common/TestSupport.h"

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestrove;

TEST(RightToLeft, MetersFillFromTheStartOfTheLine) {
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        MeterView meter;
        meter.setLayoutDirection(direction);
        meter.resize(200, 6);
        meter.setTint(Theme::DynamicColor(QColor(255, 0, 0)));
        // A quarter of 200 is 50 wide, so the samples 20 in from either edge fall one inside the
        // fill and one well outside it. Checking both sides also catches a bar that is wholly
        // filled or empty.
        meter.setFraction(0.25);
        const QImage picture = meter.grab().toImage();
        const bool leftFilled = QColor(picture.pixel(20, 3)) == QColor(255, 0, 0);
        const bool rightFilled = QColor(picture.pixel(picture.width() - 20, 3)) == QColor(255, 0, 0);
        EXPECT_EQ(leftFilled, direction == Qt::LeftToRight);
        EXPECT_EQ(rightFilled, direction == Qt::RightToLeft);
    }
}

TEST(RightToLeft, TheEjectButtonAndGridCellsTakeTheMirroredSide) {
    const QRect row(0, 0, 200, 28);
    // The rectangle's inner edge is compared with the row's middle, so the whole button must lie
    // in its half, not just its centre.
    EXPECT_GT(SidebarDelegate::ejectRect(row, Qt::LeftToRight).left(), row.center().x());
    EXPECT_LT(SidebarDelegate::ejectRect(row, Qt::RightToLeft).right(), row.center().x());

    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QWidget page;
        page.setLayoutDirection(direction);
        auto* grid = new AdaptiveGridLayout(100, 200, 10, &page);
        auto* first = new QWidget;
        auto* second = new QWidget;
        // Adding a widget to the page's layout makes it a child of page, which deletes it at the
        // end of each turn.
        grid->addWidget(first);
        grid->addWidget(second);
        // Places the cells directly, so the page needs no showing.
        grid->setGeometry(QRect(0, 0, 410, 200));
        // The first cell is where a line of the language starts.
        EXPECT_EQ(first->x() > second->x(), direction == Qt::RightToLeft);
    }
}
