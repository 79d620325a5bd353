/*
 * Runs archive work off the calling thread. run() checks the pane and reads its selection first, a
 * pool thread then calls the engine, and a queued call takes the outcome to the operation centre's
 * thread. An exception becomes an alert, a record is recorded, and a null record without an
 * exception shows nothing.
 */
#include "Browser/PaneCommands/ArchiveAction.h"

#include "Browser/Pane/FolderViewController.h"
#include "Support/Preferences.h"
#include "platform/WorkPools.h"

#include <QThreadPool>
#include <exception>
#include <utility>

namespace kestrove {

namespace ArchiveAction {

namespace {
Engine* installedEngine = nullptr;
}

Engine* setEngine(Engine* engine) {
    return std::exchange(installedEngine, engine);
}

bool isAvailable(bool) {
    return installedEngine != nullptr;
}

void run(bool compress, FolderViewController* pane, std::function<void()> done) {
    if (!pane || pane->session().isRemote() || !isAvailable(compress)) return;
    const QList<QUrl> selection = pane->selectedURLs();
    if (selection.isEmpty()) return;
    // The worker gets this copy of the pointer, so a later setEngine() doesn't redirect a run
    // already queued.
    Engine* engine = installedEngine;
    // Not tied to the pane or the menu: it runs to its end and reports to
    // the operation centre, which lives until quit.
    WorkPools::forUrls(selection)->start([compress, selection, engine, done] {
        OperationRecordPtr record;
        QString failure;
        bool failed = false;
        try {
            // Expanding takes only the first item: with two archives selected, the second is left
            // alone.
            record = compress ? engine->compress(selection) : engine->expand(selection.first());
        } catch (const std::exception& error) {
            failed = true;
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            // Anything else thrown still raises the alert, with an empty detail text.
            failed = true;
        }
        QMetaObject::invokeMethod(
            &OperationCenter::shared(),
            [compress, record, failed, failure, done] {
                if (failed)
                    OperationCenter::shared().alert(compress ? L("The archive couldn't be made.")
                                                             : L("The archive couldn't be expanded."),
                                                    failure);
                else if (record)
                    OperationCenter::shared().record(record);
                if (done) done();
            },
            Qt::QueuedConnection);
    });
}

} // namespace ArchiveAction

} // namespace kestrove
