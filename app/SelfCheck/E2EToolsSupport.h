#pragma once

#include "SelfCheck/E2E.h"

#include <QByteArray>

// What the tools group's files share.
namespace E2E {

// Sets a file's dates `days` back.
void dateBack(const QByteArray& path, double days);
// The folder `name` in `base`, made when missing.
QByteArray subFolder(const QByteArray& base, const char* name);
// A change's undo step is recorded when it ends, after its effect shows on
// disk: waits for every running change to end, then undoes the newest.
Task<void> undoStep();
// The Downloads Inbox through its page, and a "notify me" rule.
Task<void> inboxAndNotify(QByteArray root);

} // namespace E2E
