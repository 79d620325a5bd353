#pragma once

#include "Browser/PaneCommandGroup.h"

namespace kestrove {

class FolderViewController;

// The pane's commands for pins and notes (through its extras), archives
// (browsing, extracting, compressing), live searches, the project page and
// permission repair.
class PaneExtraCommands final : public PaneCommandGroup {
public:
    explicit PaneExtraCommands(FolderViewController& pane) : m_pane(pane) {}

    bool handles(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

private:
    void browseArchive();
    void extractAllArchives();

    FolderViewController& m_pane;
};

} // namespace kestrove
