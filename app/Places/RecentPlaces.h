#pragma once

#include "FileCore/PlacesLog.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace kestrove {

class FolderViewController;
class PlacesHistory;

// What the Recent Places page lists and where a chosen place is shown.
class RecentPlacesModel : public QObject {
    Q_OBJECT
public:
    enum class Show : uint8_t { everything, folders, opened, changed };
    static inline const QList<Show> allShows = {Show::everything, Show::folders, Show::opened, Show::changed};
    static QString toString(Show show);
    static QSet<PlaceEvent::Kind> kinds(Show show);

    RecentPlacesModel(PlacesHistory& history, FolderViewController* pane, QObject* parent = nullptr);

    PlacesHistory& history() const { return m_history; }
    FolderViewController* pane() const { return m_pane; }
    Show show() const { return m_show; }
    void setShow(Show show);
    const QString& text() const { return m_text; }
    void setText(const QString& text);

    // The log's days, with the files other programs opened (from the
    // desktop's recently used list) among them as openings.
    QList<PlacesLog::Day> days(const PlacesLog& log) const;
    // The files other programs opened over the last two weeks, read on a
    // worker when the model is made; `changed` is sent when they arrive.
    const QList<PlaceEvent>& othersOpened() const { return m_othersOpened; }
    // The desktop's openings within the kept span that the log doesn't
    // already hold (an opening of ours is in both).
    static QList<PlaceEvent> openingsNotIn(const PlacesLog& log, const QList<PlaceEvent>& desktop, Date now);
    // Forgets the place in the history, and no longer shows it from the
    // desktop's list on this page.
    void forget(const QString& path);
    // Clears the history and what this page shows of the desktop's list.
    void clear();
    // Goes to a visited folder, shows an item in its folder; a place that is
    // gone shows its folder, and when that is gone too, beeps. The file
    // system is asked on a worker.
    void go(const PlaceEvent& event);


Q_SIGNALS:
    void changed();

private:
    PlacesHistory& m_history;
    QPointer<FolderViewController> m_pane;
    bool m_givenPane = false; // made for a pane, which may have gone since
    Show m_show = Show::everything;
    QString m_text;
    QList<PlaceEvent> m_othersOpened;
};

namespace RecentPlaces {
inline const QString toolIdentifier = QStringLiteral("places");
// A new page (everything, no filter) over the pane the tool host picks.
RecentPlacesModel* show();
// The model of the page opened last, while its page lives.
RecentPlacesModel* lastModel();
// "Visited", "Opened 3 times", a change's detail.
QString verb(const PlaceEvent& event);
// The folder of a place, the home folder shown as "~".
QString place(const PlaceEvent& event, const QString& home);
} // namespace RecentPlaces

// One place of a day: time, icon, name, what happened and where; a click goes there.
class PlaceRow : public QWidget {
    Q_OBJECT
public:
    // `exists`: none while not known yet; `isFolder` for an existing item.
    PlaceRow(const PlaceEvent& event, std::optional<bool> exists, bool isFolder, QWidget* parent = nullptr);
    const PlaceEvent& event() const { return m_event; }
    QMenu* menu(QWidget* parent);
    QLabel* nameLabel() const { return m_name; }
    QLabel* detailLabel() const { return m_detail; }
    QLabel* hintLabel() const { return m_hint; }

    std::function<void()> go;
    std::function<void()> forget;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PlaceEvent m_event;
    bool m_exists;
    bool m_isFolder;
    bool m_hovering = false;
    QLabel* m_name = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_hint = nullptr;
};

// The page: header, the Show choice, the filter, Clear History…, then one
// section per day.
class RecentPlacesView : public QWidget {
    Q_OBJECT
public:
    // The view owns the model from now on.
    explicit RecentPlacesView(RecentPlacesModel* model, QWidget* parent = nullptr);
    RecentPlacesModel* model() const { return m_model; }
    QList<PlaceRow*> rows() const;
    QLabel* emptyLabel() const { return m_empty; }
    QPushButton* clearButton() const { return m_clear; }
    QLineEdit* filterField() const { return m_filter; }
    // The Show segment button of that choice.
    QWidget* segment(RecentPlacesModel::Show show) const;
    void confirmClear();

private:
    void rebuild();
    void learnStatuses();

    RecentPlacesModel* m_model;
    QButtonGroup* m_segments = nullptr;
    QLineEdit* m_filter = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_empty = nullptr;
    QWidget* m_days = nullptr;
    QVBoxLayout* m_daysLayout = nullptr;
    struct Status {
        bool exists = false;
        bool isFolder = false;
    };
    QHash<QString, Status> m_statuses; // by path, once known
    QSet<QString> m_asked;
};

} // namespace kestrove
