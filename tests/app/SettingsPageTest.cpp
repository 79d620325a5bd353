/*
 * Drives the settings widgets as a user would and compares what they show with what ends up
 * stored. Most tests put a preference key in a known state, build a view, find a control by its
 * label or object name, operate it and read the key back. They share one preference store, so a
 * key left behind would reach later tests in the same process. The login tests work on the
 * autostart entry file, and the folder viewer tests run the real xdg-mime program and skip when
 * it's absent.
 */
#include "App/DesktopIntegration.h"
#include "App/SettingsPage.h"
#include "Design/HeaderControls.h"
#include "DeskTestSupport.h"
#include "SettingsBoxes.h"
#include "Support/KeyboardProfile.h"
#include "Support/Preferences.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// The store the views write to as well, so a value set here before a view is built is what that
// view starts from.
UserDefaults& defaults() {
    return UserDefaults::standard();
}

// Matches the whole label and returns the first hit. A miss is recorded with ADD_FAILURE because
// the ASSERT macros can't be used in a function that returns a value; the test goes on and the
// caller gets null.
QCheckBox* boxNamed(QWidget& root, const QString& text) {
    for (QCheckBox* box : root.findChildren<QCheckBox*>())
        if (box->text() == text) return box;
    ADD_FAILURE() << "no check box " << text.toStdString();
    return nullptr;
}

// For checking that a box is absent: unlike boxNamed, a miss is an ordinary answer and records no
// failure.
QCheckBox* boxNamedIfAny(QWidget& root, const QString& text) {
    for (QCheckBox* box : root.findChildren<QCheckBox*>())
        if (box->text() == text) return box;
    return nullptr;
}

// The list is built from a predicate that is asked about program names, so the test decides what
// counts as installed and doesn't depend on the machine. With every answer false, "Terminal" is
// still offered.
TEST(SettingsPage, TerminalsOfferTheSystemsOwnAndInstalledOnesInOrder) {
    const auto names = [](const QList<QPair<QString, QString>>& offered) {
        QStringList list;
        for (const auto& entry : offered)
            list.append(entry.first);
        return list;
    };
    EXPECT_EQ(names(SettingsPage::terminals([](const QString&) { return false; })), QStringList{"Terminal"});
    EXPECT_EQ(
        names(SettingsPage::terminals([](const QString& p) { return p == u"kitty" || p == u"alacritty"; })),
        (QStringList{"Terminal", "Alacritty", "kitty"}));
}

// Clicks each box once to change its setting and once more to change it back, counting the
// preferencesChanged notifications that the first click posts.
TEST(SettingsPage, TogglesStoreAtOnceAndOnlyTheListingOnesAnnounceIt) {
    defaults().remove(QStringLiteral("ShowHidden"));
    defaults().remove(QStringLiteral("CalculateFolderSizes"));
    int posted = 0;
    // The token is kept because removing the observer at the end needs it.
    const auto token = NotificationCenter::shared().addObserver(Preferences::preferencesChanged,
                                                                [&](const Notification&) { ++posted; });
    SettingsView view;
    struct Case {
        const char* label;
        const char* key;
        bool before;
        int posts;
    };
    // Each row gives the label, the key, the state expected at the start and the number of
    // notifications one click posts: 1 for settings that change what a listing shows, 0 for the
    // others.
    const Case cases[] = {
        {"Show hidden files", "ShowHidden", false, 1},
        {"Calculate folder sizes", "CalculateFolderSizes", true, 0},
        {"Keep folders on top", "FoldersFirst", true, 1},
        {"Show warning before emptying the Trash", "WarnBeforeEmptyTrash", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QCheckBox* box = boxNamed(view, QString::fromUtf8(c.label));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->isChecked(), c.before);
        // The second click of the case before posts too, so the count starts again just before the
        // click that is measured.
        posted = 0;
        box->click();
        // The fallback is the state before the click, so a click that stored nothing fails. For
        // "ShowHidden" the fallback is false and the expected value true.
        EXPECT_EQ(defaults().boolValue(QString::fromLatin1(c.key), c.before), !c.before);
        EXPECT_EQ(posted, c.posts);
        // Turns the setting back, so the stored value is again the one the case began with.
        box->click();
    }
    // The observer writes to a local counter by reference, so it has to go before the counter
    // does.
    NotificationCenter::shared().removeObserver(token);
}

// Switching a context menu item off adds its name to the stored list and switching it on takes the
// name out again.
TEST(SettingsPage, HiddenContextItemsAreStoredAsAListThatCanBeEmpty) {
    defaults().remove(QStringLiteral("HiddenContextItems"));
    ContextMenuSettings tab;
    boxNamed(tab, QStringLiteral("Quick Look"))->click();
    boxNamed(tab, QStringLiteral("Tags"))->click();
    QStringList hidden = defaults().stringList(QStringLiteral("HiddenContextItems"));
    // Sorted so that the comparison doesn't depend on the order in which names were added.
    hidden.sort();
    EXPECT_EQ(hidden, (QStringList{"Quick Look", "Tags"}));
    boxNamed(tab, QStringLiteral("Quick Look"))->click();
    boxNamed(tab, QStringLiteral("Tags"))->click();
    // Shows that an empty list is stored rather than the key being dropped; the emptiness check
    // that follows couldn't prove this alone.
    EXPECT_TRUE(defaults().storedValue(QStringLiteral("HiddenContextItems")).isArray());
    EXPECT_TRUE(defaults().stringList(QStringLiteral("HiddenContextItems")).isEmpty());
}

TEST(SettingsPage, KeyboardPickerStoresTheProfileAndExplainsIt) {
    // "vim" matches no profile and is stored before the view is built, so the picker has to cope
    // with it while reading its first state.
    defaults().setValue(QStringLiteral("KeyboardProfile"), QStringLiteral("vim"));
    SettingsView view;
    auto* picker = view.findChild<QComboBox*>(QStringLiteral("KeyboardProfile"));
    auto* explanation = view.findChild<QLabel*>(QStringLiteral("keyboardExplanation"));
    ASSERT_TRUE(picker && explanation);
    // A stored name of no profile reads as the standard one, the desktop's.
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("desktop"));
    EXPECT_EQ(explanation->text(), SettingsPage::keyboardExplanation(QStringLiteral("desktop")));

    // Looks the entry up by its data, the stored name, and not by the text shown.
    const int explorer = picker->findData(QStringLiteral("explorer"));
    picker->setCurrentIndex(explorer);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so
    // the test emits it to stand for that choice.
    Q_EMIT picker->activated(explorer);
    EXPECT_EQ(defaults().stringValue(QStringLiteral("KeyboardProfile")), QStringLiteral("explorer"));
    EXPECT_EQ(KeyboardProfiles::current(), KeyboardProfile::explorer);
    EXPECT_TRUE(explanation->text().startsWith(QStringLiteral("Return opens, F2 renames")));
    defaults().remove(QStringLiteral("KeyboardProfile"));
}

// "New windows show:" names the folder as the rest of the program does, with
// its whole path as help; a name that isn't UTF-8 shows its odd bytes as
// replacement marks.
TEST(SettingsPage, TheNewWindowFolderIsShownByItsName) {
    const QString home = QFile::decodeName(SupportPaths::home());
    // An empty optional means the key is removed, which is different from storing an empty name.
    // Trailing slashes are dropped from both name and tip, except for the root, where the slash is
    // all there is.
    const struct {
        const char* what;
        std::optional<QString> stored;
        QString shown;
        QString tip;
    } cases[] = {
        {"nothing stored: the home folder", std::nullopt, QStringLiteral("Home"), home},
        {"the home folder", home + QStringLiteral("/"), QStringLiteral("Home"), home},
        {"a folder", QStringLiteral("/srv/Projects"), QStringLiteral("Projects"),
         QStringLiteral("/srv/Projects")},
        {"a folder with a slash", QStringLiteral("/srv/Projects/"), QStringLiteral("Projects"),
         QStringLiteral("/srv/Projects")},
        {"the root", QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/")},
        {"not UTF-8", FileName::decode(QByteArray("/srv/caf\xE9")), QStringLiteral("caf\uFFFD"),
         QStringLiteral("/srv/caf\uFFFD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored)
            defaults().setValue(QStringLiteral("NewWindowFolder"), *c.stored);
        else
            defaults().remove(QStringLiteral("NewWindowFolder"));
        // Built anew in each round, after the key is set, so the label shows what a fresh page
        // reads from the store.
        SettingsView view;
        auto* folder = view.findChild<ElidedLabel*>(QStringLiteral("newWindowFolder"));
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->text(), c.shown);
        EXPECT_EQ(folder->toolTip(), c.tip);
    }
    defaults().remove(QStringLiteral("NewWindowFolder"));
}

// "Choose…" asks the desktop's chooser for a folder, starting at the one in
// use; the folder chosen is kept with its own bytes, and a cancel keeps the
// one before.
TEST(SettingsPage, ChoosingTheNewWindowFolderKeepsItsBytes) {
    defaults().remove(QStringLiteral("NewWindowFolder"));
    AnsweringDesk desk;
    // Neither 0xE9 before a space nor 0xFF is valid UTF-8, so a path that went through ordinary
    // text on its way to the store would come back changed.
    const QByteArray odd("/srv/caf\xE9 \xFF/");
    // The desk hands these out in order: the first question gets the folder, the second an empty
    // list, which stands for a cancel.
    desk.answers = {{FileUrl::fromPath(odd, true)}, {}};
    SettingsView view;
    QPushButton* choose = nullptr;
    for (QPushButton* button : view.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Choose\u2026")) choose = button;
    ASSERT_TRUE(choose);
    auto* folder = view.findChild<ElidedLabel*>(QStringLiteral("newWindowFolder"));
    ASSERT_TRUE(folder);

    QTest::mouseClick(choose, Qt::LeftButton);
    ASSERT_EQ(desk.asked.size(), 1);
    EXPECT_EQ(desk.asked.first().pick, Desk::FileQuestion::Pick::folder);
    // Nothing is stored yet, so the folder in use, and with it the starting point, is home.
    EXPECT_EQ(desk.asked.first().startFolder, SupportPaths::home());
    // The path comes back byte for byte, only without the trailing slash, while the label shows
    // one replacement mark for each of the two odd bytes.
    EXPECT_EQ(FileUrl::path(Preferences::shared().newWindowFolder()), QByteArray("/srv/caf\xE9 \xFF"));
    EXPECT_EQ(folder->text(), QStringLiteral("caf\uFFFD \uFFFD"));

    QTest::mouseClick(choose, Qt::LeftButton); // cancelled
    // Proves that the chooser was asked a second time; without that, an unchanged folder would say
    // nothing about cancelling.
    EXPECT_EQ(desk.asked.size(), 2);
    EXPECT_EQ(FileUrl::path(Preferences::shared().newWindowFolder()), QByteArray("/srv/caf\xE9 \xFF"));
    defaults().remove(QStringLiteral("NewWindowFolder"));
}

// What a new window shows is one choice: the Start page or the folder, and
// choosing a folder picks the folder.
TEST(SettingsPage, NewWindowsShowStartOrTheFolderNeverBoth) {
    defaults().remove(QStringLiteral("OpenOnStart"));
    defaults().remove(QStringLiteral("NewWindowFolder"));
    AnsweringDesk desk;
    desk.answers = {{FileUrl::fromPath("/srv/Projects", true)}};
    SettingsView view;
    // The choice is offered by the two radio buttons alone, with no check box for the same setting
    // beside them.
    EXPECT_FALSE(boxNamedIfAny(view, QStringLiteral("New windows open on Start")));
    auto* start = view.findChild<QRadioButton*>(QStringLiteral("newWindowsShowStart"));
    auto* folder = view.findChild<QRadioButton*>(QStringLiteral("newWindowsShowFolder"));
    ASSERT_TRUE(start && folder);
    // With neither key stored, Start is the choice shown.
    EXPECT_TRUE(start->isChecked());
    EXPECT_FALSE(folder->isChecked());

    // Clicks near the left edge, on the button's mark, because a radio button can be laid out
    // wider than the part of it that takes clicks.
    QTest::mouseClick(folder, Qt::LeftButton, {}, QPoint(8, folder->height() / 2));
    EXPECT_FALSE(start->isChecked());
    // The fallback is the opposite of the expected value here and in the check for Start, so a
    // missing key can't pass for a stored one.
    EXPECT_FALSE(defaults().boolValue(QStringLiteral("OpenOnStart"), true));
    QTest::mouseClick(start, Qt::LeftButton, {}, QPoint(8, start->height() / 2));
    EXPECT_FALSE(folder->isChecked());
    EXPECT_TRUE(defaults().boolValue(QStringLiteral("OpenOnStart"), false));

    QPushButton* choose = nullptr;
    for (QPushButton* button : view.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Choose\u2026")) choose = button;
    ASSERT_TRUE(choose);
    // Start is checked at this point, so the folder button can only become checked through the
    // choice made in the chooser.
    QTest::mouseClick(choose, Qt::LeftButton);
    EXPECT_TRUE(folder->isChecked());
    EXPECT_FALSE(defaults().boolValue(QStringLiteral("OpenOnStart"), true));
    EXPECT_EQ(FileUrl::path(Preferences::shared().newWindowFolder()), QByteArray("/srv/Projects"));

    defaults().setValue(QStringLiteral("OpenOnStart"), false);
    // A second view, built while the first still exists, shows that the choice is read from the
    // store.
    SettingsView again;
    EXPECT_TRUE(again.findChild<QRadioButton*>(QStringLiteral("newWindowsShowFolder"))->isChecked());
    defaults().remove(QStringLiteral("OpenOnStart"));
    defaults().remove(QStringLiteral("NewWindowFolder"));
}

// The slider counts hundredths: 40 is stored as 0.4. A stored 3.0 would be 300, beyond its end, so
// it rests at 150, and merely showing that must not overwrite the stored number.
TEST(SettingsPage, SpringDelayOutOfRangeStaysUntilMoved) {
    defaults().setValue(QStringLiteral("SpringLoadingDelay"), 3.0);
    {
        SettingsView view;
        auto* slider = view.findChild<QSlider*>(QStringLiteral("SpringLoadingDelay"));
        ASSERT_TRUE(slider);
        EXPECT_EQ(slider->value(), 150);
        // Still 3.0 and not 1.5: building the view wrote nothing back.
        EXPECT_DOUBLE_EQ(defaults().doubleValue(QStringLiteral("SpringLoadingDelay")), 3.0);
        slider->setValue(40);
        EXPECT_DOUBLE_EQ(defaults().doubleValue(QStringLiteral("SpringLoadingDelay")), 0.4);
    }
    defaults().remove(QStringLiteral("SpringLoadingDelay"));
}

// In an 800 by 600 window the pane beside the sidebar is about 520 wide and
// 530 tall: the settings fit its width (the header's buttons under the
// title) and scroll down; a pane narrower still scrolls sideways too; a wide
// one keeps the buttons beside the title. Captions under a control take the
// lines they need at every width.
TEST(SettingsPage, ThePageFitsThePaneOfAnEightHundredWideWindow) {
    SettingsPageView page;
    // Shown and given a round of events first, since the positions and sizes measured below exist
    // only once the layout has run.
    page.show();
    QCoreApplication::processEvents();
    auto* scroll = page.findChild<QScrollArea*>(QStringLiteral("settingsPageScroll"));
    ASSERT_TRUE(scroll);
    QPushButton* shortcuts = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>())
        if (button->text() == u"Keyboard Shortcuts\u2026") shortcuts = button;
    ASSERT_TRUE(shortcuts);
    QLabel* title = nullptr;
    for (QLabel* label : page.findChildren<QLabel*>())
        if (label->text() == u"Settings") title = label;
    ASSERT_TRUE(title);
    auto* explanation = page.findChild<QLabel*>(QStringLiteral("keyboardExplanation"));
    ASSERT_TRUE(explanation);
    // True when the button's left edge lies to the right of the title's right edge. Both are
    // mapped to the page, as the two widgets needn't share a parent.
    const auto beside = [&] {
        const QPoint button = shortcuts->mapTo(&page, QPoint(0, 0));
        return button.x() > title->mapTo(&page, QPoint(title->width(), 0)).x();
    };
    struct Case {
        QSize size;
        bool sideways;
        bool buttonsBeside;
    };
    for (const Case& c :
         {Case{{520, 530}, false, false}, Case{{400, 360}, true, false}, Case{{1000, 700}, false, true}}) {
        page.resize(c.size);
        // Two rounds, because handling the new size can itself post further layout requests, which
        // the second round delivers.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // A scroll bar whose maximum is 0 has nowhere to go, so a maximum above 0 means the
        // content is wider than the pane.
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum() > 0, c.sideways) << c.size.width();
        EXPECT_EQ(beside(), c.buttonsBeside) << c.size.width();
        // However the header is arranged, the button is never squeezed below the width its text
        // asks for.
        EXPECT_GE(shortcuts->width(), shortcuts->sizeHint().width()) << c.size.width();
        // A wrapped caption takes the lines it needs in its width, no more.
        EXPECT_EQ(explanation->height(), explanation->heightForWidth(explanation->width())) << c.size.width();
    }
    // Same width as the first case but only 360 tall, so the content has to scroll down.
    page.resize(520, 360);
    QCoreApplication::processEvents();
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

// Follows the entry file through its life: absent, written, switched off from outside, removed,
// and removed once more.
TEST(LoginItem, TheAutostartEntryIsWrittenReadAndRemoved) {
    ::unlink(LoginItem::entryPath().constData());
    EXPECT_FALSE(LoginItem::isEnabled());
    ASSERT_TRUE(LoginItem::set(true));
    EXPECT_TRUE(LoginItem::isEnabled());
    // The mask drops the file type bits and keeps the permissions, so the entry must be exactly
    // owner-writable and readable by others.
    EXPECT_EQ(statOf(LoginItem::entryPath()).st_mode & 07777, 0644u);
    // Another program switched it off.
    const QByteArray off = readFile(LoginItem::entryPath()) + "Hidden=true\n";
    TempDir temp;
    // Replaces the entry in one step, as a program that saves through a temporary file does.
    // rename works only within one file system, so the temporary folder has to be on the entry's.
    ASSERT_EQ(::rename(temp.writeFile("entry", off).constData(), LoginItem::entryPath().constData()), 0);
    // The file is there but says Hidden=true, so its content decides and not just its presence.
    EXPECT_FALSE(LoginItem::isEnabled());
    ASSERT_TRUE(LoginItem::set(false));
    EXPECT_FALSE(exists(LoginItem::entryPath()));
    EXPECT_TRUE(LoginItem::set(false)); // already off
}

// The page's "Open Kestrove when you log in" reads and writes the entry on
// the pool of the configuration folder's volume: on the window's thread a
// home on a mount that stops answering would freeze the window as the page
// opens, or at a click.
TEST(LoginItem, ThePagesBoxReadsAndWritesTheEntryOnItsVolumesPool) {
    ASSERT_TRUE(LoginItem::set(true));
    // Set up before the view, so the read made as the page opens is recorded too.
    const test::LookupPools lookups(LoginItem::entryPath());
    SettingsView view;
    view.show();
    // The box starts disabled while the entry is read; its checked state means something only
    // after this wait.
    QCheckBox* box = usableSettingsBox(view, "loginItem");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isChecked());
    // The entry starts switched on, so the first click turns it off and the second on again.
    for (const bool on : {false, true}) {
        ASSERT_TRUE(clickSettingsBox(box));
        EXPECT_EQ(box->isChecked(), on);
        EXPECT_EQ(::access(LoginItem::entryPath().constData(), F_OK) == 0, on); // not through the seam
    }
    // Exact equality: one lookup of the entry from another thread would add a second name to the
    // set and fail.
    EXPECT_EQ(lookups.of(LoginItem::entryPath()),
              QSet<QString>{test::LookupPools::volumePool(LoginItem::entryPath())});
    ASSERT_TRUE(LoginItem::set(false));
}

TEST(LoginItem, TheProgramPathIsQuotedForTheExecKey) {
    // The path holds a space, double quotes and a dollar sign. The whole is put in double quotes,
    // and each inner quote and the dollar sign get a backslash.
    const QByteArray text = LoginItem::entryText("/opt/my \"apps\"/$bin/kestrove");
    EXPECT_TRUE(text.contains("\nExec=\"/opt/my \\\"apps\\\"/\\$bin/kestrove\"\n")) << text.constData();
}

} // namespace

namespace {

TEST(DefaultViewer, KestroveTakesTheFolderRoleAndGivesItBack) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime isn't installed (scripts/install-deps.sh installs xdg-utils)";
    const QByteArray applications = SupportPaths::dataHome() + "/applications";
    // Both entries have to exist and list inode/directory, so that either can be named as the
    // handler for folders.
    for (const char* id : {DefaultViewer::desktopId, "other.desktop"}) {
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(applications)));
        QFile entry(QFile::decodeName(applications + '/' + id));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=X\nExec=true\nMimeType=inode/directory;\n");
    }
    ChildProcess::run("/usr/bin/xdg-mime", {"default", "other.desktop", "inode/directory"});
    // Stops here if xdg-mime didn't take the starting handler, since the rest is about giving that
    // one back.
    ASSERT_EQ(DefaultViewer::currentHandler(), QByteArray("other.desktop"));
    EXPECT_FALSE(DefaultViewer::isKestrove());
    // Taking the role also remembers the handler it replaces, which set(false) then restores.
    ASSERT_TRUE(DefaultViewer::set(true));
    EXPECT_TRUE(DefaultViewer::isKestrove());
    ASSERT_TRUE(DefaultViewer::set(false));
    EXPECT_EQ(DefaultViewer::currentHandler(), QByteArray("other.desktop"));
    // Nothing remembered: nothing to give back.
    EXPECT_FALSE(DefaultViewer::set(false));
}

// A user who gave folders to Kestrove under its earlier entry name keeps the
// choice: it shows as Kestrove's, moves to the current entry when set again,
// and the handler from before is still the one given back.
TEST(DefaultViewer, TheEarlierEntryNameStillCountsAsKestrove) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime isn't installed (scripts/install-deps.sh installs xdg-utils)";
    const QByteArray applications = SupportPaths::dataHome() + "/applications";
    for (const char* id : {DefaultViewer::desktopId, DefaultViewer::earlierDesktopId, "other.desktop"}) {
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(applications)));
        QFile entry(QFile::decodeName(applications + '/' + id));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=X\nExec=true\nMimeType=inode/directory;\n");
    }
    ChildProcess::run("/usr/bin/xdg-mime", {"default", "other.desktop", "inode/directory"});
    ASSERT_TRUE(DefaultViewer::set(true));
    // Done with xdg-mime and not through DefaultViewer::set, so the handler remembered by the call
    // before, other.desktop, stays remembered.
    ChildProcess::run("/usr/bin/xdg-mime", {"default", DefaultViewer::earlierDesktopId, "inode/directory"});
    EXPECT_TRUE(DefaultViewer::isKestrove());
    // The handler being replaced is now Kestrove's own earlier entry. It must not be remembered as
    // the one to give back, or the last check would find it instead of other.desktop.
    ASSERT_TRUE(DefaultViewer::set(true));
    EXPECT_EQ(DefaultViewer::currentHandler(), QByteArray(DefaultViewer::desktopId));
    ASSERT_TRUE(DefaultViewer::set(false));
    EXPECT_EQ(DefaultViewer::currentHandler(), QByteArray("other.desktop"));
}

} // namespace
