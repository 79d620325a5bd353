/*
 * Turns a chosen folder into a plan of moves, carries the plan out, and keeps the state the page
 * draws. Choosing a folder queues rescan(), which scans on a worker or hands a server folder to
 * the installed branch; landed() takes the local result back on the main thread and replan()
 * builds the plan from scan, style, unticked paths and renames. organize() runs the plan through
 * the operation centre, and finishRun() stores the record for undoLast() and scans again.
 * m_loading and m_organizing keep a second scan or run from starting, so whoever sets them has to
 * clear them. The window at the end hosts one page on the shared controller.
 */
#include "Organize/OrganizeCenter.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileOps/Organize/OrganizeApplier.h"
#include "FileOps/Organize/OrganizePlanner.h"
#include "FileOps/Organize/OrganizeScanner.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/SupportPaths.h"
#include "platform/UserFolders.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <sys/stat.h>

namespace kestrove {

namespace {

// Neither pointer is owned or deleted here, so the objects behind them must outlive their use by
// the controller and the window.
OrganizeCenter::ServerBranch* branch = nullptr;
OrganizeWindow::PageMaker* pageMaker = nullptr;

// Falls back to the home folder when the platform names no download folder, so the controller
// starts with a folder in either case.
QUrl downloadsFolder() {
    const QString path = UserFolders::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty()) return FileUrl::fromPath(SupportPaths::home(), true);
    return FileUrl::fromPath(FileName::encode(path), true);
}

QUrl standardized(const QUrl& url) {
    if (RemoteLocation::isRemote(url)) return RemoteLocation::standardize(url);
    return FileUrl::standardized(url);
}

// The same folder, whether or not the URL ends in "/".
bool sameFolder(const QUrl& a, const QUrl& b) {
    // With a server URL on either side the whole URLs are compared, so a local /srv and a server's
    // /srv count as different folders.
    if (RemoteLocation::isRemote(a) || RemoteLocation::isRemote(b)) return a == b;
    return FileUrl::path(a) == FileUrl::path(b);
}

QString pathText(const QUrl& folder) {
    return FileName::decode(FileUrl::path(folder));
}

// Carries everything the worker found back to the main thread in one value. After a refusal just
// `refusal` and `scan.root` are filled in; `readable` then stays false without meaning anything.
struct ScanResult {
    std::optional<QString> refusal; // why the folder isn't organised; then nothing else is read
    OrganizeScan scan;
    bool readable = false;
    QSet<QString> existing; // what is in the folder, as deep as a plan goes
};

// How deep the folders a plan makes go below the organised folder (kind,
// year, month), and how many names are read at most.
constexpr int existingDepth = 3;
constexpr qsizetype existingLimit = 100000;

// The paths in `folder` and its folders down to `depth` levels, read on the
// scan's worker so that planning never waits on the disk.
void readExisting(const QByteArray& folder, int depth, QSet<QString>& into) {
    const std::optional<QList<QByteArray>> names = FolderEntries::names(folder);
    // Each entry is tried as a folder, whatever it is; one that gives no names ends its branch
    // here.
    if (!names) return;
    for (const QByteArray& name : *names) {
        // `into` is the same set through the whole recursion, so the limit counts all paths
        // together and not those of one folder. Checking before the insert keeps the set from
        // growing past it.
        if (into.size() >= existingLimit) return;
        const QByteArray path = FileUrl::joinPath(folder, name);
        into.insert(FileName::decode(path));
        if (depth > 1) readExisting(path, depth - 1, into);
    }
}

} // namespace

// --- OrganizeCenter ---

OrganizeCenter::OrganizeCenter() : OrganizeCenter(Hooks{}) {}

// Starts on the download folder without scanning it: there is no scan or plan until setFolder() or
// rescan() is called.
OrganizeCenter::OrganizeCenter(Hooks hooks, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_folder(standardized(downloadsFolder())) {
    // Edit › Undo reverses the last run as the page's Undo does: the page
    // then offers no Undo of it any more and looks at the folder again.
    // Edit › Redo of that run moves the files again, and the page looks
    // once more.
    connect(&operations(), &OperationCenter::undoStepFinished, this, [this] {
        // The record moves from m_lastRecord to m_reversedRun, which is how a later redo of the
        // same run is recognised in the branch below. The new outcome carries no record id, so
        // canUndoLast() turns false.
        if (m_lastRecord && operations().isUndone(m_lastRecord->id())) {
            m_reversedRun = std::exchange(m_lastRecord, nullptr);
            m_outcome = Outcome{undoneText(), false, std::nullopt};
        } else if (m_reversedRun && !operations().isUndone(m_reversedRun->id())) {
            m_reversedRun = nullptr;
            m_outcome.reset();
        } else {
            // The step concerned neither remembered run, so the page keeps its state and no scan
            // is started.
            return;
        }
        notify();
        rescan();
    });
}

OrganizeCenter::~OrganizeCenter() = default;

// Created on first use and never deleted, so its destructor doesn't run while the program's
// statics are torn down. The first call belongs on the main thread, because a QObject's queued
// calls run in the thread that created it.
OrganizeCenter& OrganizeCenter::shared() {
    static auto* center = new OrganizeCenter;
    return *center;
}

void OrganizeCenter::setServerBranch(ServerBranch* value) {
    branch = value;
}
OrganizeCenter::ServerBranch* OrganizeCenter::serverBranch() {
    return branch;
}

OperationCenter& OrganizeCenter::operations() const {
    return m_hooks.operations ? *m_hooks.operations : OperationCenter::shared();
}

bool OrganizeCenter::isRemote() const {
    return RemoteLocation::isRemote(m_folder);
}

// Directly connected slots run before this returns, so callers set the fields that belong together
// first and notify afterwards.
void OrganizeCenter::notify() {
    Q_EMIT changed();
}

// --- Choices ---

void OrganizeCenter::setStyle(OrganizeStyle style) {
    if (style == m_style) return;
    m_style = style;
    // Renames are keyed by the ids of planned folders, and those belong to the layout of the style
    // being left.
    m_renamed.clear();
    replan();
}

void OrganizeCenter::setIncludeSubfolders(bool on) {
    if (on == m_includeSubfolders) return;
    m_includeSubfolders = on;
    notify();
    QMetaObject::invokeMethod(
        this, [this] { rescan(); }, Qt::QueuedConnection);
}

void OrganizeCenter::setUnticked(const QSet<QString>& paths) {
    m_unticked = paths;
    notify();
}

void OrganizeCenter::setIncluded(const QString& path, bool included) {
    if (included)
        m_unticked.remove(path);
    else
        m_unticked.insert(path);
    replan();
}

// --- Operations ---

void OrganizeCenter::setFolder(const QUrl& folder) {
    const QUrl chosen = standardized(folder);
    const bool same = sameFolder(chosen, m_folder);
    m_folder = chosen;
    // Choosing the same folder before it has a scan still clears everything. m_lastRecord stays in
    // either case, but once the outcome is reset canUndoLast() is false, since it needs an outcome
    // with that record's id.
    if (!(same && m_scan)) {
        m_reversedRun = nullptr;
        m_unticked.clear();
        m_renamed.clear();
        m_outcome.reset();
        m_scan.reset();
        m_plan.reset();
    }
    notify();
    // If a scan of the previous folder is still running, this rescan() returns early; landed()
    // then notices the different folder and starts the scan that is wanted.
    QMetaObject::invokeMethod(
        this, [this] { rescan(); }, Qt::QueuedConnection);
}

void OrganizeCenter::rescan(std::function<void()> done) {
    // The callback is queued before the loading check, so a caller arriving during a scan is told
    // when that scan ends and does not start a second one.
    if (done) m_waiting.append(std::move(done));
    if (m_loading) return;
    const auto finish = [this] {
        // The list is emptied before the callbacks run. One that calls rescan() again then adds to
        // a fresh list and not to the one being looped over.
        const QList<std::function<void()>> waiting = std::exchange(m_waiting, {});
        for (const auto& callback : waiting)
            callback();
    };
    if (isRemote()) {
        if (branch) {
            branch->rescan(*this, finish);
            return;
        }
        m_refusal = QStringLiteral("The server can't be reached.");
        m_scan.reset();
        m_plan.reset();
        notify();
        // Waiting callers are released on this path too, before rescan() returns, as no scan will
        // follow to do it.
        finish();
        return;
    }
    scanLocal(finish);
}

void OrganizeCenter::scanLocal(std::function<void()> done) {
    const QString path = pathText(m_folder);
    m_refusal.reset();
    // Set before the work is handed over, so a rescan() from a slot of the signal below merely
    // queues its callback.
    m_loading = true;
    notify();
    // The worker gets copies and no `this`, so the main thread may change the choices while it
    // runs. The isInUse hook is called on the worker and has to allow that.
    const bool include = m_includeSubfolders;
    const auto isInUse = m_hooks.isInUse;
    const QString home = FileName::decode(SupportPaths::home());
    QThreadPool* const pool = WorkPools::forPath(FileName::encode(path));
    // Whether the folder may be organised looks at the disk too (its real
    // path, whether it is there and what it holds): on the worker.
    WorkPools::run(
        pool, this,
        [path, home, include, isInUse] {
            ScanResult result;
            result.refusal = OrganizeFolderCheck::refusal(path, home);
            if (result.refusal) {
                // landed() compares this root with the chosen folder. Left empty, a refused scan
                // would look like one of another folder, and the folder would be scanned and
                // refused again without end.
                result.scan.root = path;
                return result;
            }
            try {
                // The items are ignored; the call is made to learn whether listing throws, which
                // is what `readable` reports.
                DirectoryLister::list(FileUrl::fromPath(FileName::encode(path), true),
                                      DirectoryLister::defaultBatchSize,
                                      [](QList<FileItem>&) { return false; });
                result.readable = true;
            } catch (const std::exception&) {
                result.readable = false;
            }
            result.scan = OrganizeScanner(isInUse).scan(path, include);
            readExisting(FileName::encode(path), existingDepth, result.existing);
            return result;
        },
        [this, done = std::move(done)](ScanResult result) mutable {
            landed(std::move(result.refusal), std::move(result.scan), result.readable,
                   std::move(result.existing), std::move(done));
        });
}

void OrganizeCenter::landed(std::optional<QString> refusal, OrganizeScan scan, bool readable,
                            QSet<QString> existing, std::function<void()> done) {
    // The root is compared as text with the folder chosen now. Going from A to B and back to A
    // during the scan therefore still accepts the result, while ending on B drops it.
    if (scan.root != pathText(m_folder) || isRemote()) {
        // The folder changed meanwhile: the folder now chosen is scanned.
        m_loading = false;
        notify();
        // `done` runs when that scan ends.
        if (done) m_waiting.append(std::move(done));
        // m_loading had to be cleared first, as rescan() returns early while it is set.
        rescan();
        return;
    }
    m_refusal = std::move(refusal);
    if (m_refusal) {
        // A refused folder keeps neither scan nor plan, so organize() has nothing to start.
        m_scan.reset();
        m_plan.reset();
        m_loading = false;
        notify();
        done();
        return;
    }
    m_unreadable = !readable;
    m_scan = std::move(scan);
    m_localExisting = std::move(existing);
    // Runs before replan(), which passes the unticked paths to the planner; paths of files that
    // have gone would otherwise still go in.
    keepUntickedIn(*m_scan);
    replan();
    m_loading = false;
    notify();
    // Comes last, so the waiting callbacks see the new plan with loading off and can start another
    // scan themselves.
    done();
}

void OrganizeCenter::keepUntickedIn(const OrganizeScan& scan) {
    if (m_unticked.isEmpty()) return;
    QSet<QString> paths;
    for (const OrganizeItem& item : scan.items)
        paths.insert(item.path);
    m_unticked.removeIf([&](const QString& path) { return !paths.contains(path); });
}

void OrganizeCenter::replan() {
    if (!m_scan) {
        // Without a scan an older plan must not remain, because organize() would carry it out.
        m_plan.reset();
        notify();
        return;
    }
    OrganizePlanner::Exists exists;
    // What the scan found there: planning reads no disk.
    const QSet<QString>& existing = isRemote() ? m_remoteExisting : m_localExisting;
    // Captures a reference to a member set, not a copy. The function is used during the plan()
    // call below, and neither set changes within it.
    exists = [&existing](const QString& path) { return existing.contains(path); };
    const Date now = m_hooks.now ? m_hooks.now() : Date::now();
    m_plan = OrganizePlanner::plan(*m_scan, m_style, now, OrganizeNames::english(),
                                   OrganizePlanner::Calendar::current(), m_unticked, m_renamed, exists);
    notify();
}

void OrganizeCenter::rename(const QString& id, const QString& name) {
    // A rename is stored just when it differs from the planned name. For the id "Images/2024" the
    // planned name is "2024": "Holiday" is stored under the full id, while "2024", or a name that
    // cleaning rejects, removes the entry and brings the planned name back.
    const std::optional<QString> cleaned = OrganizePlanner::cleanFolderName(name);
    const QStringList levels = id.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString planned = levels.isEmpty() ? id : levels.last();
    if (cleaned && *cleaned != planned)
        m_renamed.insert(id, *cleaned);
    else
        m_renamed.remove(id);
    replan();
}

void OrganizeCenter::organize(std::function<void()> completion) {
    // Returning here drops the completion without calling it, so callers can't rely on it to learn
    // that nothing was started.
    if (!m_plan || m_plan->isEmpty() || m_organizing) return;
    if (isRemote()) {
        if (branch) branch->organize(*this, *m_plan, std::move(completion));
        return;
    }
    organizeLocal(*m_plan, std::move(completion));
}

// With 3 skipped files the summary and its full stop are followed by " 3 left where they are: …";
// with 0 the text ends at the full stop.
QString OrganizeCenter::outcomeText(int moved, int folders, const QString& folderPath, int skipped) {
    QString text = OrganizeResult::summary(moved, folders, folderPath) + QLatin1Char('.');
    if (skipped > 0)
        text += QLatin1Char(' ') + QString::number(skipped) +
                QStringLiteral(" left where they are: open in an app, just changed or gone.");
    return text;
}

QString OrganizeCenter::nothingMovedText() {
    return QStringLiteral(
        "Nothing was moved. Those files are open in an app, have just changed, or are no longer there.");
}

QString OrganizeCenter::undoneText() {
    return QStringLiteral("Every file is back where it was.");
}

void OrganizeCenter::organizeLocal(const OrganizePlan& plan, std::function<void()> completion) {
    // Kept from the start of the run, so the outcome names the folder that was organised even if
    // another is chosen meanwhile.
    const QString path = pathText(m_folder);
    m_organizing = true;
    m_outcome.reset();
    notify();
    OrganizeApplier applier(m_hooks.isInUse, m_hooks.journal.value_or(true));
    // The run can end after this object is gone; the guarded pointer is then null and finishRun()
    // is skipped.
    QPointer<OrganizeCenter> self(this);
    // Through the operation centre: a progress row after half a second with
    // a Stop, after which the files not yet moved stay where they are; the
    // centre records the run (also when the page has closed meanwhile) and
    // reports its failures.
    auto result = std::make_shared<OrganizeResult>();
    OperationCenter::Change change;
    change.title =
        L("Organizing \u201C%1\u201D").arg(FileName::displayText(FileUrl::lastComponent(m_folder)));
    change.verb = QStringLiteral("move");
    change.items = {m_folder};
    // Holds its own copy of the plan, since a replan() during the run replaces m_plan. The shared
    // result is filled in here and read in the completion, because the centre's outcome is given
    // the record but not the counts.
    change.work = [applier, plan, result](const std::function<bool()>& stopped) mutable {
        // Hands the centre's stop check to the applier, which is how Stop reaches a run under way.
        applier.stopped = stopped;
        *result = applier.apply(plan);
        OperationCenter::Outcome outcome;
        outcome.record = result->record;
        return outcome;
    };
    operations().perform(std::move(change), [self, result, path, completion = std::move(completion)](
                                                const OperationCenter::Outcome&) mutable {
        if (self) self->finishRun(*result, path, std::move(completion));
    });
}

void OrganizeCenter::finishRun(const OrganizeResult& result, const QString& path,
                               std::function<void()> completion) {
    m_organizing = false;
    m_reversedRun = nullptr;
    // The centre has recorded the run and reported its failures.
    if (result.moved > 0) {
        // A run that moved something must come with a record, as its id is read below. When
        // nothing moved, the older m_lastRecord stays, but the outcome has no id and so offers no
        // undo.
        m_lastRecord = result.record;
        const QString text =
            result.stopped ? L("%1. Stopped: %2 left where they are.",
                               OrganizeResult::summary(result.moved, result.folders, path),
                               QString::number(result.skipped.size()))
                           : outcomeText(result.moved, result.folders, path, int(result.skipped.size()));
        m_outcome = Outcome{text, false, result.record->id()};
    } else {
        m_outcome = Outcome{result.stopped ? L("Stopped. Nothing was moved.") : nothingMovedText(), true,
                            std::nullopt};
    }
    m_unticked.clear();
    m_renamed.clear();
    notify();
    // The wrapper accepts an empty completion. It runs after the scan, when the page already shows
    // the folder as the run left it.
    rescan([completion = std::move(completion)] {
        if (completion) completion();
    });
}

void OrganizeCenter::undoLast() {
    if (!m_lastRecord) return;
    OperationCenter& ops = operations();
    // Taking the record out first makes a second call return at once. It also keeps the
    // constructor's handler out of the way: with the record in m_reversedRun and undone, that
    // handler does nothing, and the single-shot one below sets the text and rescans.
    const OperationRecordPtr record = std::exchange(m_lastRecord, nullptr);
    m_reversedRun = record;
    if (ops.isUndone(record->id())) {
        // Reversed already (from the Undo History): nothing is left to undo.
        m_outcome = Outcome{undoneText(), false, std::nullopt};
        notify();
        rescan();
        return;
    }
    // Through the undo stack when the run is its newest step, so that Edit ›
    // Undo and Redo stay in step; otherwise the record is reversed directly.
    const bool newest = !ops.history().isEmpty() && ops.history().last()->id() == record->id();
    // The undo runs on a worker: the folder is looked at again once it ended.
    QObject::connect(
        &ops, &OperationCenter::undoStepFinished, this,
        [this] {
            m_outcome = Outcome{undoneText(), false, std::nullopt};
            notify();
            rescan();
        },
        Qt::SingleShotConnection);
    // The connection is made before either call, so an undo that ends at once is still noticed.
    // The title is compared as well, because the newest record in the history need not be the step
    // the undo stack would reverse next.
    if (newest && ops.canUndo() && ops.undoTitle() == record->title())
        ops.performUndo();
    else
        ops.undo(record);
}

bool OrganizeCenter::canUndoLast() const {
    // The outcome must report this very run; a later message, such as one for a run that moved
    // nothing, withdraws the page's undo.
    return m_lastRecord && m_outcome && m_outcome->recordID == m_lastRecord->id();
}

void OrganizeCenter::chooseFolder(QWidget* parent) {
    const QString message = L("Choose the folder to organize. Nothing moves until you've seen the plan.");
    Desk::FileQuestion question;
    question.parent = parent;
    question.title = message;
    question.pick = Desk::FileQuestion::Pick::folder;
    question.acceptLabel = L("Choose");
    // A server folder leaves the start to the dialog.
    if (m_folder.isLocalFile()) question.startFolder = FileUrl::path(m_folder);
    const QList<QUrl> chosen = Desk::shared().choose(question);
    // A cancelled dialog gives no usable URL and leaves the folder and its plan as they are.
    if (!chosen.isEmpty() && !chosen.first().isEmpty()) setFolder(chosen.first());
}

QString OrganizeCenter::folderName() const {
    if (isRemote()) {
        // The branch's name comes first, then the last part of the server path, and the whole URL
        // when it can't be parsed as a location.
        if (branch)
            if (const QString name = branch->folderName(m_folder); !name.isEmpty())
                return DisplayName::visible(name);
        if (const auto location = RemoteLocation::fromUrl(m_folder))
            return location->isRoot() ? QStringLiteral("/") : DisplayName::visible(location->name());
        return DisplayName::visible(m_folder.toDisplayString());
    }
    return DisplayName::visible(FileUrl::lastComponent(m_folder));
}

QString OrganizeCenter::displayPath() const {
    if (isRemote()) {
        if (branch) return DisplayName::visible(branch->displayPath(m_folder));
        const auto location = RemoteLocation::fromUrl(m_folder);
        return location ? DisplayName::visible(location->path()) : QStringLiteral("/");
    }
    const QByteArray path = FileUrl::path(m_folder);
    const QByteArray home = FileUrl::standardizedPath(SupportPaths::home());
    // The added slash keeps sibling folders apart: with the home /home/user, /home/user/Docs
    // becomes "~/Docs", while /home/user2 stays whole. A home of "/" is left out, so the root is
    // still shown as "/".
    if (!home.isEmpty() && home != "/" && (path == home || path.startsWith(home + '/')))
        return DisplayName::visible(FileName::decode(QByteArray("~") + path.mid(home.size())));
    return DisplayName::visible(FileName::decode(path));
}

// --- For the server branch ---

void OrganizeCenter::setRefusal(const std::optional<QString>& refusal) {
    m_refusal = refusal;
    notify();
}
// The branch sets this when its scan starts and has to clear it before calling `done`; while it is
// on, rescan() just queues callbacks.
void OrganizeCenter::setLoading(bool on) {
    m_loading = on;
    notify();
}
// organize() refuses to start while this is on, so a branch must turn it off however its run ends.
void OrganizeCenter::setOrganizing(bool on) {
    m_organizing = on;
    notify();
}
void OrganizeCenter::setUnreadable(bool on) {
    m_unreadable = on;
    notify();
}
// Stores the scan without planning; the old plan stands until replan() or setPlan() is called.
void OrganizeCenter::setScan(const std::optional<OrganizeScan>& scan) {
    m_scan = scan;
    notify();
}
void OrganizeCenter::setPlan(const std::optional<OrganizePlan>& plan) {
    m_plan = plan;
    notify();
}
void OrganizeCenter::setOutcome(const std::optional<Outcome>& outcome) {
    m_outcome = outcome;
    notify();
}
void OrganizeCenter::setRenamed(const QHash<QString, QString>& renamed) {
    m_renamed = renamed;
    notify();
}
// Forgets the reversed run, so a redo of it no longer resets the outcome. For canUndoLast() the
// branch must also set an outcome with this record's id.
void OrganizeCenter::setLastRecord(const OperationRecordPtr& record) {
    m_lastRecord = record;
    m_reversedRun = nullptr;
    notify();
}
// Sends no signal: the set takes effect at the next replan(), so it has to be set before that
// call.
void OrganizeCenter::setRemoteExisting(const QSet<QString>& paths) {
    m_remoteExisting = paths;
}

// --- OrganizeWindow ---

OrganizeWindow::OrganizeWindow() : m_window(std::make_unique<QMainWindow>()) {
    m_window->setObjectName(QStringLiteral("OrganizeWindow"));
    m_window->resize(760, 680);
    m_window->setMinimumSize(600, 480);
    if (pageMaker) m_window->setCentralWidget(pageMaker->makePage(OrganizeCenter::shared()));
}

OrganizeWindow::~OrganizeWindow() = default;

OrganizeWindow& OrganizeWindow::shared() {
    static auto* window = new OrganizeWindow;
    return *window;
}

// Has to be called before the first shared() or show(), because the maker is read once, in the
// window's constructor.
void OrganizeWindow::setPageMaker(PageMaker* maker) {
    pageMaker = maker;
}

void OrganizeWindow::show(const QUrl& folder) {
    // The folder is set first because the title below reads its name from the controller. The scan
    // is only queued here, so it starts after the page has been shown.
    OrganizeCenter::shared().setFolder(folder);
    OrganizeWindow& controller = shared();
    controller.m_window->setWindowTitle(L("Organize “%1”", OrganizeCenter::shared().folderName()));
    controller.showWindow();
}

void OrganizeWindow::showWindow() {
    // close() finds the page by this same identifier, so the two strings must stay equal.
    ToolWindow::showInPane(m_window.get(), QStringLiteral("OrganizeWindow"), false);
}

void OrganizeWindow::close() {
    ToolWindow::close(QStringLiteral("OrganizeWindow"));
}

} // namespace kestrove
