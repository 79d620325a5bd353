/*
 * Carries out context menu choices: sorting a pane, entering a package and filling the shelf.
 * Sorting derives the new order from the pane's present one, applies it to the session, then
 * stores it for the folder. A null pane, an invalid package URL or an empty URL list ends the
 * action before anything changes.
 */
#include "Menus/MenuActions.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PanePages.h"
#include "Support/Preferences.h"
#include "Support/ViewSettings.h"

#include <QPointer>

namespace kestrove {

namespace SortAction {

FileSortOrder next(const FileSortOrder& current, SortKey key) {
    FileSortOrder order = current;
    // From name ascending, choosing size gives size descending; choosing size again gives size
    // ascending.
    if (key == current.key) {
        order.ascending = !current.ascending;
    } else {
        order.key = key;
        order.ascending = key == SortKey::name || key == SortKey::kind;
    }
    return order;
}

void sort(FolderViewController* pane, SortKey key) {
    if (!pane) return;
    const FileSortOrder order = next(pane->session().contents().order(), key);
    pane->session().setOrder(order);
    ViewSettings::remember(pane->folder(), std::nullopt, order);
}

QString title(SortKey key) {
    switch (key) {
    case SortKey::name:
        return QStringLiteral("Name");
    case SortKey::modified:
        return QStringLiteral("Date Modified");
    case SortKey::created:
        return QStringLiteral("Date Created");
    case SortKey::added:
        return QStringLiteral("Date Added");
    case SortKey::size:
        return QStringLiteral("Size");
    case SortKey::kind:
        return QStringLiteral("Kind");
    }
    // Catches a key that matches none of the cases.
    return toString(key);
}

} // namespace SortAction

namespace PackageAction {
void show(FolderViewController* pane, const QUrl& package) {
    if (pane && package.isValid()) pane->goTo(package);
}
} // namespace PackageAction

namespace ShelfAction {
void add(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    PanePages::shared().addToShelf(urls, true);
}
} // namespace ShelfAction

} // namespace kestrove
