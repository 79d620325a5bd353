#pragma once

#include "SelfCheck/E2E.h"
#include "platform/ScratchVolume.h"

#include <QtCore/QByteArray>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class QAction;
class QMainWindow;
class QMenu;

class QAbstractButton;
class QTabWidget;

namespace kestrove {
class BrowserWindowController;
class FolderViewController;
class ModulePane;
class ModulePaneController;
class PaneLayout;
class TerminalView;
struct ThemePreset;
enum class ModuleKind : uint8_t;
} // namespace kestrove

// What the self-check's scenario blocks share: the run's window and pane,
// its scratch folders, and the ways a script acts as a user does (keys and
// clicks through Qt's own event delivery, menu items through the router).
namespace E2E {

struct Run {
    QPointer<kestrove::BrowserWindowController> window;
    QPointer<kestrove::FolderViewController> pane;
    QByteArray root;       // the fixture root
    QByteArray dropSource; // a file beside it
    // Scratch folders the blocks make beside the root, removed at the end
    // (last made first).
    QList<QByteArray> scratch;
    QByteArray path(const QByteArray& name) const;
};

// Whether something is at `path` (the script's own probe of its scratch
// folder, never a path a user chose).
bool exists(const QByteArray& path);
// The names of the pane's visible items, in order, and of its selection.
QStringList visibleNames(const kestrove::FolderViewController* pane);
QStringList selectedNames(const kestrove::FolderViewController* pane);

// Selects the pane's item of that name by typing its name, as type-ahead
// does; true once the pane's selection is that item alone.
Task<bool> selectByName(kestrove::FolderViewController* pane, QString name);
// Gives the pane's file view the keyboard focus (its window active) and
// returns the focused widget.
QWidget* focusFileView(kestrove::FolderViewController* pane);
// A key (or typed text) into the widget that has the focus, as the keyboard
// delivers it: shortcuts and menu keys first, then the widget.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void type(const QString& text);
// A left click in the middle of `widget` (or at `at`).
void click(QWidget* widget);
void click(QWidget* widget, const QPoint& at);
// A click in the middle of `widget` where the window shows it; none (false)
// when something else is drawn there (not laid out yet, scrolled away).
bool clickWhereShown(QWidget* widget);
// Removes the file or folder at `path` with all it holds (it waits on the
// disk: call it on a worker);
// false when it couldn't.
bool removeAt(const QByteArray& path);
// The extras group's size alert steps.
Task<void> sizeAlertSteps(Run& run);
// The shown widget of that object name and type: a window of its own, or one
// inside any window.
template <typename T = QWidget> T* shownWidget(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name && top->isVisible())
            if (auto* typed = qobject_cast<T*>(top)) return typed;
        if (auto* found = top->findChild<T*>(name); found && found->isVisible()) return found;
    }
    return nullptr;
}
// Answers the next question the program asks as the user does, while the
// question's own loop runs: types `text` into its field of that name and
// clicks the button of that title where the question shows it. The flag
// turns true once the click landed; after 10 s the answerer gives up and
// dismisses the question.
std::shared_ptr<bool> answerQuestion(QString fieldName, QString text, QString buttonTitle);
// The same with another way of answering: `answer` is called with the
// question and its visible button of that title while both show, and gives
// true once answered, false to give up, none to try again at the next look.
std::shared_ptr<bool> answerModal(QString buttonTitle,
                                  std::function<std::optional<bool>(QWidget*, QAbstractButton*)> answer);
// The menu's item with that title: its own first, then its submenus'.
QAction* titledItem(QMenu* menu, const QString& title);
// Whether the pane shows the tool page of that identifier over its files.
bool toolShown(kestrove::FolderViewController* pane, const QString& identifier);
// Shows `folder` in the pane (any page over it closed) and waits until it
// lists `count` items.
Task<void> showFolder(kestrove::FolderViewController* pane, QByteArray folder, qsizetype count);
// The same for the run's root, with what it lists now (its files and the
// scratch folders of the blocks before).
Task<void> showRoot(kestrove::FolderViewController* pane, QByteArray root);
// A scratch exFAT volume of `imageSize` bytes for one block, made on a
// worker after stale ones are cleared: the run's folder and the volume, or
// the reason none could be made.
struct ScratchExfat {
    std::shared_ptr<kestrove::ScratchVolume::Run> folder;
    std::shared_ptr<kestrove::ScratchVolume> volume;
    QString why;
};
Task<ScratchExfat> scratchExfat(qint64 imageSize = kestrove::ScratchVolume::defaultImageSize);
// Reads the window's menu item of a command while its menu is open (its
// items validated, as when the user opens it); `read` gets none when there
// is no such item. `commandItem` finds the item the same way.
void readCommandItem(QMainWindow* main, const QString& command, const std::function<void(QAction*)>& read);
QAction* commandItem(QMainWindow* main, const QString& command);
// Triggers the window's menu item of that command, as choosing it does;
// false when there is no such item or it is disabled.
bool chooseMenuItem(kestrove::BrowserWindowController* window, const QString& command);
// The same for the item of that command that carries `data` (a turn in
// degrees, a theme's identifier).
bool chooseMenuItem(kestrove::BrowserWindowController* window, const QString& command, const QVariant& data);
// Settings opened from the menu on the section of that title (a click on
// its tab); none when it doesn't show.
Task<QPointer<QTabWidget>> openSettings(Run& run, QString section);
// A theme's accent in the scheme shown now; the colour the open Settings
// page paints its chosen window-background segment with (the accent), read
// from what it draws; and two colours alike within a rounding.
QColor accentOf(const kestrove::ThemePreset& preset);
std::optional<QColor> chosenSegmentColour();
bool sameColour(const std::optional<QColor>& a, const QColor& b);
// The active browser window, else the first one open (none without any).
kestrove::BrowserWindowController* frontWindow();
// Chooses Edit › Undo from the menu bar of `window` (the front window when
// none is given); false when the item is off or there is no window.
bool chooseUndo(kestrove::BrowserWindowController* window = nullptr);
// Whether that item is on, validated as its menu validates it when it
// opens; nothing is triggered.
bool menuItemEnabled(kestrove::BrowserWindowController* window, const QString& command);

// View › Panes › Save Layout as Scene…, the name typed into its question and
// Save clicked: the scene's layout as the store wrote it to disk (none when
// it isn't there after 10 s). `openSceneFromPicker` chooses Scenes… and
// clicks the card of the saved scene of that name (false when it shows
// none); `forgetScene` removes the saved scenes of that name.
Task<std::optional<kestrove::PaneLayout>> saveSceneFromMenu(kestrove::BrowserWindowController* window,
                                                            QString name);
Task<bool> openSceneFromPicker(kestrove::BrowserWindowController* window, QString name);
void forgetScene(const QString& name);

// The blocks, in the order of a full run.
Task<void> corePaneScenarios(Run& run);
Task<void> viewModeScenarios(Run& run);
Task<void> folderStyleScenarios(Run& run);
Task<void> headerLayoutScenarios(Run& run);
Task<void> windowBackgroundScenarios(Run& run);
Task<void> startPageScenarios(Run& run);
Task<void> libraryScenarios(Run& run);
Task<void> cardSizeScenarios(Run& run);
Task<void> navigationScenarios(Run& run);
Task<void> paneLayoutScenarios(Run& run);
// The module panes and the terminal; the scenes they open replace the run's
// pane, so `run.pane` is the window's folder pane again afterwards.
Task<void> moduleScenarios(Run& run);
// What the module-pane and terminal stretches share.
struct ModuleRun {
    QPointer<kestrove::BrowserWindowController> window;
    QPointer<kestrove::FolderViewController> folderPane; // the active pane on entry
    QByteArray root;
    QByteArray other;
    QPointer<kestrove::ModulePaneController> terminalPane;
    QPointer<kestrove::TerminalView> terminal; // its first tab
    QList<pid_t> shells;                       // every shell the stretches started
};
Task<void> terminalFollowScenarios(ModuleRun& modules);
Task<void> terminalFindScenarios(ModuleRun& modules);
Task<void> terminalTabScenarios(ModuleRun& modules);
Task<void> terminalDrawerScenario(ModuleRun& modules);
// Types text into a terminal as the keyboard does; "\r" is the Return key.
void typeInto(QWidget* terminal, const QString& text);
// Whether the terminal's shell works in `folder` (links resolved).
bool shellIsIn(const kestrove::TerminalView* terminal, const QByteArray& folder);
bool shellAtPrompt(const kestrove::TerminalView* terminal);
Task<void> settingsScenarios(Run& run);
Task<void> paletteRuleOrganizeScenarios(Run& run);
Task<void> windowStateScenario(Run& run);
// The groups a selection names (each also part of a full run).
Task<void> remoteScenarios(Run& run);
Task<void> renameScenarios(Run& run);
Task<void> toolsScenarios(Run& run);
// The tools group's finders over one small folder of documents.
Task<void> findersScenario(QPointer<kestrove::BrowserWindowController> window, QByteArray root);
Task<void> workspaceScenarios(Run& run);
// The workspace group's parts: a pane shown at `url` and listed (false after
// 10 s), and the tab titles as drawn for a window with a second tab on `dest`
// that then shows `oddName`.
Task<bool> goPane(kestrove::FolderViewController* pane, QUrl url);
Task<void> tabTitlesDrawn(kestrove::BrowserWindowController* window, QUrl dest, QUrl oddName);
// A tab chosen by clicking it in its window's tab bar (its files focused);
// then named with Window › Name This Tab… (`name` typed into the question,
// empty clears it), or coloured with Window › Tab Colour (a colour's
// identifier such as "blue", empty for No Colour). True once done.
Task<bool> chooseTab(kestrove::BrowserWindowController* tab);
Task<bool> nameTab(kestrove::BrowserWindowController* tab, QString name);
Task<bool> colourTab(kestrove::BrowserWindowController* tab, QString colour);

// Where a click lands on a file's row or cell in the pane's current view:
// the widget to click and the point in it; none when the view shows no
// such row (a size map, a file not listed).
struct ClickPoint {
    QPointer<QWidget> widget;
    QPoint at;
};
std::optional<ClickPoint> clickPoint(kestrove::FolderViewController* pane, const QUrl& file);

// The checks around the feature groups: before them, the Start tools'
// menu items and clicks that select (one pane and two); after them, three
// Start cards.
Task<void> featureChecks(Run& run);
Task<void> startCardScenarios(Run& run);

// The feature groups (KESTROVE_E2E_ONLY names them). Each starts on the
// run's window and pane showing the root and leaves a browser window on it.
Task<void> foldersGroup(Run& run);
Task<void> polishGroup(Run& run);
Task<void> pdfGroup(Run& run);
Task<void> extrasGroup(Run& run);
Task<void> releaseGroup(Run& run);
// Settings opened with its key, the phone page while it shares, and Quick
// Look's pager and film scrubber.
Task<void> pagesGroup(Run& run);
// Keyboard focus in new column-view windows, and Undo from another window.
Task<void> windowsGroup(Run& run);
// Share links made through the loopback S3 bucket.
Task<void> linksGroup(Run& run);
// An exFAT disk image: free space, copies, renames, its place among drives.
Task<void> diskImageGroup(Run& run);

// Fixture writers: a PDF of text pages (one string a page), a PDF page
// holding only a picture (no text layer), and a short film made by the
// `ffmpeg` program (false with the reason when it can't be made). They
// block: call them off the GUI thread.
bool writeTextPdf(const QByteArray& path, const QStringList& pages);
bool writePicturePdf(const QByteArray& path);
bool writeFilm(const QByteArray& path, QString* why);
// Window ▸ Panes ▸ Add Module Pane ▸ <kind>, as choosing it does (false
// when the item is missing or off), and the newest module pane of a kind.
bool addModulePane(kestrove::BrowserWindowController* window, const QString& kind);
kestrove::ModulePane* newestModule(kestrove::BrowserWindowController* window, kestrove::ModuleKind kind);

// Every widget of class T in the tree under `root` (root included), in
// tree order.
template <typename T> QList<T*> views(QWidget* root) {
    QList<T*> found;
    if (!root) return found;
    if (auto* self = qobject_cast<T*>(root)) found.append(self);
    found.append(root->findChildren<T*>());
    return found;
}

} // namespace E2E
