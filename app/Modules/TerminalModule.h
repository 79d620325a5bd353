#pragma once

#include "Design/HeaderControls.h"
#include "Modules/ModuleContent.h"

#include <QPointer>

namespace kestrove {

class PaneTerminal;
class TerminalView;

// A module pane's tabbed terminals, working on the window's active folder
// pane: new shells start in its folder, the shell follows the pane as it
// navigates and, with "PaneFollowsTerminal" on, the pane follows the shell.
// The header carries the follow button. Main thread only.
class TerminalModule : public ModuleContent {
    Q_OBJECT
public:
    explicit TerminalModule(QWidget* parent = nullptr);
    ~TerminalModule() override;

    void show(const ModuleContext& context) override;
    using ModuleContent::show;
    QString subtitle() const override;
    QList<QWidget*> accessories() override;
    void focusContent() override;
    void shutDown() override;

    PaneTerminal* pane() const { return m_pane; }
    const ModuleContext& context() const { return m_context; }
    // The terminal of the current tab.
    TerminalView* terminal() const;
    HoverButton* followButton() const { return m_followButton.data(); }

    // The follow button's action: flips "PaneFollowsTerminal" and, when it is
    // now on, takes the pane to the shell's folder at once.
    void toggleFollow();

private:
    void showFollow();

    PaneTerminal* m_pane = nullptr;
    ModuleContext m_context;
    QPointer<HoverButton> m_followButton;
};

} // namespace kestrove
