// The window under a real Wayland compositor (a private weston on a plain
// background of one colour, its seat fed from a private X11 display; started
// by WaylandCompositor.sh). The
// compositor, not the program, decides where a window and its popups go, so
// both are found in the compositor's own screenshots. Elsewhere these tests
// skip.
#include "ActivationTokensStandIn.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/ActivationTokens.h"
#include "Design/OpenWith.h"
#include "Design/Stage.h"
#include "ShellWiring.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace kestrove;

namespace {

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

class WaylandCompositor : public ::testing::Test {
protected:
    test::TempDir dir;
    std::optional<test::ShellWiring> wiring;
    QTemporaryDir shots;

    void SetUp() override {
        if (!onWayland() || qEnvironmentVariableIsEmpty("KESTROVE_TEST_SEAT_DISPLAY"))
            GTEST_SKIP() << "needs a Wayland compositor with a seat (ctest App.WaylandCompositor starts one)";
        wiring.emplace();
        test::routeCommandsThroughWindows();
    }
    void TearDown() override {
        WindowGlass::setMode(WindowGlass::Mode::solid);
        test::closeWindowsAndForget();
    }

    // Moves or presses the pointer of weston's seat, which reads the X11
    // display it runs on (xdotool there).
    static bool pointer(const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("KESTROVE_TEST_SEAT_DISPLAY"));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(30000) && tool.exitCode() == 0;
    }
    // The compositor's picture of the screen (weston-screenshooter, which
    // weston offers with --debug).
    QImage screen() {
        QDir folder(shots.path());
        for (const QString& old : folder.entryList({QStringLiteral("*.png")}))
            folder.remove(old);
        QProcess shooter;
        shooter.setWorkingDirectory(shots.path());
        shooter.start(QStringLiteral("weston-screenshooter"), {});
        if (!shooter.waitForFinished(30000) || shooter.exitCode() != 0) return {};
        const QStringList taken = folder.entryList({QStringLiteral("*.png")});
        return taken.isEmpty() ? QImage()
                               : QImage(folder.filePath(taken.first())).convertToFormat(QImage::Format_RGB32);
    }
    // Where the window lies on the screen: what isn't the background
    // (WaylandCompositor.sh gives weston this colour).
    static QRect windowOnScreen(const QImage& shot, const QRect& leftOut = {}) {
        const QRgb background = qRgb(0x00, 0x22, 0x44);
        QRect bounds;
        for (int y = 0; y < shot.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x)
                if ((line[x] & 0xFFFFFF) != (background & 0xFFFFFF) && !leftOut.contains(x, y))
                    bounds |= QRect(x, y, 1, 1);
        }
        return bounds;
    }
    // The window's place on the screen, with the pointer parked in the
    // screen's corner: where the window doesn't cover it, the pointer's
    // picture is left out.
    QRect placeOf(QWidget* window) {
        if (!pointer({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")})) return {};
        const QImage shot = settledScreen();
        const QRect bounds = windowOnScreen(shot);
        return bounds.size() == window->size() ? bounds : windowOnScreen(shot, QRect(0, 0, 48, 48));
    }
    // The bounds of what differs between two pictures of the screen.
    static QRect changed(const QImage& before, const QImage& after, QRect within = {}) {
        const QRect all = QRect(QPoint(), before.size()).intersected(QRect(QPoint(), after.size()));
        within = within.isNull() ? all : within.intersected(all);
        QRect bounds;
        for (int y = within.top(); y <= within.bottom(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
            for (int x = within.left(); x <= within.right(); ++x)
                if (a[x] != b[x]) bounds |= QRect(x, y, 1, 1);
        }
        return bounds;
    }
    // The screen once the program has drawn everything it had to: two
    // pictures in a row that are the same.
    QImage settledScreen() {
        QImage last = screen();
        for (int i = 0; i < 20; ++i) {
            test::settle();
            QImage next = screen();
            if (next == last) return next;
            last = next;
        }
        return last;
    }
};

// A right click in a file view opens its menu where the pointer is, as the
// compositor shows it.
TEST_F(WaylandCompositor, FileViewMenusOpenAtThePointer) {
    UserDefaults::standard().remove(QStringLiteral("HiddenContextItems"));
    dir.writeFile("f/a.txt", "1");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    ASSERT_TRUE(window);
    FolderViewController* pane = window->folder();
    window->window()->resize(900, 560);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    test::settle();
    struct Case {
        const char* name;
        ViewMode mode;
        bool inFirstColumn;
    };
    for (const Case& c : {Case{"list", ViewMode::list, false}, Case{"icons", ViewMode::icons, false},
                          Case{"columns", ViewMode::columns, true}}) {
        pane->setViewMode(c.mode, false);
        test::settle();
        QWidget* view = pane->fileView()->view();
        ASSERT_TRUE(view && view->isVisible()) << c.name;
        // Away from the one file (in the folder's own column of the column
        // view), where the view's own menu fits below the pointer.
        const QPoint inView(c.inFirstColumn ? 60 : view->width() / 2, std::min(view->height() - 20, 120));
        QWidget* target = view->childAt(inView) ? view->childAt(inView) : view;
        QWindow* top = window->window()->windowHandle();
        const QPoint inWindow = target->mapTo(window->window(), target->mapFrom(view, inView));
        QRect shown = placeOf(window->window());
        ASSERT_EQ(shown.size(), window->window()->size()) << c.name;
        const QPoint at = shown.topLeft() + inWindow;
        ASSERT_TRUE(pointer({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
        const QImage before = settledScreen();
        ASSERT_FALSE(before.isNull()) << "weston-screenshooter took no picture";

        QRect menuOnScreen, menuByQt;
        bool opened = false;
        // The menu runs its own event loop; it is read and closed from there.
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || opened) return;
            opened = true;
            look.stop();
            if (QTest::qWaitForWindowExposed(menu->windowHandle())) {
                menuByQt = QRect(menu->geometry().topLeft() - top->geometry().topLeft(), menu->size());
                // What changed around the pointer, until the compositor
                // shows the menu whole (elsewhere the window's own texts may
                // change meanwhile, as the free space does).
                const QRect near = QRect(at - QPoint(60, 60), menu->size() + QSize(120, 120));
                for (int i = 0; i < 10 && menuOnScreen.size() != menu->size(); ++i) {
                    test::settle();
                    menuOnScreen = changed(before, screen(), near);
                }
            }
            menu->close();
        });
        look.start();
        // A real right click, through the X11 display weston's seat reads.
        ASSERT_TRUE(pointer({QStringLiteral("click"), QStringLiteral("3")}));
        ASSERT_TRUE(test::waitFor([&] { return opened && !QApplication::activePopupWidget(); }, 60000))
            << c.name;
        ASSERT_TRUE(opened) << c.name;
        // Qt puts the menu's corner at the pointer, and so does the compositor.
        EXPECT_EQ(menuByQt.topLeft(), inWindow) << c.name;
        EXPECT_EQ(menuOnScreen.translated(-shown.topLeft()), menuByQt) << c.name;
        test::settle();
    }
}

// Clear makes the window see-through: a translucent top-level that the
// compositor blends over what lies behind it (weston's dark blue), so the
// space around the panes comes out darker on the screen than Solid's. This
// compositor offers no blur, so Frosted stays solid.
TEST_F(WaylandCompositor, ClearSeesThroughAndFrostedFallsBackToSolid) {
    EXPECT_TRUE(WindowGlass::canSeeThrough());
    EXPECT_FALSE(WindowGlass::display().blur);
    WindowGlass::setMode(WindowGlass::Mode::solid);
    dir.writeFile("f/a.txt", "1");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    ASSERT_TRUE(window);
    QMainWindow* top = window->window();
    top->resize(900, 560);
    top->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
    StageView* stage = top->findChild<StageView*>();
    ASSERT_TRUE(stage);
    EXPECT_TRUE(top->testAttribute(Qt::WA_TranslucentBackground));
    const QRect shown = placeOf(top);
    ASSERT_EQ(shown.size(), top->size());
    const QImage solid = settledScreen();

    WindowGlass::setMode(WindowGlass::Mode::clear);
    EXPECT_TRUE(stage->windowSeeThrough());
    const QImage clear = settledScreen();
    ASSERT_FALSE(changed(solid, clear).isEmpty()) << "the screen is the same under Clear";
    // At the window's right edge lies the space around the panes: under Clear
    // it takes on the colour behind the window.
    const QPoint edge(shown.right() - 1, shown.center().y());
    const auto distanceToBackground = [&](const QImage& image) {
        const QColor c = image.pixelColor(edge);
        return std::abs(c.red() - 0x00) + std::abs(c.green() - 0x22) + std::abs(c.blue() - 0x44);
    };
    EXPECT_LT(distanceToBackground(clear), distanceToBackground(solid) - 30)
        << solid.pixelColor(edge).name().toStdString() << " " << clear.pixelColor(edge).name().toStdString();

    WindowGlass::setMode(WindowGlass::Mode::frosted);
    EXPECT_FALSE(stage->windowSeeThrough());
    EXPECT_FALSE(stage->windowBlurs());
    EXPECT_EQ(settledScreen().pixelColor(edge), solid.pixelColor(edge));
    WindowGlass::setMode(WindowGlass::Mode::solid);
    EXPECT_FALSE(stage->windowSeeThrough());
}

// This weston hands out no activation tokens: a program started from an
// open window is started at once, with its startup id and no token.
TEST_F(WaylandCompositor, ALaunchWhereTheCompositorHasNoActivationTokensPassesNone) {
    dir.writeFile("f/a.txt", "1");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    ASSERT_TRUE(window);
    QMainWindow* top = window->window();
    top->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
    top->activateWindow();

    const std::shared_ptr<ActivationTokens::Pending> pending = ActivationTokens::shared().ask();
    ASSERT_NE(pending, nullptr);               // Wayland: a token is asked for …
    EXPECT_EQ(pending->token(), QByteArray()); // … and none comes

    const QByteArray marker = dir.path("env");
    const QByteArray script = launchRecorder(dir, "record", marker);
    const QByteArray entry = qgetenv("XDG_DATA_HOME") + "/applications/kestrove-test-wayland-launch.desktop";
    QDir().mkpath(QString::fromUtf8(qgetenv("XDG_DATA_HOME") + "/applications"));
    QFile file(QString::fromUtf8(entry));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Desktop Entry]\nType=Application\nName=Recorder\nStartupNotify=true\nExec=" + script + "\n");
    file.close();
    const QByteArray id = OpenWith::newStartupId();
    QString error;
    ASSERT_TRUE(test::waitFor(
        [&] {
            return OpenWith::launch(QStringLiteral("kestrove-test-wayland-launch.desktop"), {}, &error, id);
        },
        10000))
        << error.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return test::exists(marker); }, 10000));
    EXPECT_EQ(test::readFile(marker), "startup:" + id + "\ntoken:unset\n");
    QFile::remove(QString::fromUtf8(entry));
}

} // namespace
