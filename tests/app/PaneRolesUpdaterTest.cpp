#include "Browser/PaneRolesUpdater.h"

#include "Browser/FolderViewController.h"
#include "Browser/ListViewController.h"
#include "Browser/PaneItemModel.h"
#include "PaneStandIns.h"
#include "Support/FolderSizes.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QScrollBar>
#include <QSet>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

// Walks of the old folder that never end on their own: they hold both of the
// measuring threads until they are cancelled. Folders elsewhere measure at once.
class HeldWalks {
public:
    explicit HeldWalks(QByteArray held) : m_held(std::move(held)) {
        FolderSizes::measurer = [this](const QByteArray& path, const FolderSizer::CancelTest& isCancelled)
            -> std::optional<FolderSizer::Result> {
            if (!path.startsWith(m_held)) return FolderSizer::Result(7, 7, 1, 0);
            std::unique_lock lock(m_lock);
            ++m_started;
            while (!isCancelled() && !m_released)
                m_wake.wait_for(lock, std::chrono::milliseconds(2));
            return std::nullopt;
        };
    }
    ~HeldWalks() {
        {
            std::lock_guard lock(m_lock);
            m_released = true;
        }
        FolderSizes::shared().cancelPending();
        FolderSizes::shared().waitForDone();
        FolderSizes::measurer = nullptr;
    }
    int started() {
        std::lock_guard lock(m_lock);
        return m_started;
    }

private:
    QByteArray m_held;
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_started = 0;
    bool m_released = false;
};

QSet<int> pendingRows(FolderViewController& pane) {
    QSet<int> rows;
    const PaneItemModel& model = pane.itemModel();
    QSet<QUrl> pending;
    for (const QUrl& url : pane.rolesUpdater()->pending())
        pending.insert(url);
    for (int row = 0; row < model.rowCount(); ++row)
        if (pending.contains(model.item(row).url())) rows.insert(row);
    return rows;
}

} // namespace

TEST(PaneRolesUpdater, AsksForTheShownRowsAndCancelsOnScrollAndNavigation) {
    test::TempDir dir;
    for (int i = 0; i < 300; ++i)
        dir.makeFolder("f/d" + QByteArray::number(i).rightJustified(3, '0'));
    dir.writeFile("g/x/file", "abc");
    HeldWalks walks(dir.path("f"));
    // A list view whatever view mode earlier tests left in the settings.
    test::standInViewMaker([](ViewMode) { return std::make_unique<ListViewController>(); });
    struct Restore {
        ~Restore() { test::standInViewMaker(nullptr); }
    } restore;
    FolderViewController pane(dir.url("f", true));
    pane.resize(700, 400);
    pane.show();
    ASSERT_TRUE(waitFor([&] { return pane.isListed(); }));
    auto* list = dynamic_cast<ListViewController*>(pane.fileView());
    ASSERT_TRUE(list);
    PaneRolesUpdater* updater = pane.rolesUpdater();

    // The shown rows and a band of one screenful: the top of the folder only.
    ASSERT_TRUE(waitFor([&] { return !updater->pending().isEmpty() && walks.started() == 2; }));
    const auto [bandFirst, bandLast] = updater->band();
    EXPECT_EQ(bandFirst, 0);
    EXPECT_GT(bandLast, 5);
    EXPECT_LT(bandLast, 60);
    QSet<int> rows = pendingRows(pane);
    EXPECT_EQ(rows.size(), bandLast + 1);
    for (int row : rows)
        EXPECT_LE(row, bandLast);

    // Scrolled to the end: the rows left behind leave the queue, their walks stop.
    const QUrl top = pane.itemModel().item(0).url();
    list->outlineView()->verticalScrollBar()->setValue(list->outlineView()->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitFor([&] { return updater->band().second == 299; }));
    EXPECT_FALSE(FolderSizes::shared().isInFlight(top));
    rows = pendingRows(pane);
    ASSERT_FALSE(rows.isEmpty());
    for (int row : rows)
        EXPECT_GE(row, updater->band().first);
    ASSERT_TRUE(waitFor([&] { return walks.started() >= 4; })); // two new walks took the threads

    // A new folder: nothing of the old one is waited for, and its own sizes
    // arrive although the old walks never end by themselves.
    const QList<QUrl> old = updater->pending();
    pane.goTo(dir.url("g", true));
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && pane.itemModel().rowCount() == 1; }));
    for (const QUrl& folder : old)
        EXPECT_FALSE(FolderSizes::shared().isInFlight(folder)) << folder.toString().toStdString();
    const QUrl x = dir.url("g/x", true);
    ASSERT_TRUE(waitFor([&] { return FolderSizes::shared().sizeOf(x).has_value(); }));
    EXPECT_EQ(pane.itemModel().index(0, 0).data(PaneItemModel::measuredSizeRole).toLongLong(), 7);
}
