/*
 * Keeps the state of a folder comparison: two folders, the compared rows, the filtered view of
 * them, a selection of paths and a plan waiting for approval. compare() does the slow work on a
 * pool, land() prepares counts and surviving selection there, and landed() takes them over on the
 * main thread. Changes to files go through propose(), which only stores a plan, and apply(), which
 * carries it out and then compares again. Views learn about new state from changed().
 */
#include "Tools/Compare/FolderDiffModel.h"

#include "Browser/Pane/FolderViewController.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThreadPool>

namespace kestrove {

namespace {

using FolderSync::Difference;

// A missing and an empty URL both become "no folder". Other URLs are brought to one standard
// directory form, so that sameFolder() can compare plain paths.
std::optional<QUrl> standardizedFolder(const std::optional<QUrl>& url) {
    if (!url || url->isEmpty()) return std::nullopt;
    return FileUrl::asDirectory(FileUrl::standardized(*url), true);
}

// Two sides without a folder do not count as the same.
bool sameFolder(const std::optional<QUrl>& a, const std::optional<QUrl>& b) {
    return a && b && FileUrl::path(*a) == FileUrl::path(*b);
}

std::optional<QUrl> askForFolder(const QString& message, QWidget* parent) {
    Desk::FileQuestion question;
    question.parent = parent;
    question.title = message;
    question.pick = Desk::FileQuestion::Pick::folder;
    question.acceptLabel = L("Compare");
    const QList<QUrl> urls = Desk::shared().choose(question);
    if (urls.isEmpty()) return std::nullopt;
    return urls.first();
}

// Runs `work` on `pool` and hands its result to `then` on the main thread.
template <typename T>
void inBackground(QThreadPool* pool, std::function<T()> work, std::function<void(T)> then) {
    // The receiver is the application and not the model, so `then` still runs when the model is
    // gone; callbacks therefore hold a QPointer and test it themselves.
    WorkPools::run(pool, qApp, std::move(work), std::move(then));
}

} // namespace

// Fixed names that do not change with the language, unlike title().
QString FolderDiffModel::toString(Filter filter) {
    switch (filter) {
    case Filter::differences:
        return QStringLiteral("differences");
    case Filter::onlyLeft:
        return QStringLiteral("onlyLeft");
    case Filter::onlyRight:
        return QStringLiteral("onlyRight");
    case Filter::leftNewer:
        return QStringLiteral("leftNewer");
    case Filter::rightNewer:
        return QStringLiteral("rightNewer");
    case Filter::different:
        return QStringLiteral("different");
    case Filter::same:
        return QStringLiteral("same");
    }
    return {};
}

// One row can belong to several filters: everything but `same` falls under `differences`, which is
// also the only filter that includes `unknown`. `different` joins differing contents and differing
// modes.
QSet<Difference> FolderDiffModel::kinds(Filter filter) {
    switch (filter) {
    case Filter::differences:
        return {Difference::onlyLeft,   Difference::onlyRight,         Difference::leftNewer,
                Difference::rightNewer, Difference::differentContents, Difference::differentMode,
                Difference::unknown};
    case Filter::onlyLeft:
        return {Difference::onlyLeft};
    case Filter::onlyRight:
        return {Difference::onlyRight};
    case Filter::leftNewer:
        return {Difference::leftNewer};
    case Filter::rightNewer:
        return {Difference::rightNewer};
    case Filter::different:
        return {Difference::differentContents, Difference::differentMode};
    case Filter::same:
        return {Difference::same};
    }
    return {};
}

QString FolderDiffModel::title(Filter filter) {
    switch (filter) {
    case Filter::differences:
        return L("All differences");
    case Filter::onlyLeft:
        return L("Only left");
    case Filter::onlyRight:
        return L("Only right");
    case Filter::leftNewer:
        return L("Newer left");
    case Filter::rightNewer:
        return L("Newer right");
    case Filter::different:
        return L("Different");
    case Filter::same:
        return L("Same");
    }
    return {};
}

FolderDiffModel::FolderDiffModel(const std::optional<QUrl>& left, const std::optional<QUrl>& right,
                                 QObject* parent)
    : QObject(parent), m_left(standardizedFolder(left)), m_right(standardizedFolder(right)) {
    // A folder is not compared with itself: the left side is kept and the right one is left to be
    // chosen.
    if (sameFolder(m_left, m_right)) m_right.reset();
}

FolderViewController* FolderDiffModel::pane() const {
    // The cast relies on setPane() accepting nothing but a FolderViewController; without a pane
    // the result is null.
    return static_cast<FolderViewController*>(m_pane.data());
}

void FolderDiffModel::setPane(FolderViewController* pane) {
    m_pane = pane;
}

const std::optional<QUrl>& FolderDiffModel::side(FolderDiff::Side side) const {
    return side == FolderDiff::Side::left ? m_left : m_right;
}

void FolderDiffModel::setFilter(Filter filter) {
    m_filter = filter;
    // The rows stay valid under another filter, so no new comparison is needed, in contrast to
    // setByContents(), which changes how the rows themselves are judged.
    refilter();
    Q_EMIT changed();
}

void FolderDiffModel::setByContents(bool on) {
    m_byContents = on;
    compare();
}

void FolderDiffModel::setSelection(const QSet<QString>& paths) {
    // An unchanged selection emits nothing, so a view that hands its selection back on changed()
    // does not start a loop.
    if (paths == m_selection) return;
    m_selection = paths;
    Q_EMIT changed();
}

void FolderDiffModel::cancelPending() {
    m_pending.reset();
    Q_EMIT changed();
}

void FolderDiffModel::compare() {
    // A waiting plan was made from the old rows and must not be applied after new ones arrive.
    m_pending.reset();
    if (!ready()) {
        m_rows = {};
        m_shown.clear();
        Q_EMIT changed();
        return;
    }
    m_comparing = true;
    // Marks this run as the current one. If a second comparison starts before the first has
    // landed, the first brings 1, finds 2 and is ignored by landed().
    const quint64 generation = ++m_generation;
    const QUrl left = *m_left, right = *m_right;
    const bool byContents = m_byContents;
    // The comparison always runs to its end; an older one's result is dropped.
    inBackground<Landing>(
        WorkPools::forUrl(left),
        [left, right, byContents, asked = m_selection] {
            return land(FolderDiff::treeOrder(FolderSync::compare(left, right, byContents)), asked);
        },
        [weak = QPointer<FolderDiffModel>(this), generation](Landing landing) {
            if (weak) weak->landed(generation, std::move(landing));
        });
    Q_EMIT changed();
}

// Works on its arguments alone, which lets it run on the worker and, from landed(), on the main
// thread. It walks the rows once for two purposes: which of the `asked` paths still exist, and how
// many rows each filter would match.
FolderDiffModel::Landing FolderDiffModel::land(FolderSync::Rows rows, QSet<QString> asked) {
    Landing out;
    // The sets are built once per filter here and not again for every row.
    std::array<QSet<Difference>, allFilters.size()> counted;
    for (size_t k = 0; k < allFilters.size(); ++k)
        counted[k] = kinds(allFilters[k]);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Paths are only built when something was selected. This comes before the skip below, so a
        // folder present on both sides can stay selected although it is not counted.
        if (!asked.isEmpty()) {
            const QString path = rows.path(i);
            if (asked.contains(path)) out.kept.insert(path);
        }
        if (rows.isTree(i, true) && rows.isTree(i, false)) continue;
        const Difference difference = rows.difference(i);
        // A row that is newer on the left adds one to "leftNewer" and one to "differences", so the
        // counts overlap and their sum can exceed the number of rows.
        for (size_t k = 0; k < allFilters.size(); ++k)
            if (counted[k].contains(difference)) out.counts[allFilters[k]] += 1;
    }
    out.rows = std::move(rows);
    out.asked = std::move(asked);
    return out;
}

void FolderDiffModel::landed(quint64 generation, Landing landing) {
    // Must come before anything is stored, or a slow older comparison would overwrite the rows of
    // a newer one.
    if (generation != m_generation) return;
    // A path chosen while the comparison ran is looked for here.
    if (!(m_selection - landing.asked).isEmpty()) landing = land(std::move(landing.rows), m_selection);
    m_rows = std::move(landing.rows);
    m_counts = std::move(landing.counts);
    // Drops paths that the new rows no longer contain. With a and b asked for and only a found, a
    // stays; a path deselected meanwhile does not come back, since this only removes.
    m_selection.intersect(landing.kept);
    m_comparing = false;
    refilter();
    Q_EMIT changed();
}

// Has to follow each change of the rows or the filter, otherwise m_shown would describe an earlier
// state.
void FolderDiffModel::refilter() {
    m_shown = FolderDiff::visible(m_rows, kinds(m_filter));
}

void FolderDiffModel::swapSides() {
    std::swap(m_left, m_right);
    // The selected paths were picked under the old arrangement of sides, so the selection starts
    // empty, as it does in set().
    m_selection.clear();
    compare();
}

void FolderDiffModel::set(FolderDiff::Side side, const QUrl& folder) {
    (side == FolderDiff::Side::left ? m_left : m_right) = standardizedFolder(folder);
    m_selection.clear();
    compare();
}

QString FolderDiffModel::chooseMessage(FolderDiff::Side side) const {
    if (side == FolderDiff::Side::left) return L("Choose the folder for the left side.");
    const QString name = m_left ? DisplayName::visible(FileUrl::lastComponent(*m_left)) : QString();
    return L("Choose the folder to compare with “%1”.", name);
}

void FolderDiffModel::choose(FolderDiff::Side side, QWidget* parent) {
    const QString message = chooseMessage(side);
    const std::optional<QUrl> folder = askForFolder(message, parent);
    // Closing the dialog without a choice leaves both sides and the current comparison untouched.
    if (folder && !folder->isEmpty()) set(side, *folder);
}

FolderDiff::Plan FolderDiffModel::plan(FolderDiff::Action action,
                                       const std::optional<QSet<QString>>& paths) const {
    // Unset and empty mean different things: makeRightMatchLeft passes no set and ignores both
    // `paths` and the selection, while the other actions with nothing selected pass an empty set.
    std::optional<QSet<QString>> chosen;
    if (action != FolderDiff::Action::makeRightMatchLeft) chosen = paths ? *paths : m_selection;
    return FolderDiff::plan(action, m_rows, chosen, true);
}

void FolderDiffModel::propose(FolderDiff::Action action, const std::optional<QSet<QString>>& paths) {
    FolderDiff::Plan planned = plan(action, paths);
    // An empty plan is not stored. The status then says why: the plan's own summary when some
    // entries could not be read, otherwise a plain notice.
    if (planned.isEmpty()) {
        beep();
        m_status = planned.unreadable.isEmpty() ? L("Nothing to do for that.") : planned.summary();
    } else {
        m_status.clear();
        // No file is touched yet; the plan waits here for apply() or cancelPending().
        m_pending = Pending{action, std::move(planned)};
    }
    Q_EMIT changed();
}

QString FolderDiffModel::doneText(qsizetype failures) {
    if (failures == 0) return L("Done. Undo (Ctrl+Z) puts it all back.");
    return LN("Done, with %n problem (see Edit › Show Problems).",
              "Done, with %n problems (see Edit › Show Problems).", failures);
}

void FolderDiffModel::apply() {
    if (!m_pending || !ready()) return;
    // Copied before the reset, which destroys the plan inside m_pending. Clearing it at once also
    // means a second call finds nothing to apply.
    const FolderDiff::Plan planned = m_pending->plan;
    m_pending.reset();
    m_status = L("Working…");
    // The same flag as for a comparison marks the model as busy; it is cleared in landed(), after
    // the comparison that follows the work.
    m_comparing = true;
    const QUrl left = *m_left, right = *m_right;
    // The worker uses this pointer later, so a trash object set from outside has to outlive the
    // whole operation.
    const TrashCan* chosenTrash = trash ? trash : &TrashCan::system();
    // The record is kept and reported even when the page has gone meanwhile.
    inBackground<OperationRecordPtr>(
        WorkPools::forUrl(left),
        [planned, left, right, chosenTrash] { return FolderDiff::apply(planned, left, right, *chosenTrash); },
        [weak = QPointer<FolderDiffModel>(this)](OperationRecordPtr record) {
            // These steps come before the test of `weak`, because the files have been changed
            // whether or not anyone is still looking.
            OperationCenter::shared().record(record);
            const QList<OperationRecord::Failure> failures = record->failures();
            OperationCenter::shared().report(failures, QStringLiteral("copy"));
            if (!weak) return;
            // The status is set first, since compare() emits changed() and so brings it to the
            // views along with the new run.
            weak->m_status = doneText(failures.size());
            weak->m_selection.clear();
            weak->compare();
        });
    Q_EMIT changed();
}

std::optional<QUrl> FolderDiffModel::url(const FolderSync::Row& row, FolderDiff::Side side) const {
    const std::optional<QUrl>& folder = this->side(side);
    const std::optional<FileItem>& item = side == FolderDiff::Side::left ? row.left : row.right;
    // A row found on one side only has no URL on the other.
    if (!folder || !item) return std::nullopt;
    // The directory flag comes from the item on the asked side, because one path can be a folder
    // on the left and a file on the right.
    return FolderSync::urlOf(*folder, row.path, item->isDirectoryLike());
}

void FolderDiffModel::beep() const {
    PaneServices::application().beep();
}

} // namespace kestrove
