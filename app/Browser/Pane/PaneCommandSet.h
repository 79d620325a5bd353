#pragma once

#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <Qt>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace kestrove {

class FolderViewController;

// Every command of a pane, as the pane itself reaches them: what it answers
// to the command router, the end of in-place renaming and the drops its
// views hand on, the header's new-item menu and the column under the files
// that holds the terminal drawer. The commands live in the room above the
// pane (Browser/PaneCommands), which tells once how a pane makes them.
class PaneCommandSet {
public:
    virtual ~PaneCommandSet() = default;

    using Maker = std::unique_ptr<PaneCommandSet> (*)(FolderViewController& pane);
    // The commands of a new pane, made as the pane is.
    static std::unique_ptr<PaneCommandSet> make(FolderViewController& pane);
    // Called by the room of the commands: how `make` makes them.
    static void setMaker(Maker maker);

    virtual bool respondsTo(const QString& command) const = 0;
    virtual bool validate(const QString& command, QAction* item) = 0;
    virtual void perform(const QString& command) = 0;
    // Whether the command stays on while the pane shows a server folder.
    virtual bool keptOnServers(const QString& command) const = 0;

    // The end of in-place renaming (FolderViewController::rename).
    virtual bool rename(const FileItem& item, const QString& name) = 0;
    // Starts renaming the selected item in place.
    virtual void renameSelection() = 0;
    // Files dropped on a folder of the view (FolderViewController::drop).
    virtual bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) = 0;
    // The header's new-item menu; the caller owns it.
    virtual QMenu* newItemMenu() = 0;
    // The column that holds `content` (the file area) above the terminal
    // drawer; the pane lays it out once, as it is made.
    virtual QWidget* buildDrawerColumn(QWidget* content) = 0;
};

} // namespace kestrove
