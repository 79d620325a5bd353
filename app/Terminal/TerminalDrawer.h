#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

namespace kestrove {

class PaneTerminal;

// The terminal drawer under a folder pane: a hairline over the pane's tabbed
// terminals, fed with the pane's folder, following the pane's navigation
// while it is shown. Hiding it keeps its shells running.
class TerminalDrawer : public QWidget {
    Q_OBJECT
public:
    explicit TerminalDrawer(QWidget* parent = nullptr);
    ~TerminalDrawer() override;

    PaneTerminal* pane() const { return m_pane; }
    // The folder the drawer starts in and follows (the home folder by default).
    const std::function<QUrl()>& folder() const { return m_folder; }
    // Also gives the tabs a folder callback that asks the drawer.
    void setFolder(std::function<QUrl()> folder);
    // Gives the keyboard to the current tab and brings its shell to the folder.
    void focus();

    // The drawer's height in a column of that height: 34 % of it, held
    // between 160 and 320 points.
    static int heightIn(int columnHeight);

private:
    PaneTerminal* m_pane = nullptr;
    std::function<QUrl()> m_folder;
    quint64 m_observer = 0;
};

} // namespace kestrove
