// The self-check's block of things that need no folder: the mosaic's
// justified rows, theme presets picked on the Settings page, the keyboard
// profiles' keys and the menu keys they give, and the Problems list's plain
// words and Retry for a full disk. It ends with the command palette shown.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "App/CommandRouter.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Browser/ViewLayout.h"
#include "Design/PagePresenter.h"
#include "Design/ThemePreset.h"
#include "Support/KeyboardProfile.h"
#include "Windows/ProblemsWindow.h"
#include "platform/FileUrl.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <memory>

using namespace kestrove;

namespace E2E {

namespace {

bool rowsAreJustified() {
    const QList<double> aspects = {1.5, 0.66, 1.78, 1.0, 1.33, 0.75, 1.5, 1.5, 0.56, 1.0};
    const QList<QSizeF> sizes = MosaicLayout::justify(aspects, 900, 170, 4);
    if (sizes.size() != aspects.size()) return false;
    int fullRows = 0;
    qsizetype i = 0;
    while (i < sizes.size()) {
        double width = sizes.at(i).width();
        qsizetype next = i + 1;
        while (next < sizes.size() && sizes.at(next).height() == sizes.at(i).height() &&
               width + 4 + sizes.at(next).width() <= 900.5) {
            width += 4 + sizes.at(next).width();
            ++next;
        }
        if (next < sizes.size()) {
            ++fullRows;
            if (std::abs(width - 900) > 0.5) return false;
        }
        i = next;
    }
    return fullRows >= 1;
}

QAction* itemFor(const QList<QAction*>& actions, const QString& command) {
    for (QAction* action : actions) {
        if (action->objectName() == command) return action;
        if (QMenu* submenu = action->menu())
            if (QAction* found = itemFor(submenu->actions(), command)) return found;
    }
    return nullptr;
}

// The key of a menu item of a fresh main menu under a keyboard profile
// (the menu is never installed).
bool menuKeyIs(KeyboardProfile profile, const QString& command, Qt::Key key) {
    QWidget owner;
    std::unique_ptr<QMenuBar> bar(CommandRouter::shared().makeMenuBar(&owner));
    bar->setParent(nullptr);
    KeyboardProfiles::apply(profile, bar->actions());
    const QAction* item = itemFor(bar->actions(), command);
    return item && !item->shortcut().isEmpty() && item->shortcut()[0].key() == key;
}

template <typename T = QWidget> T* shownWidgetNamed(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* found = top->findChild<T*>(name)) return found;
    return nullptr;
}

} // namespace

Task<void> settingsScenarios(Run& run) {
    BrowserWindowController* const window = run.window;
    if (!window) co_return;
    check(QStringLiteral("mosaic rows are justified to the width"), rowsAreJustified());

    // Settings ▸ Theme: a click on the Ocean swatch, then on Indigo.
    chooseMenuItem(window, QStringLiteral("showSettings:"));
    co_await until(10, [&] { return shownWidgetNamed(QStringLiteral("ThemeSwatch-ocean")) != nullptr; });
    if (QWidget* ocean = shownWidgetNamed(QStringLiteral("ThemeSwatch-ocean"))) click(ocean);
    const bool ocean = ThemePreset::cached().id == u"ocean";
    if (QWidget* indigo = shownWidgetNamed(QStringLiteral("ThemeSwatch-indigo"))) click(indigo);
    check(QStringLiteral("themes switch the accent"), ocean && ThemePreset::cached().id == u"indigo");
    if (FolderViewController* pane = window->folder()) pane->hideOverlay();

    using A = KeyboardProfiles::Action;
    check(QStringLiteral("Finder profile: Return renames"),
          KeyboardProfiles::action(KeyboardProfile::finder, Qt::Key_Return, Qt::NoModifier) == A::rename);
    check(QStringLiteral("Explorer profile: Return opens, Backspace goes back"),
          KeyboardProfiles::action(KeyboardProfile::explorer, Qt::Key_Return, Qt::NoModifier) == A::open &&
              KeyboardProfiles::action(KeyboardProfile::explorer, Qt::Key_Backspace, Qt::NoModifier) ==
                  A::back);
    check(QStringLiteral("Commander profile: Tab switches panes"),
          KeyboardProfiles::action(KeyboardProfile::commander, Qt::Key_Tab, Qt::NoModifier) == A::nextPane);
    check(QStringLiteral("Commander profile: F7 new folder, F8 trash"),
          menuKeyIs(KeyboardProfile::commander, QStringLiteral("newFolder:"), Qt::Key_F7) &&
              menuKeyIs(KeyboardProfile::commander, QStringLiteral("moveToTrash:"), Qt::Key_F8));
    check(QStringLiteral("Explorer profile: F5 refreshes and copy-to-pane moves to ⌃⇧⌘C"),
          menuKeyIs(KeyboardProfile::explorer, QStringLiteral("reloadFolder:"), Qt::Key_F5) &&
              menuKeyIs(KeyboardProfile::explorer, QStringLiteral("copyToOtherPane:"), Qt::Key_C));

    // A full disk, as a copy meets it.
    Problems& problems = Problems::shared();
    problems.clear();
    const Problems::Failure failure(FileUrl::fromPath(run.path("x")),
                                    QStringLiteral("No space left on device"));
    problems.add({failure}, QStringLiteral("copy"),
                 [](const Problems::Failure&) { return Problems::Action([] {}); });
    const bool explained =
        !problems.items().isEmpty() &&
        problems.items().first().plain.text.contains(QStringLiteral("enough free space")) &&
        problems.items().first().canRetry();
    check(QStringLiteral("problems list explains in plain words and offers Retry"), explained);
    problems.clear();

    // Ctrl+Shift+P shows the command palette.
    chooseMenuItem(window, QStringLiteral("showCommandPalette:"));
}

} // namespace E2E
