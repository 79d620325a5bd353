#pragma once

#include "FileCore/Remote/RemoteTree.h"
#include "FileOps/OperationRecord.h"
#include "FileOps/Transfer/TransferEngine.h"
#include "Operations/ProgressPanel.h"
#include "Remote/ServerWindow.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrove {

class TransferContext;
class TrashCan;

// Progress reports from any thread to the main thread, at most one every
// 0.1 s unless final: the same throttle as the server window's.
using Throttle = ProgressThrottle;

// Every copy and move in which a server takes part: uploads, downloads and
// copies or moves within or between servers. A transfer is one job of the
// progress panel (Pause, Stop); its sources go one after another; a name
// already taken is asked about (Skip, Stop, Replace, "Apply to all"); the
// failures are reported together with a retry each; the panes of the changed
// server folders relist. Nothing is recorded for undo.
namespace RemoteTransfers {

using Mode = TransferEngine::Mode;
using Failure = OperationRecord::Failure;

struct Outcome {
    QList<QUrl> results; // where each transferred source now is, in source order
    QList<Failure> failures;
    // The failed sources that were on their way to a server: what is now
    // under their name there is what the failed try left (a folder it
    // began, or the item the user chose to replace).
    QList<QUrl> ownPartial;
};

enum class Answer : uint8_t { replace = 0, skip = 1, stop = 2 };

// When set, every conflict gets this answer and nothing is asked.
inline std::optional<Answer> answerForTesting;
// The Trash replaced and moved local items go to; the system Trash when null.
inline const TrashCan* trashForTesting = nullptr;

// The destination or any source is a server location.
bool involves(const QList<QUrl>& sources, const QUrl& into);
// Starts a transfer with its job row; returns at once. The completion gets
// the result URLs on the main thread. An empty source list does nothing.
// The retry of a failure runs the source again alone; when the failed try
// left its own partial result (Outcome::ownPartial), the retry replaces it
// without asking (`replaceOwnPartial`).
void run(Mode mode, const QList<QUrl>& sources, const QUrl& into,
         std::function<void(const QList<QUrl>&)> completion = {}, bool replaceOwnPartial = false);
// The work of a transfer without a row of its own: runs on a worker (the
// context's gate and cancellation apply), asks and updates `job` on the main
// thread, and hands the outcome to `done` on the main thread. With
// `replaceOwnPartial`, a name already taken is replaced without a question.
void perform(Mode mode, const QList<QUrl>& sources, const QUrl& into,
             QPointer<ProgressPanelController::Job> job, std::shared_ptr<TransferContext> context,
             std::function<void(const Outcome&)> done, bool replaceOwnPartial = false);

// Replaces the local item `target` in `folder` with the server item (the
// part of a download that replaces); worker thread. The old item stays where
// it is until the new one is complete: the download goes under a hidden
// name beside it, noted in the scratch journal, and only then the old one
// goes to the Trash and the download takes its name. A failed download
// leaves the old item alone; after a crash the next launch removes what was
// left under the hidden name, or gives a complete download the name when
// the old item is already in the Trash. Throws on failure.
void replaceLocal(RemoteFileSystem& client, const RemoteItem& item, const QUrl& folder, const QUrl& target,
                  bool isFolder, const RemoteProgress& progress, const TransferContext& context);
// "Uploading “a.txt” to “Photos”", "Moving 3 items to “Archive”".
QString title(Mode mode, const QList<QUrl>& sources, const QUrl& into);

} // namespace RemoteTransfers
} // namespace kestrove
