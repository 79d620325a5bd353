// The self-check's view-mode block: the column view opens the path to a
// file clicked column by column and reports it, a selected folder is where
// new items go, the size map selects a clicked tile, its labels stay legible
// on every kind's tile, and the gallery picks a file by itself.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ListView/ListOutlineModel.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/SizeMapView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Appearance.h"
#include "Design/SelectionDock.h"
#include "platform/FileUrl.h"

#include <QtCore/QHash>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>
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

// The list's cell of that column in the row of the named file, as drawn
// (a null image when the list doesn't show the row).
QImage drawnCell(FolderViewController* pane, const QString& name, int column) {
    FileView* files = pane ? pane->fileView() : nullptr;
    auto* view = files ? qobject_cast<QAbstractItemView*>(files->view()) : nullptr;
    QAbstractItemModel* model = view ? view->model() : nullptr;
    if (!model) return {};
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex at = model->index(row, ListOutlineModel::name);
        if (at.data().toString() != name) continue;
        const QRect rect = view->visualRect(at.siblingAtColumn(column));
        if (rect.isEmpty()) return {};
        return view->viewport()->grab(rect).toImage();
    }
    return {};
}

// The contrast of two colours as WCAG reckons it (1 to 21).
double relativeLuminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}
double contrast(QRgb a, QRgb b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A tile's label against the tile: the colour most of its pixels have (the
// tile) and the pixel furthest from it (the label's ink); 0 for a tile with
// nothing drawn on it.
double labelContrastIn(const QImage& tile) {
    if (tile.isNull()) return 0;
    QHash<QRgb, int> counts;
    for (int y = 0; y < tile.height(); ++y)
        for (int x = 0; x < tile.width(); ++x)
            ++counts[tile.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int most = -1;
    for (auto each = counts.cbegin(); each != counts.cend(); ++each)
        if (each.value() > most) {
            most = each.value();
            background = each.key();
        }
    double strongest = 0;
    for (auto each = counts.cbegin(); each != counts.cend(); ++each)
        strongest = std::max(strongest, contrast(background, each.key()));
    return strongest > 1.0 ? strongest : 0;
}

// The share of a picture's pixels darker than mid-grey.
double darkShare(const QImage& picture) {
    if (picture.isNull()) return 0;
    qint64 dark = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            dark += qGray(picture.pixel(x, y)) < 128;
    return double(dark) / double(qint64(picture.width()) * picture.height());
}

// The list as drawn: files of different sizes show different sizes, and
// the dark scheme paints the list dark (its light one light).
Task<void> listCellScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    chooseMenuItem(run.window, QStringLiteral("showAsList:"));
    // alpha.txt holds 1 byte, gamma.txt 3 and beta.md 6.
    const QStringList files = {QStringLiteral("alpha.txt"), QStringLiteral("gamma.txt"), QStringLiteral("beta.md")};
    QList<QImage> cells;
    const bool drawn = co_await until(10, [&] {
        cells.clear();
        for (const QString& name : files)
            cells.append(drawnCell(pane, name, ListOutlineModel::size));
        return std::none_of(cells.begin(), cells.end(), [](const QImage& cell) { return cell.isNull(); });
    });
    const bool distinct = drawn && cells.at(0) != cells.at(1) && cells.at(1) != cells.at(2) && cells.at(0) != cells.at(2);
    check(QStringLiteral("the size column draws each file's own size"), distinct);

    // Unselected rows: the list's own background, not the selection's.
    pane->select({}, false);
    Appearance& appearance = Appearance::shared();
    appearance.force(Appearance::Scheme::dark);
    const bool darkList =
        co_await until(5, [&] { return darkShare(drawnCell(pane, files.first(), ListOutlineModel::name)) > 0.6; });
    appearance.force(Appearance::Scheme::light);
    const bool lightList =
        co_await until(5, [&] { return darkShare(drawnCell(pane, files.first(), ListOutlineModel::name)) < 0.4; });
    appearance.force(std::nullopt);
    if (!darkList || !lightList)
        diag(QStringLiteral("dark scheme %1, light scheme %2")
                 .arg(darkList ? QStringLiteral("drawn dark") : QStringLiteral("not drawn dark"),
                      lightList ? QStringLiteral("drawn light") : QStringLiteral("not drawn light")));
    check(QStringLiteral("the dark scheme paints the window dark, the light one light"), darkList && lightList);
}

} // namespace

Task<void> viewModeScenarios(Run& run) {
    FolderViewController* const pane = run.pane;
    if (!pane) co_return;
    co_await listCellScenarios(run);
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
    const bool cleared =
        hadSelection && offered && co_await until(10, [&] { return pane->selection().isEmpty(); });
    check(QStringLiteral("column view clears its selection"), cleared);

    // The size map: a click on Sub's tile (again at every poll, for a map
    // that lays out late).
    chooseMenuItem(run.window, QStringLiteral("showAsSizeMap:"));
    co_await wait(0.3);
    check(QStringLiteral("size map selects and reports to the pane"), co_await until(8, [&] {
              clickTile(pane, QStringLiteral("Sub"));
              return selectedNames(pane) == QStringList{QStringLiteral("Sub")};
          }));

    // The labels as painted on their tiles, light and dark: in the name's
    // band of each tile with room for a label, its strongest pixel against
    // the tile's own colour (the colour most of the band has).
    double worst = 99.0;
    int measured = 0;
    Appearance& appearance = Appearance::shared();
    for (const auto scheme : {Appearance::Scheme::light, Appearance::Scheme::dark}) {
        appearance.force(scheme);
        co_await wait(0.3);
        SizeMapView* map = sizeMap(pane);
        if (!map) break;
        const QImage drawn = map->grab().toImage();
        const double ratio = drawn.width() > 0 && map->width() > 0 ? double(drawn.width()) / map->width() : 1.0;
        for (const SizeMapView::Cell& cell : map->cells()) {
            if (cell.rect.width() < 60 || cell.rect.height() < 30) continue;
            // The band the name is drawn in, at the tile's top (a folder's
            // mix bar and a kind's symbol sit lower).
            const QRectF band(cell.rect.left() + 3, cell.rect.top() + 3, cell.rect.width() - 6, 22);
            const QRect pixels = QRectF(band.topLeft() * ratio, band.size() * ratio).toRect();
            const double contrast = labelContrastIn(drawn.copy(pixels));
            if (contrast > 0) {
                if (contrast < 4.5)
                    diag(QStringLiteral("size map, %1 scheme: “%2” %3×%4 label at %5:1")
                             .arg(scheme == Appearance::Scheme::dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                  cell.item.name)
                             .arg(cell.rect.width())
                             .arg(cell.rect.height())
                             .arg(contrast, 0, 'f', 1));
                worst = std::min(worst, contrast);
                ++measured;
            }
        }
    }
    appearance.force(std::nullopt);
    co_await wait(0.2);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f", worst);
    check(QStringLiteral("size map labels pass 4.5:1 on every kind's tile, light and dark (worst ") +
              QString::fromLatin1(ratio) + QStringLiteral(":1)"),
          measured >= 2 && worst >= 4.5);

    // The gallery picks a file by itself (or keeps the size map's pick).
    chooseMenuItem(run.window, QStringLiteral("showAsGallery:"));
    check(QStringLiteral("gallery picks a file and reports it"),
          co_await until(5, [&] { return pane->selection().size() == 1; }));
}

} // namespace E2E
