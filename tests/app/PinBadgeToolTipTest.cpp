#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "BrowserTestSupport.h"
#include "Design/Theme.h"
#include "FileCore/FolderPins.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

// The centre of the badge a view painted: of the pixels in the theme's
// accent that only the second picture of the view has (a late picture of the
// file changing its cell between the two leaves them out). None when there
// are none.
std::optional<QPoint> centreOfBadge(const QImage& before, const QImage& after) {
    if (before.size() != after.size()) return std::nullopt;
    const QRgb accent = Theme::accent().rgb();
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <=
               12;
    };
    qint64 x = 0, y = 0, count = 0;
    for (int row = 0; row < before.height(); ++row)
        for (int column = 0; column < before.width(); ++column) {
            const QRgb now = after.pixel(column, row);
            if (before.pixel(column, row) != now && near(now, accent)) {
                x += column;
                y += row;
                ++count;
            }
        }
    if (count == 0) return std::nullopt;
    const double scale = before.devicePixelRatio();
    return QPoint(int(x / count / scale), int(y / count / scale));
}

// The tooltip the widget under a point of the view shows for the pointer
// resting there, as the window system asks for it; "none" when it shows none.
QString toolTipAt(QWidget* view, QPoint at) {
    QWidget* target = view->childAt(at);
    if (!target) target = view;
    const QPoint local = target->mapFrom(view, at);
    // A tip only fades out after a while: one still up from before is
    // replaced by this mark, which stays when the event shows none.
    const QString none = QStringLiteral("none");
    QToolTip::showText(target->mapToGlobal(local), none, target);
    QHelpEvent event(QEvent::ToolTip, local, target->mapToGlobal(local));
    QApplication::sendEvent(target, &event);
    return QToolTip::text();
}

} // namespace

// The pin badge tells what it means when the pointer rests on it, in every
// view that paints one, over the place it is painted; the rest of the item
// keeps its own tooltip.
TEST(PinBadgeToolTips, EachViewAnswersOverTheBadgeItPaints) {
    const test::ViewModeKept modeKept;
    test::TempDir dir;
    dir.writeFile("f/a.txt", "1");
    const QUrl a = dir.url("f/a.txt");
    FolderViewController pane(dir.url("f", true));
    pane.resize(900, 600);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    const QString pinnedTip = QStringLiteral("Pinned to the top");

    struct Case {
        ViewMode mode;
        const char* name;
        QPoint offBadge; // from the badge to a part of the item away from it
    } cases[] = {
        {ViewMode::list, "list", {40, 0}},
        {ViewMode::columns, "columns", {40, 0}},
        {ViewMode::icons, "icons", {-30, 30}},
        {ViewMode::mosaic, "mosaic", {-30, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane.setViewMode(c.mode, false);
        QWidget* view = pane.fileView()->view();
        test::settle();
        const QImage plain = view->grab().toImage();

        FolderPins::shared().pinSoon({a});
        pane.session().pinsChanged();
        test::settle();
        const QImage pinned = view->grab().toImage();
        const std::optional<QPoint> badge = centreOfBadge(plain, pinned);
        ASSERT_TRUE(badge) << "no badge painted";

        EXPECT_EQ(toolTipAt(view, *badge), pinnedTip);
        const QString elsewhere = toolTipAt(view, *badge + c.offBadge);
        EXPECT_NE(elsewhere, pinnedTip);
        EXPECT_NE(elsewhere, QStringLiteral("none"));

        // Unpinned, the same place tells the item's own tooltip again.
        FolderPins::shared().unpinSoon({a});
        pane.session().pinsChanged();
        test::settle();
        EXPECT_NE(toolTipAt(view, *badge), pinnedTip);
    }
    EXPECT_TRUE(FolderPins::shared().waitForWrites(5000));
    QToolTip::hideText();
}
