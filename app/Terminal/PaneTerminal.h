#pragma once

#include "Terminal/TerminalView.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace kestrove {

// The tabbed terminals of one place (a folder pane's drawer, a terminal
// module): one or more terminal views, a strip of tab buttons shown with two
// or more, and the wiring that lets each shell follow the place's folder and,
// when the user wants it, the place follow the shell. Main thread only.
class PaneTerminal : public QWidget {
    Q_OBJECT
public:
    explicit PaneTerminal(QWidget* parent = nullptr);
    ~PaneTerminal() override;

    // The terminals in strip order; never empty.
    const QList<TerminalView*>& tabs() const { return m_tabs; }
    int current() const { return m_current; }
    TerminalView* currentTab() const { return m_tabs.value(m_current); }

    // The folder of the place this terminal belongs to (none: no folder).
    std::function<std::optional<QUrl>()> folder = [] { return std::optional<QUrl>(); };
    // Takes the place to a folder (when the place follows the shell).
    std::function<void(const QUrl&)> navigate;
    // Called when the current tab's shell may be in another folder: it
    // changed folder, or another tab was selected.
    std::function<void()> shellFolderChanged;

    // Adds a tab at the end, selected or hidden; the tabs after the first
    // start their shell at once.
    TerminalView* addTab(bool select);
    // Shows that tab; an index out of range is ignored.
    void select(int index);
    // Closes that tab's shell and removes it; never the last tab.
    void closeTab(int index);
    // Sends the place's folder to the current tab's shell when it follows.
    void folderChanged();
    // `folder()` when it is local, without looking at the disk: the shell's
    // start and its following check the folder on a worker.
    std::optional<QUrl> localPlace() const;
    // A tab command from the keyboard; false when it is not one here.
    bool handle(TerminalView::TabCommand command);
    // The program's title, else the display name of the shell's folder, else "Terminal".
    QString title(TerminalView* tab) const;

    // The strip (its height is 28 with two or more tabs, else 0) and the holder.
    QWidget* strip() const { return m_strip; }
    QWidget* holder() const { return m_holder; }
    void rebuildStrip();

private:
    TerminalView* makeTerminal();
    QList<QAction*> extraMenuItems(TerminalView* view);

    QList<TerminalView*> m_tabs;
    int m_current = 0;
    QWidget* m_strip = nullptr;
    QHBoxLayout* m_stripLayout = nullptr;
    QWidget* m_holder = nullptr;
    // The context-menu items handed out last (the menu does not own them).
    QList<QPointer<QAction>> m_menuItems;
};

} // namespace kestrove
