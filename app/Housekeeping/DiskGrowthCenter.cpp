/*
 * Keeps the folder sizes' history in memory on the main thread, while workers load it, take new
 * readings and write it back. Code that needs the stored history goes through whenLoaded, which
 * runs a step at once or queues it until the load has ended. A measurement goes from measure to
 * measureLoaded to save, and `changed` is emitted when it begins, when its reading is in and when
 * the save has ended. The workers here get copies of the path, the folder finder or the history
 * instead of using the members.
 */
#include "Housekeeping/DiskGrowthCenter.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderSizer.h"
#include "Housekeeping/DiskGrowthView.h"
#include "Support/Format.h"
#include "Support/RunMode.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/Error.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <cstdlib>
#include <utility>

namespace kestrove {

DiskGrowthCenter& DiskGrowthCenter::shared() {
    static DiskGrowthCenter* center = new DiskGrowthCenter; // lives as long as the program
    return *center;
}

DiskGrowthCenter::DiskGrowthCenter(QByteArray file, QObject* parent)
    : QObject(parent), m_file(std::move(file)) {
    folders = [] { return homeFolders(SupportPaths::home()); };
    WorkPools::run(
        WorkPools::forPath(m_file), this, [file = m_file] { return SizeHistory::load(file); },
        [this, file = m_file](const SizeHistory& history) {
            if (file != m_file) return; // another file was chosen meanwhile, and read
            // m_loaded is set before the steps run, so a step that calls whenLoaded again isn't
            // queued. The exchange empties the member first, so no step can run twice.
            m_history = history;
            m_loaded = true;
            Q_EMIT changed();
            for (const std::function<void()>& step : std::exchange(m_afterLoad, {}))
                step();
        });
}

void DiskGrowthCenter::whenLoaded(std::function<void()> step) {
    if (m_loaded)
        step();
    else
        m_afterLoad.append(std::move(step));
}

QList<QUrl> DiskGrowthCenter::homeFolders(const QByteArray& home) {
    QList<QUrl> result;
    QList<FileItem> items;
    try {
        items = DirectoryLister::list(FileUrl::fromPath(home, true));
    } catch (const Error&) {
        return result;
    }
    for (const FileItem& item : items) {
        if (item.isHidden() || (item.flags & FileItem::statusUnavailableFlag)) continue;
        if (!item.isDirectoryLike()) continue;
        result.append(item.url());
    }
    return result;
}

void DiskGrowthCenter::setDays(int days) {
    // Choosing the span already in use emits nothing, which spares the page a rebuild.
    if (m_days == days) return;
    m_days = days;
    Q_EMIT changed();
}

bool DiskGrowthCenter::readingDue(Date now) const {
    // 20 hours rather than 24 let a slightly earlier launch count: after a reading at 9:00, one is
    // due at 8:00 the next day, 23 hours later.
    return m_history.needsReading(now, 20);
}

void DiskGrowthCenter::start() {
    if (!RunMode::current().measuresDiskGrowth) return;
    QTimer::singleShot(60 * 1000, QCoreApplication::instance(), [] {
        // Whether a reading is due is asked inside the step, since before the load m_history is
        // empty and one would seem due.
        shared().whenLoaded([] {
            if (shared().readingDue(Date::now())) shared().measure();
        });
    });
}

void DiskGrowthCenter::showWindow() {
    ToolWindow::show(toolIdentifier, QStringLiteral("What Grew"), {}, nullptr,
                     [] { return new DiskGrowthView(&shared()); });
    shared().whenLoaded([] {
        if (shared().readingDue(Date::now())) shared().measure();
    });
}

void DiskGrowthCenter::measure(std::function<void()> completion) {
    if (m_measuring) return;
    // Set before the wait for the load, so a second call made meanwhile returns at once; its
    // completion isn't called.
    m_measuring = true;
    Q_EMIT changed();
    whenLoaded([this, completion = std::move(completion)] { measureLoaded(completion); });
}

void DiskGrowthCenter::measureLoaded(const std::function<void()>& completion) {
    // Finding the folders lists the home folder: on the home folder's pool.
    WorkPools::run(
        WorkPools::forPath(SupportPaths::home()), this,
        [find = folders] {
            const QList<QUrl> list = find ? find() : QList<QUrl>{};
            QThread::currentThread()->setPriority(QThread::IdlePriority);
            QMap<QString, int64_t> sizes;
            // A folder without a result is left out of the reading; stored as zero bytes it would
            // look emptied.
            for (const QUrl& folder : list)
                if (const std::optional<FolderSizer::Result> result = FolderSizer::measure(folder))
                    sizes.insert(FileName::decode(FileUrl::path(folder)), result->allocated);
            // Pool threads are reused: left at idle priority, this one would slow whatever task it
            // gets next.
            QThread::currentThread()->setPriority(QThread::NormalPriority);
            const SizeHistory::Reading reading(Date::now(), sizes);
            return reading;
        },
        [this, completion](const SizeHistory::Reading& reading) {
            m_history.add(reading, 366);
            Q_EMIT changed();
            // The page already shows the new reading, but m_measuring stays true until the save
            // has ended, so no other measurement starts in between.
            save([this, completion] {
                m_measuring = false;
                Q_EMIT changed();
                if (completion) completion();
            });
        });
}

void DiskGrowthCenter::save(std::function<void()> done) {
    WorkPools::run(
        WorkPools::forPath(m_file), this,
        [file = m_file, history = m_history] {
            SupportPaths::makeFolders(FileUrl::parentPath(file), 0700);
            // A failed write is only logged and `done` still runs; without it m_measuring would
            // stay true and measure() would refuse from then on.
            if (!history.save(file)) qWarning("The size history couldn't be saved");
        },
        std::move(done));
}

void DiskGrowthCenter::useFile(QByteArray file) {
    // With the path changed first, a load still on its way from the constructor finds another file
    // in place and drops its result; the steps waiting for it run here instead.
    m_file = std::move(file);
    m_history = SizeHistory::load(m_file);
    m_loaded = true;
    Q_EMIT changed();
    for (const std::function<void()>& step : std::exchange(m_afterLoad, {}))
        step();
}

QString DiskGrowthCenter::sizeText(int64_t bytes) {
    return bytes == 0 ? QStringLiteral("Zero bytes") : Format::byteCount(bytes);
}

// Without a delta, fewer than two readings give a dash and two or more give "new". Under 1,000,000
// bytes either way counts as no change: -999,999 does, while -1,000,000 gives a minus sign and the
// text for 1,000,000.
QString DiskGrowthCenter::changeText(const std::optional<int64_t>& delta, qsizetype readings) {
    if (!delta) return readings < 2 ? QStringLiteral("\u2014") : QStringLiteral("new");
    if (std::llabs(*delta) < 1000000) return QStringLiteral("no change");
    if (*delta > 0) return QStringLiteral("+") + Format::byteCount(*delta);
    return QStringLiteral("\u2212") + Format::byteCount(-*delta);
}

} // namespace kestrove
