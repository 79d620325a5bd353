// The desktop's accessibility wishes: read from the GTK and KDE settings
// files and the portal's settings, and followed by the window glass, the
// selection dock and the start page's lifting cards.
#include "Design/DesktopDisplay.h"
#include "Design/SelectionDock.h"
#include "Design/Stage.h"
#include "Start/LiftStyle.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/SupportPaths.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Parent folders are made first, since opening a file for writing doesn't create them. The file
// closes as it goes out of scope, so its text is on disk before a caller refreshes. A failed
// ASSERT leaves only this helper: the calling test is marked failed but runs on.
void writeFile(const QByteArray& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(QFile::decodeName(path)).path());
    QFile file(QFile::decodeName(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The tests share one DesktopDisplay and the static state of WindowGlass, both of which outlive a
// test, so whatever a test sets there would reach the next one unless it is put back.
class DesktopDisplayTest : public ::testing::Test {
protected:
    void TearDown() override {
        const QByteArray config = SupportPaths::configHome();
        // These are the files the tests here write; a new test that writes another one must add it
        // to this list.
        for (const char* name : {"/gtk-3.0/settings.ini", "/gtk-4.0/settings.ini", "/kdeglobals"})
            QFile::remove(QFile::decodeName(config + name));
        DesktopDisplay& display = DesktopDisplay::shared();
        // Portal values aren't in the files, so removing those doesn't take them back; each one is
        // overwritten with its neutral value.
        display.takePortalSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"),
                                  0u);
        display.takePortalSetting(QStringLiteral("org.gnome.desktop.a11y.interface"),
                                  QStringLiteral("high-contrast"), false);
        display.takePortalSetting(QStringLiteral("org.gnome.desktop.interface"),
                                  QStringLiteral("enable-animations"), true);
        display.refresh();
        // The files are read off this thread, so the wait keeps a late result from landing in the
        // next test. Its outcome isn't checked: running out of time here fails nothing.
        test::waitFor([&] { return !WindowGlass::reduceTransparency() && !display.reduceMotion(); });
        WindowGlass::setReduceTransparency(false);
    }
};

} // namespace

TEST_F(DesktopDisplayTest, SettingsFilesSayWhatTheyHold) {
    using Wishes = DesktopDisplay::Wishes;
    // The first value is the high-contrast wish, the second the wish to reduce motion, which is
    // the key turned round: enable-animations=false gives true. An empty optional means the file
    // says nothing, unlike false: Adwaita gives false for contrast, while a file without a theme
    // name gives nothing.
    const struct {
        const char* gtk;
        Wishes expected;
    } gtk[] = {
        {"[Settings]\ngtk-enable-animations=false\n", {std::nullopt, true}},
        {"[Settings]\ngtk-enable-animations = 0\ngtk-theme-name=Adwaita\n", {false, true}},
        {"[Settings]\ngtk-enable-animations=true\n", {std::nullopt, false}},
        {"[Settings]\ngtk-theme-name=HighContrast\n", {true, std::nullopt}},
        {"[Settings]\ngtk-theme-name=HighContrastInverse\n", {true, std::nullopt}},
        // Another section's key, a comment and a word that is no truth say nothing.
        {"[Other]\ngtk-enable-animations=false\n", {}},
        {"[Settings]\n# gtk-enable-animations=false\ngtk-enable-animations=maybe\n", {}},
        {"", {}},
    };
    for (const auto& c : gtk)
        EXPECT_EQ(DesktopDisplay::fromGtkSettings(c.gtk), c.expected) << c.gtk;
    // Only a factor of 0 asks for less motion: 0.5 gives false, and "fast", being no number, gives
    // nothing. The key counts only in the KDE group.
    const struct {
        const char* kde;
        std::optional<bool> reduceMotion;
    } kde[] = {
        {"[KDE]\nAnimationDurationFactor=0\n", true},
        {"[General]\nColorScheme=Breeze\n\n[KDE]\nAnimationDurationFactor=0.5\n", false},
        {"[KDE][$i]\nAnimationDurationFactor=0\n", true}, // a locked group
        {"[KDE]\nAnimationDurationFactor[$i]=0\n", true},
        {"[KDE]\nAnimationDurationFactor=fast\n", std::nullopt},
        {"[General]\nAnimationDurationFactor=0\n", std::nullopt},
    };
    for (const auto& c : kde)
        EXPECT_EQ(DesktopDisplay::fromKdeGlobals(c.kde).reduceMotion, c.reduceMotion) << c.kde;
}

TEST_F(DesktopDisplayTest, TheDesktopsWishesReachTheirUsers) {
    DesktopDisplay& display = DesktopDisplay::shared();
    // Starts from a known state, so that the change seen further down comes from the files written
    // here.
    ASSERT_TRUE(test::waitFor([&] { return !display.reduceMotion(); }));
    EXPECT_FALSE(SelectionDock::reduceMotion());
    EXPECT_FALSE(LiftStyle::reducesMotion());

    // KDE turned animations off; GTK's file still has them on: the wish to reduce holds.
    const QByteArray config = SupportPaths::configHome();
    writeFile(config + "/kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");
    writeFile(config + "/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=true\n");
    display.refresh();
    ASSERT_TRUE(test::waitFor([&] { return display.reduceMotion(); }));
    EXPECT_TRUE(SelectionDock::reduceMotion());
    EXPECT_TRUE(LiftStyle::reducesMotion());
    // The wish for less motion alone leaves the glass as it is.
    EXPECT_FALSE(WindowGlass::reduceTransparency());

    // The GTK high-contrast theme keeps windows solid.
    writeFile(config + "/gtk-4.0/settings.ini", "[Settings]\ngtk-theme-name=HighContrast\n");
    display.refresh();
    EXPECT_TRUE(test::waitFor([] { return WindowGlass::reduceTransparency(); }));
}

// The desktop's settings files are read on the pool of their volume: on
// the system pool, a home on a mount that stops answering would hold back
// every program start and bus call.
TEST_F(DesktopDisplayTest, TheSettingsFilesAreReadOnThePoolOfTheirVolume) {
    DesktopDisplay& display = DesktopDisplay::shared();
    const QByteArray config = SupportPaths::configHome();
    writeFile(config + "/kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");
    // Set up before the refresh, so that the read it starts is among the lookups compared below.
    const test::LookupPools lookups(config);
    display.refresh();
    ASSERT_TRUE(test::waitFor([&] { return display.reduceMotion(); }));
    // The sets must be equal, so a read on a second pool fails this even if the volume's pool was
    // used too.
    EXPECT_EQ(lookups.of(config), QSet<QString>{test::LookupPools::volumePool(config)});
}

TEST_F(DesktopDisplayTest, ThePortalsSettingsAreFollowed) {
    DesktopDisplay& display = DesktopDisplay::shared();
    // Fixes what the glass takes the display to be, so the outcome doesn't hang on the machine
    // running the test. Clear mode is needed as well: in solid mode a wish for contrast would
    // change nothing to see.
    WindowGlass::setDisplayForTesting(WindowGlass::Display{true, true});
    WindowGlass::setMode(WindowGlass::Mode::clear);
    QWidget window;
    WindowGlass::prepareWindow(&window);
    // The window owns the stage and deletes it when it goes out of scope.
    auto* stage = new StageView(&window);
    window.show();
    EXPECT_EQ(stage->glass(), WindowGlass::Mode::clear);

    // The portal's answers arrive as values wrapped in variants, as D-Bus gives them.
    display.takePortalSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"),
                              QVariant::fromValue(QDBusVariant(1u)));
    // Checked without a wait: a portal value has taken effect by the time the call returns, unlike
    // a refresh of the files.
    EXPECT_EQ(stage->glass(), WindowGlass::Mode::solid);
    display.takePortalSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"), 0u);
    EXPECT_EQ(stage->glass(), WindowGlass::Mode::clear);
    // Contrast is still 0 here, so this key is enough by itself to make the glass solid.
    display.takePortalSetting(QStringLiteral("org.gnome.desktop.a11y.interface"),
                              QStringLiteral("high-contrast"), true);
    EXPECT_EQ(stage->glass(), WindowGlass::Mode::solid);
    display.takePortalSetting(QStringLiteral("org.gnome.desktop.a11y.interface"),
                              QStringLiteral("high-contrast"), false);
    EXPECT_EQ(stage->glass(), WindowGlass::Mode::clear);

    display.takePortalSetting(QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("enable-animations"), false);
    EXPECT_TRUE(SelectionDock::reduceMotion());
    display.takePortalSetting(QStringLiteral("org.gnome.desktop.interface"),
                              QStringLiteral("enable-animations"), true);
    EXPECT_FALSE(SelectionDock::reduceMotion());
    // TearDown doesn't reset these two. The checks above are EXPECTs, which don't end the test, so
    // this is reached even when one fails.
    WindowGlass::setDisplayForTesting(std::nullopt);
    WindowGlass::setMode(WindowGlass::Mode::solid);
}
