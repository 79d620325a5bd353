// The list's columns at the window's first size: every column other than the
// name shows its title and its texts whole; the name takes the rest.
#include "Browser/ListView/ListCells.h"
#include "Browser/ListView/ListColumns.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/ViewLayout.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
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

namespace {

// Once the name column has been fitted to what the pane shows now: after
// the fitting that new rows arrange, and the one a new width queues.
bool fitted(FolderViewController* pane) {
    settle();
    return passQueuedCalls() && waitFor([pane] {
               const auto* list = dynamic_cast<const ListViewController*>(pane->fileView());
               return list && !list->isFittingSoon();
           }) && passQueuedCalls();
}

} // namespace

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
    ASSERT_TRUE(fitted(pane));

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
    ASSERT_TRUE(fitted(pane));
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
        ASSERT_TRUE(fitted(pane));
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

// The columns other than the name keep the widths they have at first launch
// (130, 120 and 150) while the name has room beside them, give width in
// proportion to what each can spare once the name is at its least, and get
// it back when the pane widens again; two panes side by side fit each their
// own list the same way.
TEST(ListColumnsFit, TheNameTakesWhatTheOtherColumnsLeave) {
    TempDir dir;
    dir.makeFolder("F/Folder");
    dir.writeFile("F/notes.txt", "n");
    dir.writeFile("F/report.pdf", "%PDF");
    UserDefaults::standard().remove(ListColumns::settingKey);
    BrowserWindowController* window = BrowserWindowController::open(dir.url("F", true));
    window->window()->resize(1200, 675);
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    pane->setViewMode(ViewMode::list, false);
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && pane->visibleItems().size() == 3; }));
    settle();
    const auto headerOf = [](FolderViewController* p) {
        return p->findChild<QHeaderView*>(QStringLiteral("ListHeader"));
    };
    const int others[] = {ListOutlineModel::modified, ListOutlineModel::size, ListOutlineModel::kind};
    const auto widths = [&](QHeaderView* header) {
        QList<int> list;
        for (int section : others)
            list.append(header->isSectionHidden(section) ? -1 : header->sectionSize(section));
        return list;
    };
    const auto viewportOf = [](QHeaderView* header) {
        return header->parentWidget()->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"),
                                                           Qt::FindDirectChildrenOnly);
    };
    // What the fitting should give at the viewport's width now.
    const auto expected = [&](QHeaderView* header) {
        const double available = viewportOf(header)->width() - ListCellPainter::viewEdgeMargin;
        const NameColumnFitting::Fit fit =
            NameColumnFitting::fit(available, {{"modified", 130}, {"size", 120}, {"kind", 150}});
        QList<int> list;
        for (double w : fit.widths)
            list.append(int(std::lround(w)));
        list.append(int(std::lround(fit.nameWidth)));
        return list;
    };
    const auto fitted = [&](QHeaderView* header) {
        return widths(header) + QList<int>{header->sectionSize(ListOutlineModel::name)} == expected(header);
    };
    QHeaderView* header = headerOf(pane);
    ASSERT_TRUE(header && viewportOf(header));
    EXPECT_TRUE(waitFor([&] { return fitted(header); }))
        << widths(header).size() << " name " << header->sectionSize(ListOutlineModel::name);
    EXPECT_EQ(widths(header), (QList<int>{130, 120, 150}));
    EXPECT_GT(header->sectionSize(ListOutlineModel::name), 200);

    // Narrow: the name at its least, the others between their floors and their widths.
    window->window()->resize(640, 675);
    EXPECT_TRUE(waitFor([&] { return viewportOf(header)->width() < 520 && fitted(header); }))
        << viewportOf(header)->width() << " name " << header->sectionSize(ListOutlineModel::name);
    EXPECT_EQ(header->sectionSize(ListOutlineModel::name), 200);
    const QList<int> narrow = widths(header);
    const int floors[] = {88, 84, 80};
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(narrow[i], floors[i]) << i;
    EXPECT_NE(narrow, (QList<int>{130, 120, 150}));

    // Wide again: the widths come back.
    window->window()->resize(1200, 675);
    EXPECT_TRUE(waitFor([&] { return widths(header) == QList<int>{130, 120, 150} && fitted(header); }));

    // Split: each pane's name takes what its other columns leave.
    FolderViewController* other = window->split(pane, PaneEdge::right, dir.url("F", true));
    ASSERT_TRUE(other);
    other->setViewMode(ViewMode::list, false);
    ASSERT_TRUE(waitFor([&] { return other->isListed() && headerOf(other); }));
    for (FolderViewController* p : {pane, other}) {
        QHeaderView* h = headerOf(p);
        EXPECT_TRUE(waitFor([&] { return fitted(h); }))
            << viewportOf(h)->width() << " name " << h->sectionSize(ListOutlineModel::name);
    }

    // Closed while narrow, the list opens wide again with the widths the
    // columns wanted, not those the narrow pane had fitted them to.
    window->closePane();
    window->window()->resize(640, 675);
    EXPECT_TRUE(waitFor([&] { return viewportOf(header)->width() < 520 && fitted(header); }));
    WindowState::frozen = true;
    window->close();
    settle();
    window = BrowserWindowController::open(dir.url("F", true));
    window->window()->resize(1200, 675);
    window->window()->show();
    settle();
    window->folder()->setViewMode(ViewMode::list, false);
    ASSERT_TRUE(waitFor([&] { return window->folder()->isListed() && headerOf(window->folder()); }));
    header = headerOf(window->folder());
    EXPECT_TRUE(waitFor([&] { return widths(header) == QList<int>{130, 120, 150} && fitted(header); }))
        << widths(header)[0] << " " << widths(header)[1] << " " << widths(header)[2];
    // A column hidden in the saved layout shows again at its first-launch width.
    header->setSectionHidden(ListOutlineModel::added, false);
    EXPECT_TRUE(waitFor([&] { return header->sectionSize(ListOutlineModel::added) == 130; }))
        << header->sectionSize(ListOutlineModel::added);
    header->setSectionHidden(ListOutlineModel::added, true);
    window->close();
    settle();
    WindowState::frozen = false;
    UserDefaults::standard().remove(WindowState::key);
    UserDefaults::standard().remove(ListColumns::settingKey);
}
