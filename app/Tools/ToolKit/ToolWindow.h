#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <functional>

class QMainWindow;
class QWidget;

namespace kestrove {

class FolderViewController;

// The tool page host. Tools open no windows of their own: each tool page is
// laid over a folder pane of a browser window, named by a tool identifier
// ("settings", "move-by-rule" …), and the host remembers which pane got the
// page of each identifier. Main thread only.
namespace ToolWindow {

// The model object of one shown page: identity only.
class Token : public QObject {};

// Lays the page over the given pane (when it is in a window), else over
// `target()`, tells the pane's title callback, brings the window forward and
// returns it (none when the pane is in no window or cannot show pages). The
// size is ignored: a page fills its pane.
QWidget* show(const QString& identifier, const QString& title, const QSize& size, FolderViewController* pane,
              const std::function<QWidget*()>& content);
// Takes the page away if its pane still shows it, and forgets the identifier.
void close(const QString& identifier);
// The window of the pane that still shows the tool's page, or none.
QWidget* window(const QString& identifier);
// The pane that receives a page when the caller names none: the preferred
// pane, the active pane of the active browser window (or of the browser
// window a dialog belongs to), of the first visible one, of any; else a new
// window's at the new-window folder.
FolderViewController* target();

// A pane `target()` prefers while set (used around reopening saved pages).
void setPreferredPane(FolderViewController* pane);
FolderViewController* preferredPane();
// The window that last received a page.
QWidget* lastShown();

// Shows a window's central widget as a page in `target()` under the
// identifier; the window stays an empty holder and is never shown, and the
// same content moves into each later page. With `heading`, the window title
// heads the page.
void showInPane(QMainWindow* controller, const QString& identifier, bool heading);
// The same for a long-lived page widget without a window of its own (the
// Problems list, the undo history): between showings it waits in a hidden
// holder window titled `title`, which heads the page.
void showContent(QWidget* content, const QString& identifier, const QString& title);

} // namespace ToolWindow
} // namespace kestrove
