#pragma once

#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/IconCollectionView.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QUrl>
#include <optional>

class QHBoxLayout;
class QLabel;
class QTimer;
class QStackedLayout;

namespace kestrove {

class ColorView;
class GalleryBadge;
class GalleryFolderCard;
class GalleryPreview;
class GalleryStill;
class VideoScrubber;
class PaneItemModel;
namespace GalleryActions {
class MarkUpOpener;
}

// The gallery view mode: a large stage presenting the first selected item
// (a picture, a document's preview, a folder card or an icon) over a
// one-row filmstrip of square tiles, with the selection's name, kind, facts
// and action buttons in between. The selection lives in the filmstrip,
// which follows the pane's rows as they change: an added, removed or
// changed file moves the tiles after it along and keeps the selection, the
// scroll position and the item on the stage.
class GalleryViewController : public QObject, public FileView, public CollectionDataSource {
    Q_OBJECT
public:
    // Size of the stage picture and the strip's tiles, in points.
    static constexpr double stillSize = 1200;
    static constexpr double tileSize = 160;

    // `markUp`: where "Open in Image Viewer to Mark Up" opens pictures (none:
    // the desktop's image viewer).
    explicit GalleryViewController(GalleryActions::MarkUpOpener* markUp = nullptr);
    ~GalleryViewController() override;

    // FileView
    QWidget* view() override;
    QList<QUrl> selectedURLs() const override;
    QList<FileItem> selectedItems() const override;
    void select(const QList<QUrl>& urls, bool scroll) override;
    QUrl currentURL() const override;
    void setCurrentURL(const QUrl& url) override;
    void scrollToURL(const QUrl& url, bool atTop) override;
    bool showsInView(const QUrl& url) const override;
    QUrl firstShownURL() const override;
    void contentsChanged(FolderSession::ChangeReason reason) override;
    void beginRenaming() override;
    void focus() override;

    // CollectionDataSource
    int numberOfItems(int section) const override;
    QSizeF sizeForItem(const IndexPath& path) const override;
    void paintItem(QPainter& painter, const QRectF& rect, const IndexPath& path,
                   const CellState& state) override;
    QString toolTip(const IndexPath& path) const override;
    QMimeData* mimeData(const QList<IndexPath>& paths) override;

    // The gallery's own keys: Space toggles the preview panel, Return opens.
    bool key(QKeyEvent* event);
    QMenu* menu(const QPointF& point);

    // Parts, for tests and the window.
    IconCollectionView* filmstrip() const { return m_strip; }
    GalleryStill* still() const { return m_still; }
    GalleryPreview* preview() const { return m_preview; }
    GalleryFolderCard* folderCard() const { return m_folderCard; }
    // The film or sound playing in place on the stage, when one is shown.
    VideoScrubber* film() const;
    QLabel* caption() const { return m_caption; }
    GalleryBadge* badge() const { return m_badge; }
    QLabel* facts() const { return m_facts; }
    // The action buttons now in the row, in order.
    QList<QWidget*> actionButtons() const;

protected:
    void hostChanged() override;

private:
    void connectRows();
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last, const QList<int>& roles);
    void rowsReordered();
    // Picks the first item that is not a folder on the next turn, unless a
    // selection is asked for before then.
    void pickSoon();
    void reportVisibleRange();
    PaneItemModel* rows() const;
    void build();
    std::optional<FileItem> itemAt(int position) const;
    std::optional<FileItem> first() const;
    void selectionDidChange();
    void updateStage(const QList<FileItem>& items);
    void showFolder(const FileItem& folder);
    void updateInfo(const QList<FileItem>& items);
    // A local picture's pixel size once read (none until then, or for
    // anything else); the first ask for an item reads it on a worker and
    // shows the facts again when it comes.
    std::optional<QString> dimensionsOf(const FileItem& item);
    void buildActions(const QList<FileItem>& items);
    void rotate(const QList<FileItem>& pictures, bool clockwise);

    QPointer<QWidget> m_root;
    GalleryActions::MarkUpOpener* m_markUp = nullptr;
    ColorView* m_well = nullptr;
    QStackedLayout* m_stage = nullptr;
    GalleryStill* m_still = nullptr;
    GalleryPreview* m_preview = nullptr;
    GalleryFolderCard* m_folderCard = nullptr;
    QWidget* m_folderHolder = nullptr;
    QWidget* m_filmHolder = nullptr;
    QPointer<VideoScrubber> m_film;
    QUrl m_filmUrl;
    QWidget* m_empty = nullptr;
    QPointer<IconCollectionView> m_strip;
    QLabel* m_caption = nullptr;
    GalleryBadge* m_badge = nullptr;
    QLabel* m_facts = nullptr;
    QHBoxLayout* m_actions = nullptr;
    QList<QMetaObject::Connection> m_rowConnections;
    // The selection while the rows are re-ordered; the model moves these.
    QList<QPersistentModelIndex> m_selectedBeforeReorder;
    QPersistentModelIndex m_currentBeforeReorder;
    QTimer* m_rangeSoon = nullptr;
    quint64 m_selectionGeneration = 0;
    // The pixel size of the picture last asked about: its path and date, and
    // the text once read.
    struct Dimensions {
        QString path;
        Date modified;
        std::optional<QString> text;
    };
    std::optional<Dimensions> m_dimensions;
};

} // namespace kestrove
