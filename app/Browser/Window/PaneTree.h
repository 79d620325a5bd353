#pragma once

#include "Browser/Window/PaneLayout.h"
#include "Support/Preferences.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QSplitter>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace kestrove {

class FolderViewController;

// The side of a pane at which another pane is placed. `left` and `right`
// ask for panes side by side, `top` and `bottom` for stacked ones; `right`
// and `bottom` place the new pane after the existing one.
enum class PaneEdge : uint8_t { left, right, top, bottom };

// The kinds of module pane, by their raw values "terminal", "preview",
// "shelf", "notes".
enum class ModuleKind : uint8_t { terminal, preview, shelf, notes };
QString toString(ModuleKind kind);
// Exact match only; none for any other text.
std::optional<ModuleKind> moduleKindFromString(QStringView text);

// A module pane of the window's grid (a terminal, preview, shelf or notes
// pane). The module subsystem derives its panes from this.
class ModulePaneController : public QWidget {
public:
    using QWidget::QWidget;
    virtual ModuleKind kind() const = 0;
    // Shuts the content down and drops the pane's observers; called before
    // the pane leaves the tree for good.
    virtual void paneWillClose() = 0;
    // Gives the module's content the keyboard focus.
    virtual void focusContent() = 0;
    // Shows the window's active folder pane (its folder and selection) as the source.
    virtual void showSource(FolderViewController* pane) = 0;
    // Marks the pane's card as holding the focus.
    virtual void setCardActive(bool active) = 0;
};

// The local folder a pane stands for in saved state: its folder when that
// is local, else the home folder.
QByteArray localFolderPath(const FolderViewController* pane);

// One node of the pane tree: children side by side (`isVertical`, vertical
// dividers) or stacked, with 2-point gaps that show the stage behind.
class PaneSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit PaneSplitView(bool vertical, QWidget* parent = nullptr);
    bool isVertical() const { return orientation() == Qt::Horizontal; }
    void setVertical(bool vertical) { setOrientation(vertical ? Qt::Horizontal : Qt::Vertical); }
    // The length the children share: the width side by side, else the height.
    int length() const { return isVertical() ? width() : height(); }
    static constexpr int dividerThickness = 2;

protected:
    QSplitterHandle* createHandle() override;
};

// The tree of split panes that fills a browser window's stage. Leaves are
// folder panes and module panes; inner nodes are PaneSplitViews. The window
// controller decides what to split, close, zoom or swap; the tree stays well
// formed (no inner split with a single child), evens dividers after a change,
// lets one pane fill the stage, lists the panes in tree order and turns into
// a PaneLayout and back.
class PanesViewController : public QWidget {
    Q_OBJECT
public:
    explicit PanesViewController(QWidget* parent = nullptr);
    ~PanesViewController() override;

    // Called when a folder is dropped on an edge zone of a folder pane.
    std::function<void(FolderViewController* pane, PaneEdge edge, const QUrl& folder)> onEdgeDrop;

    // Replaces the whole tree by one side-by-side split of these panes.
    void set(const QList<FolderViewController*>& panes);
    // Adds a folder or module pane beside `other` (unzoom first).
    void insert(QWidget* pane, PaneEdge edge, QWidget* other);
    // Takes a pane out of the tree and folds what is left. The caller owns
    // the pane afterwards; a module pane is not told it closes.
    void remove(QWidget* pane);
    void zoom(QWidget* pane);
    void unzoom();
    QWidget* zoomedPane() const { return m_zoomed ? m_zoomed->pane.data() : nullptr; }

    // The panes in tree order (a zoomed pane first when the walk misses it).
    QList<FolderViewController*> allPanes() const;
    QList<QWidget*> allContents() const;
    // Module panes in the order they were added.
    QList<ModulePaneController*> modules() const;

    // Makes every split even, from `split` (the root when none) down.
    void equalize(PaneSplitView* split = nullptr);
    // A picture of the stage at the given width; null when there is nothing to draw.
    QImage thumbnail(int width);

    // The tree as a layout (ends a zoom); a home-folder list pane when empty.
    PaneLayout layout();
    // Replaces the tree by one built from `layout`. `make` gives a new folder
    // pane for each pane leaf in depth-first order; `makeModule` a module pane
    // for each module leaf of a known kind (without it module leaves are left out).
    void apply(const PaneLayout& layout, const std::function<ModulePaneController*(ModuleKind)>& makeModule,
               const std::function<FolderViewController*(const QUrl&, ViewMode)>& make);

    PaneSplitView* root() const { return m_root; }

private:
    struct Zoomed {
        QPointer<QWidget> pane;
        QPointer<PaneSplitView> parent;
        int index = 0;
        QPointer<QWidget> placeholder;
    };

    void attach(PaneSplitView* split);
    void adopt(FolderViewController* pane);
    void adoptModule(ModulePaneController* pane);
    void dropModules();
    void dropPanes();
    void fold(PaneSplitView* split);
    void equalizeSoon(PaneSplitView* split);
    void build(const PaneLayout& node, PaneSplitView* into,
               const std::function<ModulePaneController*(ModuleKind)>& makeModule,
               const std::function<FolderViewController*(const QUrl&, ViewMode)>& make,
               QList<std::pair<QPointer<PaneSplitView>, QList<double>>>& positions);
    static void placeDividers(PaneSplitView* split, const QList<double>& fractions);
    std::optional<PaneLayout> walk(QWidget* view) const;
    void walkContents(QWidget* view, bool modulesToo, QList<QWidget*>& out) const;

    QVBoxLayout* m_layout = nullptr;
    PaneSplitView* m_root = nullptr;
    QList<FolderViewController*> m_controllers;
    QList<ModulePaneController*> m_modules;
    std::optional<Zoomed> m_zoomed;
};

} // namespace kestrove
