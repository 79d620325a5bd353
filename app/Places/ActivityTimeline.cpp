/*
 * Lists the files opened or changed in a chosen period, grouped by day, and reveals one in the
 * file browser on a double click. The paths come from the program's own histories, the desktop's
 * list of recently used files and a walk of the home folder and favourites; merged joins them by
 * path with the newest date. reload reads the histories on the calling thread and leaves the
 * status checks and the walk to a worker, whose result reaches fill only while no later reload has
 * begun. rows relies on its entries being sorted newest first, and reveal on the table and m_rows
 * having the same order.
 */
#include "Places/ActivityTimeline.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/Theme.h"
#include "FileCore/Library/RecentlyUsed.h"
#include "FileCore/Search/FolderWalkSearch.h"
#include "Operations/OperationCenter.h"
#include "Places/PlacesHistory.h"
#include "Sidebar/SidebarFavourites.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QThreadPool>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrove {

namespace {

QString activityText(const char* english) {
    return QCoreApplication::translate("ActivityTimeline", english);
}

// An index into periods(), not a number of days. It is shared by all views and lasts while the
// program runs, so a page opened again starts with the last choice.
int& lastPeriod() {
    static int index = ActivityTimeline::defaultPeriod;
    return index;
}

// Rounding down keeps times before 1970 on their own day: -0.4 ms becomes -1 ms, still 31 December
// 1969 in UTC, where cutting off the fraction would give 1 January.
QDate activityDay(Date date, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(date.unixSeconds() * 1000.0)), zone).date();
}

// Holds only for what lies below the folder, not for the folder itself. The added slash keeps
// "/data/work2" out of "/data/work", so folders must come without a trailing slash, as roots()
// makes them.
bool isInside(const QString& path, const QString& folder) {
    return !folder.isEmpty() && folder != u"/" && path.startsWith(folder + u'/');
}

// One accepting root is enough: "/home/u/.config/a" is hidden below "/home/u" but listed when
// "/home/u/.config" is a root too.
bool isListed(const QString& path, const QStringList& roots) {
    const auto under = [&path](const QString& root) {
        if (!isInside(path, root)) return false;
        // Only what lies below the root counts: a root may itself be inside a hidden folder.
        const QStringView below = QStringView(path).mid(root.size());
        // The remainder starts with a slash, so "/." catches a hidden file directly below the root
        // as well as anything in a hidden folder.
        return !below.contains(u"/.") && !below.contains(u"/node_modules/");
    };
    return std::any_of(roots.cbegin(), roots.cend(), under);
}

} // namespace

namespace ActivityTimeline {

const QList<Period>& periods() {
    static const QList<Period> list = {
        {QStringLiteral("Today"), 1},
        {QStringLiteral("Last 3 days"), 3},
        {QStringLiteral("Last 7 days"), 7},
        {QStringLiteral("Last 30 days"), 30},
    };
    return list;
}

// Today counts as one of the days: 7 days on 10 March start on 4 March. startOfDay also copes with
// zones where a clock change skips midnight.
Date periodStart(int days, Date now, const QTimeZone& zone) {
    const QDate today = activityDay(now, zone);
    return Date::fromDateTime(today.addDays(1 - days).startOfDay(zone));
}

QStringList roots(const QString& home, const QList<QUrl>& places) {
    QStringList list;
    const auto add = [&list](QString path) {
        // Without this "/data/" and "/data" would count as two roots, and isInside would look for
        // a double slash.
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        if (path.isEmpty() || path == u"/" || list.contains(path)) return;
        list.append(path);
    };
    add(home);
    for (const QUrl& place : places)
        if (place.isLocalFile()) add(FileName::decode(FileUrl::path(place)));
    return list;
}

// Gives an empty list when cancelled, not the part found so far.
QList<Entry> walked(const QStringList& roots, Date start, const std::function<bool()>& isCancelled) {
    // A root inside another one is walked on its own unless the walk of the
    // outer one reaches it: on the same file system, not behind a link and
    // not inside a hidden folder.
    QStringList walks;
    for (const QString& root : roots) {
        // This status follows a link, so a place that links to a folder is accepted; the one read
        // below describes the link itself, which isSymlink needs.
        const std::optional<FileStatus> status = FileStatus::read(FileName::encode(root), true);
        if (!status || !status->isDirectory()) continue;
        const std::optional<FileStatus> own = FileStatus::read(FileName::encode(root), false);
        const bool reached =
            own && !own->isSymlink() && std::any_of(roots.cbegin(), roots.cend(), [&](const QString& outer) {
                if (!isInside(root, outer) || QStringView(root).mid(outer.size()).contains(u"/."))
                    return false;
                // The outer root must itself be a readable folder, or it would never be walked and
                // the inner one would be lost with it.
                const std::optional<FileStatus> outerStatus = FileStatus::read(FileName::encode(outer), true);
                return outerStatus && outerStatus->isDirectory() && outerStatus->device == status->device;
            });
        if (!reached) walks.append(root);
    }
    SearchQuery query;
    query.from = start;
    QList<Entry> found;
    for (const QString& root : walks) {
        if (isCancelled && isCancelled()) return {};
        // A place may be a link: its target is walked, and what is found
        // is listed under the place's own path.
        QByteArray real = FileCalls::realPath(FileName::encode(root));
        if (real.isEmpty()) continue;
        // With the slash, the prefix test below matches whole folder names, and cutting off the
        // prefix leaves a relative path. If "/home/u/docs" links to "/mnt/d", then
        // "/mnt/d/a/b.txt" is shown as "/home/u/docs/a/b.txt".
        if (!real.endsWith('/')) real += '/';
        WalkSearch::run(query, FileUrl::fromPath(real, true), false, std::numeric_limits<qsizetype>::max(),
                        isCancelled, [&](const QList<FileItem>& batch) {
                            for (const FileItem& item : batch) {
                                if (item.kind != FileItem::Kind::file) continue;
                                const QByteArray path = item.path();
                                if (!path.startsWith(real)) continue;
                                const QString shown = root + u'/' + FileName::decode(path.mid(real.size()));
                                // Tested on the shown path, so a link's target may itself lie in a
                                // hidden folder.
                                if (isListed(shown, roots)) found.append({shown, item.modified});
                            }
                        });
    }
    // A walk stopped halfway leaves a partial list in found, which must not pass for a full
    // result.
    if (isCancelled && isCancelled()) return {};
    // Merging with nothing removes files met in more than one walk and sorts the rest.
    return merged(found, {});
}

// Keeps each path once, with its newest date. On equal dates the entries of a stay before those of
// b.
QList<Entry> merged(const QList<Entry>& a, const QList<Entry>& b) {
    QHash<QString, qsizetype> index;
    QList<Entry> list;
    for (const QList<Entry>* part : {&a, &b}) {
        for (const Entry& e : *part) {
            const auto at = index.constFind(e.path);
            if (at != index.cend()) {
                list[*at].date = std::max(list[*at].date, e.date);
                continue;
            }
            index.insert(e.path, list.size());
            list.append(e);
        }
    }
    // Sorting comes last, because index holds positions in the unsorted list.
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry& x, const Entry& y) { return x.date > y.date; });
    return list;
}

QList<Entry> entries(const PlacesLog& log, const QList<OperationRecordPtr>& records, const QStringList& roots,
                     Date start) {
    QHash<QString, qsizetype> index;
    QList<Entry> list;
    auto add = [&](const QString& path, Date date) {
        // Filtered before the limit is checked, so entries that would not be shown take up no
        // room.
        if (date < start || !isListed(path, roots)) return;
        const auto at = index.constFind(path);
        if (at != index.cend()) {
            list[*at].date = std::max(list[*at].date, date);
            return;
        }
        // A full list takes no new paths, but those already in it can still get a later date
        // above.
        if (list.size() >= examinedLimit) return;
        index.insert(path, list.size());
        list.append({path, date});
    };
    // Newest first, so the limit keeps the newest.
    for (qsizetype i = log.events.size() - 1; i >= 0; --i) {
        const PlaceEvent& e = log.events[i];
        if (e.kind == PlaceEvent::Kind::visited) continue;
        // A move to the trash is logged as a change as well and is told apart only by its detail.
        if (e.kind == PlaceEvent::Kind::changed && e.detail == PlacesHistory::movedToTrash) continue;
        add(e.path, e.date);
    }
    using Case = OperationRecord::Step::Case;
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        const OperationRecordPtr& record = records[i];
        if (!record) continue;
        for (const OperationRecord::Step& step : record->steps()) {
            // Stays empty for other kinds of step, and an empty URL isn't a local file, so they
            // drop out below. Moves and renames count under their new path.
            QUrl url;
            if (step.type == Case::created)
                url = step.url();
            else if (step.type == Case::moved || step.type == Case::renamed)
                url = step.to();
            if (!url.isLocalFile()) continue;
            // The steps of a record have no date of their own here; each takes the record's.
            add(FileName::decode(FileUrl::path(url)), record->date());
        }
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry& a, const Entry& b) { return a.date > b.date; });
    return list;
}

// The keys are encoded paths and are decoded before the test against the roots. No limit applies
// here.
QList<Entry> opened(const QHash<QByteArray, Date>& visits, const QStringList& roots, Date start) {
    QList<Entry> list;
    for (auto it = visits.cbegin(); it != visits.cend(); ++it) {
        const QString path = FileName::decode(it.key());
        if (it.value() >= start && isListed(path, roots)) list.append({path, it.value()});
    }
    // Equal dates by path, so the order doesn't follow the hash's.
    std::sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        return a.date != b.date ? a.date > b.date : a.path < b.path;
    });
    return list;
}

// Puts a heading row, which has no entry, before the first file of each day. Entries out of order
// would make a day's heading appear more than once.
QList<Row> rows(const QList<Entry>& entries, Date now, const QTimeZone& zone, const QLocale& locale) {
    QList<Row> rows;
    const QDate today = activityDay(now, zone);
    QString previous;
    // The limit counts files, not headings, so there can be up to twice as many rows.
    for (qsizetype i = 0; i < entries.size() && i < listedLimit; ++i) {
        const QDate day = activityDay(entries[i].date, zone);
        const QString label = day == today               ? activityText("Today")
                              : day == today.addDays(-1) ? activityText("Yesterday")
                                                         : locale.toString(day, QLocale::LongFormat);
        if (i == 0 || label != previous) rows.append({label, std::nullopt});
        previous = label;
        rows.append({QString(), entries[i]});
    }
    return rows;
}

QWidget* show() {
    // Filled by the factory below, which captures it by reference and so must run before show
    // returns. If the factory isn't called it stays null, and no reload is started.
    QPointer<ActivityTimelineView> made;
    QWidget* window =
        ToolWindow::show(toolIdentifier, activityText("Activity"), {}, nullptr, [&made]() -> QWidget* {
            made = new ActivityTimelineView;
            return made;
        });
    if (made) made->reload();
    return window;
}

} // namespace ActivityTimeline

ActivityTimelineView::ActivityTimelineView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ActivityTimelineView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    // The page's heading, as the other tool pages have theirs.
    auto* heading = new QLabel(activityText("Activity"), this);
    heading->setObjectName(QStringLiteral("ActivityHeading"));
    heading->setTextFormat(Qt::PlainText);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(22);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    column->addWidget(heading);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(activityText("Files you opened or changed:"), this));
    m_period = new QComboBox(this);
    m_period->setObjectName(QStringLiteral("ActivityPeriod"));
    for (const ActivityTimeline::Period& p : ActivityTimeline::periods())
        m_period->addItem(p.title);
    // Set before the signal is connected, so restoring the choice doesn't start a reload.
    m_period->setCurrentIndex(lastPeriod());
    connect(m_period, &QComboBox::currentIndexChanged, this, [this](int index) {
        lastPeriod() = index;
        reload();
    });
    top->addWidget(m_period);
    top->addStretch(1);
    column->addLayout(top);
    m_table = new QTreeWidget(this);
    m_table->setObjectName(QStringLiteral("ActivityTable"));
    m_table->setRootIsDecorated(false);
    m_table->setUniformRowHeights(true);
    m_table->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Where"), QStringLiteral("Time")});
    // The file's name takes the width Where and Time leave (340 at the
    // page's usual width), shortened in the middle in a narrow window,
    // rather than the list scrolling sideways.
    m_table->header()->setStretchLastSection(false);
    m_table->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->header()->resizeSection(1, 240);
    m_table->header()->resizeSection(2, 90);
    m_table->setTextElideMode(Qt::ElideMiddle);
    // The item's position is used as an index into m_rows, which works because fill adds one
    // top-level item for each row.
    connect(m_table, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { reveal(m_table->indexOfTopLevelItem(item)); });
    column->addWidget(m_table, 1);
}

ActivityTimelineView::~ActivityTimelineView() {
    // The worker holds its own share of the flag, so it can go on reading it after the view is
    // gone.
    if (m_cancel) m_cancel->store(true);
}

void ActivityTimelineView::reload() {
    // An empty selection has index -1 and becomes the first period.
    const int index = std::clamp(m_period->currentIndex(), 0, int(ActivityTimeline::periods().size()) - 1);
    const Date start = ActivityTimeline::periodStart(ActivityTimeline::periods()[index].days, Date::now());
    const QStringList roots = ActivityTimeline::roots(FileName::decode(SupportPaths::home()),
                                                      SidebarFavourites::read(UserDefaults::standard()));
    const QList<ActivityTimeline::Entry> found = ActivityTimeline::entries(
        PlacesHistory::shared().log(), OperationCenter::shared().history(), roots, start);
    // Cancelling alone isn't enough: an earlier worker may already have finished, with its result
    // waiting to be delivered. That result carries generation 1 while m_generation is 2, and is
    // dropped.
    const quint64 generation = ++m_generation;
    // Only the newest reload walks on.
    if (m_cancel) m_cancel->store(true);
    // Each reload gets a new flag. Setting the old one back to false would let the earlier worker
    // carry on.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    // The folders are walked, and folders and what is gone left out of the
    // histories, on a worker.
    QPointer<ActivityTimelineView> self(this);
    // The worker gets copies of the lists and its share of the flag, not the view, so it touches
    // no widget.
    WorkPools::run(
        WorkPools::forPath(SupportPaths::home()), this,
        [found, roots, start, cancel = m_cancel] {
            const auto cancelled = [cancel] { return cancel->load(); };
            // Files other programs opened come from the desktop's list.
            const QList<ActivityTimeline::Entry> listed = ActivityTimeline::merged(
                found, ActivityTimeline::opened(RecentlyUsed::allVisits(), roots, start));
            // The two lists are merged before this loop, so a path found in both has its status
            // read once.
            QList<ActivityTimeline::Entry> kept;
            for (const ActivityTimeline::Entry& e : listed) {
                if (cancelled()) return QList<ActivityTimeline::Entry>();
                // Read without following links: a link stays in the list even if its target is a
                // folder or is gone.
                const std::optional<FileStatus> status = FileStatus::read(FileName::encode(e.path), false);
                if (status && !status->isDirectory()) kept.append(e);
            }
            // Files from the walk carry their modification date, those in kept the date of the
            // recorded event; the later one wins for a path in both. merged also gives the order
            // that rows needs.
            return ActivityTimeline::merged(ActivityTimeline::walked(roots, start, cancelled), kept);
        },
        [self, generation](QList<ActivityTimeline::Entry> kept) {
            // The view may have been destroyed while the worker ran, so self is checked before its
            // generation is read.
            if (self && self->m_generation == generation) self->fill(kept);
        });
}

void ActivityTimelineView::fill(const QList<ActivityTimeline::Entry>& entries) {
    // Kept with the real paths for reveal; the table gets only shortened or display forms.
    m_rows = ActivityTimeline::rows(entries, Date::now());
    m_table->clear();
    const QString home = FileName::decode(SupportPaths::home());
    for (const ActivityTimeline::Row& row : m_rows) {
        // Made for headings too, before the branch, so that item n always belongs to m_rows[n].
        // The table takes ownership and clear() deletes the items.
        auto* item = new QTreeWidgetItem(m_table);
        if (!row.entry) {
            item->setText(0, row.label);
            item->setFont(0, Theme::systemFont(12, QFont::DemiBold));
            item->setFirstColumnSpanned(true);
            // Enabled but not selectable, so a heading can't be picked like a file.
            item->setFlags(Qt::ItemIsEnabled);
            continue;
        }
        // Serves only to split the path through name() and parent(); it isn't added to any log.
        const PlaceEvent named{{}, row.entry->date, row.entry->path, PlaceEvent::Kind::opened, {}, 1};
        item->setText(0, DisplayName::visible(named.name()));
        // The file's own type icon, from its name (the page reads no file to draw it).
        FileItem file;
        file.parent = FileUrl::fromPath(FileName::encode(named.parent()), true);
        file.name = named.name();
        item->setIcon(0, Format::icon(file));
        QString where = named.parent();
        // "/home/u/docs" becomes "~/docs" and the home folder itself "~". The slash in the test
        // keeps "/home/u2" unchanged.
        if (where == home || where.startsWith(home + u'/')) where = u'~' + where.mid(home.size());
        item->setText(1, DisplayName::visible(where));
        item->setForeground(1, Theme::secondaryText());
        item->setText(2, Format::shortTime(row.entry->date.toDateTime().toLocalTime().time()));
        item->setToolTip(0, DisplayName::tip(DisplayName::visible(row.entry->path)));
    }
    // Sent for an empty list as well, once the table and m_rows agree again.
    Q_EMIT filled();
}

// Headings and the -1 of an item not found in the table are ignored.
void ActivityTimelineView::reveal(int row) {
    if (row < 0 || row >= m_rows.size() || !m_rows[row].entry) return;
    const QByteArray path = FileName::encode(m_rows[row].entry->path);
    FolderViewController* pane = ToolWindow::target();
    if (!pane) return;
    pane->hideOverlay();
    // The folder is opened first and the selection asked for afterwards, since the file can only
    // be selected once its folder has been listed.
    pane->goTo(FileUrl::fromPath(FileUrl::parentPath(path), true));
    pane->selectWhenListed(FileUrl::fromPath(path), 50);
}

} // namespace kestrove
