#pragma once

#include "Design/FileFacts.h"
#include "FileCore/FileItem.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>

class QPushButton;
class QTreeWidget;

namespace kestrove {

class FolderViewController;
class MapTiles;
class MapView;

// Where the pictures of a folder were taken, as a tool page over a pane: a
// map with a pin per picture that records a place, and below it one row per
// picture with the place's coordinates. A click on a pin, or a double click
// (or Return) on a row, shows the picture selected in the pane; choosing a
// row marks its pin; "Show on Map" opens the chosen place in the desktop's
// map application through a "geo:" link.
class PhotoMapWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "PhotoMapWindow";
    // At most this many pictures of a folder are read.
    static constexpr int pictureLimit = 2000;

    struct Pin {
        QUrl url;
        FileFacts::Location coordinate;
        bool operator==(const Pin&) const = default;
    };

    // The pictures among the items (by their names' extensions), in order,
    // the first `pictureLimit` of them.
    static QList<QUrl> pictures(const QList<FileItem>& items);
    // Reads the places of the folder's pictures on a worker, then shows the
    // page over the pane, or the "No locations" alert when none records one.
    static void show(const QUrl& folder, const QList<FileItem>& items, FolderViewController* pane = nullptr);

    // `tiles`: where the map's tiles come from (by default the shared ones).
    PhotoMapWindow(const QList<Pin>& pins, FolderViewController* pane, QWidget* parent = nullptr,
                   MapTiles* tiles = nullptr);

    MapView* map() const { return m_mapView; }
    QTreeWidget* list() const { return m_list; }
    QPushButton* mapButton() const { return m_map; }
    const QList<Pin>& pins() const { return m_pins; }
    // The page leaves and the pane shows the picture of the row in its folder.
    void reveal(int row);


private:
    void showSelectedOnMap();

    QList<Pin> m_pins;
    QPointer<FolderViewController> m_pane;
    MapView* m_mapView = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_map = nullptr;
};

} // namespace kestrove
