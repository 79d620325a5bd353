/*
 * Tests the window that lists the menu commands with their keys, records new keys and resets them.
 * The fixture sets the Mac-style profile, empties the override store and collects the rows. A test
 * then starts a recording on a row, feeds it a key directly or through a real key press, and
 * checks both the stored text and the Shortcut column. The overrides live in the standard user
 * defaults, which the whole process shares, so they are removed before and after each test.
 */
#include "App/ShortcutEditor.h"

#include "App/ShortcutOverrides.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Support/KeyboardProfile.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

const QString splitRight = QStringLiteral("Panes \u203A Split Right");

class ShortcutEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys below are the Mac-style ones the menus are written with.
        KeyboardProfiles::setCurrent(KeyboardProfile::finder);
        // The profile is set and old overrides are gone before collect() runs, because the rows
        // take their keys from both.
        UserDefaults::standard().remove(ShortcutOverrides::key);
        ShortcutOverrides::install();
        editor = std::make_unique<ShortcutsWindow>();
        editor->collect();
    }
    // The editor goes first, while the override source it worked with is still in place. The
    // stored profile is removed too, so that no choice made here is left for later tests.
    void TearDown() override {
        editor.reset();
        UserDefaults::standard().remove(ShortcutOverrides::key);
        UserDefaults::standard().remove(QStringLiteral("KeyboardProfile"));
        MainMenu::setOverrideSource(nullptr);
    }

    // The index counts in rows() and is used for the table as well, so both must keep the same
    // order. A path that isn't listed fails the test and gives -1, which is no row.
    int rowOf(const QString& path) const {
        for (int i = 0; i < editor->rows().size(); ++i)
            if (editor->rows()[i].path == path) return i;
        ADD_FAILURE() << path.toStdString();
        return -1;
    }
    QString keyText(const QString& path) const { return editor->table()->item(rowOf(path), 1)->text(); }
    // "(none)" means that the command has no entry. An empty text is an entry of its own, saying
    // that the command has no key.
    QString storedValue(const QString& path) const {
        return ShortcutOverrides::stored().value(path, QStringLiteral("(none)"));
    }

    std::unique_ptr<ShortcutsWindow> editor;
};

TEST_F(ShortcutEditorTest, ListsEveryCommandButThoseOfTheFolderAndGroupingMenus) {
    QStringList paths;
    for (const ShortcutsWindow::Row& row : editor->rows())
        paths.append(row.path);
    EXPECT_TRUE(paths.contains(splitRight));
    EXPECT_TRUE(paths.contains(QStringLiteral("Panes \u203A Add Module Pane \u203A Terminal")));
    EXPECT_TRUE(paths.contains(QStringLiteral("Close All")));
    EXPECT_TRUE(paths.contains(QStringLiteral("Bookmark 1"))); // hidden items are listed
    for (const QString& path : paths) {
        EXPECT_FALSE(path.startsWith(QStringLiteral("Recent Folders"))) << path.toStdString();
        EXPECT_FALSE(path.startsWith(QStringLiteral("Group By"))) << path.toStdString();
    }
    EXPECT_EQ(editor->table()->rowCount(), editor->rows().size());
    EXPECT_EQ(keyText(QStringLiteral("Show Hidden Files")), QStringLiteral("Ctrl+Shift+."));
}

TEST_F(ShortcutEditorTest, RecordingStoresTheKeyAndTakesItFromTheCommandThatHadIt) {
    const int row = rowOf(QStringLiteral("New Folder"));
    editor->record(row);
    // While a row is recording, its cell shows the prompt in place of the key.
    EXPECT_EQ(keyText(QStringLiteral("New Folder")), QStringLiteral("Press keys…"));
    // The keypad modifier is dropped and the other two become signs, $ for Shift and @ for Ctrl,
    // before the letter in lower case: "$@a".
    editor->capture(Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_FALSE(editor->recordingRow());
    EXPECT_EQ(storedValue(QStringLiteral("New Folder")), QStringLiteral("$@a"));
    EXPECT_EQ(keyText(QStringLiteral("New Folder")), QStringLiteral("Ctrl+Shift+A"));

    // F5 without modifiers is accepted; "Copy to Other Pane" had it and loses it.
    editor->record(rowOf(QStringLiteral("Refresh")));
    editor->capture(Qt::Key_F5, Qt::NoModifier);
    // F5 has no printable character and is stored as the single character U+F708.
    EXPECT_EQ(storedValue(QStringLiteral("Refresh")), QString(QChar(0xF708)));
    // The former owner gets an empty entry and not merely none, since without an entry its profile
    // key would come back and F5 would belong to two commands.
    EXPECT_EQ(storedValue(QStringLiteral("Copy to Other Pane")), QString());
    EXPECT_EQ(keyText(QStringLiteral("Copy to Other Pane")), QString());
    EXPECT_EQ(keyText(QStringLiteral("Refresh")), QStringLiteral("F5"));
}

TEST_F(ShortcutEditorTest, RefusedKeysDeleteAndEscapeEndTheCapture) {
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* stored; // "(none)" when nothing is stored
        const char* shown;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "(none)", "Meta+Ctrl+]"},           // a letter alone beeps
        {Qt::Key_Escape, Qt::ControlModifier, "(none)", "Meta+Ctrl+]"}, // cancels
        {Qt::Key_Backspace, Qt::ControlModifier, "", ""},               // clears
    };
    for (const auto& c : cases) {
        // Each case starts from an empty store and fresh rows, so that the key cleared or kept by
        // one case can't decide the next.
        UserDefaults::standard().remove(ShortcutOverrides::key);
        editor->collect();
        editor->record(rowOf(splitRight));
        editor->capture(Qt::Key_Control, Qt::ControlModifier); // a bare modifier waits for the key
        EXPECT_TRUE(editor->recordingRow());
        editor->capture(c.key, c.modifiers);
        EXPECT_FALSE(editor->recordingRow()) << c.key;
        EXPECT_EQ(storedValue(splitRight), QString::fromUtf8(c.stored)) << c.key;
        // The first two cases show the profile's own key again once the recording is over; the
        // third shows nothing, as its stored entry is empty.
        EXPECT_EQ(keyText(splitRight), QString::fromUtf8(c.shown)) << c.key;
    }
}

// Searches all descendants of the menu bar, so the actions need not be its direct children. Gives
// null when no action has that name.
QAction* menuAction(QMainWindow* window, const QString& id) {
    for (QAction* action : window->menuBar()->findChildren<QAction*>())
        if (action->objectName() == id) return action;
    return nullptr;
}

TEST_F(ShortcutEditorTest,
       AKeyPressedWhileRecordingIsCapturedInsteadOfRunningItsCommandAndResetRestoresTheDefaults) {
    test::TempDir temp;
    BrowserWindowController* controller = BrowserWindowController::open(temp.url({}, true));
    QMainWindow* window = controller->window();
    window->show();
    QCoreApplication::processEvents();
    // Counted with the test's window already open, so one more window would mean that Ctrl+N ran
    // its command.
    const qsizetype windows = BrowserWindowController::all().size();

    // Ctrl+N opens a new window, except while a key is being recorded.
    editor->record(rowOf(QStringLiteral("Show Original")));
    // The key goes to the browser window and not to the editor, so the recording has to catch it
    // before the window's menus do.
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(BrowserWindowController::all().size(), windows);
    EXPECT_FALSE(editor->recordingRow());
    EXPECT_EQ(storedValue(QStringLiteral("Show Original")), QStringLiteral("@n"));
    EXPECT_EQ(storedValue(QStringLiteral("New Kestrove Window")), QString());
    // The window's menus took the change at once.
    EXPECT_EQ(menuAction(window, QStringLiteral("revealOriginal:"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_TRUE(menuAction(window, QStringLiteral("newBrowserWindow:"))->shortcut().isEmpty());

    editor->resetAll();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ShortcutOverrides::stored().isEmpty());
    EXPECT_EQ(keyText(QStringLiteral("New Kestrove Window")), QStringLiteral("Ctrl+N"));
    EXPECT_EQ(keyText(QStringLiteral("Show Original")), QStringLiteral("Ctrl+R"));
    EXPECT_EQ(menuAction(window, QStringLiteral("newBrowserWindow:"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(BrowserWindowController::all().size(), windows);

    editor.reset(); // leaves the page before its window goes
    window->close();
    // Carries out queued deletions now, as a test has no running event loop that would get to
    // them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Every profile's longest key combination shows whole in the Shortcut column,
// at the window's own size and as a wide page.
TEST_F(ShortcutEditorTest, EveryShortcutFitsItsColumn) {
    for (const KeyboardProfile profile : allKeyboardProfiles) {
        SCOPED_TRACE(toString(profile).toStdString());
        // The profile must change before collect(), which fills the rows with its keys.
        KeyboardProfiles::setCurrent(profile);
        editor->collect();
        for (const int width : {560, 1000}) {
            editor->resize(width, 520);
            editor->show();
            // The column has its final width only after the pending layout work has run.
            QCoreApplication::processEvents();
            QTableWidget* table = editor->table();
            // The room a cell's text has, inside the cell's own margins.
            const int room =
                table->columnWidth(1) - 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
            for (int row = 0; row < table->rowCount(); ++row) {
                const QTableWidgetItem* key = table->item(row, 1);
                // Measured in the cell's own font, which needn't be the table's.
                const int needed = QFontMetrics(key->font()).horizontalAdvance(key->text());
                EXPECT_LE(needed, room) << key->text().toStdString() << " at " << width;
            }
        }
    }
}
