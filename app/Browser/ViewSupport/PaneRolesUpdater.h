#pragma once

#include "FileCore/FileItem.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPersistentModelIndex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QTimer;

namespace kestrove {

class PaneItemModel;

// The late data of one pane's rows: folder sizes and, for a view that
// shows them, folder peeks, content thumbnails and Git badges, asked for only for the rows the view shows plus
// a read-ahead band of the same height on either side. Requests for rows scrolled out of that band, and every request when
// the pane's rows are replaced (a new folder), are cancelled, so a new
// folder's sizes never wait behind the old folder's walks. A result is
// written into the model as a change of its row. Main thread only.
class PaneRolesUpdater : public QObject {
    Q_OBJECT
public:
    // The role of a row's change when a peek of its folder arrived
    // (FolderPeek::info then has it).
    static constexpr int peekRole = Qt::UserRole + 21;
    // The role of a row's change when its thumbnail arrived (thumbnail()
    // then has it).
    static constexpr int thumbnailRole = Qt::UserRole + 22;
    // The role of a row's change when its item's Git state changed.
    static constexpr int gitRole = Qt::UserRole + 23;
    // The role of a row's change when its item's cloud state arrived or changed.
    static constexpr int cloudRole = Qt::UserRole + 24;
    explicit PaneRolesUpdater(PaneItemModel* model, QObject* parent = nullptr);
    ~PaneRolesUpdater() override;

    // The rows the view shows, first to last (inclusive); none shown when last < first.
    void setVisibleRange(int first, int last);
    // Whether the view shows folder peeks (the icon view's cards): they are
    // then asked for with the sizes, and each arrives as a change of its row.
    void setWantsPeeks(bool wants);
    // Whether folder sizes are asked for (on unless a view shows only the
    // sizes already measured).
    void setWantsSizes(bool wants);
    // A view shows this row's folder peek outside its cards (the gallery's
    // stage): it is asked for, and its arrival is a change of the row.
    void watchPeek(int row);
    // Every pending thumbnail request was cancelled (Thumbnails::cancelAll):
    // the band's pictures are asked for again.
    void thumbnailsCancelled();
    // The thumbnail size (points) the view draws its rows' pictures at; 0
    // (the default) for a view that shows none. A new size asks afresh.
    void setThumbnailSize(double points);
    double thumbnailSize() const { return m_thumbnailSize; }
    // Which items get a picture (the view's rule); none: those
    // Thumbnails::wants. A new rule asks afresh.
    using ThumbnailRule = std::function<bool(const FileItem&)>;
    void setThumbnailRule(ThumbnailRule wants);
    // An item a view shows in an order of its own, and its row of the pane
    // when it is one (-1 for an item inside an open folder, or where the view
    // can't tell).
    struct ShownItem {
        FileItem item;
        int row = -1;
    };
    // A view that shows the pane's rows in an order of its own (the list,
    // with open folders and groups) names the items it shows, with its
    // read-ahead: pictures are asked for these instead of the band's rows, and
    // those of items it no longer names are cancelled. None (the default):
    // the band's rows get pictures.
    void setShownItems(std::optional<QList<ShownItem>> items);
    // The picture that arrived for this item at the size asked, or none
    // (not yet asked, on its way, or the item has none).
    std::optional<QImage> thumbnail(const FileItem& item) const;
    // Whether the view shows Git badges: the states of the band's rows are
    // then followed, and a row whose state changed arrives as a change.
    void setWantsGitBadges(bool wants);
    // A view drew this row before the band's requests went out: its late
    // data is asked for (or followed, when the view's own drawing asked) now,
    // so that no answer arrives unseen.
    void drawn(int row);
    // A folder shown outside the pane's rows (inside an open folder of the
    // list): measured like the rows, cancelled with them on navigation.
    void requestOutside(const QUrl& folder);
    // The rows asked about now (for tests): first and last row of the band.
    std::pair<int, int> band() const { return {m_bandFirst, m_bandLast}; }
    // The folders whose sizes this pane waits for.
    QList<QUrl> pending() const;
    // The paths whose thumbnails this pane waits for.
    QStringList pendingThumbnails() const;
    // Of the rows the view shows (not its read-ahead), how many that get a
    // picture have it, and how many still wait for theirs; none while no
    // row is shown, no size is set, or the view names its items itself.
    struct ShownPictures {
        int arrived = 0;
        int waiting = 0;
    };
    std::optional<ShownPictures> shownPictures() const;

Q_SIGNALS:
    // A folder size of this pane arrived (its key as FolderSizes gives it).
    void sizeMeasured(const QString& key);
    // The sizes of these folders were forgotten (they changed), by key:
    // what shows one asks for it again.
    void sizesForgotten(const QSet<QString>& keys);
    // The picture of a shown item that is no row of the pane arrived (a row's
    // arrives as a change of the row).
    void shownItemPictureArrived(const QUrl& url);

private:
    void update();
    void cancelAll();
    void ask(int row, bool drawn);
    void measured(const QString& key);
    void forgetSizes(const QSet<QString>& keys);
    void peeked(const QString& key);
    void askThumbnail(int row, const FileItem& item, bool drawn);
    bool wantsThumbnail(const FileItem& item) const;
    void cancelThumbnails();
    void updateShownItems();
    void pictureArrived(const QString& key, const QImage& image);
    void gitUpdated();
    void cloudUpdated(const QByteArray& path);
    static int gitState(const FileItem& item);

    PaneItemModel* m_model;
    QTimer* m_soon = nullptr;
    int m_first = 0;
    int m_last = -1;
    int m_bandFirst = 0;
    int m_bandLast = -1;
    // Requested folders by key: the row asked for (invalid for outside
    // folders); `isRow` when it leaves with the band.
    struct Request {
        QUrl folder;
        QPersistentModelIndex row;
        bool isRow = false;
    };
    QHash<QString, Request> m_requested;
    // Peeks under way for rows, by FolderPeek's key: the row, and whether
    // a view drew it (not dropped with the band).
    QHash<QString, std::pair<QPersistentModelIndex, bool>> m_peeking;
    bool m_wantsPeeks = false;
    bool m_wantsSizes = true;
    // Thumbnails under way by Thumbnails::key: the row (invalid for a shown
    // item that is none), whether a view drew it (not dropped with the band),
    // and the item's URL.
    struct Drawing {
        QPersistentModelIndex row;
        bool drawn = false;
        QUrl url;
    };
    QHash<QString, Drawing> m_drawing;
    ThumbnailRule m_thumbnailRule;
    std::optional<QList<ShownItem>> m_shownItems;
    // Pictures that arrived, by Thumbnails::key; bounded in kilobytes.
    QCache<QString, QImage> m_pictures{64 * 1024};
    double m_thumbnailSize = 0;
    bool m_wantsGit = false;
    // The Git state each row of the band was last drawn with, by URL.
    QHash<QUrl, int> m_gitShown;
};

} // namespace kestrove
