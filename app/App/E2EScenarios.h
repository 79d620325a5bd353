#pragma once

#include "App/E2ETask.h"

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QWidget;

namespace kestrove {
class BrowserWindowController;
class FolderViewController;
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
    QByteArray path(const QByteArray& name) const;
};

// Whether something is at `path` (the script's own probe of its scratch
// folder, never a path a user chose).
bool exists(const QByteArray& path);
// The names of the pane's visible items, in order, and of its selection.
QStringList visibleNames(const kestrove::FolderViewController* pane);
QStringList selectedNames(const kestrove::FolderViewController* pane);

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
// Triggers the window's menu item of that command, as choosing it does;
// false when there is no such item or it is disabled.
bool chooseMenuItem(kestrove::BrowserWindowController* window, const QString& command);

// The blocks, in the order of a full run.
Task<void> corePaneScenarios(Run& run);
Task<void> viewModeScenarios(Run& run);

} // namespace E2E
