// A mount that stops answering (a hung NFS or FUSE server): every lookup of
// a path on it blocks. It must hold up only the work on that mount: other
// panes list, the main thread never waits for it, and a path on it stored
// from the last run doesn't hold the first window back.
#include "App/Workspaces.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Browser/RecentFolders.h"
#include "Browser/WindowState.h"
#include "BrowserTestSupport.h"
#include "FileCore/FolderContents.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// A folder standing in for a mount that hangs: it counts as a volume of its
// own, and every lookup of a path inside it blocks until the test ends. A
// lookup on the main thread is not blocked (the test would hang) but noted:
// that is the fault under test.
class HungMount {
public:
    explicit HungMount(const QByteArray& folder) : m_folder(folder) {
        WorkPools::setTestVolumes({folder});
        MountStall::setHook([this](const QByteArray& path) { stall(path); });
    }
    ~HungMount() {
        release();
        MountStall::setHook({});
        WorkPools::waitForDone(20000);
        WorkPools::setTestVolumes({});
    }
    void release() {
        std::lock_guard guard(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    // The lookups of paths on the mount made on the main thread.
    QList<QByteArray> mainThreadLookups() {
        std::lock_guard guard(m_lock);
        return m_onMain;
    }
    int stalled() {
        std::lock_guard guard(m_lock);
        return m_stalled;
    }

private:
    void stall(const QByteArray& path) {
        if (path != m_folder && !path.startsWith(m_folder + '/')) return;
        std::unique_lock guard(m_lock);
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            m_onMain.append(path);
            return;
        }
        ++m_stalled;
        // Bounded, so that a fault can't leave the test program hanging.
        m_changed.wait_for(guard, std::chrono::seconds(60), [this] { return m_released; });
        --m_stalled;
    }

    QByteArray m_folder;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_stalled = 0;
    QList<QByteArray> m_onMain;
};

void closeAll() {
    for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
        c->close();
    QCoreApplication::processEvents();
}

bool lists(FolderViewController* pane, const QUrl& folder, qsizetype count) {
    return FileUrl::path(pane->session().url()) == FileUrl::path(folder) && !pane->session().isLoading() &&
           pane->session().contents().all().size() == count;
}

class HungMountTest : public ::testing::Test {
protected:
    TempDir dir;
    QByteArray hung;

    void SetUp() override {
        hung = dir.makeFolder("hung");
        dir.makeFolder("hung/inside");
        dir.writeFile("hung/inside/file.txt", "x");
        for (const char* name : {"A", "B"}) {
            dir.makeFolder(name);
            dir.writeFile(QByteArray(name) + "/one.txt", "1");
            dir.writeFile(QByteArray(name) + "/two.txt", "2");
        }
    }
    void TearDown() override {
        WindowState::frozen = true;
        closeAll();
        WindowState::frozen = false;
        UserDefaults::standard().remove(WindowState::key);
    }
    QUrl folder(const char* name) const { return dir.url(name, true); }
};

} // namespace

TEST_F(HungMountTest, PanesOnOtherVolumesGoOnListing) {
    BrowserWindowController* window = BrowserWindowController::open(folder("A"));
    FolderViewController* first = window->folder();
    ASSERT_TRUE(waitFor([&] { return lists(first, folder("A"), 2); }));
    {
        HungMount mount(hung);
        // More panes on the hung mount than it has threads: its work queues
        // behind the stuck lookups.
        QList<FolderViewController*> stuck;
        for (int i = 0; i < WorkPools::threadsPerVolume + 2; ++i) {
            FolderViewController* pane = window->split(first, PaneEdge::right, dir.url("hung/inside", true));
            ASSERT_TRUE(pane);
            stuck.append(pane);
        }
        ASSERT_TRUE(waitFor([&] { return mount.stalled() >= WorkPools::threadsPerVolume; }));

        // The other panes list, and navigate, as ever.
        first->goTo(folder("B"));
        EXPECT_TRUE(waitFor([&] { return lists(first, folder("B"), 2); }));
        BrowserWindowController* other = BrowserWindowController::open(folder("A"));
        EXPECT_TRUE(waitFor([&] { return lists(other->folder(), folder("A"), 2); }));
        for (FolderViewController* pane : stuck)
            EXPECT_TRUE(pane->session().isLoading());
        EXPECT_TRUE(mount.mainThreadLookups().isEmpty()) << mount.mainThreadLookups().first().constData();

        // Once the mount answers, its panes list too.
        mount.release();
        for (FolderViewController* pane : stuck)
            EXPECT_TRUE(waitFor([&] { return lists(pane, dir.url("hung/inside", true), 1); }));
    }
}

TEST_F(HungMountTest, StoredPathsOnAHungMountDontHoldTheFirstWindow) {
    HungMount mount(hung);
    const QString onMount = FileName::decode(dir.path("hung/inside"));
    const QString elsewhere = FileName::decode(dir.path("A"));

    // The windows of the last run: one tab on the hung mount, one elsewhere.
    UserDefaults::standard().setValue(WindowState::key,
                                      QJsonArray{QJsonArray{onMount, elsewhere}, QJsonArray{onMount}});
    ASSERT_TRUE(WindowState::restore());
    ASSERT_EQ(BrowserWindowController::all().size(), 3);
    EXPECT_TRUE(
        waitFor([&] { return lists(BrowserWindowController::all().at(1)->folder(), folder("A"), 2); }));

    // The recent folders read at launch.
    UserDefaults recentStore(QStringLiteral("test.recent.") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces));
    recentStore.setValue(RecentFolders::key, QJsonArray{onMount, elsewhere});
    RecentFolders recent(recentStore);
    EXPECT_EQ(recent.urls.size(), 2);

    // Nothing of it looked at the mount on the main thread, and the main
    // thread still turns: the windows are there, the tabs on the mount list
    // when it answers.
    QCoreApplication::processEvents();
    EXPECT_TRUE(mount.mainThreadLookups().isEmpty()) << mount.mainThreadLookups().first().constData();
    mount.release();
    EXPECT_TRUE(waitFor([&] {
        return lists(BrowserWindowController::all().first()->folder(), dir.url("hung/inside", true), 1);
    }));
    EXPECT_EQ(recent.urls.size(), 2);
}
