#pragma once

#include "FileCore/Search/SearchQuery.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace kestrove {

class UserDefaults;

// A query the user keeps under a name, counted in the background; without a
// folder it covers the whole computer.
struct LiveSearch {
    QString id;
    QString name;
    QString text; // in the search language, parsed afresh at each use
    std::optional<QString> folder;

    bool operator==(const LiveSearch&) const = default;

    // The text parsed at `now` (relative dates count from then).
    SearchQuery query(Date now, const SearchCalendar& calendar) const;
    // The name proposed for a query text: trimmed, double spaces halved once,
    // the first character upper-cased; "Search" for nothing.
    static QString defaultName(const QString& text);
    // The six suggested searches (no folder), in their order.
    static const QList<LiveSearch>& suggestions();
};

// The live searches in the order the user sees them, with the rules for
// editing them. Stored as a JSON array of objects with "id", "name", "text"
// and, for a folder-limited search only, "folder".
class LiveSearchList {
public:
    QList<LiveSearch> items;

    LiveSearchList() = default;
    explicit LiveSearchList(QList<LiveSearch> searches) : items(std::move(searches)) {}
    // None when the data is not such an array (the list is then empty).
    static std::optional<LiveSearchList> decode(const QByteArray& data);
    QByteArray data() const;

    // The id under which the search is in the list: an existing one with the
    // same text (case ignored) and folder, else the new one, appended under a
    // unique name (and a fresh id when its id is taken).
    QString add(const LiveSearch& search);
    void rename(const QString& id, const QString& name);
    void remove(const QString& id);
    bool contains(const LiveSearch& search) const;

    bool operator==(const LiveSearchList&) const = default;

private:
    QString uniqueName(const QString& name) const;
};

// The application's live searches, kept in the settings under "LiveSearches",
// with one background count per search. Main thread only; counts run on
// workers and are taken only while their generation is current.
class LiveSearches : public QObject {
    Q_OBJECT
public:
    struct Count {
        qint64 count = 0;
        bool capped = false; // stopped at a limit: the true number may be higher
        bool operator==(const Count&) const = default;
    };
    // What counting needs of the search subsystem, which installs it once
    // (it outlives the counts it was given); without one nothing is counted.
    class Engine {
    public:
        virtual ~Engine() = default;
        // The search's query in its index form now (relative dates resolved);
        // empty when the text asks for nothing. Main thread.
        virtual QString queryForm(const LiveSearch& search) = 0;
        // Counts the search's matches (in its folder, else over the computer)
        // up to `walkLimit`; called on a worker, stops when `isCancelled` says so.
        virtual Count count(const LiveSearch& search, const std::function<bool()>& isCancelled) = 0;
    };
    static Engine* engine();
    static void setEngine(Engine* engine);
    // Waits until no count runs (before an engine that counts go away).
    static void waitForCounts();

    static inline const QString key = QStringLiteral("LiveSearches");
    static constexpr qint64 walkLimit = 5000;
    static constexpr int walkSeconds = 4; // folder walks only
    // Tests shorten the folder walks' time limit; none gives it back.
    static void setWalkTimeLimitForTesting(std::optional<qint64> milliseconds);
    static constexpr int recountDelayMs = 1000;
    static constexpr int staleCheckSeconds = 1800;
    // A count over the whole computer follows changes in the user's folders
    // (userFolders) at once, and walks again this long after each count
    // for the rest.
    static constexpr int computerRewalkSeconds = 600;
    // Tests shorten the time between whole-computer walks; none gives it back.
    static void setComputerRewalkForTesting(std::optional<qint64> milliseconds);
    // The home folder and the user's folders in it (Desktop, Documents,
    // Downloads, Music, Pictures, Videos), each once.
    static QList<QUrl> userFolders();
    // The desktop's search index that says when what it keeps changed
    // (Tracker's file miner, "org.freedesktop.Tracker3.Miner.Files"): its
    // signal makes every whole-computer count walk again soon.
    static inline const QString trackerPath = QStringLiteral("/org/freedesktop/Tracker3/Endpoint");
    static inline const QString trackerInterface = QStringLiteral("org.freedesktop.Tracker3.Endpoint");
    static inline const QString trackerSignal = QStringLiteral("GraphUpdated");

    static LiveSearches& shared();
    explicit LiveSearches(UserDefaults& defaults);
    ~LiveSearches() override;
    LiveSearches(const LiveSearches&) = delete;
    LiveSearches& operator=(const LiveSearches&) = delete;

    // Writers change it in place and then call save().
    LiveSearchList list;

    std::optional<LiveSearch> search(const QString& id) const;
    // Stores the list (an unreadable stored value is first set aside), tells
    // everyone and reconciles the counts.
    void save();
    void remove(const QString& id);
    // One count for each listed search: new searches start, gone ones stop,
    // changed ones (text, folder or a moved date range) restart.
    void startCounting();
    // Counts one search again from scratch ("Count Again").
    void recount(const QString& id);
    std::optional<Count> count(const QString& id) const;
    // "" before the first count, else the number in the user's locale, with
    // "+" when capped.
    QString countText(const QString& id) const;

Q_SIGNALS:
    // The list was stored (`save`).
    void listChanged();
    // The count of the search with that id reads differently now.
    void countChanged(const QString& id);

private Q_SLOTS:
    // The desktop's index changed: whole-computer counts walk again soon.
    void indexChanged();

private:
    struct Counter;
    // Listens, once, for the index's changes.
    void followIndex();
    void start(const std::shared_ptr<Counter>& counter);
    void stop(Counter& counter);
    void walk(const std::shared_ptr<Counter>& counter);
    void set(Counter& counter, Count count);

    UserDefaults& m_defaults;
    bool m_unreadable = false; // the stored value could not be read and is still there
    std::map<QString, std::shared_ptr<Counter>> m_counters;
    QTimer* m_clock = nullptr;
    bool m_followsIndex = false;
};

} // namespace kestrove
