#pragma once

#include "Support/Commands.h"

#include <QList>
#include <QUrl>

class QMenu;

namespace kestrove {

class FolderViewController;

// "getLink:" of the main menu and the context menu: the Get Link page for
// the files the context menu was opened on, else the active pane's selection.
class ShareLinkCommands : public CommandResponder {
public:
    static ShareLinkCommands& shared();
    bool respondsTo(const QString& command) const override;
    void perform(const QString& command) override;
};

namespace ShareCommands {

// Makes clean copies of the items on a worker, then offers them in a small
// menu at the pointer: copy them to the clipboard, e-mail them, or show
// their folder. A failure is told in an alert.
void shareSafely(FolderViewController* pane, const QList<QUrl>& items);
// The menu of the last clean copies (tests look at it); null when none.
QMenu* lastOffer();

} // namespace ShareCommands

namespace Wiring {
// Get Link, the phone page and clean copies for sharing, wired into the
// commands (again after a test took them away).
void installShare();
} // namespace Wiring
} // namespace kestrove
