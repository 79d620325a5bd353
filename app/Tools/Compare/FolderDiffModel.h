#pragma once

#include "FileOps/Sync/FolderDiff.h"
#include "FileOps/Sync/FolderSync.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <array>
#include <functional>
#include <optional>

class QWidget;

namespace kestrove {

class FolderViewController;
class TrashCan;

// The state behind the Compare Folders page: two folders, every relative path
// found under either with how the sides differ (in tree order), a filter, the
// chosen rows, a proposed action waiting for Apply, and a status line.
// Comparisons and applies run on workers; a comparison's result lands only
// while its generation is the newest. Main thread only; `changed` fires after
// every change of what the page shows.
class FolderDiffModel : public QObject {
    Q_OBJECT
public:
    enum class Filter : uint8_t { differences, onlyLeft, onlyRight, leftNewer, rightNewer, different, same };
    static constexpr std::array<Filter, 7> allFilters = {
        Filter::differences, Filter::onlyLeft,  Filter::onlyRight, Filter::leftNewer,
        Filter::rightNewer,  Filter::different, Filter::same};
    friend size_t qHash(Filter filter, size_t seed = 0) noexcept { return ::qHash(uint8_t(filter), seed); }
    static QString toString(Filter filter);
    static QSet<FolderSync::Difference> kinds(Filter filter);
    // The chip's title: "All differences", "Only left" …
    static QString title(Filter filter);

    struct Pending {
        FolderDiff::Action action;
        FolderDiff::Plan plan;
    };

    // Both URLs standardised; the right one is dropped when it equals the left.
    // Starts nothing.
    FolderDiffModel(const std::optional<QUrl>& left, const std::optional<QUrl>& right,
                    QObject* parent = nullptr);

    const std::optional<QUrl>& left() const { return m_left; }
    const std::optional<QUrl>& right() const { return m_right; }
    const std::optional<QUrl>& side(FolderDiff::Side side) const;
    bool ready() const { return m_left && m_right; }
    const FolderSync::Rows& rows() const { return m_rows; }
    const QList<FolderSync::Row>& shown() const { return m_shown; }
    Filter filter() const { return m_filter; }
    void setFilter(Filter filter); // refilters
    bool byContents() const { return m_byContents; }
    void setByContents(bool on); // compares again
    const QSet<QString>& selection() const { return m_selection; }
    void setSelection(const QSet<QString>& paths);
    bool comparing() const { return m_comparing; }
    // Rows each filter keeps from the last comparison (shared folders count for none).
    int count(Filter filter) const { return m_counts.value(filter, 0); }
    const QHash<Filter, int>& counts() const { return m_counts; }
    const std::optional<Pending>& pending() const { return m_pending; }
    void cancelPending();
    const QString& status() const { return m_status; }
    quint64 generation() const { return m_generation; }
    // The pane the page was opened over, while it lives.
    FolderViewController* pane() const;
    void setPane(FolderViewController* pane);

    // Drops a pending plan and compares on a worker (clears the lists when a side is missing).
    void compare();
    void swapSides();
    void set(FolderDiff::Side side, const QUrl& folder);
    // Asks for a folder for that side; `set` when one is chosen.
    void choose(FolderDiff::Side side, QWidget* parent = nullptr);
    // The plan of an action over the given paths, else the selection;
    // makeRightMatchLeft always plans over all rows.
    FolderDiff::Plan plan(FolderDiff::Action action,
                          const std::optional<QSet<QString>>& paths = std::nullopt) const;
    // Holds the plan for confirmation, or beeps with "Nothing to do for that.".
    void propose(FolderDiff::Action action, const std::optional<QSet<QString>>& paths = std::nullopt);
    // Carries out the pending plan on a worker, records it for undo, reports
    // its failures and compares again.
    void apply();
    // The row's item on that side, when that side has a folder and an item.
    std::optional<QUrl> url(const FolderSync::Row& row, FolderDiff::Side side) const;

    // The open panel's message for a side ("Choose the folder for the left side." …).
    QString chooseMessage(FolderDiff::Side side) const;
    // The status line after an apply with this many failures.
    static QString doneText(qsizetype failures);

    // The Trash of applies (the system Trash when null; tests).
    static inline const TrashCan* trash = nullptr;

Q_SIGNALS:
    void changed();

private:
    // A comparison as it lands: its rows in tree order, each filter's count,
    // and which of the paths chosen as it began are still among them.
    struct Landing {
        FolderSync::Rows rows;
        QHash<Filter, int> counts;
        QSet<QString> asked;
        QSet<QString> kept;
    };
    static Landing land(FolderSync::Rows rows, QSet<QString> asked);

    void refilter();
    void landed(quint64 generation, Landing landing);
    void beep() const;

    std::optional<QUrl> m_left;
    std::optional<QUrl> m_right;
    FolderSync::Rows m_rows;
    QList<FolderSync::Row> m_shown;
    Filter m_filter = Filter::differences;
    bool m_byContents = false;
    QSet<QString> m_selection;
    bool m_comparing = false;
    QHash<Filter, int> m_counts;
    std::optional<Pending> m_pending;
    QString m_status;
    quint64 m_generation = 0;
    QPointer<QObject> m_pane;
};

} // namespace kestrove
