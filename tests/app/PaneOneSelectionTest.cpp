// One selection for every view of a pane, in a real browser window: the
// selected items, the current item and the place in the folder survive
// switching views with the keys and sorting with the list's header.
#include "Browser/ListView/ListOutlineModel.h"
#include "Browser/ListView/ListOutlineView.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/SelectionDock.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QSet>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

QSet<QUrl> asSet(const QList<QUrl>& urls) {
    return QSet<QUrl>(urls.begin(), urls.end());
}

class PaneOneSelection : public ::testing::Test {
protected:
    TempDir dir;
    BrowserWindowController* window = nullptr;

    // A folder of `count` files whose sizes are their names' order shuffled
    // (`count` not a multiple of 37).
    void openFolder(int count) {
        for (int i = 0; i < count; ++i)
            dir.writeFile(
                QStringLiteral("F/item-%1.txt").arg(i, 4, 10, QLatin1Char('0')).toUtf8().constData(),
                QByteArray(100 + (i * 37) % count * 10, 'x'));
        routeCommandsThroughWindows();
        window = BrowserWindowController::open(dir.url("F", true));
        window->window()->resize(1000, 700);
        window->window()->show();
        settle();
        ASSERT_TRUE(waitFor([&] { return pane()->isListed() && pane()->visibleItems().size() == count; }));
        pane()->setViewMode(ViewMode::list, false);
        settle();
        focus(pane());
    }

    void TearDown() override { closeWindowsAndForget(); }

    FolderViewController* pane() const { return window->folder(); }

    QUrl urlOf(int i) const {
        return dir.url(QStringLiteral("F/item-%1.txt").arg(i, 4, 10, QLatin1Char('0')).toUtf8().constData());
    }

    FileOutlineView* outline() const {
        auto* list = dynamic_cast<ListViewController*>(pane()->fileView());
        return list ? list->outlineView() : nullptr;
    }

    // Clicks the list's row of `url`.
    void clickRow(const QUrl& url, Qt::KeyboardModifiers modifiers) {
        FileOutlineView* view = outline();
        ASSERT_TRUE(view);
        int row = -1;
        const VisibleItems& items = pane()->visibleItems();
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i].url() == url) row = int(i);
        ASSERT_GE(row, 0);
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
        settle();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        settle();
    }

    // The pane and its view show `selected` with `current` current and in view.
    void expectKept(const QSet<QUrl>& selected, const QUrl& current) {
        EXPECT_EQ(asSet(pane()->selectedURLs()), selected);
        EXPECT_EQ(pane()->currentURL(), current);
        FileView* view = pane()->fileView();
        ASSERT_TRUE(view);
        if (view->showsWholeSelection()) {
            EXPECT_TRUE(waitFor([&] { return asSet(view->selectedURLs()) == selected; }));
            EXPECT_EQ(view->currentURL(), current);
        } else {
            // A view that marks one item marks the current one.
            EXPECT_TRUE(waitFor([&] { return view->selectedURLs() == QList<QUrl>{current}; }))
                << view->selectedURLs().value(0).toString().toStdString() << " "
                << view->selectedURLs().size();
        }
        EXPECT_TRUE(waitFor([&] { return view->showsInView(current); }));
    }
};

const struct {
    const char* name;
    Qt::Key key;
    ViewMode mode;
} viewKeys[] = {
    {"icons", Qt::Key_1, ViewMode::icons},     {"columns", Qt::Key_3, ViewMode::columns},
    {"gallery", Qt::Key_4, ViewMode::gallery}, {"size map", Qt::Key_5, ViewMode::sizeMap},
    {"mosaic", Qt::Key_6, ViewMode::mosaic},   {"list", Qt::Key_2, ViewMode::list},
};

TEST_F(PaneOneSelection, SelectionAndCurrentItemSurviveEveryViewAndASort) {
    openFolder(60);
    // The current item ranks in the middle by size: a sort either way moves it far.
    const QUrl a = urlOf(2), b = urlOf(5), c = urlOf(56);
    clickRow(a, Qt::NoModifier);
    clickRow(b, Qt::ControlModifier);
    clickRow(c, Qt::ControlModifier);
    const QSet<QUrl> three{a, b, c};
    ASSERT_EQ(asSet(pane()->selectedURLs()), three);
    ASSERT_EQ(pane()->currentURL(), c);

    auto* status = pane()->findChild<QLabel*>(QStringLiteral("StatusLine"));
    ASSERT_TRUE(status);
    for (const auto& view : viewKeys) {
        SCOPED_TRACE(view.name);
        press(view.key, Qt::ControlModifier);
        ASSERT_EQ(pane()->viewMode(), view.mode);
        expectKept(three, c);
        // The status line and the dock count the pane's selection, whatever the view marks.
        EXPECT_TRUE(status->text().startsWith(QStringLiteral("3 of 60 selected")))
            << status->text().toStdString();
        if (auto* dock = pane()->findChild<SelectionDock*>()) {
            EXPECT_TRUE(dock->label()->text().contains(u'3'));
        }
    }

    // Sorted by size the current item moves away from where the list shows: it stays in view.
    FileOutlineView* view = outline();
    ASSERT_TRUE(view);
    QHeaderView* header = view->header();
    const int size = ListOutlineModel::size;
    ASSERT_FALSE(header->isSectionHidden(size));
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(size) + header->sectionSize(size) / 2, header->height() / 2));
    ASSERT_TRUE(waitFor([&] { return pane()->session().contents().order().key == SortKey::size; }));
    settle();
    expectKept(three, c);
    for (const auto& view : viewKeys) {
        SCOPED_TRACE(std::string("sorted, ") + view.name);
        press(view.key, Qt::ControlModifier);
        expectKept(three, c);
    }
}

TEST_F(PaneOneSelection, ALongFolderScrolledToItsEndKeepsTheCurrentItemInViewAcrossViews) {
    openFolder(1000);
    clickRow(urlOf(0), Qt::NoModifier);
    press(Qt::Key_End);
    const QUrl last = pane()->visibleItems()[pane()->visibleItems().size() - 1].url();
    ASSERT_EQ(pane()->currentURL(), last);
    ASSERT_TRUE(pane()->fileView()->showsInView(last));
    // The size map gathers a thousand small files into one tile: it is left out.
    for (const auto& view : viewKeys) {
        if (view.mode == ViewMode::sizeMap) continue;
        SCOPED_TRACE(view.name);
        press(view.key, Qt::ControlModifier);
        ASSERT_EQ(pane()->viewMode(), view.mode);
        expectKept({last}, last);
    }
}

TEST_F(PaneOneSelection, AViewScrolledAwayFromTheCurrentItemKeepsItsPlaceAcrossViews) {
    openFolder(1000);
    clickRow(urlOf(0), Qt::NoModifier);
    // The wheel takes the list far from the selected, current first item.
    FileOutlineView* list = outline();
    ASSERT_TRUE(list);
    const QPoint at = list->viewport()->rect().center();
    for (int notch = 0; notch < 40; ++notch) {
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
    }
    settle();
    const QUrl place = pane()->fileView()->firstShownURL();
    ASSERT_FALSE(place.isEmpty());
    ASSERT_NE(place, urlOf(0));
    ASSERT_FALSE(pane()->fileView()->showsInView(urlOf(0)));
    for (const auto& view : {viewKeys[0], viewKeys[5]}) {
        SCOPED_TRACE(view.name);
        press(view.key, Qt::ControlModifier);
        EXPECT_EQ(pane()->selectedURLs(), QList<QUrl>{urlOf(0)});
        EXPECT_EQ(pane()->currentURL(), urlOf(0));
        EXPECT_TRUE(pane()->fileView()->showsInView(place));
        EXPECT_FALSE(pane()->fileView()->showsInView(urlOf(0)));
    }
}

} // namespace
