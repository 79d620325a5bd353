#pragma once

#include "Browser/Window/PaneTree.h"
#include "Design/Theme.h"
#include "FileCore/FileItem.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

namespace kestrove {

class FolderViewController;

// What a module is shown: the window's active folder pane, its folder and
// its selection. A pane that shows a server gives neither folder nor selection.
struct ModuleContext {
    QPointer<FolderViewController> pane;
    std::optional<QUrl> folder;
    QList<FileItem> selection;

    // The context of a pane as it stands now (none: an empty context).
    static ModuleContext of(FolderViewController* pane);
};

// The title, symbol and tile colour of each module kind, in kind order.
namespace ModuleKinds {
const QList<ModuleKind>& all();
QString title(ModuleKind kind);
QString symbol(ModuleKind kind);
Theme::Category category(ModuleKind kind);
} // namespace ModuleKinds

// The content view of a module pane: a terminal, a preview, the shelf or a
// folder's note. Main thread only.
class ModuleContent : public QWidget {
public:
    using QWidget::QWidget;

    // Shows what the context describes.
    virtual void show(const ModuleContext& context) = 0;
    using QWidget::show;
    // One line for the pane's header.
    virtual QString subtitle() const = 0;
    // Extra controls for the pane's header.
    virtual QList<QWidget*> accessories() { return {}; }
    // Puts the keyboard focus into the module's main view.
    virtual void focusContent() = 0;
    // Releases what the module holds (shells, pending saves) before it goes.
    virtual void shutDown() = 0;

    // Set by the pane: the subtitle changed between refreshes.
    std::function<void()> onSubtitleChange;
};

} // namespace kestrove
