// The desktop's light/dark switch while windows are open: the portal's
// SettingChanged on a session bus of the test's own repaints the window in
// both directions (the column view's names included), the welcome page's
// tip symbols follow, and the desktop's accent colour becomes the selection.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Appearance.h"
#include "Design/DesktopPortal.h"
#include "Design/Symbols.h"
#include "ShellWiring.h"
#include "Tour/TourPages.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrove;

namespace {

// Another program on the bus, standing in for the desktop portal.
class FakePortal {
public:
    FakePortal()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"))) {}
    ~FakePortal() { QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal")); }
    bool connected() const { return m_bus.isConnected(); }

    // Sends one SettingChanged and waits until the appearance has taken it;
    // `untilHeard` sends it again until then (the appearance starts listening
    // once it has reached the bus, on a worker).
    bool change(const std::function<bool()>& send, bool untilHeard = false) {
        bool changed = false;
        const QMetaObject::Connection seen =
            QObject::connect(&Appearance::shared(), &Appearance::changed, [&] { changed = true; });
        bool sent = send();
        sent = sent && test::waitFor([&] { return changed || (untilHeard && !send()); }) && changed;
        QObject::disconnect(seen);
        test::settle();
        return sent;
    }
    // The scheme comes from another program, as from the real portal: the
    // test's own process holds no D-Bus variant type the program didn't make.
    bool scheme(uint value, bool untilHeard = false) {
        return change(
            [value] {
                return QProcess::execute(QStringLiteral("dbus-send"),
                                         {QStringLiteral("--session"), QStringLiteral("--type=signal"),
                                          DesktopPortal::path,
                                          DesktopPortal::settings + QStringLiteral(".SettingChanged"),
                                          QStringLiteral("string:") + DesktopPortal::appearanceGroup,
                                          QStringLiteral("string:color-scheme"),
                                          QStringLiteral("variant:uint32:%1").arg(value)}) == 0;
            },
            untilHeard);
    }
    bool change(const QString& key, const QVariant& value) {
        return change([&] {
            QDBusMessage signal = QDBusMessage::createSignal(DesktopPortal::path, DesktopPortal::settings,
                                                             QStringLiteral("SettingChanged"));
            signal << DesktopPortal::appearanceGroup << key << QVariant::fromValue(QDBusVariant(value));
            return m_bus.send(signal);
        });
    }
    bool accent(double r, double g, double b) {
        QDBusArgument rgb;
        rgb.beginStructure();
        rgb << r << g << b;
        rgb.endStructure();
        return change(QStringLiteral("accent-color"), QVariant::fromValue(rgb));
    }

private:
    QDBusConnection m_bus;
};

// The lightest and the darkest pixel of a picture.
std::pair<int, int> lightnessRange(const QImage& image) {
    int lightest = 0, darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int lightness = QColor(image.pixel(x, y)).lightness();
            lightest = std::max(lightest, lightness);
            darkest = std::min(darkest, lightness);
        }
    return {lightest, darkest};
}

class LiveScheme : public ::testing::Test {
protected:
    test::TempDir dir;
    std::optional<test::ShellWiring> wiring;
    std::optional<FakePortal> portal;

    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
            GTEST_SKIP() << "no dbus-send";
        Appearance::shared();
        portal.emplace();
        ASSERT_TRUE(portal->connected());
        wiring.emplace();
        Symbols::install();
        // A first change heard proves the appearance listens.
        ASSERT_TRUE(portal->scheme(1, true));
        ASSERT_TRUE(portal->scheme(2));
        ASSERT_FALSE(Appearance::shared().isDark());
    }
    void TearDown() override {
        if (portal) {
            if (Appearance::shared().isDark()) {
                EXPECT_TRUE(portal->scheme(2));
            }
            if (Appearance::shared().desktopAccent()) {
                EXPECT_TRUE(portal->accent(-1, -1, -1));
            }
        }
        test::closeWindowsAndForget();
    }
};

TEST_F(LiveScheme, TheWindowAndTheColumnNamesFollowBothWays) {
    dir.writeFile("f/a-rather-long-name.txt", "1");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("f", true));
    ASSERT_TRUE(window);
    window->folder()->setViewMode(ViewMode::columns, false);
    window->window()->resize(900, 600);
    window->window()->show();
    test::settle();
    auto* column = window->window()->findChild<QListView*>(QStringLiteral("ColumnTable"));
    ASSERT_TRUE(column);
    ASSERT_TRUE(test::waitFor([&] { return column->model()->rowCount() == 1; }));
    // The middle of the row: letters of the name only, away from its icon and the dot at its end.
    const QRect row = column->visualRect(column->model()->index(0, 0));
    const QRect name(row.left() + row.width() * 3 / 10, row.top(), row.width() * 3 / 10, row.height());
    const auto namePixels = [&] { return column->viewport()->grab(name).toImage(); };

    const QImage lightWindow = window->window()->grab().toImage();
    const auto [lightNameTop, lightNameInk] = lightnessRange(namePixels());
    EXPECT_LT(lightNameInk, 90) << "dark letters on the light canvas";

    ASSERT_TRUE(portal->scheme(1));
    EXPECT_TRUE(Appearance::shared().isDark());
    EXPECT_NE(window->window()->grab().toImage(), lightWindow);
    const auto [darkNameInk, darkNameBottom] = lightnessRange(namePixels());
    EXPECT_GT(darkNameInk, 170) << "light letters on the dark canvas";
    EXPECT_EQ(column->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));

    ASSERT_TRUE(portal->scheme(2));
    EXPECT_FALSE(Appearance::shared().isDark());
    EXPECT_LT(lightnessRange(namePixels()).second, 90) << "dark letters again";
}

TEST_F(LiveScheme, TheWelcomeTipsRedrawTheirSymbols) {
    TourWelcomePage page(nullptr);
    page.resize(700, 600);
    page.show();
    test::settle();
    const QList<QLabel*> icons = page.findChildren<QLabel*>(QStringLiteral("TourTipIcon"));
    ASSERT_FALSE(icons.isEmpty());
    ASSERT_FALSE(icons.first()->pixmap().isNull());
    const QImage light = icons.first()->pixmap().toImage();
    ASSERT_TRUE(portal->scheme(1));
    const QImage dark = icons.first()->pixmap().toImage();
    EXPECT_NE(dark, light);
    EXPECT_GT(lightnessRange(dark).first, lightnessRange(light).first)
        << "a lighter symbol for the dark page";
}

TEST_F(LiveScheme, TheDesktopAccentColoursTheSelection) {
    const QColor before = QApplication::palette().color(QPalette::Highlight);
    ASSERT_TRUE(portal->accent(0.8, 0.2, 0.4));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor::fromRgbF(0.8f, 0.2f, 0.4f));
    // It holds through a change of scheme.
    ASSERT_TRUE(portal->scheme(1));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor::fromRgbF(0.8f, 0.2f, 0.4f));
    ASSERT_TRUE(portal->scheme(2));
    // A desktop without an accent (components out of range) gives the palette's own back.
    ASSERT_TRUE(portal->accent(-1, -1, -1));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), before);
    // A component out of range is no colour either.
    ASSERT_TRUE(portal->accent(0.2, 0.4, 0.6));
    ASSERT_TRUE(portal->accent(0.5, 1.5, 0.5));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), before);
}

} // namespace
