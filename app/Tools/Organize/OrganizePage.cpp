/*
 * Joins an OrganizeCenter to an OrganizeView without either knowing the other. State flows one
 * way, from the centre through stateOf() into the view, at the start and again on each changed
 * signal; choices flow back through the Actions closures. The closures hold guarded pointers, so a
 * page that outlives its centre ignores clicks meant for it.
 */
#include "Tools/Organize/OrganizePage.h"

#include "FileOps/Organize/OrganizeScanner.h"
#include "Organize/OrganizeCenter.h"
#include "Support/Reveal.h"

#include <QPointer>

namespace kestrove::OrganizePage {

// Copies the centre's values into a plain snapshot. The scan and the outcome are optional in the
// centre: without a scan, hasScan and the two scan fields keep their defaults, and without an
// outcome state.outcome stays unset.
OrganizeView::State stateOf(const OrganizeCenter& center) {
    OrganizeView::State state;
    state.refusal = center.refusal();
    state.unreadable = center.unreadable();
    state.loading = center.loading();
    state.organizing = center.organizing();
    state.style = center.style();
    state.includeSubfolders = center.includeSubfolders();
    if (const auto& scan = center.scan()) {
        state.hasScan = true;
        state.scanFolderCount = scan->folderCount;
        state.truncated = scan->truncated;
    }
    state.plan = center.plan();
    if (const auto& outcome = center.outcome())
        state.outcome = OrganizeView::State::Outcome{outcome->text, outcome->isError};
    state.canUndoLast = center.canUndoLast();
    state.folderName = center.folderName();
    state.displayPath = center.displayPath();
    return state;
}

OrganizeView* make(OrganizeCenter& center, QWidget* parent) {
    QPointer<OrganizeCenter> owner(&center);
    // Created with empty actions first, because chooseFolder needs a pointer to the view to find
    // its window.
    auto* view = new OrganizeView({}, parent);
    QPointer<OrganizeView> page(view);
    OrganizeView::Actions actions;
    actions.rescan = [owner] {
        if (owner) owner->rescan();
    };
    actions.chooseFolder = [owner, page] {
        if (owner) owner->chooseFolder(page ? page->window() : nullptr);
    };
    actions.organize = [owner] {
        if (owner) owner->organize();
    };
    actions.undoLast = [owner] {
        if (owner) owner->undoLast();
    };
    actions.setStyle = [owner](OrganizeStyle style) {
        if (owner) owner->setStyle(style);
    };
    actions.setIncludeSubfolders = [owner](bool on) {
        if (owner) owner->setIncludeSubfolders(on);
    };
    // Works on a copy of the unticked set: untick adds the paths, tick removes them. Paths already
    // in the wanted state change nothing, so a change may list a whole folder. The set is stored
    // before replan(), which would otherwise run with the old ticks.
    actions.tick = [owner](const OrganizeTicks::Change& change) {
        if (!owner) return;
        QSet<QString> unticked = owner->unticked();
        for (const QString& path : change.paths) {
            if (change.untick)
                unticked.insert(path);
            else
                unticked.remove(path);
        }
        owner->setUnticked(unticked);
        owner->replan();
    };
    actions.rename = [owner](const QString& id, const QString& name) {
        if (owner) owner->rename(id, name);
    };
    actions.reveal = [](const QUrl& file) { Reveal::reveal(file, nullptr); };
    view->setActions(std::move(actions));
    view->setState(stateOf(center));
    view->refresh();
    // The view is the context object, so Qt drops the connection when the view is destroyed and
    // the raw pointer isn't used after that.
    QObject::connect(&center, &OrganizeCenter::changed, view, [view, owner] {
        if (owner) view->setState(stateOf(*owner));
    });
    return view;
}

void install() {
    struct Maker final : OrganizeWindow::PageMaker {
        QWidget* makePage(OrganizeCenter& center) override { return make(center); }
    };
    // Static because setPageMaker() is given its address, which must stay valid after install()
    // returns.
    static Maker maker;
    OrganizeWindow::setPageMaker(&maker);
}

} // namespace kestrove::OrganizePage
