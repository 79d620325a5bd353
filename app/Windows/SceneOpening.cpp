/*
 * Looks up a layout's folders on a worker, then opens what is left of the layout. open() hands the
 * folders to check(), whose answers isMissing() reads while the layout is trimmed, and
 * tellLeftOut() names what was dropped. check() ends once, at the last answer or at the time
 * limit, whichever comes first.
 */
#include "Windows/SceneOpening.h"

#include "Browser/Window/BrowserWindowController.h"
#include "Design/Modal.h"
#include "Support/Preferences.h"
#include "Windows/Scenes.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/WorkPools.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <memory>

namespace kestrove::SceneOpening {

// Relative paths and those with a NUL byte are never looked up by check(), so they count as
// missing here instead of falling under the unanswered ones.
bool isMissing(const Found& found, const QString& path) {
    const QByteArray bytes = FileName::encode(path);
    if (!bytes.startsWith('/') || bytes.contains('\0')) return true;
    return !found.value(bytes, true);
}

void check(QObject* context, const QStringList& folders, std::function<void(const Found&)> then) {
    struct State {
        Found found;
        qsizetype unanswered = 0;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    QSet<QByteArray> unique;
    for (const QString& folder : folders) {
        const QByteArray path = FileName::encode(folder);
        if (path.startsWith('/') && !path.contains('\0')) unique.insert(path);
    }
    const QList<QByteArray> paths = unique.values();
    state->unanswered = paths.size();
    QPointer<QObject> alive(context);
    // Both the last answer and the timer call this; the flag lets only the first through.
    auto finish = [state, alive, then] {
        if (state->finished) return;
        state->finished = true;
        if (alive) then(state->found);
    };
    // Even with nothing to ask, the result comes after check() has returned, as in the other case.
    if (paths.isEmpty()) {
        QTimer::singleShot(0, context, finish);
        return;
    }
    WorkPools::statusOfEach(context, paths,
                            [state, finish](const QByteArray& path, const std::optional<FileStatus>& status) {
                                if (state->finished) return;
                                // A path without a status, or one that is a file, is recorded as
                                // false and so counts as missing.
                                state->found.insert(path, status && status->isDirectory());
                                if (--state->unanswered == 0) finish();
                            });
    QTimer::singleShot(answerWait, context, finish);
}

void open(BrowserWindowController* window, const PaneLayout& layout) {
    if (!window) return;
    QPointer<BrowserWindowController> weak(window);
    check(window, layout.folders(), [weak, layout](const Found& found) {
        if (!weak) return;
        QStringList leftOut;
        const std::optional<PaneLayout> trimmed = Scenes::trimmed(
            layout, [&](const QString& path) { return isMissing(found, path); },
            BrowserWindowController::maximumPanes, &leftOut);
        // Without a trimmed layout the window keeps its panes and only the message appears.
        if (trimmed) weak->openScene(*trimmed);
        if (!leftOut.isEmpty())
            tellLeftOut(weak->window(),
                        trimmed ? L("Some panes of this layout were left out")
                                : L("None of this layout's folders are there any more"),
                        leftOut);
    });
}

void tellLeftOut(QWidget* window, const QString& message, const QStringList& leftOut) {
    auto* alert = new PaneAlert;
    alert->messageText = message;
    QStringList lines = leftOut.mid(0, 12);
    // With 15 left out, 12 are listed, then "and 3 more".
    if (leftOut.size() > 12) lines.append(L("and %1 more", int(leftOut.size() - 12)));
    alert->informativeText = lines.join(u'\n');
    alert->addButton(QStringLiteral("OK"));
    alert->beginSheetModal(window, [alert](int) { delete alert; });
}

} // namespace kestrove::SceneOpening
