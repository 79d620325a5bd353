/*
 * Runs PDF jobs (combine, split, rotate, compress, make searchable) and asks for the passwords
 * they may need. Most jobs go through run, which hands the operation center a work function and a
 * fresh record; when the outcome comes back, ended selects the results in the pane and emits
 * finished. makeSearchable drives its own worker and busy sheet instead, so it ends through
 * finish, which gives the center the record and failures itself. Compressing takes two calls:
 * squeeze makes scratch copies, then keep places or drops them. Exceptions from the PDF engine
 * become failures tied to a file.
 */
#include "Pdf/PdfActions.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/BusySheet.h"
#include "Design/Modal.h"
#include "FileOps/CancelFlag.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Support/RunMode.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QThreadPool>
#include <QTimer>

namespace kestrove {

namespace {

// combine searches the engine's error sentences for this exact form, so the curly quotes must
// match the ones used there. The quotes also keep “a.pdf” from matching inside “aa.pdf”.
QString quoted(const QUrl& url) {
    return QStringLiteral("“") + FileUrl::lastComponent(url) + QStringLiteral("”");
}

// When this is false, makeSearchable has neither a sheet nor a cancel flag, and its run cannot be
// stopped.
bool showsBusySheet() {
    return RunMode::current().showsAlerts;
}

} // namespace

// The object is never deleted, so queued callbacks that use it as their context still find it late
// in the run. Those callbacks arrive on the thread that made it, which is why the first call
// belongs on the main thread.
PdfActions& PdfActions::shared() {
    static PdfActions* actions = new PdfActions; // kept until quit
    return *actions;
}

PdfActions::PdfActions() = default;

// The pane is looked up anew on every call, so a job that ends after the user has switched folders
// reports to the pane active then, not the one it was started from.
FolderViewController* PdfActions::hostPane() const {
    if (hostForTesting) return hostForTesting;
    return BrowserWindowController::activeFolder();
}

QWidget* PdfActions::hostWindow() const {
    FolderViewController* pane = hostPane();
    return pane ? pane->window() : nullptr;
}

OperationCenter& PdfActions::center() {
    return centerOverride ? *centerOverride : OperationCenter::shared();
}

const TrashCan& PdfActions::trash() {
    return trashOverride ? *trashOverride : TrashCan::system();
}

// Errors of the app's own type supply their description; for others what() is read as UTF-8.
QString PdfActions::describe(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const Error*>(&error)) return ours->description();
    return QString::fromUtf8(error.what());
}

// --- Running ---

void PdfActions::run(const QString& title, const QList<QUrl>& items, Job job) {
    // Raised before the work is handed over and lowered once in the completion callback, so the
    // count covers the whole run.
    ++m_running;
    OperationCenter::Change change;
    change.title = title;
    change.items = items;
    // The job adds steps to the record as it goes, so what it made before a stop or a failure
    // still counts as a result. Nothing is caught here: a job has to turn its exceptions into
    // failures itself.
    change.work = [job = std::move(job)](const std::function<bool()>& stopped) {
        OperationCenter::Outcome outcome;
        outcome.record = OperationRecord::make(OperationRecord::Kind::other);
        outcome.failures = job(*outcome.record, stopped);
        return outcome;
    };
    center().perform(std::move(change), [](const OperationCenter::Outcome& outcome) {
        PdfActions& actions = PdfActions::shared();
        --actions.m_running;
        actions.ended(outcome.record, outcome.failures);
    });
}

// The title of a run's progress row: "Rotating “a.pdf”", "Rotating 3 PDFs".
QString PdfActions::runTitle(const QString& verb, const QList<QUrl>& pdfs) {
    // Both values go into one arg call, which fills the places in a single pass, so a file name
    // that itself contains %1 or %2 is left as it is.
    if (pdfs.size() == 1) return L("%1 \u201C%2\u201D").arg(verb, FileUrl::lastComponent(pdfs.first()));
    return L("%1 %2 PDFs").arg(verb).arg(pdfs.size());
}

void PdfActions::finish(const OperationRecordPtr& record, const QList<Failure>& failures) {
    center().record(record);
    center().report(failures, QStringLiteral("change"));
    ended(record, failures);
}

// The record must not be null, though it may be empty. The signal goes out even when nothing was
// made or everything failed, so listeners can rely on it to mark the end of a run.
void PdfActions::ended(const OperationRecordPtr& record, const QList<Failure>& failures) {
    const QList<QUrl> results = record->results();
    // Once the listing shows the new files.
    if (FolderViewController* pane = hostPane(); pane && !results.isEmpty()) pane->selectAfterReload(results);
    Q_EMIT finished(record, failures);
}

// --- Operations ---

void PdfActions::combine(const QList<QUrl>& urls, const QString& name) {
    // An empty list starts no run, so finished is not emitted for it; the other operations do the
    // same.
    if (urls.isEmpty()) return;
    run(L("Combining %1 files").arg(urls.size()), urls,
        [urls, name](OperationRecord& record, const std::function<bool()>&) -> QList<Failure> {
            try {
                record.add(OperationRecord::Step::created(PdfTools::combine(urls, name)));
                return {};
            } catch (const std::exception& error) {
                const QString reason = describe(error);
                // The file the engine's sentence names, else the first one.
                QUrl blamed = urls.first();
                // Only the engine's own errors are searched for a name. The first quoted name
                // found in list order wins: with a.pdf and b.pdf, a reason mentioning “b.pdf”
                // blames b.pdf, and one naming neither blames a.pdf.
                if (dynamic_cast<const PdfTools::PdfError*>(&error)) {
                    for (const QUrl& url : urls)
                        if (reason.contains(quoted(url))) {
                            blamed = url;
                            break;
                        }
                }
                return {Failure(blamed, reason)};
            }
        });
}

void PdfActions::split(const QList<QUrl>& pdfs, const PdfTools::SplitMode& mode) {
    if (pdfs.isEmpty()) return;
    run(runTitle(L("Splitting"), pdfs), pdfs,
        [pdfs, mode](OperationRecord& record, const std::function<bool()>& stopped) {
            QList<Failure> failures;
            for (const QUrl& pdf : pdfs) {
                // A stop takes effect between files: the PDF in hand is finished, the ones after
                // it are not begun.
                if (stopped()) break;
                try {
                    for (const QUrl& made : PdfTools::split(pdf, mode))
                        record.add(OperationRecord::Step::created(made));
                } catch (const std::exception& error) {
                    failures.append(Failure(pdf, describe(error)));
                }
            }
            return failures;
        });
}

void PdfActions::rotate(const QList<QUrl>& pdfs, int degrees) {
    // Whole turns such as 0, 360 or -720 would change nothing, so they are dropped before any file
    // is rewritten. 450 leaves 90 and goes through, passed on as 450.
    if (pdfs.isEmpty() || degrees % 360 == 0) return;
    // Chosen here, before the work starts, and captured by reference, so the bin has to outlive
    // the run.
    const TrashCan& bin = trash();
    run(runTitle(L("Rotating"), pdfs), pdfs,
        [pdfs, degrees, &bin](OperationRecord& record, const std::function<bool()>& stopped) {
            QList<Failure> failures;
            for (const QUrl& pdf : pdfs) {
                if (stopped()) break;
                const QUrl scratch = PdfTools::scratchUrl(pdf);
                try {
                    // The turned copy is written in full to the scratch file first. If that
                    // throws, replace is not reached and the original stays as it was.
                    PdfTools::rotate(pdf, degrees, std::nullopt, scratch);
                    PdfTools::replace(pdf, scratch, record, bin);
                } catch (const std::exception& error) {
                    failures.append(Failure(pdf, describe(error)));
                }
                // Reached after success and failure alike, so no scratch file is left behind by a
                // rotation that failed halfway.
                PdfTools::discardScratch(scratch);
            }
            return failures;
        });
}

// Works through the list on the calling thread and returns when all are done; one failure does not
// end the loop. The originals are not replaced here: the scratch copies wait in the result until
// keep decides about them.
std::pair<QList<PdfActions::Squeezed>, QList<PdfActions::Failure>>
PdfActions::squeeze(const QList<QUrl>& pdfs, PdfTools::Compression level) {
    QList<Squeezed> made;
    QList<Failure> failures;
    for (const QUrl& pdf : pdfs) {
        try {
            PdfTools::Compressed compressed = PdfTools::compressBeside(pdf, level);
            made.append({pdf, std::move(compressed.file), compressed.sizes});
        } catch (const std::exception& error) {
            failures.append(Failure(pdf, describe(error)));
        }
    }
    return {made, failures};
}

// With replace the copy takes the original's place; otherwise it is published beside it as a new
// file, with the word “smaller” given for its name. The scratch is discarded either way, so a
// candidate can be placed only once.
std::optional<PdfActions::Failure> PdfActions::place(Squeezed& candidate, bool replace,
                                                     OperationRecord& record, const TrashCan& trash) {
    std::optional<Failure> failure;
    try {
        if (replace) {
            PdfTools::replace(candidate.original, candidate.scratch.url(), record, trash);
        } else {
            const QUrl destination = PdfTools::besideUrl(candidate.original, QStringLiteral("smaller"));
            record.add(OperationRecord::Step::created(candidate.scratch.publish(destination, true)));
        }
    } catch (const std::exception& error) {
        failure = Failure(candidate.original, describe(error));
    }
    candidate.scratch.discard();
    return failure;
}

void PdfActions::keep(const QList<Squeezed>& made, bool replace) {
    if (made.isEmpty()) return;
    const TrashCan& bin = trash();
    QList<QUrl> originals;
    for (const Squeezed& candidate : made)
        originals.append(candidate.original);
    run(runTitle(L("Compressing"), originals), originals,
        [made, replace, &bin](OperationRecord& record, const std::function<bool()>& stopped) {
            QList<Failure> failures;
            // Taken by value because the captured list is const inside the work function, while
            // placing and discarding need a candidate they can change.
            for (Squeezed candidate : made) {
                // After a stop the rest stay as they were; their copies go.
                if (stopped()) {
                    candidate.scratch.discard();
                    // The loop goes on instead of breaking because the scratch copies already
                    // exist for the whole list, and each one left has to be discarded.
                    continue;
                }
                if (const std::optional<Failure> failure = place(candidate, replace, record, bin))
                    failures.append(*failure);
            }
            return failures;
        });
}

QString PdfActions::readingText(const QString& name, int index, int count, int page, int total) {
    QString text;
    // The position is shown only for several files, and index counts from 0 while page counts from
    // 1. Index 1 of 3 on page 6 of 10 gives “b.pdf” (2 of 3), page 6 of 10.
    if (count >= 2)
        text = L("“%1” (%2 of %3), ").arg(name).arg(index + 1).arg(count);
    text += L("page %1 of %2").arg(page).arg(total);
    if (page == 1 && index == 0) text += L(". The first page can take a minute after an update.");
    return text;
}

double PdfActions::readingFraction(int index, int count, int page, int total) {
    if (count <= 0) return 0;
    // Each file gets an equal share of the bar, whatever its length, and only pages already done
    // count. Index 1 of 3 on page 6 of 10 gives (0.5 + 1) / 3 = 0.5. The last page of a single
    // ten-page file shows 0.9, and a total of 0 is treated as 1 to avoid dividing by zero.
    return (double(page - 1) / std::max(total, 1) + index) / count;
}

void PdfActions::makeSearchable(const QList<QUrl>& pdfs) {
    if (pdfs.isEmpty()) return;
    QPointer<BusySheet> sheet;
    std::shared_ptr<CancelFlag> cancelled;
    if (showsBusySheet()) {
        const QString title = pdfs.size() == 1
                                  ? L("Reading “%1”…").arg(FileUrl::lastComponent(pdfs.first()))
                                  : L("Reading %1 PDFs…").arg(pdfs.size());
        sheet = new BusySheet(title, hostWindow());
        cancelled = sheet->cancelled();
    }
    ++m_running;
    // The sheet travels as a QPointer and is touched only in the queued calls back to the main
    // thread, where it reads as null if it has been destroyed meanwhile. The cancel flag is shared
    // and is polled directly from the worker.
    WorkPools::forUrls(pdfs)->start([pdfs, sheet, cancelled] {
        OperationRecordPtr record = OperationRecord::make(OperationRecord::Kind::other);
        QList<Failure> failures;
        QStringList already;
        const int count = int(pdfs.size());
        for (int i = 0; i < count; ++i) {
            if (cancelled && cancelled->isOn()) break;
            const QUrl& pdf = pdfs[i];
            const QString name = FileUrl::lastComponent(pdf);
            bool stopped = false;
            const PdfTools::PageProgress progress = [&](int page, int total) {
                const QString text = readingText(name, i, count, page, total);
                const double fraction = readingFraction(i, count, page, total);
                QMetaObject::invokeMethod(
                    qApp,
                    [sheet, text, fraction] {
                        if (sheet) sheet->update(text, fraction);
                    },
                    Qt::QueuedConnection);
                // Returning false asks the engine to give up this file. The local flag remembers
                // that the user stopped it, so the error that follows is not listed as a failure.
                stopped = cancelled && cancelled->isOn();
                return !stopped;
            };
            try {
                const QUrl destination = PdfTools::besideUrl(pdf, QStringLiteral("searchable"));
                PdfTools::makeSearchable(pdf, destination, {}, progress);
                record->add(OperationRecord::Step::created(destination));
            } catch (const PdfTools::PdfError& error) {
                // A file that already has text is neither a result nor a failure; its name is kept
                // for the closing message.
                if (error.code == PdfTools::PdfError::Code::alreadySearchable)
                    already.append(name);
                else if (!stopped)
                    failures.append(Failure(pdf, error.description()));
            } catch (const std::exception& error) {
                // A stop ends the file with the engine's cancellation: no failure.
                if (!stopped) failures.append(Failure(pdf, describe(error)));
            }
        }
        QMetaObject::invokeMethod(
            &PdfActions::shared(),
            [sheet, record, failures, already] {
                PdfActions& actions = PdfActions::shared();
                --actions.m_running;
                if (sheet) {
                    sheet->close();
                    sheet->deleteLater();
                }
                // True only when nothing was made and nothing failed. If one PDF was already
                // searchable and another was converted, the new file speaks for itself and no
                // message appears.
                const bool onlyAlready = !already.isEmpty() && failures.isEmpty() && record->isEmpty();
                actions.finish(record, failures);
                if (onlyAlready)
                    center().alert(already.size() == 1 ? L("“%1” is already searchable.").arg(already.first())
                                                       : L("These PDFs are already searchable."),
                                   L("Every page already has text, so you can search it and copy from it as "
                                     "it is."));
            },
            Qt::QueuedConnection);
    });
}

// --- Passwords ---

std::optional<QString> PdfActions::askPassword(const QString& name, bool again) {
    PaneAlert alert;
    alert.symbol = QStringLiteral("lock.doc");
    alert.messageText =
        again ? L("That password doesn't open “%1”.", name) : L("“%1” is protected with a password.", name);
    alert.informativeText = L("Type its password to work on it. What Kestrove makes from it keeps the "
                              "same password; the password isn't saved.");
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("PdfPasswordField"));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(L("Password"));
    field->setFixedSize(260, 24);
    alert.accessoryView = field;
    // Must be added first: the check after runModal takes the first button to mean that a password
    // was entered.
    alert.addButton(QStringLiteral("Unlock"));
    alert.addButton(QStringLiteral("Cancel"));
    alert.panel()->initialFirstResponder = field;
    // Cancelling gives nullopt, while Unlock with an empty field gives an empty string, which is
    // then tried like any other password.
    if (alert.runModal() != PaneAlert::firstButton) return std::nullopt;
    return field->text();
}

namespace {

// Declared ahead because the two functions call each other: unlockFrom hands a locked file to
// askFor, which returns to unlockFrom with the next index once the file opens.
void unlockFrom(const QList<QUrl>& urls, qsizetype index, const std::function<void(bool)>& then);

// Asks for the password of urls[index] until one opens it (tried on a worker).
void askFor(const QList<QUrl>& urls, qsizetype index, bool again, const std::function<void(bool)>& then) {
    const QUrl url = urls[index];
    const std::optional<QString> typed = PdfActions::askPassword(FileUrl::lastComponent(url), again);
    if (!typed) {
        // Cancelling one prompt ends the whole chain: later files are not checked, and the caller
        // hears false.
        if (then) then(false);
        return;
    }
    WorkPools::run(
        WorkPools::forUrl(url), &PdfActions::shared(),
        [url, password = *typed] { return PdfTools::unlock(url, password); },
        [urls, index, then](bool opened) {
            // A wrong password asks again for the same index with the other wording, with no limit
            // on tries.
            if (opened)
                unlockFrom(urls, index + 1, then);
            else
                askFor(urls, index, true, then);
        });
}

// Checks urls[index] and those after it, one at a time, on a worker.
void unlockFrom(const QList<QUrl>& urls, qsizetype index, const std::function<void(bool)>& then) {
    if (index >= urls.size()) {
        if (then) then(true);
        return;
    }
    const QUrl url = urls[index];
    WorkPools::run(
        WorkPools::forUrl(url), &PdfActions::shared(), [url] { return PdfTools::needsPassword(url); },
        [urls, index, then](bool needs) {
            if (needs)
                askFor(urls, index, false, then);
            else
                unlockFrom(urls, index + 1, then);
        });
}

} // namespace

// The callback gets true once every file is open or needed no password. For an empty list it is
// called before this method returns.
void PdfActions::unlock(const QList<QUrl>& urls, QWidget* window, std::function<void(bool)> then) {
    Q_UNUSED(window);
    unlockFrom(urls, 0, then);
}

// With a window the alert is a sheet and the answer comes through the callback; without one this
// call blocks until the user answers.
void PdfActions::present(std::shared_ptr<PaneAlert> alert, QWidget* window, std::function<void(int)> then) {
    if (window) {
        // Taken before the call because the callback's capture moves the shared pointer away,
        // leaving alert empty.
        PaneAlert* shown = alert.get();
        shown->beginSheetModal(window, [alert = std::move(alert), then = std::move(then)](int answer) mutable {
            if (then) then(answer);
            // The alert goes once its panel has finished answering.
            QTimer::singleShot(0, qApp, [done = std::move(alert)] {});
        });
        return;
    }
    const int answer = alert->runModal();
    if (then) then(answer);
}

} // namespace kestrove
