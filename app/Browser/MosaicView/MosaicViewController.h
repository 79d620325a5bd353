#pragma once

#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Design/HeaderControls.h"
#include "platform/Date.h"

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSizeF>
#include <QThreadPool>
#include <QUrl>
#include <functional>
#include <optional>
#include <utility>

class QTimer;

namespace kestrove {

class ServerCopies;

// The mosaic view mode: every visible item is one tile, in justified rows
// whose tiles are as wide as their pictures' width-to-height ratios ask.
// Ratios are read from the pictures' headers on a worker; a result is taken
// only while no newer measuring pass has started.
class MosaicViewController : public QObject, public FileView, public CollectionDataSource {
    Q_OBJECT
public:
    // Server items are measured from their local copies, which the pane's
    // `serverCopies` finds or fetches; without it they keep their default ratio.
    static constexpr double gap = 4;
    // Bursts of arriving server copies lead to one more pass this much later.
    static constexpr int remeasureDelayMs = 400;

    MosaicViewController();
    ~MosaicViewController() override;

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
    QString toolTipAt(const IndexPath& path, const QRectF& rect, const QPointF& point) const override;
    QMimeData* mimeData(const QList<IndexPath>& paths) override;
    Qt::DropAction validateDrop(const QMimeData* data, Qt::DropActions allowed,
                                Qt::KeyboardModifiers modifiers, std::optional<IndexPath>& on) override;
    bool acceptDrop(const QMimeData* data, Qt::DropActions allowed, Qt::KeyboardModifiers modifiers,
                    const std::optional<IndexPath>& on) override;
    // A drag that leaves the view leaves the folder it was over too.
    void dragEnded() override;

    // The target row height of a card size: 2.4 times its card (56, 72, 104).
    static double rowHeight(CardSize size);
    // The thumbnail size of a tile: 1.6 times the row height, at least 160.
    static double thumbnailSize(double rowHeight);
    // A picture's width-to-height ratio from its header (turned for
    // orientations 5 to 8); none when it can't be read or has no size.
    static std::optional<double> readRatio(const QUrl& file);

    // Starts a measuring pass over these items (the visible ones).
    void measure(const QList<FileItem>& items);
    // Takes a pass's ratios (position, ratio) when `generation` is still current.
    void applyRatios(int generation, const QList<std::pair<int, double>>& ratios);
    // One delayed pass with these items; dropped when the listing changed meanwhile.
    void remeasureSoon(const QList<FileItem>& items);
    void relayout();

    const QList<double>& aspects() const { return m_aspects; }
    const QList<QSizeF>& sizes() const { return m_sizes; }
    int generation() const { return m_generation; }
    double laidOutWidth() const { return m_laidOutWidth; }
    IconCollectionView* collectionView() const { return m_collection; }
    // Waits for running measuring passes and takes their results (tests).
    void waitForMeasuring();

    // The hooks' work, callable directly.
    QMenu* menu(const QPointF& point);
    bool key(QKeyEvent* event);
    bool typesSpace() const override;

protected:
    void hostChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The server copies of the pane shown in, else the application's.
    ServerCopies* serverCopies() const;
    // The pane's rows, or none without a pane.
    const PaneItemModel* rows() const;
    // Whether a name is being typed (within a second of its last key).
    bool isTypingName() const;
    std::optional<FileItem> item(const IndexPath& path) const;
    // The rows' changes, applied to the tiles one by one.
    void connectRows();
    void rowsInserted(int first, int last);
    void rowsRemoved(int first, int last);
    void rowsChanged(int first, int last, const QList<int>& roles);
    // Every row afresh (a new folder, a new order), keeping these rows selected.
    void reloadAll(const QList<int>& selected);
    // A pass over some rows' pictures; each ratio goes to the row that shows
    // its file when it arrives.
    void measureRows(int first, int last);
    struct Measured {
        int position;
        QUrl file;
        double ratio;
    };
    void takeMeasured(int generation, const QList<Measured>& results);
    // The sizes of the tiles from their ratios, without laying the view out.
    void justify();
    void reportSelection();
    // The tiles on screen, for the pane's roles updater.
    void reportVisibleRange();
    // Tells the roles updater the thumbnail size of the current card size.
    void askThumbnails();

    QPointer<IconCollectionView> m_collection;
    QTimer* m_rangeSoon = nullptr;
    QList<double> m_aspects;
    QList<QSizeF> m_sizes;
    double m_laidOutWidth = 0;
    int m_generation = 0;
    QString m_typeBuffer;
    Date m_typeTime;
    bool m_remeasureQueued = false;
    QPointer<PaneItemModel> m_rows;
    QList<QMetaObject::Connection> m_rowConnections;
    QList<QPersistentModelIndex> m_selectedBeforeReorder;
    quint64 m_cardObserver = 0;
};

} // namespace kestrove
