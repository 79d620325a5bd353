// Get Info panels, the checksums panel, re-linking broken links, the photo
// locations page and the media strip, reached as a user reaches them: keys,
// the menus, the context menu and the panels' own buttons.
#include "AlertAnswers.h"
#include "App/AppCommands.h"
#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneInfoCommands.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Appearance.h"
#include "Design/FileFacts.h"
#include "Design/MapTiles.h"
#include "Design/MapView.h"
#include "Design/Modal.h"
#include "Design/PagePresenter.h"
#include "DeskTestSupport.h"
#include "FileCore/FileTag.h"
#include "FileOps/Trash/TrashCan.h"
#include "Inspector/InspectorView.h"
#include "Media/MediaStrip.h"
#include "Media/PhotoMapWindow.h"
#include "Menus/ContextMenu.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "ShellWiring.h"
#include "Support/KeyboardProfile.h"
#include "TileServer.h"
#include "Tools/Small/BrokenLinksWindow.h"
#include "Tools/Small/ChecksumWindow.h"
#include "Tools/Small/InfoWindow.h"
#include "common/TestSupport.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrove::Wiring {
void installInfoTools();
}

namespace kestrove::test {
// The pictures it writes carry a place: the tests below read 48.858369, 2.294481 back from them.
QByteArray writePhoto(const TempDir& dir, const QByteArray& name, int width = 40, int height = 30);
}

using namespace kestrove;
using namespace kestrove::test;

namespace {

class InfoTools : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last: the files outlive the wiring below.
    TempDir dir;
    // The window openAt() opened last, null before that. TearDown closes it along with the others.
    BrowserWindowController* window = nullptr;
    // One entry per alert shown, as "message | further text". Tests that expect no trouble check
    // that it is empty.
    QList<QString> alerts;

    // Optional, so that it is built in SetUp and not with the fixture. It stays until the fixture
    // goes, after TearDown has run.
    std::optional<test::ShellWiring> wiring;

    void SetUp() override {
        wiring.emplace();
        Wiring::installInfoTools();
        test::standInMenus([](FolderViewController* pane, const QList<FileItem>& items) {
            return ContextMenu::build(items, pane);
        });
        KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
        routeCommandsThroughWindows();
        // Each alert is logged and answered with its first button, so none waits for a user. The
        // answer holds on to this fixture, which is why TearDown has to take it away.
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText + QStringLiteral(" | ") + alert.informativeText);
            return PaneAlert::firstButton;
        });
    }
    void TearDown() override {
        // Goes through a copy, because deleting a panel may change the table of open ones. A panel
        // that is already gone is a null pointer here, and deleting null does nothing.
        const auto infoPanels = InfoWindow::open();
        for (const QPointer<InfoWindow>& panel : infoPanels)
            delete panel.data();
        for (ChecksumWindow* panel : ChecksumWindow::open())
            delete panel;
        // Operations still running may touch the windows and the temporary folder, so they are
        // given time to end before either goes.
        waitFor([] { return OperationCenter::shared().running() == 0; });
        test::answerAlerts({});
        closeWindowsAndForget();
    }

    FolderViewController* openAt(const QByteArray& folder) {
        window = BrowserWindowController::open(dir.url(folder, true));
        window->window()->show();
        settle();
        FolderViewController* pane = window->folder();
        // The tools' pages are shown over the pane by its presenter. One is made here just when
        // the pane has none yet, so that a pane never gets two.
        if (!PagePresenter::of(pane)) new PagePresenter(pane);
        EXPECT_TRUE(waitFor([&] { return pane->isListed(); }));
        return pane;
    }
    // Find Broken Links run on the folder's pane, and its page once shown.
    BrokenLinksWindow* brokenLinksOf(const QByteArray& folder) {
        FolderViewController* pane = openAt(folder);
        // The command acts on the pane that has the focus, so the focus has to be there before the
        // command is performed.
        focus(pane->fileView()->view());
        EXPECT_TRUE(CommandRouter::shared().perform(QStringLiteral("findBrokenLinks:")));
        BrokenLinksWindow* page = nullptr;
        // The condition stores what it finds, so page is set as soon as the wait ends. It stays
        // null if the page never comes.
        EXPECT_TRUE(
            waitFor([&] { return (page = window->window()->findChild<BrokenLinksWindow*>()) != nullptr; }));
        settle();
        return page;
    }
    void choose(FolderViewController* pane, const QList<QByteArray>& names) {
        QList<QUrl> urls;
        for (const QByteArray& name : names) {
            // Waits for each name to be listed, as files may show up late. The condition returns
            // at once after adding the URL, so a name is added once however often it is polled.
            ASSERT_TRUE(waitFor([&] {
                for (const FileItem& item : pane->visibleItems())
                    if (item.name == QString::fromUtf8(name)) {
                        urls.append(item.url());
                        return true;
                    }
                return false;
            })) << name.toStdString();
        }
        // The names are selected together in one call. The focus then goes to the file view, so
        // that a key pressed or a command performed next acts on this selection.
        pane->select(urls, false);
        focus(pane->fileView()->view());
    }
    // Presses a key where the keyboard focus is, as a user does.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        QTest::keyClick(target, key, modifiers);
    }
    // Clicks the context menu's item of a command.
    void clickContextItem(FolderViewController* pane, const QList<FileItem>& items, const QString& command) {
        // The menu belongs to the caller. It is held until the function ends, so it is still there
        // while the click and the events after it are handled.
        std::unique_ptr<QMenu> menu(pane->contextMenu(items));
        ASSERT_TRUE(menu);
        // The item may sit in a submenu (the photo tools are under Photos),
        // which is then opened and clicked in.
        const test::MenuItem item = test::commandItemIn(menu.get(), command);
        ASSERT_TRUE(item.action) << command.toStdString();
        ASSERT_TRUE(popUpAndClick(item.holder, item.action, window->window(), QPoint(20, 20)))
            << command.toStdString();
        // Gives what the click set off a moment to run before the menu is deleted.
        runFor(50);
    }
    // Leaves out entries whose panel has been deleted, so the size of the list is the number of
    // panels that exist.
    QList<InfoWindow*> panels() const {
        QList<InfoWindow*> list;
        for (InfoWindow* panel : InfoWindow::open())
            if (panel) list.append(panel);
        return list;
    }
    InfoWindow* panelFor(const QByteArray& relative) const {
        QByteArray path = dir.path(relative);
        // The table is keyed by the item's full path in bytes. A path without a panel gives null,
        // which the tests use to see that one has closed.
        return InfoWindow::open().value(path);
    }
};

} // namespace

TEST(InfoWindow, SizeTextTakesTheShortFormForSmallSizes) {
    // Holds the default locale of the moment, since the separators and unit names checked below
    // depend on it. The loop uses EXPECT, which doesn't leave the test, so the line that puts the
    // locale back is reached.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Units count in thousands: 4096 bytes read 4 KB, and 3,214,567 bytes read 3.2 MB where units
    // of 1024 would give 3.1. The exact count in brackets comes with the long form; small sizes
    // put the size on disk there.
    const struct {
        int64_t logical, onDisk;
        const char* text;
    } cases[] = {
        {0, 0, "Zero bytes (Zero bytes on disk)"},
        {1, 4096, "1 byte (4 KB on disk)"},
        {12, 4096, "12 bytes (4 KB on disk)"},
        {3214567, 3215360, "3.2 MB (3,214,567 bytes), 3.2 MB on disk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InfoWindow::sizeText(c.logical, c.onDisk), QString::fromUtf8(c.text)) << c.text;
    QLocale::setDefault(previous);
}

TEST(PaneInfoCommands, GetInfoTakesTheFirstTenSelectedElseTheFolder) {
    const QUrl folder = QUrl(QStringLiteral("file:///f/"));
    QList<QUrl> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.append(QUrl(QStringLiteral("file:///f/%1").arg(i)));
    // No selection falls back to the folder, twelve items are cut to the first ten in their order,
    // and three pass through unchanged.
    EXPECT_EQ(PaneInfoCommands::infoItems({}, folder), QList<QUrl>{folder});
    EXPECT_EQ(PaneInfoCommands::infoItems(twelve, folder), twelve.mid(0, 10));
    EXPECT_EQ(PaneInfoCommands::infoItems(twelve.mid(0, 3), folder), twelve.mid(0, 3));
}

TEST_F(InfoTools, CtrlIOpensOnePanelPerItemAtMostTenAndBringsOpenOnesForward) {
    // Numbering from 10 gives each name two digits, file10 to file21, so text order is number
    // order and the first ten are file10 to file19.
    for (int i = 0; i < 12; ++i)
        dir.writeFile(QByteArray("f/file") + QByteArray::number(10 + i) + ".txt", "x");
    FolderViewController* pane = openAt("f");
    QList<QByteArray> names;
    for (int i = 0; i < 12; ++i)
        names.append(QByteArray("file") + QByteArray::number(10 + i) + ".txt");
    choose(pane, names);
    press(Qt::Key_I, Qt::ControlModifier);
    // Checked right after the key: the panels exist at once, and just their facts come later.
    ASSERT_EQ(panels().size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(panelFor("f/file" + QByteArray::number(10 + i) + ".txt")) << i;
    // Asking again makes no second panel for a path.
    InfoWindow* first = panelFor("f/file10.txt");
    choose(pane, {"file10.txt"});
    press(Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(panels().size(), 10);
    EXPECT_EQ(panelFor("f/file10.txt"), first);
    // A closed panel leaves the table; the next request makes a new one.
    first->close();
    ASSERT_TRUE(waitFor([&] { return !panelFor("f/file10.txt"); }));
    // The closed panel may have had the focus. Without this the key would not reach the file view,
    // where file10.txt is still selected.
    focus(pane->fileView()->view());
    press(Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(panelFor("f/file10.txt"));
    EXPECT_NE(panelFor("f/file10.txt"), first);
}

TEST_F(InfoTools, PanelsShowTheFactsReadOffTheMainThread) {
    dir.writeFile("f/empty.txt");
    dir.writeFile("f/notes.txt", "twelve bytes");
    dir.writeFile("f/big.bin", QByteArray(3 * 1000 * 1000, 'b'));
    dir.makeFolder("f/Sub");
    // The tags are written before the folder is opened, so the file has them from its first
    // listing on.
    Tags::write({FileTag(QStringLiteral("Red"), FileTag::Color::red),
                 FileTag(QStringLiteral("Work"), FileTag::Color::none)},
                dir.url("f/notes.txt"));
    FolderViewController* pane = openAt("f");

    // The File menu's command, the context menu's item and the key all open panels.
    choose(pane, {"empty.txt"});
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("getInfo:")));
    // The context menu takes items, not names, so the pane's own item is looked up. It is done
    // after choose() has waited for a file, when the listing is in.
    FileItem notes;
    for (const FileItem& item : pane->visibleItems())
        if (item.name == u"notes.txt") notes = item;
    choose(pane, {"notes.txt"});
    clickContextItem(pane, {notes}, QStringLiteral("getInfo:"));
    choose(pane, {"big.bin"});
    press(Qt::Key_I, Qt::ControlModifier);
    ASSERT_EQ(panels().size(), 3);
    // The panels open empty and are filled from another thread. Reading a value before isFilled()
    // could find nothing there yet.
    for (InfoWindow* panel : panels())
        ASSERT_TRUE(waitFor([&] { return panel->isFilled(); }));

    InfoWindow* empty = panelFor("f/empty.txt");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->windowTitle(), QStringLiteral("empty.txt Info"));
    EXPECT_EQ(empty->value("Size:"), QStringLiteral("Zero bytes (Zero bytes on disk)"));
    // The home folder is shortened to "~" in the panel. The same replacement here keeps the test
    // right whether or not the temporary folder lies under it.
    EXPECT_EQ(empty->value("Where:"),
              QString::fromUtf8(dir.path("f"))
                  .replace(QString::fromUtf8(SupportPaths::home()), QStringLiteral("~")));
    // An absent value means the panel has no such row. That differs from "--", a row whose fact is
    // not known, as for the vanished file further down.
    EXPECT_EQ(empty->value("Tags:"), std::nullopt);
    EXPECT_NE(empty->value("Modified:"), QStringLiteral("--"));
    InfoWindow* tagged = panelFor("f/notes.txt");
    ASSERT_TRUE(tagged);
    // Just the start is compared, because the space a file takes on disk depends on the file
    // system.
    EXPECT_TRUE(tagged->value("Size:")->startsWith(QStringLiteral("12 bytes (")));
    EXPECT_EQ(tagged->value("Tags:"), QStringLiteral("Red, Work"));
    InfoWindow* big = panelFor("f/big.bin");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->value("Size:")->contains(QStringLiteral(" bytes), ")))
        << big->value("Size:")->toStdString();

    // Nothing selected: the pane's folder, which has no Size row.
    for (InfoWindow* panel : panels())
        panel->close();
    ASSERT_TRUE(waitFor([&] { return panels().isEmpty(); }));
    // An empty selection is what makes Get Info fall back to the pane's folder.
    pane->select({}, false);
    focus(pane->fileView()->view());
    press(Qt::Key_I, Qt::ControlModifier);
    ASSERT_EQ(panels().size(), 1);
    InfoWindow* folder = panels().first();
    ASSERT_TRUE(waitFor([&] { return folder->isFilled(); }));
    EXPECT_EQ(folder->windowTitle(), QStringLiteral("f Info"));
    EXPECT_EQ(folder->value("Size:"), std::nullopt);
    EXPECT_EQ(folder->value("Kind:"), QStringLiteral("Folder"));

    // An item that is gone still gets its panel, with what can't be read left out.
    InfoWindow* gone = InfoWindow::show(dir.url("f/vanished.txt"));
    // Being filled means the reading is over, not that it succeeded, so this wait ends for a
    // missing file too.
    ASSERT_TRUE(waitFor([&] { return gone->isFilled(); }));
    EXPECT_EQ(gone->value("Kind:"), QStringLiteral("--"));
    EXPECT_EQ(gone->value("Size:"), QStringLiteral("Zero bytes (Zero bytes on disk)"));
    EXPECT_EQ(gone->value("Created:"), QStringLiteral("--"));
}

// A panel shows its item's name and folder as written: never as markup, with
// control characters, direction overrides and bytes that are no UTF-8 as marks.
TEST_F(InfoTools, PanelsShowHostileNamesAsMarks) {
    const QByteArray folder = "<b>f\x1b[2J";
    // A control character is shown by the sign 0x2400 above it: escape, 0x1B, becomes U+241B, the
    // bell U+2407 and a line feed U+240A. The three bytes before "txt.exe" are the right-to-left
    // override, and a lone 0xE9 is no UTF-8, so it becomes U+FFFD.
    const struct {
        QByteArray name;
        QString shown;
    } cases[] = {
        {"<i>x", QStringLiteral("<i>x")},
        {"\x1b]0;pwned\x07", QStringLiteral("\u241B]0;pwned\u2407")},
        {"two\nlines", QStringLiteral("two\u240Alines")},
        {"\xe2\x80\xaetxt.exe", QStringLiteral("\u27E8RLO\u27E9txt.exe")},
        {"caf\xe9", QStringLiteral("caf\uFFFD")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        dir.writeFile(folder + '/' + c.name, "x");
        InfoWindow* panel = InfoWindow::show(dir.url(folder + '/' + c.name));
        ASSERT_TRUE(waitFor([&] { return panel->isFilled(); }));
        EXPECT_EQ(panel->windowTitle(), c.shown + QStringLiteral(" Info"));
        auto* title = panel->findChild<QLabel*>(QStringLiteral("infoName"));
        ASSERT_TRUE(title);
        // A label left to guess its format would take "<i>x" for markup and show a slanted x.
        // Plain text shows the characters as they are.
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(title->text(), c.shown);
        // Just the end is compared, as the path in front of it is the temporary folder's and
        // differs between runs.
        EXPECT_TRUE(panel->value("Where:")->endsWith(QStringLiteral("/<b>f\u241B[2J")))
            << panel->value("Where:")->toStdString();
        for (const QLabel* label : panel->findChildren<QLabel*>())
            if (label->text() == panel->value("Where:")) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
        panel->close();
    }
}

// A file's tags are listed as written: a line break or a direction change in
// one shows as a mark.
TEST_F(InfoTools, PanelsShowHostileTagsAsMarks) {
    dir.writeFile("tagged.txt", "x");
    Tags::write({FileTag(QStringLiteral("two\nlines"), FileTag::Color::none),
                 FileTag(QStringLiteral("\u202Etxt.exe"), FileTag::Color::red)},
                dir.url("tagged.txt"));
    InfoWindow* panel = InfoWindow::show(dir.url("tagged.txt"));
    ASSERT_TRUE(waitFor([&] { return panel->isFilled(); }));
    // The names are joined with a comma and a space, and the colours don't appear in the text. A
    // raw line feed would split the row, and a raw override would turn "exe" round.
    EXPECT_EQ(panel->value("Tags:"), QStringLiteral("two\u240Alines, \u27E8RLO\u27E9txt.exe"));
    panel->close();
}

TEST_F(InfoTools, ChecksumsPanelComputesComparesAndCopies) {
    dir.writeFile("f/abc.txt", "abc");
    dir.makeFolder("f/Sub");
    FolderViewController* pane = openAt("f");
    // A folder alone offers no checksums.
    choose(pane, {"Sub"});
    // Validating an action is how a menu learns whether to enable an item. The router knows the
    // command by the object name, so a bare action with that name is enough to ask.
    QAction probe(QStringLiteral("-"));
    probe.setObjectName(QStringLiteral("copyChecksum:"));
    EXPECT_FALSE(CommandRouter::shared().validate(&probe));
    // With a folder and a file selected the command is offered, and just the file gets a panel.
    choose(pane, {"Sub", "abc.txt"});
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("copyChecksum:")));
    ASSERT_EQ(ChecksumWindow::open().size(), 1);
    ChecksumWindow* panel = ChecksumWindow::open().first();
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Checksums \u2014 abc.txt"));
    ASSERT_TRUE(waitFor([&] { return !panel->values().isEmpty(); }));
    // The digests of "abc" are well-known test values. Label 2 holds the MD5 one, and copy button
    // 1 further down the SHA-1 one.
    EXPECT_EQ(panel->valueLabel(2)->text(), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));

    const struct {
        const char* typed;
        const char* verdict;
    } cases[] = {
        {"900150983CD24FB0D6963F7D28E17F72\n", "\u2713 Matches the MD5 checksum."},
        {"  a9993e364706816aba3e25717850c26c9cd0d89d ", "\u2713 Matches the SHA-1 checksum."},
        {"1234", "\u2717 Doesn't match. The file may be damaged or not the one you expected."},
        {"", ""},
    };
    // Letter case and white space around the digest don't count: the MD5 in capitals with a line
    // break after it matches, and so does the SHA-1 between spaces. "1234" fits no digest, and an
    // empty field gets no verdict at all.
    for (const auto& c : cases) {
        panel->expectedField()->clear();
        QTest::keyClicks(panel->expectedField(), QString::fromUtf8(c.typed).remove(QLatin1Char('\n')));
        // A line break can't be typed into a one-line field, so it is left out of the key presses
        // and the text is then set whole, break included.
        if (QString::fromUtf8(c.typed).endsWith(QLatin1Char('\n')))
            panel->expectedField()->setText(QString::fromUtf8(c.typed)); // a pasted line break
        EXPECT_EQ(panel->verdictLabel()->text(), QString::fromUtf8(c.verdict)) << c.typed;
    }
    QTest::mouseClick(panel->copyButton(1), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));

    // A file that went before it was read.
    ChecksumWindow* gone = ChecksumWindow::show(dir.url("f/vanished.bin"));
    QTest::keyClicks(gone->expectedField(), QStringLiteral("abc"));
    EXPECT_EQ(gone->verdictLabel()->text(), QString()); // judged once the digests are in
    ASSERT_TRUE(waitFor([&] { return !gone->values().isEmpty(); }));
    EXPECT_EQ(gone->valueLabel(0)->text(), QStringLiteral("Couldn't read the file."));
    // With no digest to compare, the typed text gets the cross, U+2717, the same mark as a
    // mismatch.
    EXPECT_TRUE(gone->verdictLabel()->text().startsWith(QChar(0x2717)));

    // Closing a panel drops it from the open list.
    panel->close();
    gone->close();
    EXPECT_TRUE(waitFor([] { return ChecksumWindow::open().isEmpty(); }));
}

// A link's target takes the grey of the scheme shown when the scheme
// changes while the list is open (it kept the other scheme's).
TEST_F(InfoTools, ABrokenLinksTargetGreyFollowsASwitchOfScheme) {
    dir.makeSymlink("f/a gone", "nowhere-a");
    const Appearance::Scheme before = Appearance::shared().scheme();
    // The list is built under the light scheme, so dark and then light again are two real changes,
    // and each has to recolour the row that is already there.
    Appearance::shared().force(Appearance::Scheme::light);
    BrokenLinksWindow* page = brokenLinksOf("f");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->list()->topLevelItemCount(), 1);
    for (const auto scheme : {Appearance::Scheme::dark, Appearance::Scheme::light}) {
        Appearance::shared().force(scheme);
        // Column 1 holds the link's target. Its colour is compared with the palette in force now,
        // so a colour stored when the row was made would fail.
        EXPECT_EQ(page->list()->topLevelItem(0)->foreground(1).color(),
                  QApplication::palette().color(QPalette::PlaceholderText))
            << (scheme == Appearance::Scheme::dark ? "dark" : "light");
    }
    Appearance::shared().force(before);
}

TEST_F(InfoTools, RelinkPointsTheChosenLinkAtTheNewTargetAndUndoBringsTheOldOneBack) {
    dir.writeFile("f/new.txt", "n");
    dir.makeFolder("f/Photos");
    dir.makeSymlink("f/a gone", "nowhere-a");
    dir.makeSymlink("f/b gone", "nowhere-b");
    dir.makeSymlink("f/c gone", "nowhere-c");
    BrokenLinksWindow* page = brokenLinksOf("f");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->list()->topLevelItemCount(), 3);
    // readlink() adds no end mark, so the text is cut to the length it returns. An error gives -1
    // and comes back as an empty array, which equals none of the targets compared.
    const auto readLink = [&](const char* name) {
        char text[4096] = {};
        const ssize_t n = ::readlink(dir.path(name).constData(), text, sizeof text - 1);
        return n > 0 ? QByteArray(text, n) : QByteArray();
    };
    // Rows are looked up by target each time, because a link that has been mended leaves the list
    // and the rows after it move up. An unknown target gives -1.
    const auto rowOf = [&](const char* target) {
        for (int i = 0; i < page->list()->topLevelItemCount(); ++i)
            if (page->list()->topLevelItem(i)->text(1) == QString::fromUtf8(target)) return i;
        return -1;
    };

    // Nothing selected: the button is off.
    page->list()->clearSelection();
    EXPECT_FALSE(page->relinkButton()->isEnabled());

    // A cancelled question changes nothing.
    QStringList asked;
    // No value stands for a cancelled question, answered with an empty list. The desk's function
    // refers to this variable, so setting it later changes the answer to the next question.
    std::optional<QUrl> answer;
    AnsweringDesk desk;
    desk.answer = [&](const Desk::FileQuestion& question) {
        asked.append(question.title);
        return answer ? QList<QUrl>{*answer} : QList<QUrl>{};
    };
    const QRect rowB = page->list()->visualItemRect(page->list()->topLevelItem(rowOf("nowhere-b")));
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, rowB.center());
    QTest::mouseClick(page->relinkButton(), Qt::LeftButton);
    // The question has been asked and answered by the time the click returns, so there is nothing
    // to wait for.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], QStringLiteral("Choose the new original for \u201C"
                                       "b gone\u201D."));
    EXPECT_EQ(readLink("f/b gone"), QByteArray("nowhere-b"));

    // Two rows selected: the one selected last is re-linked.
    const QRect rowA = page->list()->visualItemRect(page->list()->topLevelItem(rowOf("nowhere-a")));
    // Control adds this row to the selection and makes it the one selected last. The next question
    // therefore has to name "a gone", although "b gone" is still selected.
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, Qt::ControlModifier, rowA.center());
    answer = dir.url("f/new.txt");
    // The newest record in the history, or null if there is none. Finding another one at the end
    // afterwards shows that the re-link was recorded, which Undo needs.
    const OperationRecordPtr before =
        OperationCenter::shared().history().isEmpty() ? nullptr : OperationCenter::shared().history().last();
    // Set up after the cancelled attempt, so the counts below are those of the two re-links that
    // follow.
    QSignalSpy done(page, &BrokenLinksWindow::relinked);
    QTest::mouseClick(page->relinkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return done.count() == 1; }));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_EQ(asked.last(), QStringLiteral("Choose the new original for \u201C"
                                           "a gone\u201D."));
    // The new link holds the target's full path, and the link beside it is untouched.
    EXPECT_EQ(readLink("f/a gone"), dir.path("f/new.txt"));
    EXPECT_EQ(readLink("f/b gone"), QByteArray("nowhere-b"));
    EXPECT_EQ(page->list()->topLevelItemCount(), 2);
    ASSERT_FALSE(OperationCenter::shared().history().isEmpty());
    EXPECT_NE(OperationCenter::shared().history().last(), before);

    // To a folder.
    page->list()->clearSelection();
    const QRect rowC = page->list()->visualItemRect(page->list()->topLevelItem(rowOf("nowhere-c")));
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, rowC.center());
    answer = dir.url("f/Photos", true);
    QTest::mouseClick(page->relinkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return done.count() == 2; }));
    EXPECT_EQ(readLink("f/c gone"), dir.path("f/Photos"));

    // Edit › Undo twice: both old links are back.
    focus(window->folder());
    // Undo takes the newest operation first, so "c gone" comes back before "a gone". The first is
    // waited for on disk before the second is asked for.
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("undo:")));
    ASSERT_TRUE(waitFor([&] { return readLink("f/c gone") == "nowhere-c"; }));
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("undo:")));
    ASSERT_TRUE(waitFor([&] { return readLink("f/a gone") == "nowhere-a"; }));
    // Both undos are over (each leaves its redo) before the next test uses the Trash.
    ASSERT_TRUE(waitFor([] { return OperationCenter::shared().canRedo(); }));
    runFor(100);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QStringLiteral("; ")).toStdString();
}

TEST_F(InfoTools, PhotoLocationsPageListsLocatedPicturesAndOpensTheMapLink) {
    dir.makeFolder("f");
    writePhoto(dir, "f/paris.jpg");
    QImage plain(8, 8, QImage::Format_RGB32);
    plain.fill(Qt::red);
    ASSERT_TRUE(plain.save(QString::fromUtf8(dir.path("f/plain.png"))));
    dir.writeFile("f/notes.txt", "n");
    dir.writeFile("g/notes.txt", "n");
    AnsweringDesk desk;
    // A reference to the desk's own list, so links opened later show up in it.
    const QList<QUrl>& opened = desk.links;

    FolderViewController* pane = openAt("f");
    pane->select({}, false);
    focus(pane->fileView()->view());
    // With no items the menu is that of the folder itself, so the tool looks through the whole
    // folder.
    clickContextItem(pane, {}, QStringLiteral("showPhotoMap:"));
    PhotoMapWindow* page = nullptr;
    ASSERT_TRUE(waitFor([&] { return (page = window->window()->findChild<PhotoMapWindow*>()) != nullptr; }));
    settle();
    // One row out of three files: the plain picture records no place and the text file is no
    // picture.
    ASSERT_EQ(page->list()->topLevelItemCount(), 1);
    EXPECT_EQ(page->list()->topLevelItem(0)->text(0), QStringLiteral("paris.jpg"));
    // The list rounds to five decimals, 48.858369 to 48.85837 and 2.294481 to 2.29448. The link
    // checked below keeps all six.
    EXPECT_EQ(page->list()->topLevelItem(0)->text(1), QStringLiteral("48.85837° N, 2.29448° E"));
    // The button needs a chosen row, so it is off until the click below.
    EXPECT_FALSE(page->mapButton()->isEnabled());
    const QRect row = page->list()->visualItemRect(page->list()->topLevelItem(0));
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseClick(page->mapButton(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("geo"));
    EXPECT_EQ(opened[0].toString(), QStringLiteral("geo:48.858369,2.294481"));
    // A double click shows the picture in the pane.
    QTest::mouseDClick(page->list()->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(waitFor([&] { return pane->selectedURLs().size() == 1; }));
    EXPECT_EQ(FileUrl::lastComponent(pane->selectedURLs().first()), QStringLiteral("paris.jpg"));

    // A folder without located pictures: the alert, no page.
    EXPECT_TRUE(alerts.isEmpty());
    // Called directly, because this folder is not the one the pane shows.
    PhotoMapWindow::show(dir.url("g", true), {}, pane);
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts[0], QStringLiteral("No locations | None of the pictures in \u201Cg\u201D record where "
                                        "they were taken."));
}

// The map of the page: its tiles from the tile server (a local one here),
// the server's attribution with its link, and a click on a pin that shows
// the picture in the pane.
TEST_F(InfoTools, PhotoLocationsMapShowsTilesTheAttributionAndRevealsAPinsPicture) {
    TileServer server;
    const QByteArray before = qgetenv("KESTROVE_TILE_SERVER");
    // Set before the page is opened, so that the map's requests go to the local server from the
    // first one on.
    qputenv("KESTROVE_TILE_SERVER", server.address().toUtf8());
    // A guard, because a failed ASSERT leaves the test early and the variable would otherwise
    // still name a server that is gone.
    const auto restore = qScopeGuard([&] { qputenv("KESTROVE_TILE_SERVER", before); });
    dir.makeFolder("f");
    writePhoto(dir, "f/paris.jpg");
    dir.writeFile("f/notes.txt", "n");
    AnsweringDesk desk;

    FolderViewController* pane = openAt("f");
    pane->select({}, false);
    focus(pane->fileView()->view());
    clickContextItem(pane, {}, QStringLiteral("showPhotoMap:"));
    PhotoMapWindow* page = nullptr;
    ASSERT_TRUE(waitFor([&] { return (page = window->window()->findChild<PhotoMapWindow*>()) != nullptr; }));
    settle();
    MapView* map = page->map();
    ASSERT_TRUE(map && map->isVisible());
    ASSERT_EQ(map->pins().size(), 1);
    EXPECT_EQ(map->pins()[0].title, QStringLiteral("paris.jpg"));
    // The map has to choose its view so that the pin is on screen; the click on it further down
    // would miss otherwise.
    EXPECT_TRUE(map->rect().contains(map->pinPosition(0).toPoint()));

    // The tiles around the pin come from the server, asked in the program's name.
    ASSERT_TRUE(waitFor([&] { return !server.requests.isEmpty(); }));
    EXPECT_TRUE(server.requests[0].userAgent.startsWith("Kestrove/"));
    // The place in pixels of the whole world map, divided by a tile's side, gives the tile it lies
    // in once the fraction is cut off. In the usual web map tiling, zoom 4 puts it at about 8.10,
    // 5.50: tile 8, 5 and the path /4/8/5.png.
    const QPointF tile = MapView::project(48.858369, 2.294481, map->zoom()) / MapTiles::side;
    const MapTiles::Key underPin{map->zoom(), int(tile.x()), int(tile.y())};
    // Waits until the tile has been received, not just asked for. By then the server must have its
    // path on record, so the next line needs no wait.
    ASSERT_TRUE(waitFor([&] { return MapTiles::shared().tile(underPin).has_value(); }));
    EXPECT_TRUE(server.paths().contains(QStringLiteral("/%1/%2/%3.png").arg(underPin.zoom).arg(underPin.x).arg(underPin.y)));

    // The attribution the tile policy asks for, over the map, with its link.
    QLabel* credit = map->attribution();
    ASSERT_TRUE(credit && credit->isVisible());
    EXPECT_TRUE(map->rect().contains(credit->geometry()));
    // The label's text is markup because of the link, so it is turned into the plain text a user
    // sees before it is compared.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(credit->text()).toPlainText(),
              QStringLiteral("\u00A9 OpenStreetMap contributors"));
    // Sends the label's signal itself, which spares the test from finding the link's place within
    // the text.
    Q_EMIT credit->linkActivated(QString::fromLatin1(MapTiles::copyrightPage));
    ASSERT_EQ(desk.links.size(), 1);
    EXPECT_EQ(desk.links[0], QUrl(QStringLiteral("https://www.openstreetmap.org/copyright")));

    // Choosing the row marks its pin; a click on the pin shows the picture in the pane.
    page->list()->setCurrentItem(page->list()->topLevelItem(0));
    EXPECT_EQ(map->current(), 0);
    QTest::mouseClick(map, Qt::LeftButton, {}, map->pinPosition(0).toPoint());
    ASSERT_TRUE(waitFor([&] { return pane->selectedURLs().size() == 1; }));
    EXPECT_EQ(FileUrl::lastComponent(pane->selectedURLs().first()), QStringLiteral("paris.jpg"));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(InfoTools, InspectorOffersTheMapLinkOfALocatedPicture) {
    dir.makeFolder("f");
    writePhoto(dir, "f/paris.jpg");
    QList<QUrl> opened;
    InspectorView inspector;
    InspectorView::Services services;
    // The inspector hands links to this function and doesn't open them itself, so the test
    // collects them and no other program starts.
    services.openMapLink = [&](const QUrl& link) { opened.append(link); };
    inspector.setServices(services);
    inspector.resize(300, 800);
    // InspectorView has its own show(), taking items and a folder, and it hides the widget's. The
    // qualified name calls the one that puts the widget on screen.
    inspector.QWidget::show();
    const std::optional<FileItem> item = FileItem::make(dir.url("f/paris.jpg"));
    ASSERT_TRUE(item);
    // The spy is in place before the item is shown, so the signal can't be missed however soon the
    // facts are read.
    QSignalSpy arrived(&inspector, &InspectorView::factsArrived);
    inspector.show({*item}, dir.url("f", true));
    ASSERT_TRUE(waitFor([&] { return arrived.count() > 0; }));
    auto* link = inspector.findChild<QPushButton*>(QStringLiteral("inspectorMapLink"));
    ASSERT_TRUE(link);
    ASSERT_TRUE(waitFor([&] { return link->isVisible(); }));
    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("geo:48.858369,2.294481"));

    // Above it, a small map with the picture's pin and the tiles' attribution, whose link opens too.
    auto* map = inspector.findChild<MapView*>(QStringLiteral("inspectorMap"));
    ASSERT_TRUE(map && map->isVisible());
    ASSERT_EQ(map->pins().size(), 1);
    EXPECT_EQ(map->pins()[0].title, QStringLiteral("paris.jpg"));
    EXPECT_TRUE(map->rect().contains(map->pinPosition(0).toPoint()));
    Q_EMIT map->attribution()->linkActivated(QString::fromLatin1(MapTiles::copyrightPage));
    // The attribution's link takes the same way as the map button's, through the one function set
    // above.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("https://www.openstreetmap.org/copyright")));
}

TEST(Waveform, BarsTakeEachChunksLargestMagnitude) {
    // A chunk is the number of samples divided by the bars, rounded down, but at least 1. {1, -5,
    // 3, 2} in 2 bars gives chunks of 2 with levels 5 and 3; five samples in 2 bars also give
    // chunks of 2 and leave the 9 out. Levels are int because the magnitude of -32768, 32768,
    // doesn't fit a qint16.
    const struct {
        QList<qint16> kept;
        int bars;
        QList<int> levels;
    } cases[] = {
        {{}, 4, {}},
        {{1, 2}, 0, {}},
        {{1, -5, 3, 2}, 2, {5, 3}},
        {{-32768, 10}, 1, {32768}},
        // Fewer samples than bars: from the last sample on, its level repeats.
        {{4, -7, 2}, 5, {4, 7, 2, 2, 2}},
        // A left-over tail beyond bars × chunk is not drawn.
        {{1, 2, 3, 4, 9}, 2, {2, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Waveform::levels(c.kept, c.bars), c.levels);
    // Silence draws every bar 1 point high; a strip under one pitch has no picture.
    const auto silent = Waveform::bars({0, 0, 0}, QSize(9, 44), Qt::red);
    ASSERT_TRUE(silent);
    EXPECT_EQ(qAlpha(silent->pixel(0, 10)), 0);
    // The middle of 44 rows lies between 21 and 22, so a bar 1 point high may land on either. The
    // sum accepts both, while rows 10 and 33 must stay clear.
    EXPECT_NE(qAlpha(silent->pixel(0, 21)) + qAlpha(silent->pixel(0, 22)), 0);
    EXPECT_EQ(qAlpha(silent->pixel(0, 33)), 0);
    EXPECT_FALSE(Waveform::bars({1}, QSize(2, 44), Qt::red));
    // Every 64th sample, little-endian.
    QByteArray pcm(2 * 130, '\0');
    // 130 samples of two bytes: samples 0, 64 and 128 are kept, at bytes 0, 128 and 256. The low
    // byte comes first, so 0x01, 0x80 is 0x8001, which is -32767, and 0xff, 0xff is -1.
    pcm[0] = char(0x01);
    pcm[1] = char(0x80);
    pcm[128] = char(0x05);
    pcm[256] = char(0xff);
    pcm[257] = char(0xff);
    EXPECT_EQ(Waveform::keep(pcm), (QList<qint16>{qint16(-32767), 5, -1}));
    // Frames at 1/12, 3/12 … 11/12; none for an empty film.
    EXPECT_EQ(Waveform::frameTimes(12), (QList<double>{1, 3, 5, 7, 9, 11}));
    EXPECT_TRUE(Waveform::frameTimes(0).isEmpty());
    EXPECT_FALSE(Waveform::tile({}, QSize(60, 54)));
    QImage red(4, 4, QImage::Format_RGB32), blue(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    const auto tiled = Waveform::tile({red, blue}, QSize(60, 54));
    ASSERT_TRUE(tiled);
    // Two frames share the 60 points: one point is looked at inside each frame and one in the gap
    // between them.
    EXPECT_EQ(QColor(tiled->pixel(10, 20)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(tiled->pixel(29, 20)), 0); // the gap after the first frame
    EXPECT_EQ(QColor(tiled->pixel(45, 20)), QColor(Qt::blue));
}

TEST(Waveform, ASoundFileGivesItsBars) {
    // The picture is made from what ffmpeg decodes, so without the program there is nothing to
    // test.
    if (ChildProcess::findProgram("ffmpeg").isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    // One second of 8 kHz mono: half silence, half a loud square wave.
    QByteArray samples;
    // 8000 samples at 8 kHz last one second. From sample 4000 on, eight samples at 20000 alternate
    // with eight at -20000, a square wave of 500 Hz.
    for (int i = 0; i < 8000; ++i) {
        const qint16 value = i < 4000 ? 0 : (i % 16 < 8 ? 20000 : -20000);
        // WAV samples are stored with the low byte first.
        samples.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
    }
    QByteArray wav("RIFF");
    const auto u32 = [](uint32_t v) {
        QByteArray bytes;
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(char((v >> shift) & 0xff));
        return bytes;
    };
    const auto u16 = [](uint16_t v) {
        QByteArray bytes;
        bytes.append(char(v & 0xff)).append(char(v >> 8));
        return bytes;
    };
    // The sizes have to agree. The data is 8000 samples of 2 bytes, 16000 bytes, so the RIFF size
    // is 36 + 16000 = 16036; the byte rate is 8000 × 2 = 16000, and a mono frame of 16 bits takes
    // 2 bytes.
    wav += u32(36 + samples.size()) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(8000) + u32(16000) +
           u16(2) + u16(16) + "data" + u32(samples.size()) + samples;
    dir.writeFile("tone.wav", wav);
    const auto picture = Waveform::image(dir.url("tone.wav"), QSize(60, 44), Qt::red);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), QSize(60, 44));
    // The quiet first half has 1-point bars; the loud second half full ones.
    EXPECT_EQ(qAlpha(picture->pixel(3, 2)), 0);
    // Row 2 is close to the top. A wave of 20000 out of 32768 would reach about 27 of the 44
    // points if drawn to full scale, so a bar this high shows that heights go by the loudest part.
    EXPECT_NE(qAlpha(picture->pixel(57, 2)), 0);
    dir.writeFile("broken.mp3", "not a sound");
    EXPECT_FALSE(Waveform::image(dir.url("broken.mp3"), QSize(60, 44), Qt::red));
}

TEST(MediaStrip, SoundsAndFilmsGetAStripAndOtherFilesNone) {
    const struct {
        const char* name;
        std::optional<MediaStrip::Kind> kind;
    } cases[] = {
        {"song.mp3", MediaStrip::Kind::sound}, {"voice.wav", MediaStrip::Kind::sound},
        {"clip.mp4", MediaStrip::Kind::film},  {"movie.mkv", MediaStrip::Kind::film},
        {"photo.jpg", std::nullopt},           {"report.pdf", std::nullopt},
        {"thing.zzqq", std::nullopt},          {"noextension", std::nullopt},
    };
    // The kind has to come from the name: these paths are made up, and no file is written for
    // them. An unknown ending and a missing one both give no kind.
    for (const auto& c : cases)
        EXPECT_EQ(MediaStrip::kindOf(QUrl(QStringLiteral("file:///m/") + QString::fromLatin1(c.name))),
                  c.kind)
            << c.name;
    EXPECT_EQ(MediaStrip::make(QUrl(QStringLiteral("file:///m/photo.jpg")), 268), nullptr);

    QImage made(10, 10, QImage::Format_RGB32);
    made.fill(Qt::green);
    QSize asked;
    // Stands in for the function that makes the picture, so the strip is tested without decoding a
    // file. It notes the size it was asked for, which is read only after pictureReady has come.
    const auto levels = [&](const QUrl&, const QSize& size,
                            const std::atomic<bool>*) -> std::optional<QImage> {
        asked = size;
        return made;
    };
    const auto noFrames = [](const QUrl&, const QSize&, const std::atomic<bool>*) -> std::optional<QImage> {
        return std::nullopt;
    };
    std::unique_ptr<MediaStrip> sound(
        new MediaStrip(QUrl(QStringLiteral("file:///m/song.mp3")), MediaStrip::Kind::sound, 268, levels));
    ASSERT_TRUE(sound->playButton());
    EXPECT_EQ(sound->height(), 44);
    // The spy can be set up only after the strip exists. No events are handled in between, so a
    // picture announced through the event loop is still caught.
    QSignalSpy soundReady(sound.get(), &MediaStrip::pictureReady);
    ASSERT_TRUE(waitFor([&] { return soundReady.count() == 1; }));
    EXPECT_TRUE(soundReady.at(0).at(0).toBool());
    // Of the 268 points of width, 238 are left for the waveform beside the play button, and the
    // height is the strip's full 44.
    EXPECT_EQ(asked, QSize(238, 44));
    EXPECT_FALSE(sound->picture()->pixmap().isNull());

    std::unique_ptr<MediaStrip> film(
        new MediaStrip(QUrl(QStringLiteral("file:///m/clip.mp4")), MediaStrip::Kind::film, 268, noFrames));
    EXPECT_EQ(film->playButton(), nullptr);
    EXPECT_EQ(film->height(), 54);
    QSignalSpy filmReady(film.get(), &MediaStrip::pictureReady);
    ASSERT_TRUE(waitFor([&] { return filmReady.count() == 1; }));
    // A failed picture is announced too, with false, so whoever waits for the strip isn't left
    // waiting. The strip stays, with an empty picture.
    EXPECT_FALSE(filmReady.at(0).at(0).toBool());
    EXPECT_TRUE(film->picture()->pixmap().isNull());
}
