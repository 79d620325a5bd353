// What a pane says of its selection, in a real browser window: the header's
// status line, the status bar and the selection dock tell the same count and
// size after every change, and the dock stays clear of what it could hide.
#include "Browser/ListView/ListOutlineView.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Design/SelectionDock.h"
#include "Sidebar/StorageCard.h"
#include "Support/DiskSpace.h"
#include "Support/Format.h"
#include "common/TestSupport.h"
#include "platform/MountTable.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

class PaneSelectionSummary : public ::testing::Test {
protected:
    TempDir dir;
    BrowserWindowController* window = nullptr;

    void SetUp() override {
        SelectionDock::setReduceMotion(true);
        // Ten files of 101, 202, … bytes, a zip and a folder.
        for (int i = 1; i <= 10; ++i)
            dir.writeFile(QStringLiteral("Documents/file-%1.txt").arg(i, 2, 10, QLatin1Char('0')).toUtf8(),
                          QByteArray(101 * i, 'x'));
        dir.writeFile("Documents/Folder/inside.txt", QByteArray(5000, 'x'));
        dir.writeFile("Other/a.txt", QByteArray(101, 'x'));
        dir.writeFile("Other/b.txt", QByteArray(303, 'x'));
    }

    void TearDown() override {
        closeWindowsAndForget();
        SelectionDock::setReduceMotion(std::nullopt);
    }

    void open(const QByteArray& folder) {
        routeCommandsThroughWindows();
        window = BrowserWindowController::open(dir.url(folder, true));
        window->window()->resize(1000, 700);
        window->window()->show();
        settle();
        ASSERT_TRUE(waitFor([&] { return pane()->isListed(); }));
        pane()->setViewMode(ViewMode::list, false);
        settle();
        focus(pane());
    }

    FolderViewController* pane() const { return window->folder(); }

    FileOutlineView* outline() const {
        auto* list = dynamic_cast<ListViewController*>(pane()->fileView());
        return list ? list->outlineView() : nullptr;
    }

    void clickRow(const QUrl& url, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        FileOutlineView* view = outline();
        ASSERT_TRUE(view);
        int row = -1;
        const VisibleItems& items = pane()->visibleItems();
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i].url().adjusted(QUrl::StripTrailingSlash) == url.adjusted(QUrl::StripTrailingSlash))
                row = int(i);
        ASSERT_GE(row, 0) << url.toString().toStdString();
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
        settle();
    }

    QString headerStatus() const { return pane()->header()->subtitleLabel()->text(); }
    QString statusBar() const { return pane()->findChild<QLabel*>(QStringLiteral("StatusLine"))->text(); }
    SelectionDock* dock() const { return pane()->findChild<SelectionDock*>(); }

    // The header and the status bar say `status`; the dock shows `dock`
    // (count and detail) or, for an empty text, is hidden.
    void expectSummary(const QString& status, const QString& dockText) {
        EXPECT_TRUE(headerStatus().startsWith(status)) << headerStatus().toStdString();
        EXPECT_EQ(headerStatus(), statusBar());
        SelectionDock* shown = dock();
        if (dockText.isEmpty()) {
            EXPECT_TRUE(!shown || (!shown->shown() && !shown->isVisible()));
            return;
        }
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->shown());
        QString text = shown->label()->text();
        if (!shown->detail()->text().isEmpty()) text += QStringLiteral(" · ") + shown->detail()->text();
        EXPECT_EQ(text, dockText);
    }
};

TEST_F(PaneSelectionSummary, HeaderStatusBarAndDockTellTheSameSelection) {
    open("Documents");
    ASSERT_EQ(pane()->visibleItems().size(), 11);
    const auto file = [&](int i) {
        return dir.url(QStringLiteral("Documents/file-%1.txt").arg(i, 2, 10, QLatin1Char('0')).toUtf8());
    };
    expectSummary(QStringLiteral("11 items"), QString());

    const struct {
        const char* name;
        int file; // 0: the folder
        Qt::KeyboardModifiers modifiers;
        QString status;
        QString dock;
    } steps[] = {
        {"one file", 1, Qt::NoModifier, QStringLiteral("1 of 11 selected  ·  101 bytes"),
         QStringLiteral("1 selected · 101 bytes")},
        {"a second file", 2, Qt::ControlModifier, QStringLiteral("2 of 11 selected  ·  303 bytes"),
         QStringLiteral("2 selected · 303 bytes")},
        {"a third file", 3, Qt::ControlModifier, QStringLiteral("3 of 11 selected  ·  606 bytes"),
         QStringLiteral("3 selected · 606 bytes")},
        // A folder alone has no size of files: no size is left over from before.
        {"the folder alone", 0, Qt::NoModifier, QStringLiteral("1 of 11 selected"),
         QStringLiteral("1 selected")},
        {"a file again", 4, Qt::NoModifier, QStringLiteral("1 of 11 selected  ·  404 bytes"),
         QStringLiteral("1 selected · 404 bytes")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        clickRow(step.file ? file(step.file) : dir.url("Documents/Folder", true), step.modifiers);
        expectSummary(step.status, step.dock);
        if (!step.file) {
            EXPECT_FALSE(headerStatus().contains(QStringLiteral("bytes"))) << headerStatus().toStdString();
        }
    }
}

// In German the numbers and sizes are German ones: a decimal comma, a
// full stop between thousands, in the status bar, the header and the list.
TEST_F(PaneSelectionSummary, SizesAndCountsFollowTheLocale) {
    const QByteArray big = dir.writeFile("Large/disk image.img", "");
    ASSERT_EQ(::truncate(big.constData(), 43'020'000'000), 0); // sparse: no space taken
    for (int i = 0; i < 1234; ++i)
        dir.writeFile("Large/f" + QByteArray::number(i), "");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    open("Large");
    ASSERT_TRUE(waitFor([&] { return pane()->visibleItems().size() == 1235; }));
    EXPECT_TRUE(statusBar().startsWith(QStringLiteral("1.235 items"))) << statusBar().toStdString();
    clickRow(dir.url("Large/disk image.img"));
    EXPECT_TRUE(waitFor([&] {
        return statusBar().startsWith(QStringLiteral("1 of 1.235 selected  ·  43,02 GB"));
    })) << statusBar().toStdString();
    EXPECT_EQ(headerStatus(), statusBar());
    QLocale::setDefault(QLocale::system());
}

TEST_F(PaneSelectionSummary, AnotherFolderStartsWithNothingSelected) {
    open("Other");
    pane()->setViewMode(ViewMode::list, true);
    const auto goTo = [&](const QByteArray& folder, qsizetype count) {
        pane()->goTo(dir.url(folder, true));
        ASSERT_TRUE(waitFor([&] { return pane()->isListed() && pane()->visibleItems().size() == count; }));
        settle();
    };
    clickRow(dir.url("Other/a.txt"));
    expectSummary(QStringLiteral("1 of 2 selected  ·  101 bytes"), QStringLiteral("1 selected · 101 bytes"));
    goTo("Documents", 11);
    EXPECT_TRUE(pane()->selectedURLs().isEmpty());
    expectSummary(QStringLiteral("11 items"), QString());

    // The next folder is shown in another view mode.
    pane()->setViewMode(ViewMode::icons, true);
    settle();
    goTo("Other", 2);
    ASSERT_EQ(pane()->viewMode(), ViewMode::list);
    clickRow(dir.url("Other/b.txt"));
    expectSummary(QStringLiteral("1 of 2 selected  ·  303 bytes"), QStringLiteral("1 selected · 303 bytes"));
    goTo("Documents", 11);
    EXPECT_EQ(pane()->viewMode(), ViewMode::icons);
    EXPECT_TRUE(pane()->selectedURLs().isEmpty());
    expectSummary(QStringLiteral("11 items"), QString());
}

// Every view is drawn under the dock, and the rows the keys move to stay
// clear of it.
TEST_F(PaneSelectionSummary, TheDockFloatsOverEveryViewAndKeepsClearOfTheCurrentRow) {
    for (int i = 0; i < 300; ++i)
        dir.writeFile(QStringLiteral("Long/row-%1.txt").arg(i, 3, 10, QLatin1Char('0')).toUtf8(), "x");
    open("Long");
    ASSERT_TRUE(waitFor([&] { return pane()->visibleItems().size() == 300; }));
    auto* content = pane()->findChild<QWidget*>(QStringLiteral("PaneContent"));
    ASSERT_TRUE(content);
    const QUrl first = dir.url("Long/row-000.txt");
    clickRow(first);
    ASSERT_TRUE(dock() && dock()->shown());
    const struct {
        const char* name;
        ViewMode mode;
    } modes[] = {{"icons", ViewMode::icons},      {"columns", ViewMode::columns},
                 {"gallery", ViewMode::gallery},  {"mosaic", ViewMode::mosaic},
                 {"size map", ViewMode::sizeMap}, {"list", ViewMode::list}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        pane()->setViewMode(mode.mode, false);
        settle();
        ASSERT_TRUE(dock()->isVisible());
        // What the pointer finds where the dock's label is, is the dock.
        const QPoint at = dock()->label()->mapTo(content, dock()->label()->rect().center());
        QWidget* top = content->childAt(at);
        EXPECT_TRUE(top == dock() || dock()->isAncestorOf(top))
            << (top ? top->metaObject()->className() : "nothing");
    }

    // Page Down after Page Down: the selected row is never under the dock.
    ASSERT_EQ(pane()->viewMode(), ViewMode::list);
    focus(outline());
    for (int i = 0; i < 50; ++i) {
        QTest::keyClick(outline(), Qt::Key_PageDown);
        settle();
        const QUrl current = pane()->currentURL();
        ASSERT_FALSE(current.isEmpty());
        int row = -1;
        for (qsizetype r = 0; r < pane()->visibleItems().size(); ++r)
            if (pane()->visibleItems()[r].url() == current) row = int(r);
        ASSERT_GE(row, 0);
        const QRect rect = outline()->visualRect(outline()->model()->index(row, 0));
        const QRect shown(outline()->viewport()->mapTo(content, rect.topLeft()), rect.size());
        ASSERT_FALSE(shown.intersects(dock()->geometry()))
            << i << ": row " << row << " at " << shown.y() << ", dock at " << dock()->geometry().y();
        ASSERT_TRUE(outline()->viewport()->rect().contains(rect)) << i;
    }
    EXPECT_EQ(pane()->currentURL(), pane()->visibleItems()[299].url());
}

// The pane's status bar and header, and the sidebar, show one reading of a
// volume's free space: a new reading reaches all of them.
TEST_F(PaneSelectionSummary, EveryFreeSpaceFigureIsTheSameReading) {
    open("Documents");
    ASSERT_TRUE(waitFor([&] { return statusBar().contains(QStringLiteral(" free")); }))
        << statusBar().toStdString();
    const QList<MountEntry> table = MountTable::read();
    const std::optional<QUrl> volume = DiskSpace::volume(dir.url("Documents", true), table);
    ASSERT_TRUE(volume);
    const bool sameAsSidebar = DiskSpace::volume(QUrl::fromLocalFile(QStringLiteral("/")), table) == volume;
    auto* card = window->window()->findChild<StorageCard*>();
    // A reading of the real disk may land after the one recorded here (every
    // change of the folder reads again): whichever reading is the last one,
    // every figure shows it.
    for (const int64_t free : {int64_t(1'234'000'000), int64_t(987'650'000'000)}) {
        SCOPED_TRACE(free);
        DiskSpace::shared().record(*volume, free);
        auto figure = [&] {
            const std::optional<int64_t> last = DiskSpace::shared().last(dir.url("Documents", true));
            return last ? Format::byteCount(*last) + QStringLiteral(" free") : QString();
        };
        EXPECT_TRUE(waitFor([&] {
            const QString shown = figure();
            return !shown.isEmpty() && statusBar().endsWith(shown) && headerStatus() == statusBar() &&
                   (!sameAsSidebar || !card || card->detailLabel()->text().startsWith(shown));
        })) << statusBar().toStdString() << " / " << headerStatus().toStdString() << " / "
            << (card ? card->detailLabel()->text().toStdString() : std::string()) << " / last "
            << figure().toStdString();
    }
}

} // namespace
