/*
 * Keeps a window's folder and module panes in a tree of nested splitters and changes that tree as
 * panes are added, removed, zoomed, saved and restored. The widgets' parents are the tree itself,
 * while two lists of panes tell the walks which widgets are leaves. Structural changes reparent
 * widgets at once, but dividers are placed on a later turn of the event loop, when the splits can
 * have real sizes. A zoomed pane leaves the tree and a placeholder holds its slot, so saving a
 * layout or applying one ends the zoom first.
 */
#include "Browser/Window/PaneTree.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/EdgeDrop.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrove {

namespace {

// The order has to match ModuleKind: toString uses the enum value as an index and
// moduleKindFromString turns an index back into a kind, so `shelf` (2) is the third name. The
// names also go into saved layouts, so after a changed spelling an older module leaf counts as
// unknown and is left out when applied.
const std::array<QString, 4> moduleKindNames = {QStringLiteral("terminal"), QStringLiteral("preview"),
                                                QStringLiteral("shelf"), QStringLiteral("notes")};

// A divider that draws nothing, so the gap shows the stage.
class GapHandle : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {}
};

// Compares addresses only, so a widget of whatever class can be asked about. The cast brings each
// item to the pointer type of `widget` first.
template <typename T> bool containsPointer(const QList<T*>& list, const QWidget* widget) {
    for (T* item : list)
        if (static_cast<const QWidget*>(item) == widget) return true;
    return false;
}

} // namespace

QString toString(ModuleKind kind) {
    return moduleKindNames.at(size_t(kind));
}

std::optional<ModuleKind> moduleKindFromString(QStringView text) {
    for (size_t i = 0; i < moduleKindNames.size(); ++i)
        if (text == moduleKindNames.at(i)) return ModuleKind(i);
    return std::nullopt;
}

QByteArray localFolderPath(const FolderViewController* pane) {
    // A null pane gives an empty URL, which is not local, so it ends at the home folder too.
    const QUrl folder = pane ? pane->folder() : QUrl();
    if (folder.isLocalFile()) return FileUrl::path(folder);
    return SupportPaths::home();
}

// `vertical` speaks of the dividers, while Qt names the direction in which the children run, so
// true becomes Qt::Horizontal.
PaneSplitView::PaneSplitView(bool vertical, QWidget* parent)
    : QSplitter(vertical ? Qt::Horizontal : Qt::Vertical, parent) {
    setObjectName(QStringLiteral("PaneSplitView"));
    setHandleWidth(dividerThickness);
    // A drag stops at a child's minimum size instead of hiding the child.
    setChildrenCollapsible(false);
}

QSplitterHandle* PaneSplitView::createHandle() {
    return new GapHandle(orientation(), this);
}

PanesViewController::PanesViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PaneStage"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    attach(new PaneSplitView(true));
}

PanesViewController::~PanesViewController() = default;

// Makes `split` the root and puts it on the stage. It neither takes out nor deletes the root
// before it, so callers that replace a root do both first; otherwise two trees would share the
// stage.
void PanesViewController::attach(PaneSplitView* split) {
    m_root = split;
    split->setParent(this);
    m_layout->addWidget(split);
    split->show();
}

// Lists the pane as a leaf and wires its edge drops. onEdgeDrop is looked up when a drop happens,
// so it may be set after the pane was adopted. The weak pointers turn a late drop into nothing
// once the stage or the pane is gone.
void PanesViewController::adopt(FolderViewController* pane) {
    m_controllers.append(pane);
    QPointer<PanesViewController> self(this);
    QPointer<FolderViewController> weakPane(pane);
    EdgeDropView::install(pane, [self, weakPane](PaneEdge edge, const QUrl& folder) {
        if (self && weakPane && self->onEdgeDrop) self->onEdgeDrop(weakPane, edge, folder);
    });
}

void PanesViewController::adoptModule(ModulePaneController* pane) {
    m_modules.append(pane);
}

void PanesViewController::dropModules() {
    // The list is emptied before the loop, so code that runs from paneWillClose no longer finds
    // these modules in it.
    const QList<ModulePaneController*> modules = std::exchange(m_modules, {});
    for (ModulePaneController* module : modules) {
        module->paneWillClose();
        module->hide();
        module->setParent(nullptr);
        module->deleteLater();
    }
}

void PanesViewController::dropPanes() {
    const QList<FolderViewController*> panes = std::exchange(m_controllers, {});
    for (FolderViewController* pane : panes) {
        pane->hide();
        // Without a parent the pane is not destroyed along with the old root, which set and apply
        // delete right afterwards. The pane itself goes later, from the event loop, so an event it
        // is still handling can finish.
        pane->setParent(nullptr);
        pane->deleteLater();
    }
}

void PanesViewController::set(const QList<FolderViewController*>& panes) {
    dropPanes();
    dropModules();
    // The zoom is forgotten, not undone: the zoomed pane was dropped with the others, and the
    // placeholder dies with the old root.
    m_zoomed.reset();
    m_layout->removeWidget(m_root);
    delete m_root;
    attach(new PaneSplitView(true));
    for (FolderViewController* pane : panes) {
        adopt(pane);
        m_root->addWidget(pane);
        pane->show();
    }
    equalizeSoon(nullptr);
}

// Places `pane` in one of three ways: in the split that holds `other`, in a new split that takes
// the slot of `other`, or at the end of the root when `other` is null or not in a split.
void PanesViewController::insert(QWidget* pane, PaneEdge edge, QWidget* other) {
    if (auto* folder = dynamic_cast<FolderViewController*>(pane))
        adopt(folder);
    else if (auto* module = dynamic_cast<ModulePaneController*>(pane))
        adoptModule(module);
    const bool wantVertical = edge == PaneEdge::left || edge == PaneEdge::right;
    const bool after = edge == PaneEdge::right || edge == PaneEdge::bottom;
    auto* parent = other ? qobject_cast<PaneSplitView*>(other->parentWidget()) : nullptr;
    const int i = parent ? parent->indexOf(other) : -1;
    if (parent && i >= 0) {
        // A split with one child has no visible direction yet, so it can simply turn. With A
        // alone, B at the bottom turns the split and gives A above B. With A and C side by side, B
        // at the bottom of A needs the nested split below, which leaves C untouched.
        if (parent->isVertical() == wantVertical || parent->count() == 1) {
            parent->setVertical(wantVertical);
            parent->insertWidget(after ? i + 1 : i, pane);
            pane->show();
            equalizeSoon(parent);
            return;
        }
        auto* split = new PaneSplitView(wantVertical);
        parent->replaceWidget(i, split); // `other` leaves `parent`; `split` takes its place and size
        split->addWidget(after ? other : pane);
        split->addWidget(after ? pane : other);
        // Qt hides a widget when its parent changes, so the moved pane has to be shown again as
        // well as the new one.
        other->show();
        pane->show();
        split->show();
        equalizeSoon(split);
        return;
    }
    m_root->addWidget(pane);
    pane->show();
    equalizeSoon(nullptr);
}

void PanesViewController::remove(QWidget* pane) {
    PaneSplitView* zoomParent = nullptr;
    // A zoomed pane is a child of the stage, so its parent no longer leads to the split it came
    // from. That split is taken from the zoom record and folded at the end.
    if (m_zoomed && m_zoomed->pane == pane) {
        // The placeholder goes too, so no empty space is left where the pane was.
        zoomParent = m_zoomed->parent;
        // Deleted at once and not later, because fold goes by the split's child count, which must
        // no longer include the placeholder.
        if (m_zoomed->placeholder) delete m_zoomed->placeholder.data();
        m_layout->removeWidget(pane);
        m_zoomed.reset();
        m_root->show();
    }
    auto* parent = qobject_cast<PaneSplitView*>(pane->parentWidget());
    pane->hide();
    // Leaving the parent lowers the split's child count, so this has to come before fold.
    pane->setParent(nullptr);
    m_controllers.removeAll(pane);
    m_modules.removeIf([pane](ModulePaneController* m) { return m == pane; });
    if (parent) fold(parent);
    if (zoomParent) fold(zoomParent);
}

// Restores the rule that an inner split has at least two children, working upwards from `split`. A
// lone child takes over its split's slot, an empty split is deleted, and the parent is then
// checked in turn. The walk ends at a split that still has two children or at the root, which may
// hold one pane or none.
void PanesViewController::fold(PaneSplitView* split) {
    if (split == m_root) {
        if (m_root->count() == 1) {
            // A root whose one child is a split adds nothing, so that child becomes the root. It
            // is detached first, since deleting the old root would delete it too.
            if (auto* child = qobject_cast<PaneSplitView*>(m_root->widget(0))) {
                PaneSplitView* old = m_root;
                child->setParent(nullptr);
                m_layout->removeWidget(old);
                delete old;
                attach(child);
            }
        }
        equalizeSoon(nullptr);
        return;
    }
    if (split->count() >= 2) return;
    auto* parent = qobject_cast<PaneSplitView*>(split->parentWidget());
    const int i = parent ? parent->indexOf(split) : -1;
    if (i < 0) return;
    if (split->count() == 1) {
        QWidget* child = split->widget(0);
        // This moves the child out of `split` and `split` out of `parent`, so the delete below
        // takes neither the child nor the slot with it.
        parent->replaceWidget(i, child);
        child->show();
    }
    delete split;
    fold(parent);
}

// Does nothing when a pane is already zoomed, or when `pane` is null or not in a split.
void PanesViewController::zoom(QWidget* pane) {
    if (m_zoomed || !pane) return;
    auto* parent = qobject_cast<PaneSplitView*>(pane->parentWidget());
    const int i = parent ? parent->indexOf(pane) : -1;
    if (i < 0) return;
    // The placeholder keeps the slot and the child count, so the saved index still fits when the
    // pane returns.
    auto* placeholder = new QWidget;
    placeholder->setObjectName(QStringLiteral("ZoomPlaceholder"));
    parent->replaceWidget(i, placeholder);
    placeholder->show();
    m_zoomed = Zoomed{pane, parent, i, placeholder};
    m_root->hide();
    pane->setParent(this);
    m_layout->addWidget(pane);
    pane->show();
}

void PanesViewController::unzoom() {
    if (!m_zoomed) return;
    // The record is cleared before widgets move, so zoomedPane already answers null during the
    // rest.
    const Zoomed zoomed = *std::exchange(m_zoomed, std::nullopt);
    QWidget* pane = zoomed.pane;
    if (pane) m_layout->removeWidget(pane);
    m_root->show();
    if (!pane) return;
    PaneSplitView* parent = zoomed.parent ? zoomed.parent.data() : m_root;
    // The index was taken when the zoom began and is expected to point at the placeholder, which
    // is why the tree should not be changed around it while zoomed.
    if (zoomed.index < parent->count()) {
        QWidget* placeholder = parent->replaceWidget(zoomed.index, pane);
        if (placeholder) placeholder->deleteLater();
    } else {
        parent->addWidget(pane);
    }
    pane->show();
}

// Collects leaves depth first, left to right or top to bottom. Known panes are tested before
// splits, so the walk never goes inside a pane. Other widgets, such as the zoom placeholder, add
// nothing.
void PanesViewController::walkContents(QWidget* view, bool modulesToo, QList<QWidget*>& out) const {
    if (containsPointer(m_controllers, view) || (modulesToo && containsPointer(m_modules, view))) {
        out.append(view);
        return;
    }
    if (auto* split = qobject_cast<PaneSplitView*>(view))
        for (int i = 0; i < split->count(); ++i)
            walkContents(split->widget(i), modulesToo, out);
}

QList<FolderViewController*> PanesViewController::allPanes() const {
    QList<QWidget*> views;
    walkContents(m_root, false, views);
    QList<FolderViewController*> panes;
    for (QWidget* view : views)
        panes.append(static_cast<FolderViewController*>(view));
    // The cast gives null for a zoomed module pane, which therefore stays out of this list;
    // allContents does include it.
    if (auto* zoomed = dynamic_cast<FolderViewController*>(zoomedPane()); zoomed && !panes.contains(zoomed))
        panes.prepend(zoomed);
    return panes;
}

QList<QWidget*> PanesViewController::allContents() const {
    QList<QWidget*> views;
    walkContents(m_root, true, views);
    if (QWidget* zoomed = zoomedPane(); zoomed && !views.contains(zoomed)) views.prepend(zoomed);
    return views;
}

QList<ModulePaneController*> PanesViewController::modules() const {
    return m_modules;
}

void PanesViewController::equalize(PaneSplitView* split) {
    if (!split) split = m_root;
    const int n = split->count();
    const int length = split->length();
    if (n > 1 && length > 0) {
        // The gaps come off before the division: three children in 1000 points with two gaps of 2
        // get 996 / 3 = 332 each.
        const int each = (length - (n - 1) * split->handleWidth()) / n;
        split->setSizes(QList<int>(n, std::max(each, 0)));
    }
    // Children come after their parent because their own length follows from the sizes just set.
    for (int i = 0; i < n; ++i) {
        if (auto* child = qobject_cast<PaneSplitView*>(split->widget(i))) equalize(child);
    }
}

void PanesViewController::equalizeSoon(PaneSplitView* split) {
    QPointer<PanesViewController> self(this);
    QPointer<PaneSplitView> target(split);
    // Remembers whether the root was meant, because a null `target` in the timer can also mean
    // that the split was deleted, and then nothing should be evened. The root is read when the
    // timer fires, since fold may have replaced it by then.
    const bool root = split == nullptr;
    QTimer::singleShot(0, this, [self, target, root] {
        if (!self) return;
        if (!root && !target) return;
        // Runs the pending layout now, so that length() gives the new size and not the one from
        // before the change.
        self->m_layout->activate();
        self->equalize(root ? self->m_root : target.data());
    });
}

QImage PanesViewController::thumbnail(int width) {
    if (this->width() <= 0 || width <= 0) return {};
    const QImage full = grab().toImage();
    if (full.isNull()) return {};
    // The height follows the stage's proportions: 1200 by 800 at width 300 gives 200. A very flat
    // stage still gets one row.
    const int height = int(std::lround(double(this->height()) * width / this->width()));
    return full.scaled(width, std::max(height, 1), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Turns a widget and what is below it into a layout node, or none for a widget that is neither a
// known pane nor a split with something to save.
std::optional<PaneLayout> PanesViewController::walk(QWidget* view) const {
    for (FolderViewController* pane : m_controllers)
        if (pane == view)
            return PaneLayout::pane(FileName::decode(localFolderPath(pane)), toString(pane->viewMode()));
    for (ModulePaneController* module : m_modules)
        if (module == view) return PaneLayout::module(toString(module->kind()));
    auto* split = qobject_cast<PaneSplitView*>(view);
    if (!split) return std::nullopt;
    QList<PaneLayout> children;
    QList<double> fractions;
    // The length includes the gaps, so two children of 499 in 1000 points are stored as 0.499
    // each. The lower bound of 1 avoids a division by zero before the stage has a size.
    const double length = std::max(1, split->length());
    for (int i = 0; i < split->count(); ++i) {
        QWidget* child = split->widget(i);
        if (auto node = walk(child)) children.append(std::move(*node));
        fractions.append((split->isVertical() ? child->width() : child->height()) / length);
    }
    if (children.isEmpty()) return std::nullopt;
    // A split with one saved child is stored as that child alone. A root with a single pane thus
    // becomes a plain pane node, and apply wraps it in a root split again.
    if (children.size() == 1) return children.first();
    return PaneLayout::split(split->isVertical(), std::move(children), std::move(fractions));
}

PaneLayout PanesViewController::layout() {
    unzoom();
    if (auto node = walk(m_root)) return *node;
    return PaneLayout::pane(FileName::decode(SupportPaths::home()), toString(ViewMode::list));
}

void PanesViewController::build(const PaneLayout& node, PaneSplitView* into,
                                const std::function<ModulePaneController*(ModuleKind)>& makeModule,
                                const std::function<FolderViewController*(const QUrl&, ViewMode)>& make,
                                QList<std::pair<QPointer<PaneSplitView>, QList<double>>>& positions) {
    switch (node.kind()) {
    case PaneLayout::Case::pane: {
        const QByteArray path = FileName::encode(node.path());
        // An absolute path is shown at once; anything else opens the home folder. Whether
        // something is still there is asked off the main thread (a stored path may lie on a
        // hung mount): a pane still showing a folder that is gone goes to the home folder.
        const bool absolute = path.startsWith('/');
        const QUrl url = FileUrl::fromPath(absolute ? path : SupportPaths::home(), true);
        FolderViewController* pane = make(url, viewModeFromString(node.mode()).value_or(ViewMode::list));
        adopt(pane);
        into->addWidget(pane);
        pane->show();
        if (absolute && pane->session().url().isLocalFile())
            WorkPools::statusOfEach(pane, {FileUrl::path(pane->session().url())},
                                    [pane](const QByteArray& shown, const std::optional<FileStatus>& status) {
                                        // The answer may come after the pane has moved on, so it
                                        // counts only while the pane still shows the path that was
                                        // asked about.
                                        if (!status && FileUrl::path(pane->session().url()) == shown)
                                            pane->goTo(FileUrl::fromPath(SupportPaths::home(), true));
                                    });
        return;
    }
    case PaneLayout::Case::module: {
        const auto kind = moduleKindFromString(node.moduleKind());
        if (!kind || !makeModule) return;
        ModulePaneController* module = makeModule(*kind);
        if (!module) return;
        adoptModule(module);
        into->addWidget(module);
        module->show();
        return;
    }
    case PaneLayout::Case::split: {
        auto* split = new PaneSplitView(node.isVertical());
        into->addWidget(split);
        split->show();
        for (const PaneLayout& child : node.children())
            build(child, split, makeModule, make, positions);
        // Added after the children, so the list runs from inner splits to outer ones. apply reads
        // it backwards for that reason.
        positions.append({split, node.fractions()});
        return;
    }
    }
}

void PanesViewController::apply(const PaneLayout& layout,
                                const std::function<ModulePaneController*(ModuleKind)>& makeModule,
                                const std::function<FolderViewController*(const QUrl&, ViewMode)>& make) {
    // Brings a zoomed pane back and shows the root again, so the drops below start from a complete
    // tree.
    unzoom();
    dropPanes();
    dropModules();
    m_layout->removeWidget(m_root);
    delete m_root;
    QList<std::pair<QPointer<PaneSplitView>, QList<double>>> positions;
    if (layout.kind() == PaneLayout::Case::split) {
        auto* root = new PaneSplitView(layout.isVertical());
        for (const PaneLayout& child : layout.children())
            build(child, root, makeModule, make, positions);
        positions.append({root, layout.fractions()});
        attach(root);
    } else {
        auto* root = new PaneSplitView(true);
        build(layout, root, makeModule, make, positions);
        attach(root);
    }
    // Dividers are placed once the new splits have their sizes, outer splits first.
    QPointer<PanesViewController> self(this);
    QTimer::singleShot(0, this, [self, positions] {
        if (!self) return;
        self->m_layout->activate();
        // An inner split's length depends on where its parent's dividers stand, so it can't be
        // measured until the parent is done. Splits deleted in the meantime are skipped.
        for (auto it = positions.crbegin(); it != positions.crend(); ++it) {
            PaneSplitView* split = it->first;
            if (!split) continue;
            placeDividers(split, it->second);
        }
    });
}

void PanesViewController::placeDividers(PaneSplitView* split, const QList<double>& fractions) {
    // Divider i stands at the running total of the fractions before it, in
    // points of the split's length; dividers without a fraction share the rest.
    const int n = split->count();
    const int length = split->length();
    const int t = split->handleWidth();
    if (n < 2 || length <= 0) return;
    QList<int> positions;
    double total = 0;
    // The last fraction is not used, because the last child takes what is left. A list with fewer
    // than two fractions therefore moves no divider.
    for (qsizetype i = 0; i + 1 < fractions.size() && i < n - 1; ++i) {
        total += fractions.at(i) * length;
        positions.append(int(std::lround(total)));
    }
    if (positions.isEmpty()) return;
    QList<int> sizes;
    int previousEnd = 0;
    for (int p : positions) {
        // Each size runs from the end of the previous gap to the next divider. With 1000 points,
        // gaps of 2 and fractions 0.3, 0.3, 0.4, the dividers stand at 300 and 600 and the sizes
        // are 300, 298 and 398.
        sizes.append(std::max(p - previousEnd, 0));
        previousEnd = p + t;
    }
    // With more children than fractions, the others split the remainder evenly: three children and
    // 0.5, 0.5 in 1000 points give 500, then 496 / 2 = 248 twice.
    const int rest = n - int(sizes.size());
    const int left = std::max(length - previousEnd - (rest - 1) * t, 0);
    for (int i = 0; i < rest; ++i)
        sizes.append(left / rest);
    split->setSizes(sizes);
}

} // namespace kestrove
