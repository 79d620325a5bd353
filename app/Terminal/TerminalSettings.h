#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QAction;

namespace kestrove {

// The two follow settings of the terminals beside folders: the shell goes to
// every folder its place shows, and the place goes to every folder the shell
// moves to.
namespace TerminalFollow {

// Sends `changed` when `setPaneFollowsShell` stored a value.
class Notifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};
Notifier& notifier();

inline const QString shellFollowsPaneKey = QStringLiteral("TerminalFollowsPane");
inline const QString paneFollowsShellKey = QStringLiteral("PaneFollowsTerminal");

// `TerminalFollowsPane`; on when missing or not a Bool.
bool shellFollowsPane();
// `PaneFollowsTerminal`; off when missing.
bool paneFollowsShell();
void setPaneFollowsShell(bool on);

// `TerminalMenuKeysWin`: Kestrove's own menu keys that a shell would also
// read (Ctrl+Q, and Ctrl+Shift+G while the find bar is closed) work the
// menus with a terminal focused; off, the terminal gets them. On when
// missing or not a Bool.
inline const QString menuKeysWinKey = QStringLiteral("TerminalMenuKeysWin");
bool menuKeysWin();

// "Shell Follows the Pane's Folder", "Pane Follows the Shell's Folder" and
// "Menu Keys Go to Kestrove", checked as the settings stand now; `parent`
// owns them.
QList<QAction*> menuItems(QObject* parent);

} // namespace TerminalFollow
} // namespace kestrove
