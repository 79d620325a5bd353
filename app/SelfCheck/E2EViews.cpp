// The self-check's view-mode block: the column view opens the path to a
// file clicked column by column and reports it, a selected folder is where
// new items go, the size map selects a clicked tile, its labels stay legible
// on every kind's tile, and the gallery picks a file by itself.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/ColumnTable.h"
#include "Browser/FileView.h"
#include "Browser/FolderViewController.h"
#include "Browser/SizeMapView.h"
#include "Design/SelectionDock.h"
#include "platform/FileUrl.h"

#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>

using namespace kestrove;

namespace E2E {

namespace {

// The column view's columns, left to right.
QList<ColumnTable*> columns(FolderViewController* pane) {
    QList<ColumnTable*> tables;
    for (ColumnTable* table : pane->findChildren<ColumnTable*>())
        if (table->isVisible()) tables.append(table);
    std::sort(tables.begin(), tables.end(), [](ColumnTable* a, ColumnTable* b) {
        return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
    });
    return tables;
}

// The row of that name in the column at `index` (listed late), or -1.
int rowOf(FolderViewController* pane, qsizetype index, const QString& name) {
    const QList<ColumnTable*> tables = columns(pane);
    if (index >= tables.size()) return -1;
    const QList<FileItem>& items = tables.at(index)->columnModel()->items();
    for (int row = 0; row < items.size(); ++row)
        if (items.at(row).name == name) return row;
    return -1;
}

// A click on that row in the column at `index`.
void clickRow(FolderViewController* pane, qsizetype index, int row) {
    const QList<ColumnTable*> tables = columns(pane);
    if (row < 0 || index >= tables.size()) return;
    ColumnTable* table = tables.at(index);
    const QModelIndex at = table->model()->index(row, 0);
    table->scrollTo(at);
    click(table->viewport(), table->visualRect(at).center());
}

SizeMapView* sizeMap(FolderViewController* pane) {
    return pane->findChild<SizeMapView*>();
}

bool clickTile(FolderViewController* pane, const QString& name) {
    SizeMapView* map = sizeMap(pane);
    if (!map || !map->isVisible()) return false;
    for (const SizeMapView::Cell& cell : map->cells())
        if (cell.item.name == name && cell.rect.width() > 2 && cell.rect.height() > 2) {
            click(map, cell.rect.center().toPoint());
            return true;
        }
    return false;
}

} // namespace

Task<void> viewModeScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    if (!pane) co_return;
    const QByteArray deep = FileUrl::standardizedPath(run.path("Sub/Deep"));
    const auto target = [pane] { return FileUrl::standardizedPath(FileUrl::path(pane->targetFolder())); };

    // Columns: Sub, then Deep, then big.bin, each clicked in its column.
    chooseMenuItem(run.window, QStringLiteral("showAsColumns:"));
    co_await wait(0.4);
    bool opened = true;
    const QStringList path = {QStringLiteral("Sub"), QStringLiteral("Deep"), QStringLiteral("big.bin")};
    for (qsizetype level = 0; level < path.size() && opened; ++level) {
        opened = co_await until(5, [&] { return rowOf(pane, level, path.at(level)) >= 0; });
        clickRow(pane, level, rowOf(pane, level, path.at(level)));
    }
    if (opened)
        opened = co_await until(5, [&] {
            return selectedNames(pane) == QStringList{QStringLiteral("big.bin")} && target() == deep;
        });
    check(QStringLiteral("column view opens the path to a file and reports it"), opened);

    clickRow(pane, 0, rowOf(pane, 0, QStringLiteral("Sub")));
    check(QStringLiteral("a folder selected in column view is where new items go"), co_await until(5, [&] {
              return FileUrl::lastPathComponent(target()) == "Sub" && pane->selection().size() == 1;
          }));

    // The selection dock's clear button.
    const bool hadSelection = !pane->selection().isEmpty();
    auto* dock = pane->findChild<SelectionDock*>();
    const bool offered = dock && dock->clearButton() && dock->clearButton()->isVisible();
    if (offered) click(dock->clearButton());
    check(QStringLiteral("column view clears its selection"),
          hadSelection && offered && co_await until(10, [&] { return pane->selection().isEmpty(); }));

    // The size map: a click on Sub's tile (again at every poll, for a map
    // that lays out late).
    chooseMenuItem(run.window, QStringLiteral("showAsSizeMap:"));
    co_await wait(0.3);
    check(QStringLiteral("size map selects and reports to the pane"), co_await until(8, [&] {
              clickTile(pane, QStringLiteral("Sub"));
              return selectedNames(pane) == QStringList{QStringLiteral("Sub")};
          }));

    double worst = 99.0;
    for (const Theme::Category kind : Theme::allCategories)
        for (const bool dark : {false, true})
            for (const auto state : {SizeMapView::TileState::normal, SizeMapView::TileState::hover,
                                     SizeMapView::TileState::selected})
                worst = std::min(worst, SizeMapView::labelContrast(kind, state, dark));
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f", worst);
    check(QStringLiteral("size map labels pass 4.5:1 on every kind's tile, light and dark (worst ") +
              QString::fromLatin1(ratio) + QStringLiteral(":1)"),
          worst >= 4.5);

    // The gallery picks a file by itself (or keeps the size map's pick).
    chooseMenuItem(run.window, QStringLiteral("showAsGallery:"));
    check(QStringLiteral("gallery picks a file and reports it"),
          co_await until(5, [&] { return pane->selection().size() == 1; }));
}

} // namespace E2E
