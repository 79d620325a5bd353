#pragma once

#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>
#include <utility>

class QAction;

namespace kestrove {
class BrowserWindowController;
class FolderViewController;
class SidebarController;
} // namespace kestrove

// What the folders group's parts share: menu items as the window shows them,
// and which page covers a pane.
namespace E2E {

// Writes a file (and its folders); a positive age sets its modification
// time that many seconds before one moment of the run.
void writeText(const QByteArray& path, const QByteArray& text, double ageSeconds);
// A menu title as shown ("&&" stands for "&").
QString shownText(QString text);
// The window's menu item of a command (validated as its menu opens), or none.
QAction* menuItem(kestrove::BrowserWindowController* window, const QString& command);
// The top-level menu that holds a command, by its title as shown.
QString topMenuOf(kestrove::BrowserWindowController* window, const QString& command);
// Whether a tool page with that identifier covers the pane; whether none does.
bool overlayShows(kestrove::FolderViewController* pane, const QString& identifier);
bool overlayShowsNoTool(kestrove::FolderViewController* pane);

// Where the sidebar's row of a URL is: the section and row, or none.
std::optional<std::pair<int, int>> sidebarRow(kestrove::SidebarController* sidebar, const QUrl& url);
// A left click on the sidebar's row of a URL; false when it has no such row.
bool clickSidebarRow(kestrove::SidebarController* sidebar, const QUrl& url);

// Two folders compared and synced on a page over the pane.
Task<void> compareAndSync(Run& run, kestrove::FolderViewController* pane);

} // namespace E2E
