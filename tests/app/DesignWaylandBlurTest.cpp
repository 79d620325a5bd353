// The blur behind the window under Wayland, asked of a compositor of the
// test's own that stands in for Qt's connection: the window's surface is the
// toolkit's one while the window is shown.
#include "Design/Stage.h"

#if KESTROVE_TEST_WAYLAND_SERVER && KESTROVE_WAYLAND_BLUR

#include "Design/ThemeSettingsPage.h"
#include "platform/UserDefaults.h"
#include "platform/WaylandTestServer.h"
#include "platform/WaylandTestToolkit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWindow>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using kestrove::test::Toolkit;
using kestrove::test::WaylandTestServer;
using WindowGlass::Mode;

namespace {

struct TestSurfaces final : WindowGlass::WaylandSurfaces {
    explicit TestSurfaces(Toolkit& toolkit) : toolkit(toolkit) {}
    wl_display* connection() override { return toolkit.display; }
    wl_surface* surface(QWindow* window) override {
        return window && window->isVisible() ? toolkit.surface : nullptr;
    }
    Toolkit& toolkit;
};

class DesignWaylandBlurTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::resetAllForTesting();
        ::unlink(UserDefaults::standard().filePath().constData());
        UserDefaults::resetAllForTesting();
    }
    void TearDown() override { WindowGlass::setMode(Mode::solid); }

    // What the compositor has been asked since the last look, once it has
    // handled everything sent so far.
    QList<QByteArray> asked(WaylandTestServer& server, Toolkit& toolkit) {
        wl_display_roundtrip(toolkit.display);
        const QList<QByteArray> all = server.blurRequests();
        const QList<QByteArray> fresh = all.mid(m_seen);
        m_seen = int(all.size());
        return fresh;
    }
    static void choose(ThemeSettings& page, const char* mode) {
        auto* segment =
            page.findChild<QAbstractButton*>(QStringLiteral("WindowBackground-") + QLatin1String(mode));
        ASSERT_TRUE(segment) << mode;
        QTest::mouseClick(segment, Qt::LeftButton, {}, segment->rect().center());
        ASSERT_EQ(WindowGlass::mode(), WindowGlass::modeFromString(QString::fromLatin1(mode))) << mode;
    }

private:
    int m_seen = 0;
};

// Frosted, chosen in Settings, asks for the blur behind the whole window as
// soon as its surface is made, and again for each new surface; Solid and
// Clear unset it.
TEST_F(DesignWaylandBlurTest, FrostedBlursBehindTheWholeWindowAndSolidOrClearUnsetIt) {
    WaylandTestServer server({.blur = true});
    ASSERT_NE(server.client(), nullptr);
    Toolkit toolkit(server.client());
    ASSERT_NE(toolkit.surface, nullptr);
    TestSurfaces surfaces(toolkit);
    WindowGlass::WaylandSurfaces::Use use(surfaces);
    EXPECT_EQ(WindowGlass::display(), (WindowGlass::Display{true, true}));
    const QByteArray surface =
        QByteArray::number(wl_proxy_get_id(reinterpret_cast<wl_proxy*>(toolkit.surface)));
    const QList<QByteArray> blurred = {"create " + surface, "set_region whole", "commit"};
    const QList<QByteArray> unset = {"release", "unset " + surface};

    ThemeSettings page;
    page.resize(520, 480);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    choose(page, "frosted");
    auto* explanation = page.findChild<QLabel*>(QStringLiteral("GlassExplanation"));
    ASSERT_TRUE(explanation);
    EXPECT_TRUE(explanation->text().startsWith(QStringLiteral("The space around the panes blurs")));

    // Chosen before the window is shown: asked for once its surface is there.
    QWidget window;
    WindowGlass::prepareWindow(&window);
    auto* stage = new StageView(&window);
    window.resize(400, 300);
    stage->resize(400, 300);
    EXPECT_TRUE(asked(server, toolkit).isEmpty());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(stage->windowBlurs());
    EXPECT_EQ(asked(server, toolkit), blurred);

    choose(page, "solid");
    EXPECT_FALSE(stage->windowBlurs());
    EXPECT_EQ(asked(server, toolkit), unset);

    // A hidden window's surface is gone; shown again, the new one is blurred.
    choose(page, "frosted");
    EXPECT_EQ(asked(server, toolkit), blurred);
    window.hide();
    EXPECT_EQ(asked(server, toolkit), QList<QByteArray>{"release"});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window is exposed again at once; the expose itself is delivered
    // with the events queued by the show.
    QCoreApplication::processEvents();
    EXPECT_EQ(asked(server, toolkit), blurred);

    choose(page, "clear");
    EXPECT_TRUE(stage->windowSeeThrough());
    EXPECT_EQ(asked(server, toolkit), unset);
}

// A compositor without the blur manager (weston, GNOME's): Frosted stays
// solid, nothing is asked, and Settings says the desktop offers no blur.
TEST_F(DesignWaylandBlurTest, WithoutTheBlurManagerFrostedStaysSolidAndSettingsSaysWhy) {
    WaylandTestServer server({});
    ASSERT_NE(server.client(), nullptr);
    Toolkit toolkit(server.client());
    TestSurfaces surfaces(toolkit);
    WindowGlass::WaylandSurfaces::Use use(surfaces);
    EXPECT_EQ(WindowGlass::display(), (WindowGlass::Display{true, false}));

    QWidget window;
    WindowGlass::prepareWindow(&window);
    auto* stage = new StageView(&window);
    window.resize(400, 300);
    stage->resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ThemeSettings page;
    page.resize(520, 480);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    choose(page, "frosted");
    EXPECT_EQ(stage->glass(), Mode::solid);
    EXPECT_FALSE(stage->windowBlurs());
    auto* explanation = page.findChild<QLabel*>(QStringLiteral("GlassExplanation"));
    ASSERT_TRUE(explanation);
    EXPECT_TRUE(explanation->text().startsWith(QStringLiteral("This desktop offers no blur behind windows")))
        << explanation->text().toStdString();
    // Clear still sees through.
    choose(page, "clear");
    EXPECT_TRUE(stage->windowSeeThrough());
    EXPECT_TRUE(asked(server, toolkit).isEmpty());
}

} // namespace

#endif
