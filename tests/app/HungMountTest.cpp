// A mount that stops answering (a hung NFS or FUSE server): every lookup of
// a path on it blocks. It must hold up only the work on that mount: other
// panes list, the main thread never waits for it, and a path on it stored
// from the last run doesn't hold the first window back.
#include "App/Router.h"
#include "App/Workspaces.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneMarks/RecentFolders.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/FolderPeek.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "FileCore/FolderContents.h"
#include "FileCore/Remote/RemoteFileItem.h"
#include "Operations/OperationCenter.h"
#include "Remote/RemotePreviews.h"
#include "Sidebar/SidebarActions.h"
#include "Sidebar/SidebarController.h"
#include "Support/FolderSizes.h"
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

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

// A real mount that never answers: a FUSE file system whose server never
// reads its device, so every call that reaches it (a stat of any path on it,
// its listing, its free space) waits in the kernel. Cutting it off (closing
// the device) makes every waiting and later call fail at once. Mount it only
// in a mount namespace of its own, so nothing else on the machine sees it.
//
// A call on the main thread would wait too, and the test with it: a watchdog
// notices when the main thread has not turned for a while, then cuts the
// mount off so the test goes on, and reports it.
class HungFuseMount {
public:
    explicit HungFuseMount(const QByteArray& folder) : m_folder(folder) {
        m_device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_device < 0) return;
        const QByteArray options =
            "fd=" + QByteArray::number(m_device) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("kestrove-test", folder.constData(), "fuse.kestrove-test", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            ::close(m_device.exchange(-1));
            return;
        }
        m_mounted = true;
        m_beat.start();
        QObject::connect(&m_heartbeat, &QTimer::timeout, [this] { m_lastBeat = m_beat.elapsed(); });
        m_heartbeat.start(20);
        m_watchdog = std::thread([this] { watch(); });
    }
    ~HungFuseMount() {
        m_ending = true;
        if (m_watchdog.joinable()) m_watchdog.join();
        cutOff();
        WorkPools::waitForDone(20000);
        if (m_mounted) ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    // Every call waiting on the mount fails now, and so does every later one.
    void cutOff() {
        const int device = m_device.exchange(-1);
        if (device >= 0) ::close(device);
    }
    bool mainThreadWaited() const { return m_mainThreadWaited; }

private:
    void watch() {
        while (!m_ending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Far longer than any turn of the event loop, even on a busy machine.
            if (m_beat.elapsed() - m_lastBeat > 15000 && m_device >= 0) {
                m_mainThreadWaited = true;
                cutOff();
            }
        }
    }

    QByteArray m_folder;
    std::atomic<int> m_device = -1;
    bool m_mounted = false;
    QElapsedTimer m_beat;
    std::atomic<qint64> m_lastBeat = 0;
    QTimer m_heartbeat;
    std::thread m_watchdog;
    std::atomic<bool> m_ending = false;
    std::atomic<bool> m_mainThreadWaited = false;
};

// Set in the environment of the test program run again in a mount namespace
// of its own.
constexpr const char* privateMountsRun = "KESTROVE_TEST_PRIVATE_MOUNTS";

// Runs the current test again in a new process with a private mount
// namespace; its output on failure. Skips when no such namespace can be made.
void runWithPrivateMounts() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(privateMountsRun), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    if (!child.waitForStarted()) GTEST_SKIP() << "no unshare program";
    ASSERT_TRUE(child.waitForFinished(180000)) << "the run in its own mount namespace did not end";
    const QByteArray output = child.readAll();
    if (child.exitCode() != 0 && output.contains("unshare failed")) GTEST_SKIP() << output.constData();
    if (output.contains("[  SKIPPED ]")) GTEST_SKIP() << output.constData();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
}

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
        // Every thread of its pool is stuck: four, or one once the program
        // has met more volumes than get four each (as it has after many tests).
        const int threads = WorkPools::forPath(hung)->maxThreadCount();
        ASSERT_TRUE(waitFor([&] { return mount.stalled() >= threads; }));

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

TEST_F(HungMountTest, AFuseMountThatNeverAnswersHoldsUpNothingElse) {
    if (qEnvironmentVariableIsEmpty(privateMountsRun)) return runWithPrivateMounts();
    HungFuseMount mount(hung);
    if (!mount.isMounted()) GTEST_SKIP() << "no FUSE mount can be made here";
    const QString onMount = FileName::decode(dir.path("hung/inside"));
    const QString elsewhere = FileName::decode(dir.path("A"));

    // Launch: the windows of the last run, with tabs on the mount, and the
    // recent folders.
    UserDefaults::standard().setValue(WindowState::key,
                                      QJsonArray{QJsonArray{onMount, elsewhere}, QJsonArray{onMount}});
    ASSERT_TRUE(WindowState::restore());
    ASSERT_EQ(BrowserWindowController::all().size(), 3);
    for (BrowserWindowController* window : BrowserWindowController::all())
        window->window()->show();
    FolderViewController* first = BrowserWindowController::all().at(1)->folder();
    EXPECT_TRUE(waitFor([&] { return lists(first, folder("A"), 2); }));
    UserDefaults recentStore(QStringLiteral("test.recent.") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces));
    recentStore.setValue(RecentFolders::key, QJsonArray{onMount, elsewhere});
    RecentFolders recent(recentStore);
    EXPECT_EQ(recent.urls.size(), 2);

    // More panes on the mount than it has threads.
    QList<QPointer<FolderViewController>> stuck;
    for (int i = 0; i < WorkPools::threadsPerVolume + 2; ++i)
        stuck.append(BrowserWindowController::all().at(1)->split(first, PaneEdge::right,
                                                                 dir.url("hung/inside", true)));
    runFor(300);

    // Every other pane lists and navigates; a new window lists.
    first->goTo(folder("B"));
    EXPECT_TRUE(waitFor([&] { return lists(first, folder("B"), 2); }));
    BrowserWindowController* other = BrowserWindowController::open(folder("A"));
    other->window()->show();
    EXPECT_TRUE(waitFor([&] { return lists(other->folder(), folder("A"), 2); }));
    for (const QPointer<FolderViewController>& pane : stuck)
        EXPECT_TRUE(pane && pane->session().isLoading());

    // A folder of the mount dragged over the sidebar's favourites is not
    // taken as one while nothing is known of it; a request from outside to
    // show a file on the mount is taken at once.
    SidebarController* sidebar = other->content()->findChild<SidebarController*>();
    ASSERT_TRUE(sidebar);
    QMimeData dragged;
    dragged.setUrls({dir.url("hung/inside", true)});
    SidebarActions::Proposal between;
    between.kind = SidebarActions::Proposal::Kind::section;
    between.sectionTitle = QStringLiteral("Places");
    between.childIndex = 0;
    for (int move = 0; move < 3; ++move)
        EXPECT_NE(sidebar->validateDrop(&dragged, Qt::CopyAction | Qt::LinkAction, {}, between).what,
                  SidebarActions::Decision::What::addFavourites);
    EXPECT_TRUE(Router::show(dir.url("hung/inside/file.txt")));
    runFor(300);
    EXPECT_FALSE(mount.mainThreadWaited()) << "the main thread waited for the hung mount";

    // Cut off, the mount's panes stop waiting.
    mount.cutOff();
    for (const QPointer<FolderViewController>& pane : stuck)
        EXPECT_TRUE(waitFor([&] { return !pane || !pane->session().isLoading(); }));
    EXPECT_FALSE(mount.mainThreadWaited()) << "the main thread waited for the hung mount";
}

// A copy out of a mount that never answers, stopped at quit, can't end: the
// program's end lets it be after its moment instead of waiting for it.
TEST_F(HungMountTest, TheProgramsEndDoesNotWaitForACopyStuckOnIt) {
    if (qEnvironmentVariableIsEmpty(privateMountsRun)) return runWithPrivateMounts();
    HungFuseMount mount(hung);
    if (!mount.isMounted()) GTEST_SKIP() << "no FUSE mount can be made here";
    OperationCenter& center = OperationCenter::shared();
    center.transfer(OperationCenter::Mode::copy, {dir.url("hung/inside/file.txt")}, folder("A"));
    ASSERT_EQ(center.running(), 1);
    center.stopAll();
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(OperationCenter::finish(300));
    EXPECT_LT(timer.elapsed(), 10000);
    // Cut off, the copy fails at once, and the end has nothing to wait for.
    mount.cutOff();
    EXPECT_TRUE(OperationCenter::finish(20000));
    EXPECT_TRUE(waitFor([&] { return center.running() == 0; }));
    EXPECT_FALSE(mount.mainThreadWaited()) << "the main thread waited for the hung mount";
}

TEST_F(HungMountTest, BackgroundLooksAtOtherVolumesGoOn) {
    // Folder peeks, folder sizes and thumbnails: more of each on the hung
    // mount than any pool of theirs has threads, then one of each elsewhere.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray picture;
    QBuffer buffer(&picture);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "png").write(image));
    const auto itemOf = [](const QByteArray& path) {
        const std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(path));
        EXPECT_TRUE(item) << path.constData();
        return item.value_or(FileItem());
    };
    QList<FileItem> stuckFolders, stuckPictures;
    for (int i = 0; i < 10; ++i) {
        const QByteArray name = "hung/f" + QByteArray::number(i);
        stuckFolders.append(itemOf(dir.makeFolder(name)));
        stuckPictures.append(itemOf(dir.writeFile(name + ".png", picture)));
    }
    const FileItem folderA = itemOf(dir.path("A"));
    const FileItem pictureA = itemOf(dir.writeFile("A/picture.png", picture));

    FolderPeek peek;
    FolderSizes sizes;
    HungMount mount(hung); // goes first, so the work on it ends before the services
    for (int i = 0; i < stuckFolders.size(); ++i) {
        peek.request(stuckFolders[i], false);
        sizes.request(stuckFolders[i].url());
        Thumbnails::shared().request(stuckPictures[i], 64, true, &peek, [](const QImage&) {});
    }
    ASSERT_TRUE(waitFor([&] { return mount.stalled() >= WorkPools::forPath(hung)->maxThreadCount(); }));

    bool drawn = false;
    peek.request(folderA, false);
    sizes.request(folderA.url());
    Thumbnails::shared().request(pictureA, 64, true, &peek, [&](const QImage& made) { drawn = !made.isNull(); });
    const auto peeked = [&] { return peek.info(folderA).has_value(); };
    const auto measured = [&] { return sizes.sizeOf(folderA.url()).has_value(); };
    waitFor([&] { return peeked() && measured() && drawn; });
    EXPECT_TRUE(peeked()) << "folder peek";
    EXPECT_TRUE(measured()) << "folder size";
    EXPECT_TRUE(drawn) << "thumbnail";
    EXPECT_TRUE(peek.isPending(stuckFolders.first()));
    EXPECT_TRUE(mount.mainThreadLookups().isEmpty()) << mount.mainThreadLookups().first().constData();
    mount.release();
    sizes.waitForDone();
}

TEST_F(HungMountTest, ServerFilesCopiesInACacheOnItAreLookedForOffTheMainThread) {
    // The caches folder on the hung mount: Quick Look and the views ask for a
    // server file's local copy, which is already there.
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", dir.makeFolder("hung/cache"));
    const auto restore = qScopeGuard([&] {
        if (hadCache)
            qputenv("XDG_CACHE_HOME", oldCache);
        else
            qunsetenv("XDG_CACHE_HOME");
    });
    const FileItem file =
        RemoteFileItem::make(RemoteItem(QStringLiteral("/pic.jpg"), false, 4, Date::fromUnix(1700000000)),
                             RemoteLocation(QUuid::createUuid(), QStringLiteral("/")));
    const QUrl copy = RemotePreviews::cacheURL(file).value();
    dir.writeFile(FileUrl::path(copy).mid(dir.path().size() + 1), "data");

    std::optional<std::optional<QUrl>> local;
    std::optional<QList<QUrl>> fetched;
    {
        HungMount mount(hung);
        RemotePreviews::local(file, [&](const std::optional<QUrl>& url) { local = url; });
        RemotePreviews::fetch({file}, [&](const QList<QUrl>& urls) { fetched = urls; });
        EXPECT_TRUE(mount.mainThreadLookups().isEmpty()) << mount.mainThreadLookups().first().constData();
        ASSERT_TRUE(waitFor([&] { return mount.stalled() == 2; }));
        EXPECT_FALSE(local);
        EXPECT_FALSE(fetched);
        mount.release();
        ASSERT_TRUE(waitFor([&] { return local && fetched; }));
    }
    EXPECT_EQ(*local, copy);
    EXPECT_EQ(*fetched, QList<QUrl>{copy});
}
