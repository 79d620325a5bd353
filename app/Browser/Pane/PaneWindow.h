#pragma once

#include <QList>

namespace kestrove {

class BrowserWindowController;
class FolderViewController;

// A browser window (one tab) as the panes it shows see it. Each window of the
// window's room is one, listed here from when it opens until it closes, in the
// order they were opened: so a pane finds the window it stands in and the
// pane beside it without reaching up to the window itself.
class PaneWindow {
public:
    virtual ~PaneWindow() = default;

    // The windows open now.
    static const QList<PaneWindow*>& allOpen();

    virtual BrowserWindowController* controller() = 0;
    // The active pane.
    virtual FolderViewController* folder() const = 0;
    // Folder panes in tree order.
    virtual const QList<FolderViewController*>& panes() const = 0;
    // The pane two-pane commands aim at.
    virtual FolderViewController* otherPane() const = 0;

protected:
    // The window tells as it opens and as it closes.
    void opened();
    void closed();
};

} // namespace kestrove
