// Go › Utilities: Ctrl+Shift+U in a real window lays the page of the
// desktop's accessories and system tools over the pane, listing the test's
// own desktop entries (read from a private data folder and the user's), and
// Return or a double-click on one starts it through the Open With launcher.
#include "Tools/Small/UtilitiesPage.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Menus/OpenWithMenu.h"
#include "ShellWiring.h"
#include "Support/KeyboardProfile.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

const QByteArray prefix = "kestrove-test-util-";

QByteArray entry(const QByteArray& name, const QByteArray& categories, const QByteArray& extra = {}) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\nCategories=" + categories +
           "\n" + extra;
}

// Entries of every sort in a data folder of their own, added to the
// desktop's data folders before anything asks for applications, and one in
// the user's data folder.
class UtilityEntries : public ::testing::Environment {
public:
    void SetUp() override {
        const QByteArray base = qgetenv("HOME") + "/utility-apps";
        const QByteArray apps = base + "/applications/";
        const QByteArray icon = base + "/calc.png";
        ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(apps)));
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(Qt::green);
        ASSERT_TRUE(picture.save(QString::fromUtf8(icon), "PNG"));
        writeText(apps + prefix + "calc.desktop", entry("Calculator", "Utility;", "Icon=" + icon + "\n"));
        writeText(apps + prefix + "monitor.desktop", entry("System Monitor", "GTK;System;Monitor;"));
        writeText(apps + prefix + "both.desktop", entry("archive tool", "Utility;System;Archiving;"));
        writeText(apps + prefix + "nodisplay.desktop", entry("Helper", "Utility;", "NoDisplay=true\n"));
        writeText(apps + prefix + "hidden.desktop", entry("Removed", "System;", "Hidden=true\n"));
        writeText(apps + prefix + "game.desktop", entry("Mines", "Game;"));
        writeText(apps + prefix + "nocategory.desktop", entry("Plain", ""));
        writeText(qgetenv("XDG_DATA_HOME") + "/applications/" + prefix + "home.desktop",
                  entry("Notes Pad", "Utility;TextEditor;"));
        const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS",
                base + ':' + (dirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dirs));
    }
};
const auto* environment = ::testing::AddGlobalTestEnvironment(new UtilityEntries);

// Notes what was started.
struct StandInApps final : OpenWithAction::Apps {
    QList<QPair<QString, QList<QUrl>>> opened;
    void open(const QString& id, const QList<QUrl>& urls) override { opened.append({id, urls}); }
    std::optional<OpenWithAction::Choice> choose(bool, QWidget*) override { return std::nullopt; }
};

// The rows of the test's own entries: (name, id).
QList<QPair<QString, QString>> ownRows(const QListWidget* list) {
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < list->count(); ++i) {
        const QString id = list->item(i)->data(Qt::UserRole).toString();
        if (id.startsWith(QLatin1String(prefix))) rows.append({list->item(i)->text(), id});
    }
    return rows;
}

int rowOf(const QListWidget* list, const QString& id) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(Qt::UserRole).toString() == id) return i;
    return -1;
}

QString id(const char* name) {
    return QString::fromLatin1(prefix + name + ".desktop");
}

TEST(UtilitiesPage, TheKeyListsTheAccessoriesAndSystemToolsAndReturnStartsOne) {
    closeWindowsAndForget();
    TempDir dir;
    const ShellWiring wiring;
    KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
    routeCommandsThroughWindows();
    StandInApps apps;
    PaneServices::application().openWith = &apps;
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    auto* main = qobject_cast<QMainWindow*>(window->window());
    ASSERT_TRUE(main);
    main->show();
    settle();

    // The item sits after Applications in the Go menu, under its key.
    QMenu* go = nullptr;
    for (QAction* top : main->menuBar()->actions())
        if (top->menu() && top->text().remove(u'&') == u"Go") go = top->menu();
    ASSERT_TRUE(go);
    QStringList titles;
    for (QAction* action : go->actions())
        titles.append(action->text());
    const qsizetype at = titles.indexOf(QStringLiteral("Utilities"));
    ASSERT_GT(at, 0);
    EXPECT_EQ(titles[at - 1], QStringLiteral("Applications"));
    EXPECT_EQ(go->actions()[at]->shortcut(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_U));

    focus(window->folder());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    UtilitiesPage* page = nullptr;
    ASSERT_TRUE(waitFor([&] { return (page = main->findChild<UtilitiesPage*>()) && page->isFilled(); }));
    ASSERT_TRUE(page->isVisible());
    QListWidget* list = page->list();
    // Utility and System entries from both data folders, each once, by name;
    // hidden ones and other categories are left out.
    const QList<QPair<QString, QString>> expected = {
        {QStringLiteral("archive tool"), id("both")},
        {QStringLiteral("Calculator"), id("calc")},
        {QStringLiteral("Notes Pad"), id("home")},
        {QStringLiteral("System Monitor"), id("monitor")},
    };
    EXPECT_EQ(ownRows(list), expected);
    // The icon comes from the entry.
    const int calc = rowOf(list, id("calc"));
    ASSERT_GE(calc, 0);
    EXPECT_FALSE(list->item(calc)->icon().isNull());

    // Return starts the current row, with no files.
    ASSERT_EQ(QApplication::focusWidget(), list);
    list->setCurrentRow(rowOf(list, id("monitor")));
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(apps.opened.size(), 1);
    EXPECT_EQ(apps.opened[0].first, id("monitor"));
    EXPECT_TRUE(apps.opened[0].second.isEmpty());

    // A double-click starts the row under the pointer.
    const QPoint point = list->visualItemRect(list->item(calc)).center();
    // (A real double-click: a click, then the second press as a double-click.)
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
    ASSERT_EQ(apps.opened.size(), 2);
    EXPECT_EQ(apps.opened[1].first, id("calc"));

    PaneServices::application().openWith = nullptr;
    closeWindowsAndForget();
}

} // namespace
