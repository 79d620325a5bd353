#pragma once

#include "App/CommandRouter.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

namespace kestrove {

class FolderViewController;

// A browser window and what it shows. Every open one is in `all()`, front
// to back as they were opened.
class BrowserWindowController : public QObject, public CommandResponder {
    Q_OBJECT
public:
    static const QList<BrowserWindowController*>& all();
    // Opens a window at the folder (a file's enclosing folder is shown instead).
    static BrowserWindowController* open(const QUrl& folder, BrowserWindowController* tabbedWith = nullptr,
                                         bool separate = false);

    QMainWindow* window() const { return m_window; }
    // The active pane.
    FolderViewController* folder() const { return m_pane; }
    void showStartIfWanted();
    // The controller of the active window, or none.
    static BrowserWindowController* active();

    bool respondsTo(const QString& command) const override;
    void perform(const QString& command) override;

private:
    explicit BrowserWindowController(const QUrl& folder);
    ~BrowserWindowController() override;

    QMainWindow* m_window = nullptr;
    FolderViewController* m_pane = nullptr;
};

} // namespace kestrove
