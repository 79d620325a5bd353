/*
 * Holds the state behind a page that moves files by typed rules. Each change of folder, text or
 * depth goes through refresh(), which plans on a worker and brings the plan back to the main
 * thread. apply() then performs exactly the plan last delivered, through OperationCenter, and
 * refreshes afterwards. Views follow the changed() signal, and a generation counter decides which
 * worker result still counts.
 */
#include "Tools/Organize/MoveByRuleModel.h"

#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Desk.h"
#include "Support/OffMain.h"
#include "Support/Preferences.h"
#include "Tools/Organize/SavedMoves.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QApplication>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QUndoStack>

namespace kestrove {

namespace {

void beep() {
    Desk::shared().beep();
}

// A standardized path with a leading "/private" dropped ("/private/var/x"
// and "/var/x" are one place).
QByteArray comparablePath(const QUrl& url) {
    QByteArray path = FileUrl::standardizedPath(FileUrl::path(url));
    // Testing with the trailing slash leaves "/privateer/x" alone, and cutting only 8 characters
    // keeps the slash that starts the remaining path.
    if (path.startsWith("/private/")) path = path.mid(8);
    return path;
}

// A path with the home folder written "~".
QString tildePath(const QByteArray& path) {
    const QByteArray home = SupportPaths::home();
    // An empty home or "/" is not abbreviated, since nearly every absolute path would then match.
    // The added slash below keeps a sibling such as "/home/ann2" from matching the home
    // "/home/ann".
    if (!home.isEmpty() && home != "/") {
        if (path == home) return QStringLiteral("~");
        if (path.startsWith(home + '/')) return u'~' + FileName::decode(path.mid(home.size()));
    }
    return FileName::decode(path);
}

// A saved folder text as a folder URL, a leading "~" meaning the home folder
// of whoever runs the program.
QUrl expandedFolder(const QString& text) {
    QByteArray path = FileName::encode(text);
    // "~" alone becomes the home folder and "~/x" becomes home plus "/x"; a name such as "~old" is
    // kept literally.
    if (path == "~" || path.startsWith("~/")) path = SupportPaths::home() + path.mid(1);
    return FileUrl::fromPath(path, true);
}

} // namespace

// The first string of a pair ends up in the rule text that gets planned and saved, the second is
// only a label. The empty phrase makes addBuiltRule() leave the age out.
const QList<std::pair<QString, QString>>& MoveByRuleModel::ages() {
    static const QList<std::pair<QString, QString>> table{
        {QString(), QStringLiteral("of any age")},
        {QStringLiteral("older than 7 days"), QStringLiteral("older than a week")},
        {QStringLiteral("older than 30 days"), QStringLiteral("older than 30 days")},
        {QStringLiteral("older than 90 days"), QStringLiteral("older than 90 days")},
        {QStringLiteral("older than 1 year"), QStringLiteral("older than a year")},
        {QStringLiteral("from this week"), QStringLiteral("from this week")},
        {QStringLiteral("from today"), QStringLiteral("from today")},
    };
    return table;
}

const QList<std::pair<QString, QString>>& MoveByRuleModel::whichChoices() {
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("pdfs"), QStringLiteral("PDFs")},
        {QStringLiteral("screenshots"), QStringLiteral("Screenshots")},
        {QStringLiteral("images"), QStringLiteral("Pictures")},
        {QStringLiteral("videos"), QStringLiteral("Videos")},
        {QStringLiteral("audio"), QStringLiteral("Audio")},
        {QStringLiteral("documents"), QStringLiteral("Documents")},
        {QStringLiteral("spreadsheets"), QStringLiteral("Spreadsheets")},
        {QStringLiteral("presentations"), QStringLiteral("Presentations")},
        {QStringLiteral("archives"), QStringLiteral("Archives")},
        {QStringLiteral("dmg"), QStringLiteral("Disk images")},
        {QStringLiteral("files"), QStringLiteral("Any file")},
    };
    return table;
}

MoveByRuleModel::MoveByRuleModel(const QUrl& folder, QObject* parent) : MoveByRuleModel(folder, Options(), parent) {}

MoveByRuleModel::MoveByRuleModel(const QUrl& folder, Options options, QObject* parent)
    : QObject(parent), saved(SavedMoves::all()), m_folder(folder),
      m_options(std::make_shared<const Options>(std::move(options))) {
    connect(&SavedMoves::notifier(), &SavedMoves::Notifier::changed, this, [this] {
        saved = SavedMoves::all();
        Q_EMIT changed();
    });
    // Undo and redo put files back or move them again: the preview follows.
    QUndoStack& undo = OperationCenter::shared().undoManager();
    // Taken before connecting, so that the first signal has a position to be compared with.
    m_undoIndex = undo.index();
    m_undoCount = undo.count();
    connect(&undo, &QUndoStack::indexChanged, this, [this, &undo](int index) {
        const bool undone = index < m_undoIndex;
        // A new operation pushed on top raises index and count together, say from 3 of 3 to 4 of
        // 4, and is not taken for a redo. Going from 3 of 4 to 4 of 4 is one.
        const bool redone = index > m_undoIndex && undo.count() == m_undoCount;
        m_undoIndex = index;
        m_undoCount = undo.count();
        if (undone || redone) refresh();
    });
    refresh();
}

MoveByRuleModel::~MoveByRuleModel() = default;

void MoveByRuleModel::setFolder(const QUrl& folder) {
    m_folder = folder;
    Q_EMIT changed();
    refresh();
}

void MoveByRuleModel::setText(const QString& text) {
    m_text = text;
    status.clear();
    Q_EMIT changed();
    refresh();
}

void MoveByRuleModel::setDeep(bool deep) {
    m_deep = deep;
    Q_EMIT changed();
    refresh();
}

// Starts from the loaded command so that its id survives and saving again keeps the same identity.
// The folder is written with "~", which expandedFolder() reverses on load.
MoveCommand MoveByRuleModel::command() const {
    MoveCommand result = loaded ? *loaded : MoveCommand(QString(), QString(), QString(), false);
    result.folder = tildePath(FileUrl::standardizedPath(FileUrl::path(m_folder)));
    result.text = m_text;
    result.deep = m_deep;
    if (!saveName.isEmpty()) result.name = saveName;
    return result;
}

QString MoveByRuleModel::show(const QUrl& url) const {
    QByteArray prefix = comparablePath(m_folder);
    // The closing slash makes "/a/b" contain "/a/b/c.txt", shown as "c.txt", but not
    // "/a/bc/d.txt". The root folder already ends in one and gets no second.
    if (!prefix.endsWith('/')) prefix += '/';
    const QByteArray path = comparablePath(url);
    if (path.startsWith(prefix)) return FileName::decode(path.mid(prefix.size()));
    return tildePath(path);
}

bool MoveByRuleModel::hasUnclearLine() const {
    return plan && !plan->unreadLines().isEmpty();
}

QString MoveByRuleModel::movedText(int64_t moved, int64_t folders) {
    if (moved == 0) return L("Nothing was moved.");
    return LN("Moved %n file into %1. Undo (Ctrl+Z) puts it back.",
              "Moved %n files into %1. Undo (Ctrl+Z) puts them back.", moved)
        .arg(LN("%n folder", "%n folders", folders));
}

void MoveByRuleModel::addBuiltRule() {
    const QString destination = buildDest.trimmed();
    if (destination.isEmpty()) {
        beep();
        return;
    }
    // The choices "pdfs" and "older than 30 days" with the destination "Old" give the line "pdfs
    // older than 30 days → Old".
    QString which = buildWhich;
    if (!buildAge.isEmpty()) which += u' ' + buildAge;
    const QString line = which + QStringLiteral(" \u2192 ") + destination;
    QString kept = m_text;
    auto isBreak = [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029);
    };
    // Line breaks at both ends are dropped so the new rule follows the last one directly, without
    // a blank line between; breaks inside the text stay.
    while (!kept.isEmpty() && isBreak(kept.back()))
        kept.chop(1);
    while (!kept.isEmpty() && isBreak(kept.front()))
        kept.remove(0, 1);
    // Cleared before setText(), whose changed() signal then already shows the empty field.
    buildDest.clear();
    setText(kept.isEmpty() ? line : kept + u'\n' + line);
}

void MoveByRuleModel::refresh() {
    // Each request takes a new number. A worker result carrying an older number is discarded, so
    // quick edits can't let a slow early plan replace a later one.
    const int64_t number = ++generation;
    // The worker gets its own copy of the command and the shared options, and never touches the
    // model, which may be destroyed meanwhile.
    const MoveCommand request = command();
    working = true;
    Q_EMIT changed();
    QPointer<MoveByRuleModel> weak(this);
    struct Preview {
        std::shared_ptr<MovePlan> plan;
        QSet<QByteArray> missing;
    };
    offMain<Preview>(
        WorkPools::forUrl(m_folder),
        [request, options = m_options] {
            if (options->beforePlan) options->beforePlan(request);
            Preview preview{std::make_shared<MovePlan>(request, Date::now(), 10000), {}};
            QSet<QByteArray> seen;
            for (const MovePlan::Entry& entry : preview.plan->entries) {
                const QUrl folder = FileUrl::parent(entry.target);
                const QByteArray path = FileUrl::standardizedPath(FileUrl::path(folder));
                // Many entries usually share a destination folder, so each folder is looked up on
                // disk only once.
                if (seen.contains(path)) continue;
                seen.insert(path);
                if (!MovePlan::itemExists(folder)) preview.missing.insert(path);
            }
            return preview;
        },
        [weak, number](const Preview& result) {
            // A superseded result leaves working set, because the newer request is still on its
            // way and will clear it.
            if (!weak || weak->generation != number) return;
            weak->plan = *result.plan;
            weak->missingFolders = result.missing;
            weak->working = false;
            Q_EMIT weak->changed();
        });
}

void MoveByRuleModel::apply() {
    // While a preview or a move is running, the plan may not match the current fields or the disk,
    // so nothing starts.
    if (!plan || plan->entries.isEmpty() || working) {
        beep();
        return;
    }
    set(working, true);
    // A copy, because a refresh during the move may replace the plan; the worker and the closing
    // message both need the one that was performed.
    const MovePlan performed = *plan;
    QPointer<MoveByRuleModel> weak(this);
    // One operation of the centre: its progress row and Stop, one undo step,
    // the failures reported; recorded even when the page has closed meanwhile.
    OperationCenter::Change change;
    change.title = performed.entries.size() == 1
                       ? QStringLiteral("Moving 1 file by rule")
                       : QStringLiteral("Moving %1 files by rule").arg(performed.entries.size());
    change.verb = QStringLiteral("move");
    change.items = {m_folder};
    change.measuredWork = [performed,
                           options = m_options](const std::function<bool()>& stopped,
                                                const OperationCenter::Change::Progress& progress) {
        MovePlan::Watch watch;
        watch.stopped = stopped;
        watch.progress = [progress](int64_t done, int64_t total, const QString& name) {
            TransferProgress report;
            report.doneItems = done;
            report.totalItems = total;
            report.currentName = name;
            progress(report);
        };
        OperationCenter::Outcome outcome;
        outcome.record = performed.apply(options->trash, watch);
        return outcome;
    };
    OperationCenter::shared().perform(
        std::move(change), [weak, performed](const OperationCenter::Outcome& outcome) {
            if (!weak) return;
            // Counted from the recorded steps rather than the planned entries, since a move can
            // fail or be stopped midway. Without a record the count stays 0 and the message says
            // nothing was moved.
            int64_t moved = 0;
            if (outcome.record)
                for (const OperationRecord::Step& step : outcome.record->steps())
                    if (step.type == OperationRecord::Step::Case::moved) ++moved;
            QSet<QByteArray> folders;
            for (const MovePlan::Entry& entry : performed.entries)
                folders.insert(FileUrl::standardizedPath(FileUrl::path(FileUrl::parent(entry.target))));
            weak->status = movedText(moved, folders.size());
            if (outcome.record && outcome.record->wasCancelled && moved > 0)
                weak->status = L("Stopped. %1", weak->status);
            Q_EMIT weak->changed();
            // The moved files have left their old places, so the plan must be made anew; refresh()
            // keeps the status sentence just set and also ends the working state.
            weak->refresh();
            if (weak && weak->onApplied) weak->onApplied();
        });
}

void MoveByRuleModel::save() {
    const QString name = saveName.trimmed();
    if (name.isEmpty() || command().lines().isEmpty()) {
        beep();
        return;
    }
    // Must come before command(), which takes the name from this field.
    saveName = name;
    const MoveCommand stored = command();
    SavedMoves::save(stored);
    // Later saves then build on this command and its id.
    loaded = stored;
    naming = false;
    status = QStringLiteral("Saved as \u201C") + name +
             QStringLiteral("\u201D. Run it again from here or Tools \u203A Saved Moves.");
    Q_EMIT changed();
}

void MoveByRuleModel::deleteCommand(const MoveCommand& command) {
    SavedMoves::remove(command.id);
    // Only the tie to the deleted command is cut. Folder, text and name stay on the page, and a
    // later save starts from a fresh command.
    if (loaded && loaded->id == command.id) {
        loaded.reset();
        Q_EMIT changed();
    }
}

// The loaded command and name are set first because each setter below calls refresh(), which reads
// them through command(). The three setters start three previews; the first two still mix in old
// fields, and the last one's number outdates them.
void MoveByRuleModel::load(const MoveCommand& command) {
    loaded = command;
    saveName = command.name;
    setFolder(expandedFolder(command.folder));
    setDeep(command.deep);
    setText(command.text);
    status.clear();
    Q_EMIT changed();
}

void MoveByRuleModel::chooseFolder() {
    Desk::FileQuestion question;
    question.parent = ToolWindow::window(MoveByRule::identifier);
    question.title = L("Choose the folder to tidy.");
    question.startFolder = FileUrl::path(m_folder);
    question.pick = Desk::FileQuestion::Pick::folder;
    question.acceptLabel = L("Choose");
    question.windowModal = true;
    const QList<QUrl> chosen = Desk::shared().choose(question);
    // An empty answer leaves the folder and its plan as they are.
    if (!chosen.isEmpty()) setFolder(FileUrl::asDirectory(chosen.first()));
}

} // namespace kestrove
