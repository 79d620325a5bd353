#pragma once

#include "SelfCheck/E2E.h"

#include <QByteArray>
#include <QString>

namespace kestrove {
class BrowserWindowController;
}

// What the tools group's files share.
namespace E2E {

// Sets a file's dates `days` back.
void dateBack(const QByteArray& path, double days);
// The folder `name` in `base`, made when missing.
QByteArray subFolder(const QByteArray& base, const char* name);
// A change's undo step is recorded when it ends, after its effect shows on
// disk: waits for every running change to end, then undoes the newest.
Task<void> undoStep();
// The number of steps in the undo history, and a wait until it holds `n`.
qsizetype historyCount();
Task<bool> settledAt(qsizetype n);
// Whether the file carries the tag `name`.
bool carriesTag(const QByteArray& path, const QString& name);
// Look-alike photos and Fix Photo Dates, through their pages.
Task<void> lookAlikeAndPhotoDates(kestrove::BrowserWindowController* window, QByteArray root);
// Plain-language commands, through Do Something… and the Command page.
Task<void> plainCommands(kestrove::BrowserWindowController* window, QByteArray root);
// The Downloads Inbox through its page, and a "notify me" rule.
Task<void> inboxAndNotify(QByteArray root);

} // namespace E2E
