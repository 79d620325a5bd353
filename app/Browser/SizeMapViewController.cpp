/*
 * Shows a folder's sized items as a map under a legend of kinds and a total, and answers the pane
 * for its selection. Each pass goes through relayout(): gather() turns the visible items into
 * sized input, the map works out its cells from it, and the legend and total are rebuilt from the
 * same figures. A folder without a known size is asked for and left out, and a later measurement
 * notice brings another pass through relayoutSoon(). The selected item and the focused kind are
 * held by the map, so the methods here read and write them there. The pane is reached through
 * host(), which may be null.
 */
#include "Browser/SizeMapViewController.h"

#include "Browser/FileViewSupport.h"
#include "Browser/FolderPeek.h"
#include "Browser/SizeMapView.h"
#include "Design/KindChips.h"
#include "Support/FolderSizes.h"
#include "Support/Format.h"
#include "Support/Preferences.h"
#include "platform/FileUrl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kestrove {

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
    // Only the legend has a stretch factor, so spare width goes to it and the total stays at the
    // far end.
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
        if (FileViewHost* pane = host()) pane->selectionChanged();
    };
    m_map->onOpen = [this](const FileItem& item) {
        if (FileViewHost* pane = host()) pane->open({item}, false);
    };
    m_map->onMenu = [this](const QList<FileItem>& items) -> QMenu* {
        FileViewHost* pane = host();
        return pane ? pane->contextMenu(items) : nullptr;
    };
    // The controller's own keyHandler is looked up at each key press, so one set after
    // construction still counts. Without one the key is reported as not handled.
    m_map->keyHandler = [this](QKeyEvent* event) { return keyHandler && keyHandler(event); };

    NotificationCenter& center = NotificationCenter::shared();
    // A newly measured folder changes the areas of the map, so it needs a whole pass; notices that
    // come close together share one.
    m_observers.append(center.addObserver(
        FolderSizes::didMeasure, [this](const Notification&) { relayoutSoon(); }, this));
    const QPointer<SizeMapView> map = m_map;
    // A peek is answered with a repaint and no new layout. The weak pointer makes a notice that
    // finds the map gone do nothing.
    m_observers.append(center.addObserver(
        FolderPeek::didPeek,
        [map](const Notification&) {
            if (map) map->update();
        },
        this));
}

// The observers go first, because their callbacks use this controller. Deleting the root then
// takes the map, the labels and the chips with it; if a parent widget has already deleted the
// root, the pointer is null and the delete does nothing.
SizeMapViewController::~SizeMapViewController() {
    for (NotificationCenter::Token token : m_observers)
        NotificationCenter::shared().removeObserver(token);
    delete m_root.data();
}

QWidget* SizeMapViewController::view() {
    return m_root;
}

void SizeMapViewController::hostChanged() {
    relayout();
}

QList<FileItem> SizeMapViewController::selectedItems() const {
    if (!m_map || !m_map->selected) return {};
    return {*m_map->selected};
}

QList<QUrl> SizeMapViewController::selectedURLs() const {
    QList<QUrl> urls;
    for (const FileItem& item : selectedItems())
        urls.append(item.url());
    return urls;
}

// Matches by the last component of each URL, not the whole URL, and takes the first cell that fits
// in the map's order. Cells that gather several items are passed over. When nothing fits, the old
// selection is still cleared and the pane is still told.
void SizeMapViewController::select(const QList<QUrl>& urls, bool scroll) {
    (void)scroll;
    FileViewHost* pane = host();
    if (!pane) return;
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
    pane->selectionChanged();
}

// Settles the selection before the new pass. A navigation drops both the selection and the focused
// kind without calling selectionChanged(); with other reasons the pane is told only when the
// selected item has gone.
void SizeMapViewController::contentsChanged(FolderSession::ChangeReason reason) {
    FileViewHost* pane = host();
    if (!pane) return;
    if (reason == FolderSession::ChangeReason::navigated) {
        m_map->selected.reset();
        m_map->focusKind.reset();
        m_map->update();
    } else if (m_map->selected) {
        // The selection follows its file by identity; an item that is gone
        // is no longer selected.
        const FolderContents& contents = pane->session().contents();
        const std::optional<qsizetype> index = contents.indexOf(m_map->selected->id);
        if (index) {
            // Takes the listing's present copy of the item, as the old one would keep the name and
            // size it had when it was selected.
            m_map->selected = contents.visible().at(*index);
        } else {
            m_map->selected.reset();
            pane->selectionChanged();
        }
    }
    relayout();
}

void SizeMapViewController::beginRenaming() {
    if (!m_map || !m_map->selected) return;
    // A copy, so the item handed on stays the same if the map's selection changes meanwhile.
    const FileItem item = *m_map->selected;
    FileViewSupport::renameWithDialog(*this, m_root, item, false);
}

void SizeMapViewController::focus() {
    if (m_map && m_map->window()) m_map->setFocus(Qt::OtherFocusReason);
}

// Reads the chips from the layout itself, so there is no second list to keep in step. The closing
// stretch has no widget and drops out at the cast.
QList<KindChip*> SizeMapViewController::chips() const {
    QList<KindChip*> out;
    for (int i = 0; i < m_legendLayout->count(); ++i)
        if (auto* chip = qobject_cast<KindChip*>(m_legendLayout->itemAt(i)->widget())) out.append(chip);
    return out;
}

// A folder without a size is counted in measuring and appears in neither input nor totals. For
// example, a file of 300 bytes, a folder measured at 500 and one not yet measured give the input
// 500, 300 and measuring 1.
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
        // Written this way round so that a NaN is left out too, along with zero and negative
        // sizes.
        if (!(bytes > 0)) continue;
        gathered.input.emplace_back(item, bytes);
        gathered.totals[Theme::category(item)] += bytes;
    }
    std::stable_sort(gathered.input.begin(), gathered.input.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return gathered;
}

// Each share is rounded by itself, so the shares need not add up to 100: 1 of 8 is 12.5 and gives
// 13, while three equal kinds give 33 each.
int SizeMapViewController::percent(double part, double whole) {
    if (!(whole > 0)) return 0;
    return int(std::round(part / whole * 100));
}

QString SizeMapViewController::chipTip(Theme::Category category, double bytes, double whole) {
    return kindPluralName(category) + QStringLiteral(": ") + SizeMapView::sizeText(bytes) +
           QStringLiteral(", ") + QString::number(percent(bytes, whole)) +
           L("% of this folder. Click to pick them out.");
}

// While no item has a size the text stays empty, even if folders are being measured.
QString SizeMapViewController::totalText(double whole, int measuring) {
    if (!(whole > 0)) return {};
    QString text = SizeMapView::sizeText(whole);
    if (measuring >= 1) text += L("  ·  measuring %1…", QString::number(measuring));
    return text;
}

void SizeMapViewController::relayout() {
    FileViewHost* pane = host();
    if (!pane || !m_map) return;
    FolderSizes& sizes = FolderSizes::shared();
    const Gathered gathered = gather(
        pane->session().contents().visible(), [&sizes](const FileItem& folder) -> std::optional<double> {
            const QUrl url = folder.url();
            if (const std::optional<FolderSizer::Result> result = sizes.sizeOf(url))
                return double(result->bytes);
            // The folder is missing from this pass only; the didMeasure observer schedules the one
            // that can include it.
            sizes.request(url);
            return std::nullopt;
        });
    m_map->input = gathered.input;
    m_map->relayoutCells();
    m_map->update();

    // A chip may be the one being clicked: it goes once its click is over.
    for (KindChip* chip : chips()) {
        // chips() returned a separate list, so taking items out of the layout doesn't disturb this
        // loop. The chip is hidden at once because it stays a child of the legend until its
        // deferred deletion.
        m_legendLayout->removeWidget(chip);
        chip->hide();
        chip->deleteLater();
    }
    // The whole must be complete before a chip is made, since each tip states a share of it: kinds
    // of 600 and 200 bytes make 800, so 75% and 25%.
    double whole = 0;
    std::vector<std::pair<Theme::Category, double>> kinds;
    for (const auto& [category, bytes] : gathered.totals) {
        whole += bytes;
        kinds.emplace_back(category, bytes);
    }
    // The totals come in category order, and the stable sort keeps that order for kinds of equal
    // size.
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [category, bytes] : kinds) {
        auto* chip = new KindChip(category, SizeMapView::sizeText(bytes), chipTip(category, bytes, whole));
        chip->setObjectName(QStringLiteral("SizeMapChip"));
        chip->quiet = true;
        chip->on = m_map->focusKind == category;
        chip->refresh();
        // The callback outlives the local list of kinds, so it keeps its own copy of the value.
        const Theme::Category kind = category;
        chip->onClick = [this, kind] {
            // A click on the focused kind clears the focus, and a click on another moves it there.
            // The relayout() below then replaces the chips, this one included, so that they show
            // the new state.
            if (m_map->focusKind == kind)
                m_map->focusKind.reset();
            else
                m_map->focusKind = kind;
            m_map->update();
            relayout();
        };
        // The last item of the layout is the stretch; inserting just before it keeps the chips
        // together at the start, in sorted order.
        m_legendLayout->insertWidget(m_legendLayout->count() - 1, chip);
    }
    m_caption->setVisible(!gathered.totals.empty());
    m_total->setText(totalText(whole, gathered.measuring));
}

// Further calls neither restart nor prolong the wait, so a steady stream of notices can't hold the
// pass off. A direct relayout() leaves a waiting one in place.
void SizeMapViewController::relayoutSoon() {
    if (m_relayPending) return;
    m_relayPending = true;
    // With this controller as the timer's context, the call is dropped if the controller is
    // destroyed first.
    QTimer::singleShot(relayoutDelayMs, this, [this] {
        m_relayPending = false;
        relayout();
    });
}

} // namespace kestrove
