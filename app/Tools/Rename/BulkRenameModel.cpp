/*
 * Turns the Rename page's fields into a plan of new names and carries it out. A changed field asks
 * for a plan; startPlan works it out on a pool from a snapshot of the inputs, and the answer is
 * shown only if those inputs still hold. Dates the plan lacks are queued, read in a batch and
 * cached, which raises the cache version and so asks for another plan. apply takes the same route:
 * it waits for a plan started after the press and hands it to perform. The AI mode's names come
 * from a chain of suggestNext calls.
 */
#include "Tools/Rename/BulkRenameModel.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileCore/FileItem.h"
#include "FileOps/Finders/OnDeviceModel.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/OffMain.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>
#include <limits>

namespace kestrove {

namespace {

void beep() {
    Desk::shared().beep();
}

// a + b and a × b held at the 64-bit limits instead of overflowing.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    // A sum overflows only when both numbers share a sign, so the sign of b alone tells which
    // limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}
int64_t saturatingMultiply(int64_t a, int64_t b) {
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return product;
}

int64_t decimalDigits(int64_t value) {
    // The magnitude as unsigned, so that the most negative value has one too.
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    // Starts at 1 because 0 still takes one digit. The sign isn't counted: -45 gives 2.
    int64_t count = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++count;
    }
    return count;
}

} // namespace

// One suggestion pass. The pointer identifies the pass, and the flag reaches a step still waiting
// for its answer, which looks at it before going on to the next file.
struct BulkRenameModel::Task {
    bool cancelled = false;
};

const QList<BulkRenameModel::Mode>& BulkRenameModel::allModes() {
    // modeFromString searches this list, so a mode left out here could not be read back from its
    // name.
    static const QList<Mode> modes{Mode::pattern,    Mode::replace, Mode::number,
                                   Mode::changeCase, Mode::date,    Mode::ai};
    return modes;
}

QString BulkRenameModel::toString(Mode mode) {
    switch (mode) {
    case Mode::pattern:
        return QStringLiteral("pattern");
    case Mode::replace:
        return QStringLiteral("replace");
    case Mode::number:
        return QStringLiteral("number");
    case Mode::changeCase:
        return QStringLiteral("changeCase");
    case Mode::date:
        return QStringLiteral("date");
    case Mode::ai:
        return QStringLiteral("ai");
    }
    return {};
}

std::optional<BulkRenameModel::Mode> BulkRenameModel::modeFromString(const QString& raw) {
    for (Mode mode : allModes())
        if (toString(mode) == raw) return mode;
    return std::nullopt;
}

std::optional<Date> BulkRenameModel::Readers::date(const QUrl& url, RenameStep::DateSource source) const {
    return RenamePlan::fileDate(url, source);
}

std::optional<QString> BulkRenameModel::Readers::suggestion(const QUrl& url, Date created) const {
    return OnDeviceModel::suggestName(url, created);
}

BulkRenameModel::BulkRenameModel(const QList<QUrl>& files, QObject* parent)
    : BulkRenameModel(files, std::make_shared<const Readers>(), parent) {}

BulkRenameModel::BulkRenameModel(const QList<QUrl>& files, std::shared_ptr<const Readers> readers, QObject* parent)
    : QObject(parent), urls(files), m_readers(std::move(readers)) {
    // Every change of a field may change the plan: a new one is asked for
    // (nothing when the fields that make it are as they were).
    connect(this, &BulkRenameModel::changed, this, &BulkRenameModel::askPlan);
    // Nothing has emitted changed yet, so the first plan is asked for directly.
    askPlan();
}

BulkRenameModel::~BulkRenameModel() {
    *m_alive = false;
}

void BulkRenameModel::setMode(Mode newMode) {
    if (newMode == mode) return;
    const bool entersAI = newMode == Mode::ai;
    mode = newMode;
    Q_EMIT changed();
    if (entersAI) startSuggestions();
}

RenameStep::Numbering BulkRenameModel::numbering() const {
    const int64_t count = urls.size();
    // The width comes from the last number: 12 files from 1 in steps of 1 end at 1 + 11 × 1 = 12,
    // so two digits. An empty list is treated like a single file, and huge values stay at the
    // limit instead of wrapping.
    const int64_t last = saturatingAdd(start, saturatingMultiply(std::max<int64_t>(count - 1, 0), step));
    return {start, step, digits >= 0 ? digits : decimalDigits(last)};
}

QList<RenameStep> BulkRenameModel::steps() const {
    switch (mode) {
    case Mode::pattern:
        return {RenameStep::pattern(pattern, numbering(), dateSource, dateFormat)};
    case Mode::replace:
        return {RenameStep::replace(find, replacement, regex, matchCase)};
    case Mode::number:
        // With the number instead of the name the separator is dropped, so editing it then leaves
        // the steps equal and asks for no new plan.
        return {RenameStep::number(numbering(), place,
                                   place == RenameStep::NumberPlace::instead ? QString() : separator)};
    case Mode::changeCase:
        return {RenameStep::changeCase(caseStyle)};
    case Mode::date:
        return {RenameStep::addDate(dateSource, dateFormat, dateAtEnd)};
    case Mode::ai:
        return {};
    }
    return {};
}

RenamePlan BulkRenameModel::plan() const {
    // Looking up a date may queue a read, which changes the model. The callback holds the model by
    // a bare pointer, so it asks m_alive first and gives no date once the model has gone.
    auto* self = const_cast<BulkRenameModel*>(this);
    std::weak_ptr<bool> alive = m_alive;
    RenamePlan::DateCallback date = [self, alive](const QUrl& url,
                                                  RenameStep::DateSource source) -> std::optional<Date> {
        const auto living = alive.lock();
        if (!living || !*living) return std::nullopt;
        return self->cachedDate(url, source);
    };
    return RenamePlan(urls, steps(), mode == Mode::ai ? suggested : QHash<QUrl, QString>(), Date::now(), {},
                      date);
}

namespace {

QString dateKey(const QUrl& url, RenameStep::DateSource source) {
    return RenameStep::toString(source) + u'|' + FileName::decode(FileUrl::path(url));
}

} // namespace

std::optional<Date> BulkRenameModel::cachedDate(const QUrl& url, RenameStep::DateSource source) {
    const QString key = dateKey(url, source);
    // A stored none is a hit too: a file known to have no date isn't read again.
    if (const auto found = m_dateCache.constFind(key); found != m_dateCache.constEnd()) return *found;
    wantDate(key, url, source);
    return std::nullopt;
}

void BulkRenameModel::wantDate(const QString& key, const QUrl& url, RenameStep::DateSource source) {
    // A date read may open the file's photo metadata or the whole PDF: it is
    // read on a worker, and the page renders again when the dates are in.
    // Until then the plan has no date for the file and apply refuses.
    if (!m_dateCache.contains(key) && !m_datesWanted.contains(key) && !m_datesInFlight.contains(key)) {
        // The first wanted date schedules readDates through the event loop; those that follow
        // before it runs only join the batch, so the dates one plan lacks are read together.
        m_datesWanted.insert(key, {url, source});
        if (!m_readScheduled) {
            m_readScheduled = true;
            QMetaObject::invokeMethod(this, &BulkRenameModel::readDates, Qt::QueuedConnection);
        }
    }
}

BulkRenameModel::PlanInputs BulkRenameModel::planInputs() const {
    // Suggestions count only in the AI mode, so names that arrive while another mode is chosen
    // cause no new plan.
    return {steps(), mode == Mode::ai ? suggested : QHash<QUrl, QString>(), m_datesVersion};
}

bool BulkRenameModel::planPending() const {
    return m_planRunning || !m_shownInputs || *m_shownInputs != planInputs();
}

void BulkRenameModel::askPlan() {
    if (m_planRunning) return; // asked again when the running one comes back
    // An apply gets a new plan even when the inputs are unchanged, since the folders may have
    // changed on disk after the shown plan was made.
    if (!m_applyWanted && m_shownInputs && *m_shownInputs == planInputs()) return;
    startPlan();
}

void BulkRenameModel::startPlan() {
    // The plan lists the items' folders and reads their statuses: it is
    // worked out on their volume's pool, so a mount that stops answering
    // holds back only the plan. Its dates come from a copy of the cache
    // taken here; those it lacks are read afterwards, as for a plan made here.
    using Missing = QHash<QString, std::pair<QUrl, RenameStep::DateSource>>;
    struct Answer {
        RenamePlan plan;
        Missing missing;
    };
    const PlanInputs inputs = planInputs();
    m_planRunning = true;
    // Marks this plan as the one apply waits for. A plan already running when Rename was pressed
    // lacks the mark; once it is back, askPlan starts the one that counts.
    if (m_applyWanted) m_applyPlanStarted = true;
    WorkPools::run(
        WorkPools::forUrls(urls), this,
        [urls = urls, inputs, cache = m_dateCache] {
            Answer answer;
            // Called on this thread only, by the plan being made here.
            RenamePlan::DateCallback date = [&cache, &answer](const QUrl& url,
                                                              RenameStep::DateSource source) {
                const QString key = dateKey(url, source);
                if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
                // The date queue belongs to the main thread, so the missing dates travel back
                // inside the answer.
                answer.missing.insert(key, {url, source});
                return std::optional<Date>();
            };
            answer.plan = RenamePlan(urls, inputs.steps, inputs.edited, Date::now(), {}, date);
            return answer;
        },
        [this, inputs](Answer answer) {
            m_planRunning = false;
            const bool current = inputs == planInputs();
            const bool forApply = m_applyWanted && m_applyPlanStarted;
            // An outdated answer is dropped whole, with its list of missing dates; the askPlan at
            // the end starts again from the current fields.
            if (current) {
                // Queued before the apply check below: datesPending then turns true, and a plan
                // that lacks dates is refused.
                for (auto it = answer.missing.constBegin(); it != answer.missing.constEnd(); ++it)
                    wantDate(it.key(), it.value().first, it.value().second);
                m_shown = std::move(answer.plan);
                m_shownInputs = inputs;
            }
            if (forApply) {
                // Both flags are cleared before anything else is called, so the askPlan at the end
                // makes no further plan for this apply.
                m_applyWanted = false;
                m_applyPlanStarted = false;
                if (current && m_shown->isValid() && !suggesting && !datesPending()) {
                    perform(*m_shown);
                } else {
                    // Something changed since Rename was pressed: nothing is renamed.
                    beep();
                    renaming = false;
                    Q_EMIT changed();
                    if (onApplied) onApplied(false);
                }
            }
            if (current) Q_EMIT planned();
            askPlan();
        });
}

void BulkRenameModel::readDates() {
    // Reset first, so that dates wanted from here on schedule a run of their own.
    m_readScheduled = false;
    if (m_datesWanted.isEmpty()) return;
    // The batch moves from wanted to in flight before set emits changed; a plan that asks for the
    // same dates meanwhile finds them there and doesn't queue them twice.
    const QHash<QString, std::pair<QUrl, RenameStep::DateSource>> wanted = m_datesWanted;
    m_datesWanted.clear();
    for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it)
        m_datesInFlight.insert(it.key());
    set(readingDates, true);
    QPointer<BulkRenameModel> weak(this);
    using Dates = QHash<QString, std::optional<Date>>;
    offMain<Dates>(
        WorkPools::forUrls(urls),
        [wanted, readers = m_readers] {
            Dates read;
            for (auto it = wanted.constBegin(); it != wanted.constEnd(); ++it) {
                const auto& [url, source] = it.value();
                read.insert(it.key(), readers->date(url, source));
            }
            return read;
        },
        [weak](const Dates& read) {
            if (!weak) return;
            for (auto it = read.constBegin(); it != read.constEnd(); ++it) {
                weak->m_dateCache.insert(it.key(), it.value());
                weak->m_datesInFlight.remove(it.key());
            }
            // The new version makes the inputs differ, so the changed below brings a plan with
            // these dates. readingDates is written directly, to send that signal only once, and
            // stays true while another batch is in flight.
            ++weak->m_datesVersion;
            weak->readingDates = !weak->m_datesInFlight.isEmpty();
            Q_EMIT weak->changed();
        });
}

std::optional<QString> BulkRenameModel::regexProblem() const {
    if (mode != Mode::replace || !regex || find.isEmpty()) return std::nullopt;
    if (QRegularExpression(find).isValid()) return std::nullopt;
    return L("That pattern isn't a valid regular expression.");
}

// For a.jpg, "Trip: Rome/Milan " becomes "Trip - Rome-Milan.jpg". Trimming comes after the
// replacements, because a leading ":" turns into a space and a dash.
QString BulkRenameModel::fittedSuggestion(const QString& suggestion, const QUrl& url) {
    QString name = suggestion;
    name.replace(u'/', u'-');
    name.replace(u':', QStringLiteral(" -"));
    qsizetype first = 0, last = name.size();
    while (first < last && (name[first] == u' ' || name[first] == u'\t'))
        ++first;
    while (last > first && (name[last - 1] == u' ' || name[last - 1] == u'\t'))
        --last;
    name = name.mid(first, last - first);
    const QString ext = FileItem::extensionOf(FileUrl::lastComponent(url));
    if (!ext.isEmpty()) name += u'.' + ext;
    return name;
}

void BulkRenameModel::startSuggestions() {
    // One stored name, even a typed one, is enough to hold back a pass. A stopped pass also blocks
    // a new one until its current file has answered.
    if (m_task || !suggested.isEmpty()) return;
    suggesting = true;
    suggestedCount = 0;
    m_task = std::make_shared<Task>();
    Q_EMIT changed();
    suggestNext(m_task, 0);
}

void BulkRenameModel::stopSuggestions() {
    if (m_task) m_task->cancelled = true;
}

// Each step reads one file off the main thread and its answer calls the next, so names come in
// list order and one at a time. Past the last file, or when cancelled, the pass ends and the names
// stored so far stay.
void BulkRenameModel::suggestNext(std::shared_ptr<Task> task, qsizetype index) {
    if (task->cancelled || index >= urls.size()) {
        if (m_task == task) m_task.reset();
        set(suggesting, false);
        return;
    }
    const QUrl url = urls[index];
    QPointer<BulkRenameModel> weak(this);
    offMain<std::optional<QString>>(
        WorkPools::forUrls(urls),
        [url, readers = m_readers] {
            const Date date = RenamePlan::fileDates(url).created;
            return readers->suggestion(url, date);
        },
        [weak, task, url, index](const std::optional<QString>& answer) {
            if (!weak) return;
            // Without an answer the file's present name is stored, so it has an entry and counts
            // as done all the same.
            weak->suggested.insert(url,
                                   answer ? fittedSuggestion(*answer, url) : FileUrl::lastComponent(url));
            ++weak->suggestedCount;
            Q_EMIT weak->changed();
            weak->suggestNext(task, index + 1);
        });
}

QString BulkRenameModel::suggestion(const QUrl& url) const {
    if (const auto found = suggested.constFind(url); found != suggested.constEnd()) return *found;
    return FileUrl::lastComponent(url);
}

void BulkRenameModel::setSuggestion(const QUrl& url, const QString& name) {
    if (const auto found = suggested.constFind(url); found != suggested.constEnd() && *found == name) return;
    suggested.insert(url, name);
    Q_EMIT changed();
}

bool BulkRenameModel::apply() {
    // The shown plan serves only as a quick gate here; the rename itself runs on the new one.
    if (!m_shown || !m_shown->isValid() || suggesting || renaming || datesPending()) {
        beep();
        return false;
    }
    // Renamed by a plan made afresh for the current fields when it comes.
    m_applyWanted = true;
    m_applyPlanStarted = false;
    // Holds off a second apply until this one has ended, whether its plan was refused or its
    // rename has finished.
    renaming = true;
    askPlan();
    Q_EMIT changed();
    return true;
}

void BulkRenameModel::perform(const RenamePlan& current) {
    // Through the operation centre: a progress row after half a second with
    // a Stop that puts every file back under its old name.
    OperationCenter::Change change;
    change.title = urls.size() == 1 ? L("Renaming \u201C%1\u201D").arg(FileUrl::lastComponent(urls.first()))
                                    : LN("Renaming %n item", "Renaming %n items", urls.size());
    change.verb = QStringLiteral("rename");
    change.items = urls;
    // The plan is captured by copy, since m_shown may be replaced by a newer plan while the worker
    // still renames.
    change.work = [current](const std::function<bool()>& stopped) {
        OperationCenter::Outcome outcome;
        try {
            outcome.record = current.apply({}, stopped);
        } catch (const std::exception& error) {
            // Shown on the page; the whole batch was put back.
            outcome.value = QString::fromUtf8(error.what());
        }
        return outcome;
    };
    QPointer<BulkRenameModel> weak(this);
    OperationCenter::shared().perform(std::move(change), [weak](const OperationCenter::Outcome& outcome) {
        // A finished rename is one undo step even when its page has gone.
        if (!weak) return;
        weak->renaming = false;
        // An exception in the work leaves the record empty, and that is what counts as failure
        // here; the value then holds its message.
        if (!outcome.record) {
            weak->failure = L("%1 Nothing was changed.", outcome.value.toString());
            Q_EMIT weak->changed();
            if (weak->onApplied) weak->onApplied(false);
            return;
        }
        weak->failure.reset();
        Q_EMIT weak->changed();
        // The pane and the results are kept in locals: closing the page may let go of the model,
        // so nothing after the close reads from it.
        QPointer<FolderViewController> pane(BrowserWindowController::activeFolder());
        const QList<QUrl> renamed = outcome.record->results();
        if (weak->onApplied) weak->onApplied(true);
        ToolWindow::close(BulkRename::identifier);
        if (pane) pane->selectAfterReload(renamed);
    });
}

} // namespace kestrove
