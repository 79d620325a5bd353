#pragma once

#include "Browser/Pane/PaneCommandGroup.h"

namespace kestrove {

class FolderViewController;
class ProjectPages;

// The pane's commands for pins and notes (through its extras), archives
// (browsing, extracting, compressing), live searches, the project page and
// permission repair. The project page is the one service it uses: the slot
// the application fills (empty: Project… is disabled).
class PaneExtraCommands final : public PaneCommandGroup {
public:
    PaneExtraCommands(FolderViewController& pane, ProjectPages* const& projects)
        : m_pane(pane), m_projects(projects) {}

    bool handles(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

private:
    void browseArchive();
    void extractAllArchives();

    FolderViewController& m_pane;
    ProjectPages* const& m_projects;
};

} // namespace kestrove
