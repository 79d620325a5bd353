/*
 * Shows a folder as a map of tiles sized by bytes, with a legend of chips for the kinds of files
 * in it. Changes to the rows either touch single tiles or ask for a new layout, which a short
 * timer gathers into one pass. A pass takes rows and known folder sizes on the main thread,
 * computes the tiles on a worker and hands them back to the map and legend. A generation number
 * discards passes that a newer one has overtaken, and a selection asked for during a pass waits
 * until the tiles exist.
 */
#include "Browser/SizeMapView/SizeMapViewController.h"

#include "Browser/ViewSupport/FileViewSupport.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Browser/ViewSupport/PaneRolesUpdater.h"
#include "Browser/ViewSupport/PaneRows.h"
#include "Browser/ViewSupport/SizeMapView.h"
#include "Design/KindChips.h"
#include "Support/FolderSizes.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <tuple>

namespace kestrove {

// Builds the header and the map under one root widget and wires the map's callbacks. There is no
// host yet to take rows from; the first layout comes with hostChanged().
SizeMapViewController::SizeMapViewController() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("SizeMapView"));
    m_root = root;

    m_caption = new QLabel(L("SPACE BY KIND"));
    m_caption->setObjectName(QStringLiteral("SizeMapCaption"));
    m_caption->setFont(Theme::sectionFont());
    QPalette captionPalette = m_caption->palette();
    captionPalette.setColor(QPalette::WindowText, Theme::tertiaryText());
    m_caption->setPalette(captionPalette);
    m_caption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_total = new QLabel;
    m_total->setObjectName(QStringLiteral("SizeMapTotal"));
    m_total->setFont(Theme::metaFont());
    QPalette totalPalette = m_total->palette();
    totalPalette.setColor(QPalette::WindowText, Theme::secondaryText());
    m_total->setPalette(totalPalette);

    m_legend = new QWidget;
    m_legend->setObjectName(QStringLiteral("SizeMapLegend"));
    m_legendLayout = new QHBoxLayout(m_legend);
    m_legendLayout->setContentsMargins(0, 0, 0, 0);
    m_legendLayout->setSpacing(2);
    m_legendLayout->addStretch(1); // the chips stand at the start
    // The legend gives way first when the header is narrow.
    m_legend->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_legend->setMinimumWidth(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("SizeMapHeader"));
    header->setFixedHeight(26);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 18, 0);
    headerLayout->setSpacing(8);
    headerLayout->addWidget(m_caption);
    headerLayout->addWidget(m_legend, 1);
    headerLayout->addWidget(m_total);
    // In a narrow pane the texts are cut rather than widening the pane.
    m_caption->setMinimumWidth(1);
    m_total->setMinimumWidth(1);

    m_map = new SizeMapView;
    m_map->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(m_map, 1);

    // The map lives as long as this controller (it deletes the root), so the
    // callbacks may hold `this`; the pane is reached weakly through host().
    m_map->onSelect = [this] {
        // Without this, a selection still waiting for the layout would replace the tile just
        // clicked once the pass finishes.
        m_wanted.reset(); // the user's choice wins
        m_wantedCurrent.clear();
        if (FileViewHost* pane = host()) pane->selectionChanged();
    };
    m_map->onOpen = [this](const FileItem& item) {
        if (FileViewHost* pane = host()) pane->open({item}, false);
    };
    m_map->onMenu = [this](const QList<FileItem>& items) -> QMenu* {
        FileViewHost* pane = host();
        return pane ? pane->contextMenu(items) : nullptr;
    };
    // The handler is looked up at each key press, so it may be set or exchanged after the map is
    // built.
    m_map->keyHandler = [this](QKeyEvent* event) { return keyHandler && keyHandler(event); };

    m_soon = new QTimer(this);
    m_soon->setSingleShot(true);
    m_soon->setInterval(relayoutDelayMs);
    connect(m_soon, &QTimer::timeout, this, [this] { relayout(); });
}

SizeMapViewController::~SizeMapViewController() {
    // Another view shows the pane now: what this one asked for is not wanted.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) {
            // A range that ends before it starts holds no rows.
            updater->setVisibleRange(0, -1);
            updater->setWantsPeeks(false);
        }
    // Deleting the root takes the map with it, so no callback that holds this controller is left
    // behind. The pointer is read at this moment, as the root may already have gone with its
    // parent widget.
    delete m_root.data();
}

QWidget* SizeMapViewController::view() {
    return m_root;
}

// The rows are connected before the first layout, so a change that comes in while the pass runs
// asks for another one instead of being missed.
void SizeMapViewController::hostChanged() {
    connectRows();
    // Every row has a tile: the sizes and peeks of all the folders are wanted.
    if (FileViewHost* pane = host())
        if (PaneRolesUpdater* updater = pane->rolesUpdater()) updater->setWantsPeeks(true);
    reportRows();
    relayout();
}

// Reports the whole listing as visible. An empty model gives 0 to -1, the same empty range the
// destructor uses.
void SizeMapViewController::reportRows() {
    FileViewHost* pane = host();
    PaneRolesUpdater* updater = pane ? pane->rolesUpdater() : nullptr;
    if (updater) updater->setVisibleRange(0, pane->itemModel().rowCount() - 1);
}

// Follows the host's rows, or none when there is no host. Added and removed rows change the range
// to report as well as the tiles; a new order leaves the row count alone, so it needs only a
// layout.
void SizeMapViewController::connectRows() {
    FileViewHost* pane = host();
    RowFollower follower;
    const auto grown = [this](int, int) {
        reportRows();
        relayoutSoon();
    };
    follower.inserted = grown;
    follower.removed = grown;
    follower.changed = [this](int first, int last, const QList<int>& roles) { rowsChanged(first, last, roles); };
    follower.aboutToReorder = [] {};
    // Equal sizes keep the listing's order.
    follower.reordered = [this] { relayoutSoon(); };
    follower.reset = [this] {
        reportRows();
        relayoutSoon();
    };
    followRows(m_rowConnections, pane ? &pane->itemModel() : nullptr, this, std::move(follower));
}

// Picks the cheapest answer to a change. A new peek redraws the tiles concerned, a measured size
// needs a layout, and an empty role list means the item itself may have changed.
void SizeMapViewController::rowsChanged(int first, int last, const QList<int>& roles) {
    FileViewHost* pane = host();
    if (!pane || !m_map) return;
    const PaneItemModel& model = pane->itemModel();
    // The range is cut to the rows the model has now, so item() is never asked for a row past the
    // end.
    last = std::min(last, model.rowCount() - 1);
    if (roles == QList<int>{PaneRolesUpdater::peekRole}) {
        // A folder tile's kind bar.
        for (int row = std::max(first, 0); row <= last; ++row)
            m_map->updateTile(model.item(row).id);
        return;
    }
    if (roles == QList<int>{PaneItemModel::measuredSizeRole}) {
        relayoutSoon(); // a folder joins the map, or its tile changes size
        return;
    }
    if (!roles.isEmpty()) return; // late data the map does not show
    for (int row = std::max(first, 0); row <= last; ++row) {
        const FileItem& item = model.item(row);
        std::optional<double> bytes;
        if (item.kind != FileItem::Kind::folder)
            bytes = double(item.size);
        else if (const auto measured = FolderSizes::shared().sizeOf(item.url()))
            bytes = double(measured->bytes);
        // If the size isn't known or the map can't exchange the item in place, a full layout is
        // asked for. It covers the remaining rows too, so the loop ends here.
        if (!bytes || !m_map->replaceItem(item, *bytes)) {
            relayoutSoon();
            return;
        }
    }
}

// The map selects one tile at most, so the list has one item or none. While a selection waits for
// the layout, the first wanted location that has a row answers for it, and callers needn't know
// that the tiles are still missing.
QList<FileItem> SizeMapViewController::selectedItems() const {
    if (m_wanted) {
        // Asked for before the map was laid out: the rows' items, for now.
        QList<FileItem> items;
        if (FileViewHost* pane = host())
            for (const QUrl& url : *m_wanted)
                if (const std::optional<int> row = pane->itemModel().rowOf(url)) {
                    items.append(pane->itemModel().item(*row));
                    break;
                }
        return items;
    }
    if (!m_map || !m_map->selected) return {};
    return {*m_map->selected};
}

QList<QUrl> SizeMapViewController::selectedURLs() const {
    QList<QUrl> urls;
    for (const FileItem& item : selectedItems())
        urls.append(item.url());
    return urls;
}

// Replaces the selection, telling the pane when it is done. The first tile whose name is among the
// wanted ones is taken; if none matches, nothing stays selected. During a pending layout the
// request is only stored, and finishLayout() calls back here.
void SizeMapViewController::select(const QList<QUrl>& urls, bool scroll) {
    (void)scroll;
    FileViewHost* pane = host();
    if (!pane) return;
    m_wanted.reset();
    m_wantedCurrent.clear();
    if (!urls.isEmpty() && relayoutPending()) {
        // The tiles are being laid out: chosen among them once they are.
        m_wanted = urls;
        return;
    }
    QSet<QString> names;
    for (const QUrl& url : urls)
        names.insert(FileUrl::lastComponent(url));
    m_map->selected.reset();
    for (const SizeMapView::Cell& cell : m_map->cells())
        if (!cell.gathered && names.contains(cell.item.name)) {
            m_map->selected = cell.item;
            break;
        }
    m_map->update();
    // finishLayout() sets this flag while it applies a stored request, so marking the tile then
    // isn't reported to the pane as a new choice.
    if (!m_markingWanted) pane->selectionChanged();
}

void SizeMapViewController::setCurrentURL(const QUrl& url) {
    if (m_wanted) {
        m_wantedCurrent = url;
        return;
    }
    // The full location is checked first. The loop below compares names alone, which would also
    // match a file of the same name from another folder.
    if (!m_map || !showsInView(url)) return;
    const QString name = FileUrl::lastComponent(url);
    for (const SizeMapView::Cell& cell : m_map->cells())
        if (!cell.gathered && cell.item.name == name) {
            m_map->selected = cell.item;
            break;
        }
    m_map->update();
}

// Gathered cells never count as showing a file. Names are compared before locations, so the full
// comparison is made just for a cell with the right name.
bool SizeMapViewController::showsInView(const QUrl& url) const {
    if (!m_map) return false;
    const QString name = FileUrl::lastComponent(url);
    return std::any_of(m_map->cells().begin(), m_map->cells().end(), [&](const SizeMapView::Cell& cell) {
        return !cell.gathered && cell.item.name == name && cell.item.url() == url;
    });
}

QUrl SizeMapViewController::firstShownURL() const {
    if (!m_map) return {};
    for (const SizeMapView::Cell& cell : m_map->cells())
        if (!cell.gathered) return cell.item.url();
    return {};
}

// After navigation nothing of the old folder may remain, so selection, kind focus and hover are
// dropped and the layout starts without the timer's delay. For other reasons only the selection is
// brought up to date.
void SizeMapViewController::contentsChanged(FolderSession::ChangeReason reason) {
    FileViewHost* pane = host();
    if (!pane) return;
    if (reason == FolderSession::ChangeReason::navigated) {
        m_wanted.reset();
        m_wantedCurrent.clear();
        m_map->selected.reset();
        m_map->focusKind.reset();
        m_map->hovered.reset();
        m_map->update();
        reportRows();
        relayout();
        return;
    }
    if (m_map->selected) {
        // The selection follows its file by identity; an item that is gone
        // is no longer selected.
        const FolderContents& contents = pane->session().contents();
        const std::optional<qsizetype> index = contents.indexOf(m_map->selected->id);
        if (index) {
            // The item is taken afresh from the contents, because its name, size or dates may have
            // changed while its id stayed the same.
            m_map->selected = contents.visible().at(*index);
        } else {
            m_map->selected.reset();
            pane->selectionChanged();
        }
        m_map->update();
    }
    // The map has followed the rows as they changed.
}

void SizeMapViewController::beginRenaming() {
    if (!m_map || !m_map->selected) return;
    // A copy, so that the renaming keeps its item even if the map's selection changes meanwhile.
    const FileItem item = *m_map->selected;
    FileViewSupport::renameWithDialog(*this, m_root, item, false);
}

void SizeMapViewController::focus() {
    if (m_map && m_map->window()) m_map->setFocus(Qt::OtherFocusReason);
}

// The layout also holds the stretch, which has no widget; the cast gives null for it and it is
// skipped.
QList<KindChip*> SizeMapViewController::chips() const {
    QList<KindChip*> out;
    for (int i = 0; i < m_legendLayout->count(); ++i)
        if (auto* chip = qobject_cast<KindChip*>(m_legendLayout->itemAt(i)->widget())) out.append(chip);
    return out;
}

// Sorts out what gets a tile and adds up the bytes of each kind. Folders without a known size are
// only counted as measuring, and items of zero bytes are left out. Files of 100 and 300 bytes with
// one unmeasured folder give the input 300, 100 and a measuring count of 1. It runs on a worker
// and so works from its arguments alone.
SizeMapViewController::Gathered
SizeMapViewController::gather(const VisibleItems& items,
                              const std::function<std::optional<double>(const FileItem&)>& folderSize) {
    Gathered gathered;
    for (const FileItem& item : items) {
        double bytes = 0;
        if (item.kind == FileItem::Kind::folder) {
            const std::optional<double> size = folderSize(item);
            if (!size) {
                ++gathered.measuring;
                continue;
            }
            bytes = *size;
        } else {
            bytes = double(item.size);
        }
        if (!(bytes > 0)) continue;
        gathered.input.emplace_back(item, bytes);
        gathered.totals[Theme::category(item)] += bytes;
    }
    // Largest first. The sort is stable, so items of equal size keep the listing's order and don't
    // swap tiles from one pass to the next.
    std::stable_sort(gathered.input.begin(), gathered.input.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return gathered;
}

// Each share is rounded by itself: 1 of 3 gives 33 and 2 of 3 gives 67, but three equal parts show
// 33 each and add up to 99. An empty whole gives 0 instead of a division by zero.
int SizeMapViewController::percent(double part, double whole) {
    if (!(whole > 0)) return 0;
    return int(std::round(part / whole * 100));
}

QString SizeMapViewController::chipTip(Theme::Category category, double bytes, double whole) {
    return L("%1: %2, %3% of this folder. Click to pick them out.", kindPluralName(category),
             SizeMapView::sizeText(bytes), QString::number(percent(bytes, whole)));
}

// With no bytes known yet the text stays empty, even while folders are being measured.
QString SizeMapViewController::totalText(double whole, int measuring) {
    if (!(whole > 0)) return {};
    QString text = SizeMapView::sizeText(whole);
    if (measuring >= 1) text += L("  ·  measuring %1…", QString::number(measuring));
    return text;
}

// True from the first request until the newest pass has delivered, counting both the timer's wait
// and the work on the pool.
bool SizeMapViewController::relayoutPending() const {
    return m_soon->isActive() || m_inFlight;
}

void SizeMapViewController::relayout() {
    FileViewHost* pane = host();
    if (!pane || !m_map) return;
    // This pass takes the latest rows, so a layout still waiting on the timer would only repeat
    // it.
    m_soon->stop();
    // What the pass needs from the main thread: the rows (shared, not
    // copied) and the folder sizes measured so far.
    const VisibleItems items = pane->itemModel().items();
    FolderSizes& sizes = FolderSizes::shared();
    const bool asking = pane->rolesUpdater() == nullptr;
    // The sizes are copied here by item id, so the worker never touches the shared size store.
    QHash<uint64_t, double> folderBytes;
    for (const FileItem& item : items) {
        if (item.kind != FileItem::Kind::folder) continue;
        const QUrl url = item.url();
        if (const std::optional<FolderSizer::Result> result = sizes.sizeOf(url))
            folderBytes.insert(item.id, double(result->bytes));
        else if (asking)
            sizes.request(url); // a host without a roles updater
    }
    const quint64 generation = ++m_generation;
    m_inFlight = true;
    // The tiles are computed for this size, and the same value goes to setCells() with them, as
    // the map may be resized before they arrive.
    const QSize size = m_map->size();
    WorkPools::run(
        WorkPools::cpu(), this,
        [items, folderBytes, size] {
            Gathered gathered = gather(items, [&folderBytes](const FileItem& folder) -> std::optional<double> {
                const auto it = folderBytes.constFind(folder.id);
                return it == folderBytes.cend() ? std::nullopt : std::optional<double>(*it);
            });
            std::vector<std::pair<Theme::Category, double>> kinds(gathered.totals.begin(), gathered.totals.end());
            std::stable_sort(kinds.begin(), kinds.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            std::vector<Squarify::Cell> cells = Squarify::mapCells(gathered.input, QRectF(QRect(QPoint(), size)));
            return std::make_tuple(std::move(gathered), std::move(kinds), std::move(cells));
        },
        [this, generation, size](auto result) {
            // An overtaken pass leaves m_inFlight set, since the newer one still runs. If pass 5
            // starts before pass 4 answers, 4 is dropped here and only 5 clears the flag.
            if (generation != m_generation) return; // a newer pass is under way
            m_inFlight = false;
            auto& [gathered, kinds, cells] = result;
            finishLayout(std::move(gathered), std::move(kinds), std::move(cells), size);
        });
}

// Takes over a finished pass on the main thread. The tiles must be in place before a waiting
// selection is applied, and m_inFlight must already be cleared, or relayoutPending() would keep
// that selection waiting.
void SizeMapViewController::finishLayout(Gathered gathered, std::vector<std::pair<Theme::Category, double>> kinds,
                                         std::vector<Squarify::Cell> cells, const QSize& size) {
    m_map->input = std::move(gathered.input);
    m_map->setCells(std::move(cells), size);
    m_map->update();
    // If the timer has been started again meanwhile, the request stays stored for the pass to
    // come.
    if (m_wanted && !relayoutPending()) {
        m_markingWanted = true;
        // The list is moved out of m_wanted first, because select() resets that member while it
        // still needs the locations.
        select(*std::exchange(m_wanted, std::nullopt), false);
        if (const QUrl current = std::exchange(m_wantedCurrent, QUrl()); !current.isEmpty())
            setCurrentURL(current);
        m_markingWanted = false;
    }
    m_kinds = std::move(kinds);
    m_measuring = gathered.measuring;
    rebuildLegend();
}

// Replaces all chips from m_kinds, which is sorted by bytes, so the largest kind stands first. Old
// chips leave the layout at once, and chips() no longer finds them although they are deleted
// later.
void SizeMapViewController::rebuildLegend() {
    // A chip may be the one being clicked: it goes once its click is over.
    for (KindChip* chip : chips()) {
        m_legendLayout->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    double whole = 0;
    for (const auto& [category, bytes] : m_kinds)
        whole += bytes;
    for (const auto& [category, bytes] : m_kinds) {
        auto* chip = new KindChip(category, SizeMapView::sizeText(bytes), chipTip(category, bytes, whole));
        chip->setObjectName(QStringLiteral("SizeMapChip"));
        chip->quiet = true;
        chip->on = m_map->focusKind == category;
        chip->refresh();
        const Theme::Category kind = category;
        // A click on the focused kind clears the focus, and one on another kind moves it there.
        // The rebuild then retires the very chip whose handler is running, which is why chips are
        // not deleted directly.
        chip->onClick = [this, kind] {
            if (m_map->focusKind == kind)
                m_map->focusKind.reset();
            else
                m_map->focusKind = kind;
            m_map->update();
            rebuildLegend();
        };
        // Inserted before the stretch, which stays last: with no chips the count is 1 and the
        // first goes to index 0, the next to index 1.
        m_legendLayout->insertWidget(m_legendLayout->count() - 1, chip);
    }
    m_caption->setVisible(!m_kinds.empty());
    m_total->setText(totalText(whole, m_measuring));
}

// A running timer is not restarted. A burst of changes shares one layout, and a steady stream of
// them can't put it off again and again.
void SizeMapViewController::relayoutSoon() {
    if (!m_soon->isActive()) m_soon->start();
}

} // namespace kestrove
