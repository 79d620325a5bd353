/*
 * Finds where a folder's pictures were taken and shows them as pins on a map above a matching
 * list. The static show picks the pictures, reads their places on a worker, and returns to the
 * application's thread to open the page or an alert. In the page, a pin's index, its list row and
 * its place in m_pins are the same number, and selection, activation and the map button all rely
 * on that. Revealing a picture closes the page and then directs the pane to it.
 */
#include "Media/PhotoMapWindow.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/MapTiles.h"
#include "Design/MapView.h"
#include "Media/MediaConverter.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QSplitter>
#include <QThreadPool>
#include <QTreeWidget>

namespace kestrove {

namespace {

QString folderName(const QUrl& folder) {
    return FileName::displayText(FileUrl::lastComponent(folder));
}

void openGeo(const QUrl& link) {
    // The text is two formatted numbers.
    Desk::shared().openLink(link);
}

} // namespace

// The limit counts accepted pictures, not items looked at, so folders and other files before them
// don't use it up.
QList<QUrl> PhotoMapWindow::pictures(const QList<FileItem>& items) {
    QList<QUrl> urls;
    for (const FileItem& item : items) {
        if (urls.size() >= pictureLimit) break;
        if (item.kind != FileItem::Kind::file) continue;
        const QUrl url = item.url();
        if (MediaConverter::kind(url) == u"image") urls.append(url);
    }
    return urls;
}

void PhotoMapWindow::show(const QUrl& folder, const QList<FileItem>& items, FolderViewController* pane) {
    const QList<QUrl> urls = pictures(items);
    QPointer<FolderViewController> target(pane);
    // The worker only carries the guarded pane pointer along; it is looked into back on the
    // application's thread, by when the pane may have been destroyed. Pictures without a place are
    // dropped here, so the title's count is of pins and not of all pictures.
    WorkPools::forUrl(folder)->start([folder, urls, target] {
        QList<Pin> pins;
        for (const QUrl& url : urls)
            if (const auto place = FileFacts::location(url)) pins.append({url, *place});
        // The application object is the receiver, not the pane, so the result is still shown when
        // the pane has gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [folder, pins, target] {
                const QString name = folderName(folder);
                if (pins.isEmpty()) {
                    OperationCenter::shared().alert(
                        L("No locations"),
                        L("None of the pictures in \u201C%1\u201D record where they were taken.").arg(name));
                    return;
                }
                // A widget without a window around it is its own window(). Such a pane, like a
                // destroyed one, is passed over for the tool window's own target.
                FolderViewController* host =
                    target && target->window() != target.data() ? target.data() : ToolWindow::target();
                const QString title = L("Map \u2014 %1 (%2 photos)").arg(name).arg(pins.size());
                ToolWindow::show(QString::fromLatin1(toolIdentifier), title, {}, host,
                                 [&] { return new PhotoMapWindow(pins, host); });
            },
            Qt::QueuedConnection);
    });
}

PhotoMapWindow::PhotoMapWindow(const QList<Pin>& pins, FolderViewController* pane, QWidget* parent,
                               MapTiles* tiles)
    : QWidget(parent), m_pins(pins), m_pane(pane) {
    setObjectName(QStringLiteral("PhotoMapWindow"));
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    m_mapView = new MapView(tiles ? *tiles : MapTiles::shared(), split);
    // Pins and rows are both added in the order of m_pins. The list must stay unsorted, or a row's
    // index would lead to another picture.
    QList<MapView::Pin> marks;
    for (const Pin& pin : m_pins)
        marks.append({pin.coordinate.latitude, pin.coordinate.longitude, FileUrl::lastComponent(pin.url)});
    m_mapView->setPins(marks);
    connect(m_mapView, &MapView::pinActivated, this, [this](int index) { reveal(index); });
    connect(m_mapView, &MapView::linkActivated, this, [](const QUrl& link) { Desk::shared().openLink(link); });
    m_list = new QTreeWidget(split);
    m_list->setObjectName(QStringLiteral("photoMapList"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({L("Picture"), L("Taken at")});
    m_list->setRootIsDecorated(false);
    m_list->setAlternatingRowColors(true);
    m_list->header()->resizeSection(0, 300);
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setToolTip(L("Double-click a picture to show it in its folder."));
    for (const Pin& pin : m_pins) {
        auto* row = new QTreeWidgetItem(m_list, {DisplayName::visible(FileUrl::lastComponent(pin.url)),
                                                 FileFacts::locationText(pin.coordinate)});
        row->setToolTip(0, DisplayName::tip(DisplayName::visible(FileUrl::displayPath(pin.url))));
    }
    connect(m_list, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { reveal(m_list->indexOfTopLevelItem(item)); });
    // Uses m_map, which is created further down. That works because nothing selects a row during
    // construction; code that preselects one has to come after the button is made. An empty
    // selection passes -1 to the map in place of a row.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> chosen = m_list->selectedItems();
        m_map->setEnabled(!chosen.isEmpty());
        m_mapView->setCurrent(chosen.isEmpty() ? -1 : m_list->indexOfTopLevelItem(chosen.first()));
    });

    m_map = new QPushButton(L("Show on Map"), this);
    m_map->setObjectName(QStringLiteral("photoMapShow"));
    m_map->setToolTip(L("Opens the place in your map application."));
    m_map->setEnabled(false);
    connect(m_map, &QPushButton::clicked, this, [this] { showSelectedOnMap(); });

    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    bar->addWidget(m_map);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    split->addWidget(m_mapView);
    split->addWidget(m_list);
    // The indexes follow the addWidget order: the map is 0 and the list 1, and spare height is
    // shared between them 3 to 1.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    column->addWidget(split, 1);
    column->addLayout(bar);
}

// In Qt the current item can be unselected, for instance after its selection was cleared, so both
// are checked before a place is opened.
void PhotoMapWindow::showSelectedOnMap() {
    QTreeWidgetItem* item = m_list->currentItem();
    if (!item || !item->isSelected()) return;
    const int row = m_list->indexOfTopLevelItem(item);
    if (row < 0 || row >= m_pins.size()) return;
    openGeo(FileFacts::mapLink(m_pins[row].coordinate));
}

// A row outside the list, including the -1 for an item that isn't found, does nothing, and the
// page stays open.
void PhotoMapWindow::reveal(int row) {
    if (row < 0 || row >= m_pins.size()) return;
    // The picture and the pane are copied to locals first, since closing the tool window can
    // destroy this page and its members. Nothing after the close may touch them.
    const QUrl picture = m_pins[row].url;
    FolderViewController* pane = m_pane;
    ToolWindow::close(QString::fromLatin1(toolIdentifier));
    if (!pane) return;
    // The folder comes first: the picture can only be selected once its folder has been listed.
    // Without a pane the page has simply closed.
    pane->goTo(FileUrl::parent(picture));
    pane->selectWhenListed(picture, 50);
    pane->focusFileView();
}

} // namespace kestrove
