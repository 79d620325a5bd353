#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace kestrove {

class PaneTerminal;

// The terminal drawer under a folder pane: a hairline and a title bar with
// a close button over the pane's tabbed terminals, fed with the pane's folder, following the pane's navigation
// while it is shown. Hiding it keeps its shells running. While the pane shows
// a server, a bar over the terminals says that the shell runs on this
// computer, and in which folder.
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

    // The name of the server the pane shows; none while it shows this computer.
    std::function<std::optional<QString>()> server = [] { return std::optional<QString>(); };
    // What the title bar's close button does (the pane hides the drawer).
    std::function<void()> onClose;
    QToolButton* closeButton() const { return m_close; }
    // The bar that says where the shell runs (hidden on this computer).
    QLabel* awayBar() const { return m_awayBar; }
    // Shows, words or hides that bar for where the pane and the shell are now.
    void updateAwayBar();

    // The drawer's height in a column of that height: 34 % of it, held
    // between 160 and 320 points.
    static int heightIn(int columnHeight);

protected:
    void showEvent(QShowEvent* event) override;

private:
    PaneTerminal* m_pane = nullptr;
    QLabel* m_awayBar = nullptr;
    QToolButton* m_close = nullptr;
    std::function<QUrl()> m_folder;
    quint64 m_observer = 0;
};

} // namespace kestrove
