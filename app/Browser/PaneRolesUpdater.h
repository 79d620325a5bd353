#pragma once

#include <QHash>
#include <QObject>
#include <QPersistentModelIndex>
#include <QSet>
#include <QString>
#include <QUrl>

class QTimer;

namespace kestrove {

class PaneItemModel;

// The late data of one pane's rows: folder sizes and, for a view that
// shows them, folder peeks, asked for only for the rows the view shows plus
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
    explicit PaneRolesUpdater(PaneItemModel* model, QObject* parent = nullptr);
    ~PaneRolesUpdater() override;

    // The rows the view shows, first to last (inclusive); none shown when last < first.
    void setVisibleRange(int first, int last);
    // Whether the view shows folder peeks (the icon view's cards): they are
    // then asked for with the sizes, and each arrives as a change of its row.
    void setWantsPeeks(bool wants);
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

Q_SIGNALS:
    // A folder size of this pane arrived (its key as FolderSizes gives it).
    void sizeMeasured(const QString& key);

private:
    void update();
    void cancelAll();
    void ask(int row, bool drawn);
    void measured(const QString& key);
    void peeked(const QString& key);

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
    quint64 m_sizeObserver = 0;
    quint64 m_peekObserver = 0;
};

} // namespace kestrove
