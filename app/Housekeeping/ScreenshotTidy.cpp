/*
 * Files screenshots from a source folder into a destination folder, by itself as they arrive or on
 * request. start() first lists the source and marks what is there as handled, and only then points
 * the watcher at it. A change in the folder leads, four seconds later, to tidyNew(), which picks
 * the settled screenshots not yet handled and gives them to tidy(). tidyAll() consults neither
 * test and hands over every item that qualifies. Reading and filing run on worker pools; the
 * watcher, the count of starts and the handled set are touched on the main thread.
 */
#include "Housekeeping/ScreenshotTidy.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/FolderWatcher.h"
#include "FileOps/Documents/PictureReader.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/Rules/SettledFiles.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "Windows/ProblemsWindow.h"
#include "platform/Error.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace kestrove::ScreenshotTidy {

namespace {

// Null while automatic filing is off. start() makes it or resets it, and isWatching() reads null
// as off.
std::unique_ptr<FolderWatcher>& watcher() {
    static std::unique_ptr<FolderWatcher> w;
    return w;
}

// Whether the watcher has been pointed at the folder (once the folder's
// first listing came), and how many times filing was started or stopped.
bool watching = false;
int starts = 0;

// Items of the source folder automatic filing must not take.
QSet<QByteArray>& handled() {
    // Keyed by path and kept for the life of the process: stopping and starting again adds to the
    // set but does not empty it.
    static QSet<QByteArray> set;
    return set;
}

// A folder that can't be read gives nullopt rather than an empty list. tidyNew() then does nothing
// at all, while start() and tidyAll() go on as if the folder were empty.
std::optional<QList<FileItem>> listing(const QUrl& folder) {
    try {
        return DirectoryLister::list(folder);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The action is also the context of the connection, so `run` goes away with it when the menu is
// cleared.
QAction* entry(QMenu* menu, const QString& title, std::function<void()> run) {
    QAction* action = menu->addAction(title);
    QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] { run(); });
    return action;
}

} // namespace

QUrl source() {
    return sourceOverride ? *sourceOverride : defaultSource();
}

QUrl destination() {
    return destinationOverride ? *destinationOverride : defaultDestination();
}

bool isWatching() {
    // Both parts are needed: the watcher exists as soon as start() made it, but until the first
    // listing is in, tidyNew() could not tell old files from new ones.
    return watcher() != nullptr && watching;
}

void start() {
    // A listing still on its way from an earlier start is dropped.
    ++starts;
    watching = false;
    if (!UserDefaults::standard().boolValue(tidySetting, false)) {
        watcher().reset();
        return;
    }
    // A second start keeps the watcher it finds. The folder is set only after the listing below,
    // so a source that changed is picked up as well.
    if (!watcher())
        watcher() = std::make_unique<FolderWatcher>(1.0, [](const QSet<QString>&) {
            // Queued to the main thread before the timer is made, because a single shot fires
            // through the event loop of the thread that starts it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] { QTimer::singleShot(4000, QCoreApplication::instance(), [] { tidyNew(); }); },
                Qt::QueuedConnection);
        });
    // What is there when watching begins stays where it is. The folder is
    // read on a worker; watching begins once that is known.
    const QUrl folder = source();
    const int started = starts;
    WorkPools::run(
        WorkPools::forUrl(folder), QCoreApplication::instance(),
        [folder] {
            QList<QByteArray> paths;
            for (const FileItem& item : listing(folder).value_or(QList<FileItem>{}))
                paths.append(item.path());
            return paths;
        },
        [folder, started](const QList<QByteArray>& paths) {
            // The count tells a stale listing: one begun at 3 no longer counts once another
            // start() has made it 4. The watcher may also have been reset meanwhile.
            if (started != starts || !watcher()) return;
            // Every path goes in before `watching` turns true; the other way round, tidyNew()
            // could file what was there from the beginning.
            for (const QByteArray& path : paths)
                handled().insert(path);
            watching = true;
            watcher()->watchInBackground({folder});
        });
}

void tidyNew() {
    if (!isWatching()) return;
    const QUrl folder = source();
    // The settled screenshots, and the seconds until the next of the others
    // (still being written) settles.
    struct Found {
        QList<FileItem> settled;
        std::optional<double> nextIn;
    };
    WorkPools::run(
        WorkPools::forUrl(folder), QCoreApplication::instance(),
        [folder]() -> std::optional<Found> {
            const std::optional<QList<FileItem>> items = listing(folder);
            if (!items) return std::nullopt;
            const Date now = Date::now();
            Found found;
            for (const FileItem& item : *items) {
                if (!qualifies(item) || item.name.startsWith(u'.')) continue;
                // No value passes the item over, zero means it is settled, and of the other waits
                // the shortest is kept: 3.0 and then 1.5 leave nextIn at 1.5.
                const std::optional<double> wait = SettledFiles::waitBefore(item, now);
                if (!wait) continue;
                if (*wait == 0.0)
                    found.settled.append(item);
                else
                    found.nextIn = std::min(*wait, found.nextIn.value_or(*wait));
            }
            return found;
        },
        [](const std::optional<Found>& found) {
            // Filing may have been switched off while the folder was being read.
            if (!found || !isWatching()) return;
            // A screenshot not yet settled is looked at again once it may be,
            // even when nothing changes in the folder meanwhile.
            // One look at a time is pending.
            static bool lookPending = false;
            if (found->nextIn && !lookPending) {
                lookPending = true;
                // Rounded up with a tenth of a second on top, so the look doesn't come just too
                // early: a wait of 1.5 seconds gives 1600 ms.
                QTimer::singleShot(int(std::ceil(*found->nextIn * 1000)) + 100, QCoreApplication::instance(),
                                   [] {
                                       lookPending = false;
                                       tidyNew();
                                   });
            }
            QList<QUrl> picked;
            for (const FileItem& item : found->settled) {
                // Marked when handed over, not when filed. Two looks can overlap, and the second
                // must not pick a file the first is still filing.
                if (handled().contains(item.path())) continue;
                handled().insert(item.path());
                picked.append(item.url());
            }
            if (!picked.isEmpty()) tidy(picked);
        });
}

void tidyAll() {
    // Captured once, so the alert names the folder that was read even if the source changes
    // meanwhile.
    const QUrl folder = source();
    WorkPools::run(
        WorkPools::forUrl(folder), QCoreApplication::instance(),
        [folder] {
            QList<QUrl> picked;
            for (const FileItem& item : listing(folder).value_or(QList<FileItem>{}))
                if (qualifies(item)) picked.append(item.url());
            return picked;
        },
        [folder](const QList<QUrl>& picked) {
            if (!picked.isEmpty()) {
                tidy(picked);
                return;
            }
            OperationCenter::shared().alert(QStringLiteral("No screenshots to tidy"),
                                            QStringLiteral("There are no screenshots in \u201c%1\u201d.")
                                                .arg(FileUrl::lastComponent(folder)));
        });
}

void tidy(const QList<QUrl>& items, std::function<void(const QList<QUrl>&)> completion) {
    // The destination and the days to keep are read here and copied into the worker, so a change
    // of settings doesn't affect a filing under way.
    const QUrl into = destination();
    const int64_t keep = keepDays(UserDefaults::standard());
    // The centre's progress row (shown once the filing takes over half a
    // second) with a Stop: what isn't filed yet stays where it is.
    struct Run {
        std::atomic<bool> stop{false};
        QPointer<ProgressPanelController::Job> row; // main thread only
    };
    // Shared by the Stop button, the worker and the calls posted back, and freed when the last of
    // them is done. Stop only raises a flag, which the filing asks for through watch.stopped.
    auto run = std::make_shared<Run>();
    const QString heading = LN("Tidying %n screenshot", "Tidying %n screenshots", items.size());
    run->row = OperationCenter::shared().beginJob(heading, [run] { run->stop = true; });
    WorkPools::forUrl(into)->start([items, into, keep, run, completion = std::move(completion)] {
        QThread::currentThread()->setPriority(QThread::LowPriority);
        FilingWatch watch;
        watch.stopped = [run] { return run->stop.load(); };
        watch.progress = [run](int64_t done, int64_t total, const QString& name) {
            TransferProgress progress;
            progress.doneItems = done;
            progress.totalItems = total;
            progress.currentName = name;
            // The row belongs to the main thread, so the worker posts its progress there. A row
            // already gone leaves the pointer null and the update is skipped.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [run, progress] {
                    if (run->row) run->row->update(progress);
                },
                Qt::QueuedConnection);
        };
        // The filing asks the function below for a picture's title. A file the reader can't read
        // has none, and nullopt says so.
        const Filing filing = file(
            items, into, keep, Date::now(),
            [](const QUrl& url) -> std::optional<QString> {
                if (!PictureReader::canRead(url)) return std::nullopt;
                return title(PictureReader::text(url));
            },
            watch);
        // Pool threads are used again, so the lowered priority must not stay with the next task.
        QThread::currentThread()->setPriority(QThread::NormalPriority);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [filing, keep, run, completion] {
                // The row closes first and the completion runs last, when the record, the expiry
                // list and the problems are already up to date.
                if (run->row) OperationCenter::shared().progress().finish(run->row.data());
                OperationCenter::shared().record(filing.record);
                // With 0 days nothing is noted for later deletion. Otherwise the new places are
                // noted, not the ones the files came from.
                if (keep > 0) {
                    QStringList paths;
                    for (const QUrl& url : filing.filed)
                        paths.append(Expiry::pathText(url));
                    DeleteAfterPaths::append(UserDefaults::standard(), paths);
                }
                Problems::shared().add(filing.record->failures(), QStringLiteral("move"));
                if (completion) completion(filing.filed);
            },
            Qt::QueuedConnection);
    });
}

void fillMenu(QMenu* menu) {
    menu->clear();
    UserDefaults& defaults = UserDefaults::standard();
    QAction* automatic = entry(menu, QStringLiteral("Tidy New Screenshots Automatically"), [] {
        UserDefaults& settings = UserDefaults::standard();
        // Saved before start(), which reads the setting again to decide whether to watch or stop.
        settings.setValue(tidySetting, !settings.boolValue(tidySetting, false));
        start();
    });
    automatic->setCheckable(true);
    automatic->setChecked(defaults.boolValue(tidySetting, false));
    menu->addSeparator();
    // A disabled entry serves as the heading of the choices, which are indented by spaces below
    // it.
    menu->addAction(QStringLiteral("Keep Tidied Screenshots For"))->setEnabled(false);
    const int64_t current = keepDays(defaults);
    for (const KeepChoice& choice : keepChoices()) {
        const int64_t days = choice.days;
        QAction* action = entry(menu, QStringLiteral("    ") + choice.title,
                                [days] { UserDefaults::standard().setValue(keepDaysSetting, qint64(days)); });
        action->setCheckable(true);
        // Compared once, while the menu is filled. Choosing another entry changes only the
        // setting, and the mark moves at the next filling.
        action->setChecked(days == current);
    }
    menu->addSeparator();
    entry(menu, QStringLiteral("Tidy Screenshots Now"), [] { tidyAll(); });
    entry(menu, QStringLiteral("Show Screenshots Folder"), [] {
        // Made (when it isn't there yet) on a worker, then shown.
        const QUrl folder = destination();
        WorkPools::run(
            WorkPools::forUrl(folder), QCoreApplication::instance(),
            [folder] { SupportPaths::makeFolders(FileUrl::path(folder), 0755); },
            [folder] { Reveal::reveal(folder); });
    });
}

} // namespace kestrove::ScreenshotTidy
