#pragma once

#include "Browser/Pane/PaneCommandGroup.h"

#include <QString>
#include <optional>

namespace kestrove {

class FolderViewController;
class FileItem;

// The pane's commands that read what a document says (a summary, a name
// suggestion) and the size alert of a folder.
class PaneIntelligenceCommands final : public PaneCommandGroup {
public:
    explicit PaneIntelligenceCommands(FolderViewController& pane) : m_pane(pane) {}

    bool handles(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // The name offered for a suggestion: with the item's extension, lower-cased, when it has one.
    static QString proposedName(const QString& suggestion, const FileItem& item);

private:
    void summariseSelection();
    void suggestNameForSelection();
    void offerName(const FileItem& item, const std::optional<QString>& suggestion);
    void askForSizeAlert();

    FolderViewController& m_pane;
};

} // namespace kestrove
