/*
 * Finds the runnable files in a scripts folder, offers them in a submenu and runs the chosen one
 * with the selected files as its arguments. For the menu, the folder is created and read on a pool
 * worker, and the entries come back to the main thread as a queued call. Each run gets a detached
 * thread and a handle that share one locked state, through which a stop reaches the child process.
 * The outcome returns to the main thread, where `warning` decides whether there is anything to
 * tell.
 */
#include "Operations/UserScripts.h"

#include "FileCore/NameKey.h"
#include "FileOps/Naming.h"
#include "FileOps/Transfer/ModeChanges.h"
#include "Operations/OperationCenter.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/RegularFile.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrove::UserScripts {

namespace {

const QByteArray exampleName = QByteArrayLiteral("Count Lines.sh");
// Kestrove has no zsh of its own to count on; every system has a POSIX shell.
const QByteArray exampleScript = QByteArrayLiteral("#!/bin/sh\n"
                                                   "# Kestrove runs scripts here with the selected files as "
                                                   "arguments.\n"
                                                   "wc -l \"$@\"\n");

QByteArray folderPath() {
    return FileUrl::joinPath(SupportPaths::supportFolder(), "Scripts");
}

QString scriptTitle(const QUrl& script) {
    return FileName::displayText(Naming::split(FileUrl::lastComponent(script), false).base);
}

} // namespace

QUrl folderURL() {
    return FileUrl::fromPath(folderPath(), true);
}

QUrl folder() {
    const QByteArray path = folderPath();
    // Only a missing folder is filled: an example the user deleted stays deleted while the folder
    // exists, and a folder that fails to read for another reason is left alone. `errno` belongs to
    // the read just made, so no call may come between the two.
    if (!FileStatus::read(path, false) && errno == ENOENT) {
        // Each step is tried on its own; the folder's URL is the answer all the same.
        SupportPaths::makeFolders(path);
        const QByteArray example = FileUrl::joinPath(path, exampleName);
        AtomicFile::write(example, exampleScript, 0755);
        // Without the right to execute, `list` would leave the example out of the menu.
        ModeChanges::setMode(example, 0755);
    }
    return folderURL();
}

// Each name is decoded into its key once, not at every comparison, and the raw bytes travel with
// it, since they are what names the file on disk. Names with equal keys keep the order they came
// in.
void sortNames(QList<QByteArray>& names) {
    std::vector<std::pair<NameKey, QByteArray>> keyed;
    for (const QByteArray& name : names)
        keyed.emplace_back(NameKey(FileName::decode(name)), name);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    names.clear();
    for (const auto& [key, name] : keyed)
        names.append(name);
}

QList<QUrl> list() {
    const QUrl base = folder();
    const QByteArray path = FileUrl::path(base);
    const std::optional<QList<QByteArray>> entries = FolderEntries::names(path);
    // An unreadable folder looks the same to callers as one without scripts.
    if (!entries) return {};
    const QSet<QByteArray> hidden = HiddenFile::namesIn(path);
    QList<QByteArray> names;
    for (const QByteArray& name : *entries) {
        if (name.startsWith('.') || hidden.contains(name)) continue;
        if (!FileAccess::canRun(FileUrl::joinPath(path, name))) continue;
        names.append(name);
    }
    sortNames(names);
    QList<QUrl> scripts;
    for (const QByteArray& name : names)
        scripts.append(FileUrl::appendingBytes(base, name));
    return scripts;
}

QMenu* menu(const QList<QUrl>& items, const QUrl& workingFolder, QWidget* parent) {
    auto* submenu = new QMenu(L("Scripts"), parent);
    submenu->setObjectName(QStringLiteral("scriptsMenu"));
    QAction* open = submenu->addAction(L("Open Scripts Folder"));
    QObject::connect(open, &QAction::triggered, submenu, [] {
        WorkPools::forPath(SupportPaths::dataHome())->start([] {
            const QUrl url = folder();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [url] { Reveal::reveal(url); }, Qt::QueuedConnection);
        });
    });
    // The folder is read on a worker; the entries arrive while the menu shows.
    QPointer<QMenu> guard(submenu);
    // The menu may be gone before the worker finishes. Both pointers then read null, and they are
    // tested on the main thread, where widgets are deleted, so neither can vanish between the test
    // and its use.
    QPointer<QAction> before(open);
    WorkPools::forPath(SupportPaths::dataHome())->start([guard, before, items, workingFolder] {
        const QList<QUrl> scripts = list();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, before, items, workingFolder, scripts] {
                if (!guard || !before || scripts.isEmpty()) return;
                for (const QUrl& script : scripts) {
                    // A literal "&" in the name is doubled, or it would mark a mnemonic; a tab
                    // or line break shows as a mark.
                    auto* entry = new QAction(
                        DisplayName::visible(scriptTitle(script)).replace(u'&', QStringLiteral("&&")), guard);
                    entry->setObjectName(QStringLiteral("scriptEntry"));
                    // The returned handle is dropped here; the run's own thread holds another
                    // reference until the script ends.
                    QObject::connect(entry, &QAction::triggered, entry,
                                     [script, items, workingFolder] { run(script, items, workingFolder); });
                    // Inserting each entry before the same action keeps the sorted order: A, then
                    // B, then the separator, then the folder's action.
                    guard->insertAction(before, entry);
                }
                guard->insertSeparator(before);
            },
            Qt::QueuedConnection);
    });
    return submenu;
}

// The title and text to show, or none when there is nothing to tell. Status 0 with blank output is
// silent, and 0 with text reads as finished; status 2 reads as “failed (exit 2)” even without
// output. No status means the script never started, and the output then holds the reason.
std::optional<std::pair<QString, QString>> warning(const QString& scriptName, const Outcome& outcome) {
    if (outcome.stopped) return std::nullopt;
    const QString quoted = u'\u201C' + scriptName + u'\u201D';
    if (!outcome.status)
        return std::pair{L("\u201C%1\u201D couldn't be started", scriptName), outcome.output};
    if (outcome.output.trimmed().isEmpty() && *outcome.status == 0) return std::nullopt;
    const QString ending = *outcome.status == 0 ? L("finished") : L("failed (exit %1)", *outcome.status);
    return std::pair{quoted + QLatin1Char(' ') + ending, outcome.output.left(outputLimit)};
}

// --- Run ---

struct Run::State {
    // Guards both fields below: `stop` may be called while another thread is in `execute`.
    mutable std::mutex lock;
    bool stopped = false;
    ChildProcess::Handle child; // the script's, once it started
};

Run::Run() : m_state(std::make_shared<State>()) {}
Run::~Run() = default;

bool Run::stopped() const {
    std::lock_guard guard(m_state->lock);
    return m_state->stopped;
}

void Run::stop() {
    std::lock_guard guard(m_state->lock);
    m_state->stopped = true;
    m_state->child.kill();
}

Outcome Run::execute(const QUrl& script, const QList<QUrl>& items, const QUrl& workingFolder) {
    Outcome outcome;
    QList<QByteArray> arguments;
    for (const QUrl& item : items)
        arguments.append(FileUrl::path(item));
    // Standard output and error in one stream, in the folder, the script in
    // a group of its own so that stopping it also ends what it starts.
    ChildProcess child;
    child.setStreams(ChildProcess::Streams::mergedOutput);
    child.setWorkingFolder(FileUrl::path(workingFolder));
    // Keeps what the warning can show (a character is at most four bytes).
    child.setOutputKept(qsizetype(outputLimit) * 4);
    {
        // The lock covers the start and the storing of the handle together. A stop falling between
        // them would otherwise find no child to kill, and the script would run on.
        std::lock_guard guard(m_state->lock);
        // Stopped before it started: it never starts.
        const bool started =
            !m_state->stopped && child.start(FileUrl::path(script), arguments, ChildProcess::environment());
        // The status stays unset on this path, which is how `warning` tells a failed start from a
        // failed script.
        if (!started) {
            const int error = m_state->stopped ? ECANCELED : child.error();
            outcome.output = QString::fromLocal8Bit(std::strerror(error));
            outcome.stopped = m_state->stopped;
            return outcome;
        }
        m_state->child = child.handle();
    }
    // Waits without the lock, as `stop` needs it to end a script that is still running.
    const ChildProcess::Result result = child.communicate({});
    outcome.stopped = stopped();
    // A script ended by a signal has no exit status, so the signal's number takes its place; it is
    // never 0 and so counts as a failure.
    outcome.status = result.exitStatus >= 0 ? result.exitStatus : result.termSignal;
    outcome.output = QString::fromUtf8(result.output).left(outputLimit);
    return outcome;
}

// Returns at once; the handle is needed only to stop the script. `show` is called only when there
// is a warning, `finished` after it for every outcome, also a stopped or failed start, both on the
// main thread.
std::shared_ptr<Run> run(const QUrl& script, const QList<QUrl>& items, const QUrl& workingFolder, Show show,
                         std::function<void(const Outcome&)> finished) {
    auto handle = std::make_shared<Run>();
    if (!show)
        show = [](const QString& title, const QString& text) {
            OperationCenter::shared().alert(title, text);
        };
    // A thread of its own: a script may run for as long as it likes.
    std::thread([handle, script, items, workingFolder, show = std::move(show),
                 finished = std::move(finished)] {
        const Outcome outcome = handle->execute(script, items, workingFolder);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [script, outcome, show, finished] {
                if (const auto w = warning(scriptTitle(script), outcome)) show(w->first, w->second);
                if (finished) finished(outcome);
            },
            Qt::QueuedConnection);
    }).detach();
    return handle;
}

} // namespace kestrove::UserScripts
