/*
 * Keeps the terminals' switches in the user defaults and builds the checkable menu items that flip
 * them. No value is cached: each getter asks the store again, so a change counts from the next
 * read. Only the pane switch is announced, through one shared notifier object; the other two are
 * stored silently.
 */
#include "Terminal/TerminalSettings.h"

#include "platform/UserDefaults.h"

#include <QAction>
#include <QJsonValue>

namespace kestrove::TerminalFollow {

Notifier& notifier() {
    static Notifier* notifier = new Notifier; // kept until quit
    return *notifier;
}

bool shellFollowsPane() {
    // The raw value is tested first, so a stored number or text counts as on instead of being
    // converted to a Bool.
    const QJsonValue value = UserDefaults::standard().value(shellFollowsPaneKey);
    return value.isBool() ? value.toBool() : true;
}

bool paneFollowsShell() {
    return UserDefaults::standard().boolValue(paneFollowsShellKey, false);
}

bool menuKeysWin() {
    const QJsonValue value = UserDefaults::standard().value(menuKeysWinKey);
    return value.isBool() ? value.toBool() : true;
}

void setPaneFollowsShell(bool on) {
    UserDefaults::standard().setValue(paneFollowsShellKey, on);
    // Sent after the store, so a slot that asks paneFollowsShell() gets the new value.
    Q_EMIT notifier().changed();
}

QList<QAction*> menuItems(QObject* parent) {
    auto* shell = new QAction(QStringLiteral("Shell Follows the Pane's Folder"), parent);
    shell->setObjectName(QStringLiteral("ShellFollowsPane"));
    shell->setCheckable(true);
    shell->setChecked(shellFollowsPane());
    // Flips the stored value, not the check mark: an item built before the setting changed
    // elsewhere still turns over what is stored now.
    QObject::connect(shell, &QAction::triggered, shell, [] {
        // Stored without a notification: it takes effect at the next follow.
        UserDefaults::standard().setValue(shellFollowsPaneKey, !shellFollowsPane());
    });
    auto* pane = new QAction(QStringLiteral("Pane Follows the Shell's Folder"), parent);
    pane->setObjectName(QStringLiteral("PaneFollowsShell"));
    pane->setCheckable(true);
    pane->setChecked(paneFollowsShell());
    QObject::connect(pane, &QAction::triggered, pane, [] { setPaneFollowsShell(!paneFollowsShell()); });
    auto* keys = new QAction(QStringLiteral("Menu Keys Go to Kestrove"), parent);
    keys->setObjectName(QStringLiteral("TerminalMenuKeysWin"));
    keys->setToolTip(QStringLiteral("Ctrl+Q and Ctrl+Shift+G work Kestrove's menus even in a terminal; off, the "
                                    "shell gets them"));
    keys->setCheckable(true);
    keys->setChecked(menuKeysWin());
    QObject::connect(keys, &QAction::triggered, keys,
                     [] { UserDefaults::standard().setValue(menuKeysWinKey, !menuKeysWin()); });
    return {shell, pane, keys};
}

} // namespace kestrove::TerminalFollow
