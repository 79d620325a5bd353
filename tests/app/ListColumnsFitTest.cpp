// The list's columns at the window's first size: every column other than the
// name shows its title and its texts whole; the name takes the rest.
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Browser/ListCells.h"
#include "Browser/ListColumns.h"
#include "Browser/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/Theme.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

TEST(ListColumnsFit, AtTheFirstWindowSizeNoColumnButTheNameIsCut) {
    TempDir dir;
    dir.makeFolder("F/Folder");
    dir.makeFolder("F/Another folder");
    dir.writeFile("F/notes.txt", "n");
    dir.writeFile("F/readme.md", "# r");
    dir.writeFile("F/picture.png", "");
    dir.writeFile("F/a name long enough to want more room than the pane has left for it.pdf", "%PDF");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("F", true));
    window->window()->resize(1000, 675);
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    pane->setViewMode(ViewMode::list, false);
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && pane->visibleItems().size() == 6; }));
    settle();
    auto* header = window->window()->findChild<QHeaderView*>(QStringLiteral("ListHeader"));
    ASSERT_TRUE(header);
    // The fitting runs shortly after the rows change.
    QTest::qWait(200);
    settle();

    // Exact widths: a text is cut when its exact width is over its label's.
    const QFontMetricsF metrics(Theme::metaFont());
    int shown = 0;
    for (int section = 0; section < header->count(); ++section) {
        if (section == ListOutlineModel::name || header->isSectionHidden(section)) continue;
        ++shown;
        const auto column = ListColumns::Column(section);
        const int width = header->sectionSize(section);
        SCOPED_TRACE(ListColumns::info(column).identifier.toStdString());
        EXPECT_GE(width, header->sectionSizeHint(section));
        for (const FileItem& item : pane->visibleItems()) {
            if (column == ListColumns::Column::size && item.isContainer()) continue; // a measured bar
            const QString text = ListColumns::text(item, column);
            EXPECT_LE(metrics.horizontalAdvance(column == ListColumns::Column::size
                                                    ? ListCellRules::sizeLook(item, std::nullopt, 0).text
                                                    : text),
                      double(ListCellPainter::labelWidth(column, width)))
                << text.toStdString();
        }
    }
    EXPECT_GE(shown, 3); // date, size and kind at first launch
    EXPECT_GE(header->sectionSize(ListOutlineModel::name), 200);
    // The last column ends before the margin its texts keep from the pane's
    // edge, or its widest text would be cut there.
    auto* viewport = header->parentWidget()->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"),
                                                                 Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(viewport);
    int end = 0;
    for (int section = 0; section < header->count(); ++section)
        if (!header->isSectionHidden(section))
            end = std::max(end, header->sectionViewportPosition(section) + header->sectionSize(section));
    EXPECT_LE(end, viewport->width() - ListCellPainter::viewEdgeMargin);

    WindowState::frozen = true;
    window->close();
    settle();
    WindowState::frozen = false;
    UserDefaults::standard().remove(WindowState::key);
}

// A column that runs past the pane's edge (widened by hand) ends its texts in
// an ellipsis before the edge instead of cutting them off there.
TEST(ListColumnsFit, AColumnRunningPastThePaneEndsItsTextsBeforeTheEdge) {
    TempDir dir;
    dir.makeFolder("F/Folder");
    dir.writeFile("F/notes.txt", "n");
    dir.writeFile("F/report.pdf", "%PDF");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("F", true));
    window->window()->resize(1000, 675);
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    pane->setViewMode(ViewMode::list, false);
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && pane->visibleItems().size() == 3; }));
    QTest::qWait(200);
    settle();
    auto* header = window->window()->findChild<QHeaderView*>(QStringLiteral("ListHeader"));
    ASSERT_TRUE(header);
    auto* viewport = header->parentWidget()->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"),
                                                                 Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(viewport);
    const int kind = ListOutlineModel::kind;
    ASSERT_FALSE(header->isSectionHidden(kind));
    // A window narrow enough that the name's least width pushes the kind
    // column partly past the pane's edge.
    const auto crosses = [&] {
        const int start = header->sectionViewportPosition(kind);
        return start < viewport->width() - 30 && start + header->sectionSize(kind) > viewport->width() + 20;
    };
    for (int width = 900; width >= 560 && !crosses(); width -= 20) {
        window->window()->resize(width, 675);
        QTest::qWait(100);
        settle();
    }
    ASSERT_TRUE(crosses());

    const QImage picture = viewport->grab().toImage();
    for (int y = 0; y < picture.height(); ++y) {
        // The last four points of every line are bare: no letter runs into the edge.
        const QRgb bare = picture.pixel(picture.width() - 1, y);
        for (int x = picture.width() - 4; x < picture.width(); ++x)
            ASSERT_EQ(picture.pixel(x, y), bare) << "ink at " << x << "," << y;
    }

    WindowState::frozen = true;
    window->close();
    settle();
    WindowState::frozen = false;
    UserDefaults::standard().remove(WindowState::key);
}
