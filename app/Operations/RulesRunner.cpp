#include "Operations/RulesRunner.h"

#include "FileCore/DirectoryLister.h"
#include "FileCore/FileTag.h"
#include "FileCore/FolderWatcher.h"
#include "FileCore/Search/SearchQuery.h"
#include "FileOps/CancelFlag.h"
#include "FileOps/Housekeeping/DeleteAfter.h"
#include "FileOps/Organize/OrganizeScanner.h"
#include "FileOps/Rules/RuleText.h"
#include "FileOps/Rules/SettledFiles.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Support/NotificationRouter.h"
#include "Support/Preferences.h"
#include "Support/RunMode.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace kestrove {

namespace {

constexpr int64_t rulesFileLimit = 4 * 1024 * 1024;
constexpr int secondPassMs = 4000;

// The rule's folder as written, "~" and "~name" expanded; none when "~name"
// names no user. Looks "~name" up in the password database: off the main thread.
std::optional<QByteArray> folderPath(const QString& folder) {
    const std::optional<QString> expanded = RuleText::expandedTilde(folder);
    if (!expanded) return std::nullopt;
    return FileName::encode(*expanded);
}

// The pool a run on the rule's folder goes to: the folder's volume's. A
// folder in another user's home ("~name/…") is found in the password
// database first, so its run goes to the system pool.
QThreadPool* poolFor(const QString& folder) {
    if (folder.startsWith(u'~') && folder != u"~" && !folder.startsWith(u"~/")) return WorkPools::system();
    return WorkPools::forPath(FileName::encode(RuleText::expandedTilde(folder).value_or(QString())));
}

std::optional<QUrl> folderURL(const QString& folder) {
    const std::optional<QByteArray> path = folderPath(folder);
    if (!path) return std::nullopt;
    return FileUrl::fromPath(*path, true);
}

// The folder's real path (links, "." and ".." resolved), else the path as given.
QByteArray canonical(const QByteArray& path) {
    const QByteArray real = FileCalls::realPath(path);
    return real.isEmpty() ? path : real;
}

double seconds(const FileItem& item) {
    return item.modified.unixSeconds();
}

Rule::Facts factsOf(const FileItem& item) {
    QStringList tags;
    for (const FileTag& tag : Tags::read(item.url()))
        tags.append(tag.name);
    return Rule::Facts(item, RulesRunner::whereFrom(item.url()), tags);
}

// The folder's entries; a folder that can't be listed (missing, not a
// folder, no access) counts as empty.
QList<FileItem> entriesOf(const QUrl& folder) {
    try {
        return DirectoryLister::list(folder);
    } catch (const std::exception&) {
        return {};
    }
}

bool hasAction(const Rule& rule, Rule::Action::Case type) {
    for (const Rule::Action& action : rule.actions)
        if (action.type == type) return true;
    return false;
}

} // namespace

// What the serial worker owns: the entries seen, by path, with the
// modification time they had then. Touched on the worker only; the lock
// guards reads from tests.
struct RulesRunner::Shared {
    std::mutex lock;
    QHash<QByteArray, double> processed;
};

RulesRunner& RulesRunner::shared() {
    static auto* runner =
        new RulesRunner(FileUrl::joinPath(SupportPaths::supportFolder(), "Rules.json"), qApp);
    return *runner;
}

RulesRunner::RulesRunner(QByteArray file, QObject* parent)
    : RulesRunner(std::move(file), Options(), parent) {}

RulesRunner::RulesRunner(QByteArray file, Options options, QObject* parent)
    : QObject(parent), m_file(std::move(file)), m_options(std::move(options)),
      m_shared(std::make_shared<Shared>()) {}

RulesRunner::~RulesRunner() {
    m_watcher.reset();
    // The rules file's last write is done first; it queues no other work.
    m_fileQueue->waitForDone();
    m_queue->waitForDone();
}

namespace {

// The rules of a rules file's bytes; none when they are not a JSON array of
// rules. All or nothing: a file with a rule that can't be read is no rules file.
std::optional<QList<Rule>> decodeRules(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<Rule> rules;
    for (const QJsonValue& value : document.array()) {
        std::optional<Rule> rule = Rule::fromJson(value);
        if (!rule) return std::nullopt;
        rules.append(std::move(*rule));
    }
    return rules;
}

} // namespace

void RulesRunner::load() {
    if (m_loaded || m_loading) return;
    m_loading = true;
    RulesRunner* const runner = this;
    // The runner waits for this queue before it goes: it is there to post to.
    m_fileQueue->start(WorkPools::forPath(m_file), [runner, file = m_file] {
        const AtomicFile::ReadResult read = AtomicFile::readRegular(file, rulesFileLimit);
        const QList<Rule> rules = read.ok() ? decodeRules(read.data).value_or(QList<Rule>()) : QList<Rule>();
        QMetaObject::invokeMethod(
            runner, [runner, rules] { runner->takeLoaded(rules); }, Qt::QueuedConnection);
    });
}

void RulesRunner::takeLoaded(const QList<Rule>& rules) {
    m_loading = false;
    // Rules given while the file was being read are newer than what it held.
    if (!m_loaded) m_rules = rules;
    markLoaded();
}

void RulesRunner::markLoaded() {
    if (m_loaded) return;
    m_loaded = true;
    Q_EMIT loaded();
    const QList<std::function<void()>> waiting = std::exchange(m_whenLoaded, {});
    for (const std::function<void()>& work : waiting)
        work();
}

void RulesRunner::whenLoaded(std::function<void()> work) {
    if (m_loaded) {
        work();
        return;
    }
    m_whenLoaded.append(std::move(work));
    load();
}

void RulesRunner::setRules(const QList<Rule>& rules) {
    m_rules = rules;
    QJsonArray array;
    for (const Rule& rule : rules)
        array.append(rule.toJson());
    // Written in the order asked for: the last rules given are the file's.
    QThreadPool* const pool = WorkPools::forPath(m_file);
    m_fileQueue->start(pool, [file = m_file, data = QJsonDocument(array).toJson(QJsonDocument::Compact)] {
        SupportPaths::makeFolders(FileUrl::parentPath(file));
        // A file that is there but isn't rules is kept aside rather than written
        // over ("Rules.json.corrupt-<date>"); when it can't be moved, nothing is written.
        const AtomicFile::ReadResult was = AtomicFile::readRegular(file, rulesFileLimit);
        const bool keepAside =
            was.status != AtomicFile::ReadStatus::missing && (!was.ok() || !decodeRules(was.data));
        if (!keepAside || !AtomicFile::setAside(file).isEmpty()) AtomicFile::write(file, data);
    });
    // What waits for the file's rules takes these.
    markLoaded();
    start();
}

void RulesRunner::waitForWrites() {
    m_fileQueue->waitForDone();
}

void RulesRunner::start() {
    if (!m_loaded) {
        whenLoaded([this] { start(); });
        return;
    }
    QStringList written;
    for (const Rule& rule : std::as_const(m_rules))
        if (rule.enabled && !rule.folder.isEmpty() && !written.contains(rule.folder))
            written.append(rule.folder);
    if (written.isEmpty()) {
        m_watcher.reset();
        return;
    }
    // A folder written "~name/…" is looked up in the password database, and
    // starting a watch resolves and opens each folder: both can wait (on a
    // directory service, on a hung mount), so both run in the runner's
    // queue, ahead of the reading of the folders that follows, and no
    // arrival after that reading goes unseen. A folder of a user there is
    // none of is neither watched nor read. A watcher dropped meanwhile (the
    // rules turned off) starts nothing.
    std::weak_ptr<FolderWatcher> watcher;
    if (m_options.watchFolders) watcher = this->watcher();
    std::shared_ptr<Shared> shared = m_shared;
    enqueue(poolFor(written.first()), [shared, written, watcher] {
        QList<QUrl> folders;
        for (const QString& folder : written)
            if (const std::optional<QUrl> url = folderURL(folder); url && !folders.contains(*url))
                folders.append(*url);
        if (const std::shared_ptr<FolderWatcher> watching = watcher.lock()) watching->watch(folders);
        markProcessed(*shared, folders);
    });
}

std::shared_ptr<FolderWatcher> RulesRunner::watcher() {
    if (!m_watcher) {
        QPointer<RulesRunner> self(this);
        m_watcher = std::make_shared<FolderWatcher>(1.0, [self](const QSet<QString>& changed) {
            QMetaObject::invokeMethod(
                qApp,
                [self, changed] {
                    if (self) self->changed(changed);
                },
                Qt::QueuedConnection);
        });
    }
    return m_watcher;
}

QSet<QString> RulesRunner::watchedFolders() const {
    return m_watcher ? m_watcher->folders() : QSet<QString>();
}

void RulesRunner::markProcessed(Shared& shared, const QList<QUrl>& folders) {
    for (const QUrl& folder : folders)
        for (const FileItem& item : entriesOf(folder)) {
            const std::lock_guard guard(shared.lock);
            shared.processed.insert(item.path(), seconds(item));
        }
}

void RulesRunner::changed(const QSet<QString>& folders) {
    // A file still being written when the first pass comes is taken by the second.
    for (const QString& folder : folders)
        scan(FileUrl::fromPath(FileName::encode(folder), true), false);
    QPointer<RulesRunner> self(this);
    QTimer::singleShot(secondPassMs, this, [self, folders] {
        if (!self) return;
        for (const QString& folder : folders)
            self->scan(FileUrl::fromPath(FileName::encode(folder), true), false);
    });
}

struct RulesRunner::RunJob {
    CancelFlag stop;
    QPointer<ProgressPanelController::Job> row; // main thread only
};

void RulesRunner::scan(const QUrl& folder, bool force, const std::optional<Rule>& only,
                       std::function<void()> done) {
    if (!only && !m_loaded) {
        whenLoaded(
            [this, folder, force, done = std::move(done)] { scan(folder, force, std::nullopt, done); });
        return;
    }
    queueScan(
        WorkPools::forUrl(folder), [folder] { return std::optional<QUrl>(folder); }, force,
        only ? QList<Rule>{*only} : m_rules, std::move(done));
}

void RulesRunner::run(const Rule& rule, std::function<void()> done) {
    // Its folder is found in the run's own work: "~name" is looked up there.
    queueScan(
        poolFor(rule.folder), [folder = rule.folder] { return folderURL(folder); }, true, {rule},
        std::move(done));
}

void RulesRunner::queueScan(QThreadPool* pool, std::function<std::optional<QUrl>()> folderOf, bool force,
                            const QList<Rule>& candidates, std::function<void()> done) {
    std::shared_ptr<Shared> shared = m_shared;
    QPointer<RulesRunner> self(this);
    auto job = std::make_shared<RunJob>();
    enqueue(pool, [self, shared, folderOf = std::move(folderOf), force, candidates,
                   settleWait = m_options.settleWait, job, done = std::move(done)] {
        // A folder of a user there is none of: nothing to read, nothing done.
        const std::optional<QUrl> folder = folderOf();
        const Scanned scanned =
            folder ? scanOn(*shared, *folder, force, candidates, settleWait, job) : Scanned();
        QMetaObject::invokeMethod(
            qApp,
            [self, folder, scanned, job, done] {
                // Queued after the row was asked for: it is there to finish.
                if (job->row) OperationCenter::shared().progress().finish(job->row.data());
                if (self && folder) {
                    self->deliver(*folder, scanned.applied);
                    if (scanned.settleIn) self->rescanLater(*folder, *scanned.settleIn);
                }
                if (done) done();
            },
            Qt::QueuedConnection);
    });
}

void RulesRunner::rescanLater(const QUrl& folder, double seconds) {
    // A little past the moment, so that the file is settled by then.
    const int ms = int(std::ceil(seconds * 1000.0)) + 500;
    const QDateTime when = QDateTime::currentDateTimeUtc().addMSecs(ms);
    // One arranged scan per folder, the earliest asked for.
    if (const auto it = m_rescans.constFind(folder); it != m_rescans.cend() && *it <= when) return;
    m_rescans.insert(folder, when);
    QPointer<RulesRunner> self(this);
    auto rescan = [self, folder, when] {
        if (!self) return;
        const auto it = self->m_rescans.constFind(folder);
        if (it == self->m_rescans.cend() || *it != when) return; // a sooner one took its place
        self->m_rescans.remove(folder);
        self->scan(folder, false);
    };
    if (m_options.rescanAfter)
        m_options.rescanAfter(ms, rescan);
    else
        QTimer::singleShot(ms, this, rescan);
}

RulesRunner::Scanned RulesRunner::scanOn(Shared& shared, const QUrl& folder, bool force,
                                         const QList<Rule>& candidates,
                                         const std::function<void()>& settleWait,
                                         const std::shared_ptr<RunJob>& job) {
    const QByteArray path = canonical(FileUrl::path(folder));
    QList<Rule> selected;
    for (const Rule& rule : candidates)
        if (rule.enabled)
            if (const std::optional<QByteArray> ruleFolder = folderPath(rule.folder);
                ruleFolder && canonical(*ruleFolder) == path)
                selected.append(rule);
    if (selected.isEmpty()) return {};
    struct Candidate {
        FileItem item;
        const Rule* rule;
        Date now;
    };
    QList<Candidate> matched;
    Scanned scanned;
    for (const FileItem& item : entriesOf(folder)) {
        if (item.kind != FileItem::Kind::file || item.name.startsWith(u'.')) continue;
        const Date now = Date::now();
        // A name still marking a download waits for its rename, which is a
        // change of the folder; a file a rule would take, still within its
        // quiet time, for a later scan.
        const std::optional<double> wait = SettledFiles::waitBefore(item, now);
        if (!wait) continue;
        if (*wait > 0) {
            const Rule::Facts facts = factsOf(item);
            if (std::any_of(selected.cbegin(), selected.cend(),
                            [&](const Rule& rule) { return rule.matches(facts, now); }))
                scanned.settleIn = std::min(scanned.settleIn.value_or(*wait), *wait);
            continue;
        }
        const QByteArray itemPath = item.path();
        const double modified = seconds(item);
        {
            const std::lock_guard guard(shared.lock);
            const auto seen = shared.processed.constFind(itemPath);
            if (!force && seen != shared.processed.constEnd() && *seen == modified) continue;
            // Before any rule is tried: a file no rule takes waits until it changes.
            shared.processed.insert(itemPath, modified);
        }
        const Rule::Facts facts = factsOf(item);
        for (const Rule& rule : std::as_const(selected))
            if (rule.matches(facts, now)) {
                matched.append({item, &rule, now});
                break;
            }
    }
    if (matched.isEmpty()) return scanned;
    // The centre's progress row (shown when the run takes over half a
    // second) with a Stop: the files not acted on yet stay as they are, and
    // wait until they change or a forced run.
    const QString title =
        L("Applying rules in \u201C%1\u201D").arg(FileName::displayText(FileUrl::lastComponent(folder)));
    QMetaObject::invokeMethod(
        qApp,
        [job, title] { job->row = OperationCenter::shared().beginJob(title, [job] { job->stop.set(); }); },
        Qt::QueuedConnection);
    // A file is taken only when no other program has it open and its size and
    // dates held still between two readings: a download that pauses under its
    // final name is not moved half-written.
    if (settleWait)
        settleWait();
    else
        QThread::msleep(settleMs);
    const FileInUse::Snapshot open = FileInUse::Snapshot::take();
    QList<Applied>& applied = scanned.applied;
    for (const Candidate& candidate : std::as_const(matched)) {
        if (job->stop.isOn()) break;
        const FileItem& item = candidate.item;
        const std::optional<FileItem> again = FileItem::make(item.url());
        const bool still = again && again->kind == item.kind && again->id == item.id &&
                           again->size == item.size && again->modified == item.modified;
        if (!still || open.contains(FileName::decode(item.path()))) {
            // Tried again at the next scan of the folder.
            const std::lock_guard guard(shared.lock);
            shared.processed.remove(item.path());
            continue;
        }
        const Rule& rule = *candidate.rule;
        Applied result;
        result.rule = rule.name;
        result.ruleID = rule.id;
        result.file = item.name;
        result.record = rule.apply(item, candidate.now, TrashCan::system());
        const QList<QUrl> results = result.record ? result.record->results() : QList<QUrl>();
        result.result = results.isEmpty() ? item.url() : results.last();
        // What the rule made is not new: a rename rule would otherwise
        // take its own result at the next change of the folder, for ever.
        for (const QUrl& made : results)
            if (const std::optional<FileItem> record = FileItem::make(made)) {
                const std::lock_guard guard(shared.lock);
                shared.processed.insert(record->path(), seconds(*record));
            }
        result.notify = hasAction(rule, Rule::Action::Case::notify);
        result.deleteAfter = hasAction(rule, Rule::Action::Case::deleteAfter);
        applied.append(result);
    }
    return scanned;
}

void RulesRunner::deliver(const QUrl& folder, const QList<Applied>& applied) {
    const bool notifies = RunMode::current().postsNotifications;
    for (const Applied& a : applied) {
        if (a.record) OperationCenter::shared().record(a.record);
        // Tracked once, however often the rule dates the file: a path listed
        // twice would be shown twice and sent to the Trash twice.
        if (a.deleteAfter) DeleteAfterPaths::append(UserDefaults::standard(), {Expiry::pathText(a.result)});
        if (a.notify) {
            if (notifies) {
                const QString title = QStringLiteral("New in “") +
                                      FileName::displayText(FileUrl::lastComponent(folder)) +
                                      QStringLiteral("”");
                const QString body = u'“' + FileName::displayText(FileUrl::lastComponent(a.result)) +
                                     QStringLiteral("” arrived — rule “") + a.rule + QStringLiteral("”.");
                NotificationRouter::shared().post(title, body, a.result);
            }
            m_lastNotified = a.result;
        }
        // A rule that couldn't do what it says is told at once, whatever its
        // actions: its row in the rules page shows it too, until a later run
        // of it succeeds.
        const QList<OperationRecord::Failure> failures =
            a.record ? a.record->failures() : QList<OperationRecord::Failure>();
        if (failures.isEmpty()) {
            m_problems.remove(a.ruleID);
        } else {
            const QString problem =
                u'“' + DisplayName::visible(a.file) + QStringLiteral("”: ") + failures.first().reason;
            m_problems.insert(a.ruleID, problem);
            if (notifies)
                NotificationRouter::shared().post(QStringLiteral("Rule “") + a.rule +
                                                      QStringLiteral("” couldn't finish"),
                                                  problem, a.result);
        }
        m_log.prepend(
            {QUuid::createUuid(), QDateTime::currentDateTime(), a.rule, a.file, a.record, a.ruleID});
        if (m_log.size() > logLimit) m_log.removeLast();
        Q_EMIT logChanged();
    }
}

std::optional<QString> RulesRunner::problem(const QUuid& rule) const {
    const auto it = m_problems.constFind(rule);
    if (it == m_problems.cend()) return std::nullopt;
    return *it;
}

QStringList RulesRunner::dryRun(const Rule& rule) {
    QStringList names;
    const std::optional<QUrl> folder = folderURL(rule.folder);
    if (!folder) return names;
    const Date now = Date::now();
    for (const FileItem& item : entriesOf(*folder))
        if (item.kind == FileItem::Kind::file && rule.matches(factsOf(item), now)) names.append(item.name);
    return names;
}

QStringList RulesRunner::whereFrom(const QUrl& url) {
    return DownloadSourceServices::whereFromsOf(FileUrl::path(url));
}

void RulesRunner::enqueue(QThreadPool* pool, std::function<void()> work) {
    m_queue->start(pool, std::move(work));
}

void RulesRunner::whenIdle(std::function<void()> done) {
    // The work a loading starts is queued once the rules are there.
    if (m_loading && !m_loaded) {
        m_whenLoaded.append([this, done = std::move(done)] { whenIdle(done); });
        return;
    }
    // The file's writes, then the work queued before this.
    SerialQueue* const queue = m_queue.get();
    m_fileQueue->start(WorkPools::cpu(), [queue, done = std::move(done)] {
        queue->start(WorkPools::cpu(), [done] {
            QMetaObject::invokeMethod(
                qApp, [done] { done(); }, Qt::QueuedConnection);
        });
    });
}

} // namespace kestrove
