// Kestrove's entry: switches, migration and the private home of a self-check
// run come first; then one instance per session, and the event loop.
#include "App/AppDelegate.h"
#include "App/ProgramEntry.h"
#include "App/SelfCheckModule.h"
#include "App/SingleInstance.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Demo/Demo.h"
#include "Operations/OperationCenter.h"
#include "Support/RunMode.h"
#include "Support/Translations.h"
#include "Tour/Tour.h"
#include "platform/FontConfig.h"
#include "platform/Processes.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <optional>

using namespace kestrove;

namespace {

std::optional<QJsonObject> settingsBeforeTestRun;

void restoreSettingsAtExit() {
    if (settingsBeforeTestRun) ProgramEntry::restoreSettings(*settingsBeforeTestRun);
    UserDefaults::flushAll();
}

// What a launch costs, for the launch benchmark: with KESTROVE_LAUNCH_PROBE=paint
// the program prints "first-paint <ms>" once the first browser window has been
// drawn, and quits; with =listing it goes on until that window's pane has
// listed its folder and drawn it, then prints "listed <rows> longest-stall-ms
// <ms> drawn-ms <ms> longest-slice-cpu-ms <ms>" and quits. Times are from the
// start of main(); with =thumbnails it goes on past the listing until every
// row that window's pane shows has its picture drawn, then prints
// "thumbnails <pictures> drawn-ms <ms>" and quits. The longest stall is the longest gap between the ticks of a
// 1 ms timer from the first paint on, the longest slice the most processor
// time the main thread used between two ticks (a stall less the time other
// programs held the processor or the disk made it wait).
class LaunchProbe : public QObject {
public:
    static void installIfAsked(const QElapsedTimer& sinceStart) {
        const QByteArray mode = qgetenv("KESTROVE_LAUNCH_PROBE");
        if (mode != "paint" && mode != "listing" && mode != "thumbnails") return;
        qApp->installEventFilter(new LaunchProbe(sinceStart, mode != "paint", mode == "thumbnails"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_checkQueued || !watched->isWidgetType()) return false;
        const auto* window = qobject_cast<QMainWindow*>(static_cast<QWidget*>(watched)->window());
        if (!window || BrowserWindowController::all().isEmpty() ||
            BrowserWindowController::all().first()->window() != window)
            return false;
        // The window's backing store is flushed once this paint is over.
        m_checkQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_checkQueued = false;
            painted();
        });
        return false;
    }

private:
    LaunchProbe(const QElapsedTimer& sinceStart, bool listing, bool pictures)
        : QObject(qApp), m_sinceStart(sinceStart), m_listing(listing), m_pictures(pictures) {}

    void painted() {
        if (!m_firstPaint) {
            m_firstPaint = m_sinceStart.elapsed();
            std::printf("first-paint %lld\n", *m_firstPaint);
            std::fflush(stdout);
            if (!m_listing) {
                QCoreApplication::quit();
                return;
            }
            m_tick.start();
            m_tickCpu = threadCpuMs();
            auto* timer = new QTimer(this);
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(1);
            connect(timer, &QTimer::timeout, this, [this] {
                m_longestStall = std::max(m_longestStall, m_tick.restart());
                const double cpu = threadCpuMs();
                m_longestSlice = std::max(m_longestSlice, cpu - m_tickCpu);
                m_tickCpu = cpu;
                const BrowserWindowController* window = BrowserWindowController::all().value(0);
                FolderViewController* pane = window ? window->folder() : nullptr;
                if (!pane) return;
                if (pane->session().isLoading())
                    m_sawLoading = true;
                else if (m_sawLoading || !pane->session().contents().visible().isEmpty())
                    m_loaded = true;
                // Pictures that were all drawn before the listing was seen
                // whole: one more paint says so.
                if (m_pictures && m_loaded && !m_done && !m_repaintAsked && pane->rolesUpdater()) {
                    const auto shown = pane->rolesUpdater()->shownPictures();
                    if (shown && shown->waiting == 0 && shown->arrived > 0) {
                        m_repaintAsked = true;
                        window->window()->update();
                    }
                }
            });
            timer->start();
            return;
        }
        // The first paint after the listing landed shows it.
        if (!m_loaded || m_done) return;
        const BrowserWindowController* window = BrowserWindowController::all().value(0);
        FolderViewController* pane = window ? window->folder() : nullptr;
        if (m_pictures) {
            // The first paint once every shown row's picture arrived shows them.
            PaneRolesUpdater* updater = pane ? pane->rolesUpdater() : nullptr;
            const auto shown = updater ? updater->shownPictures() : std::nullopt;
            if (!shown || shown->waiting > 0 || shown->arrived == 0) return;
            m_done = true;
            std::printf("thumbnails %d drawn-ms %lld\n", shown->arrived, m_sinceStart.elapsed());
            std::fflush(stdout);
            QCoreApplication::quit();
            return;
        }
        m_done = true;
        std::printf("listed %lld longest-stall-ms %lld drawn-ms %lld longest-slice-cpu-ms %.0f\n",
                    pane ? (long long)pane->session().contents().visible().size() : 0LL, m_longestStall,
                    m_sinceStart.elapsed(), m_longestSlice);
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    static double threadCpuMs() { return Processes::threadCpuMilliseconds(); }

    const QElapsedTimer& m_sinceStart;
    const bool m_listing;
    const bool m_pictures;
    bool m_checkQueued = false;
    std::optional<qint64> m_firstPaint;
    QElapsedTimer m_tick;
    qint64 m_longestStall = 0;
    double m_tickCpu = 0;
    double m_longestSlice = 0;
    bool m_sawLoading = false;
    bool m_loaded = false;
    bool m_done = false;
    bool m_repaintAsked = false;
};

} // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Large blocks of the main thread (a large folder's rows, a view's layout
    // of them) come from its heap and stay there once freed, so that pages
    // readied for them ahead are not handed back: the limits the allocator
    // would reach by itself after the first such block is freed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    if (const auto status = ProgramEntry::runBeforeApplication(argc, argv)) return *status;
    // The window's first callers find the user's folders already read.
    WorkPools::forPath(SupportPaths::configHome())->start([] { UserFolders::readAhead(); });
    // The fonts' configuration loads meanwhile, beside the display's connection.
    WorkPools::system()->start([] { FontConfig::readAhead(); });

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrove"));
    QApplication::setOrganizationName(QStringLiteral("Kestrove"));
    QApplication::setApplicationVersion(ProgramEntry::versionNumber());
    QApplication::setDesktopFileName(QStringLiteral("app.kestrove.Kestrove"));
    Translations::install();
    LaunchProbe::installIfAsked(sinceStart);

    const ProgramEntry::Switches switches = ProgramEntry::switches(QCoreApplication::arguments());
    RunMode::install(ProgramEntry::runMode(switches));
    if (switches.scripted()) {
        settingsBeforeTestRun = ProgramEntry::captureSettings();
        std::atexit(restoreSettingsAtExit);
        std::at_quick_exit(restoreSettingsAtExit);
    }

    // The self-check's script, from its module, starts at the end of the launch.
    AppDelegate delegate(switches);
    if (switches.e2e) {
        QString why;
        LaunchScript* selfCheck = SelfCheckModule::load(QCoreApplication::applicationDirPath(), &why);
        if (!selfCheck) {
            std::printf("FAIL  the self-check's module couldn't be loaded: %s\n", qPrintable(why));
            std::puts("0 passed, 1 failed");
            return 1;
        }
        delegate.addLaunchScript(selfCheck);
    }
    // The tour on a first launch, and the demo with "--demo", after it.
    TourAtLaunch tour(delegate);
    delegate.addLaunchScript(&tour);
    Demo::AtLaunch demo;
    delegate.addLaunchScript(&demo);
    // Scripted runs are their own private world; a normal launch joins the running one.
    std::optional<SingleInstance> instance;
    if (!switches.scripted()) {
        const SingleInstance::Request request{QCoreApplication::arguments().mid(1),
                                              ProgramEntry::workingFolder()};
        // An earlier instance that hangs holds the launch up for a moment at most.
        if (SingleInstance::forward(request, SingleInstance::socketPath(), SingleInstance::launchWaitMs))
            return 0;
        instance.emplace([&delegate](const SingleInstance::Request& r) { delegate.handle(r); });
        instance->listen();
    }
    QTimer::singleShot(0, &delegate, &AppDelegate::didFinishLaunching);
    const int status = app.exec();
    // The settings' last changes are on disk before anything else ends.
    UserDefaults::flushAll();
    // Work still running once the workers had their moment would go on using
    // the libraries' data while the end of the program tears it down: the
    // program then ends without tearing anything down, after its own last
    // steps (those registered with at_quick_exit).
    // Operations stopped at quit end quickly; one stuck on a mount that
    // stopped answering would hold the program's end forever.
    const bool finished = WorkPools::finish(WorkPools::finishWaitMs);
    if (!OperationCenter::finish(WorkPools::finishWaitMs) || !finished) {
        std::fflush(nullptr);
        std::quick_exit(status);
    }
    return status;
}
