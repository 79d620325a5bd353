#pragma once

#include "FileCore/PlacesLog.h"
#include "FileOps/OperationRecord.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QTreeWidget;

namespace kestrove {

// The Activity page: the files of the home folder and of the user's places
// that were opened or changed lately, newest first under a heading per day,
// from a walk of those folders by modification date merged with the
// desktop's recently-used list (what other programs opened), the places
// history and the operation history. A double click shows a file in its
// folder.
namespace ActivityTimeline {

inline const QString toolIdentifier = QStringLiteral("TimelineWindow");

struct Entry {
    QString path;
    Date date;
    bool operator==(const Entry&) const = default;
};
struct Row {
    QString label;              // a day's heading; empty for a file
    std::optional<Entry> entry; // a file
    bool operator==(const Row&) const = default;
};

// The periods of the pop-up, in order, with the calendar days each covers.
struct Period {
    QString title;
    int days;
};
const QList<Period>& periods();
constexpr int defaultPeriod = 2; // "Last 7 days"
constexpr int examinedLimit = 3000;
constexpr int listedLimit = 800;

// The start of the first day of a period of `days` calendar days ending today.
Date periodStart(int days, Date now, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The folders whose files are listed: the home folder, then the user's
// places (local ones, each once; none that is the root folder).
QStringList roots(const QString& home, const QList<QUrl>& places);
// The files opened or changed since `start`, under `roots`, each once at its
// latest date, newest first; hidden items and those inside node_modules
// left out. Folders and missing items are left to the caller.
QList<Entry> entries(const PlacesLog& log, const QList<OperationRecordPtr>& records, const QStringList& roots,
                     Date start);
// The files of the desktop's recently-used list (path bytes and last use)
// below `roots` that were used at or after `start`, hidden items and those
// inside node_modules left out, newest first. Whether they are still there
// is left to the caller.
QList<Entry> opened(const QHash<QByteArray, Date>& visits, const QStringList& roots, Date start);
// The files below `roots` last modified at or after `start`, read from the
// folders themselves (hidden items, folders and what lies inside
// node_modules left out; a root inside another one on the same file system
// is not walked twice), each once, newest first. Empty once `isCancelled`
// answers true. Blocking: run it on a worker.
QList<Entry> walked(const QStringList& roots, Date start, const std::function<bool()>& isCancelled = {});
// Both lists as one: each path once at its later date, newest first.
QList<Entry> merged(const QList<Entry>& a, const QList<Entry>& b);
// Headings ("Today", "Yesterday", the full date) and the first 800 files.
QList<Row> rows(const QList<Entry>& entries, Date now, const QTimeZone& zone = QTimeZone::systemTimeZone(),
                const QLocale& locale = QLocale());

// Shows the page over the pane the tool host picks and fills it.
QWidget* show();

} // namespace ActivityTimeline

class ActivityTimelineView : public QWidget {
    Q_OBJECT
public:
    explicit ActivityTimelineView(QWidget* parent = nullptr);
    ~ActivityTimelineView() override;
    QComboBox* period() const { return m_period; }
    QTreeWidget* table() const { return m_table; }
    const QList<ActivityTimeline::Row>& rows() const { return m_rows; }
    // Collects the entries again for the chosen period.
    void reload();
    void reveal(int row);

Q_SIGNALS:
    void filled();

private:
    void fill(const QList<ActivityTimeline::Entry>& entries);

    QComboBox* m_period = nullptr;
    QTreeWidget* m_table = nullptr;
    QList<ActivityTimeline::Row> m_rows;
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel; // of the walk under way
};

} // namespace kestrove
