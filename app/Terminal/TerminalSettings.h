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

// "Shell Follows the Pane's Folder" and "Pane Follows the Shell's Folder",
// checked as the settings stand now; `parent` owns them.
QList<QAction*> menuItems(QObject* parent);

} // namespace TerminalFollow
} // namespace kestrove
