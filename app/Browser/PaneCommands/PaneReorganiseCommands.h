#pragma once

#include "Browser/Pane/PaneCommandGroup.h"

#include <QUrl>
#include <QVariant>
#include <cstdint>
#include <optional>

namespace kestrove {

class FolderViewController;
class OrganizerPage;

// The pane's commands that reshape a whole folder or look through it:
// organise, find duplicates, flatten, split into parts, sort into dated
// folders and find broken links. The organise page is the one service it
// uses: the slot the application fills (empty: Organize is disabled).
class PaneReorganiseCommands final : public PaneCommandGroup {
public:
    PaneReorganiseCommands(FolderViewController& pane, OrganizerPage* const& organizer)
        : m_pane(pane), m_organizer(organizer) {}

    bool handles(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;

    // The folder these commands act on: the one selected folder, else the
    // pane's; always the pane's when chosen from the folder's own menu (a
    // list keeps its selection when that menu opens).
    QUrl target() const;
    // The argument a command of the folder's own menu carries: the folder
    // shown, and the date pattern for Sort into Date Folders.
    static QVariant forShownFolder(std::optional<int> pattern = std::nullopt);
    // The number of items per part typed for Split: an optional sign and
    // digits only, above 0; none for anything else.
    static std::optional<int64_t> partSize(const QString& text);
    void findDuplicates();
    void flattenFolder();
    void splitFolder();
    // `tag` picks the date pattern (0 year, 1 year › month, 2 year › month ›
    // day), clamped to that range.
    void sortIntoDateFolders(int tag);
    // Searches the pane's folder (never the selection) on a worker.
    void findBrokenLinks();

private:
    // A Continue/Cancel question; true for Continue.
    bool confirm(const QString& message, const QString& informative);

    FolderViewController& m_pane;
    bool m_shownFolder = false;
    OrganizerPage* const& m_organizer;
};

} // namespace kestrove
