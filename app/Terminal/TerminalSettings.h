#pragma once

#include <QList>
#include <QString>

class QAction;
class QObject;

namespace kestrove {

// The two follow settings of the terminals beside folders: the shell goes to
// every folder its place shows, and the place goes to every folder the shell
// moves to.
namespace TerminalFollow {

// Posted (no object) when `setPaneFollowsShell` stores a value.
inline const QString changed = QStringLiteral("KestroveTerminalFollowChanged");
inline const QString shellFollowsPaneKey = QStringLiteral("TerminalFollowsPane");
inline const QString paneFollowsShellKey = QStringLiteral("PaneFollowsTerminal");

// `TerminalFollowsPane`; on when missing or not a Bool.
bool shellFollowsPane();
// `PaneFollowsTerminal`; off when missing.
bool paneFollowsShell();
void setPaneFollowsShell(bool on);

// "Shell Follows the Pane's Folder" and "Pane Follows the Shell's Folder",
// checked as the settings stand now; `parent` owns them.
QList<QAction*> menuItems(QObject* parent);

} // namespace TerminalFollow
} // namespace kestrove
