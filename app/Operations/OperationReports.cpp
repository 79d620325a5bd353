/*
 * Turns failed file work into what the user sees and can do next: a dialog, an entry in the
 * problem list, a failed progress job with a retry, or a second attempt with administrator rights.
 * Dialogs go through one function that a hook can replace, and whose answer is a button index. The
 * verb string passed along selects both the wording and the kind of operation the explanations are
 * based on. A failure is traced back to the source it came from, and that source is what a retry
 * or a privileged operation is built on. Privileged work runs on a pool thread and hands its
 * failures back through a queued call, so reporting stays on this object's thread.
 */
#include "Operations/OperationCenter.h"

#include "Design/Modal.h"
#include "FileOps/Transfer/PlainError.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Support/RunMode.h"
#include "platform/Error.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>

namespace kestrove {

namespace {

QString shownName(const QUrl& url) {
    return FileName::displayText(FileUrl::lastComponent(url));
}

// `folder` followed by "/" begins `path`.
bool isInside(const QByteArray& path, const QByteArray& folder) {
    // Root needs its own case, since appending a slash would give "//", which ordinary paths don't
    // begin with. Elsewhere the added slash keeps "/a/bc" from counting as inside "/a/b". A path
    // is never inside itself.
    if (folder == "/") return path.startsWith('/') && path != "/";
    return path.startsWith(folder + '/');
}

} // namespace

// Returns the zero-based index of the chosen button, or -1 for an answer outside the listed ones.
// Callers compare with fixed indexes, so the order of `buttons` is part of the contract. With a
// hook set, no dialog is built and the hook's number is returned unchecked.
int OperationCenter::question(const Question& q) {
    if (m_hooks.ask) return m_hooks.ask(q);
    PaneAlert alert;
    alert.messageText = q.message;
    alert.informativeText = q.informative;
    alert.alertStyle = q.warning ? PaneAlert::Style::warning : PaneAlert::Style::informational;
    for (const QString& title : q.buttons)
        alert.addButton(title);
    if (!q.checkBox.isEmpty()) {
        alert.showsSuppressionButton = true;
        alert.suppressionButton()->setText(q.checkBox);
    }
    const int answer = alert.run(QApplication::activeWindow());
    // Written whatever the answer was, so a caller has to look at the returned index before acting
    // on the tick.
    if (!q.checkBox.isEmpty() && q.checked) *q.checked = alert.suppressionButton()->isChecked();
    const int index = answer - PaneAlert::firstButton;
    // An empty button list still accepts index 0, which is how a plain message without choices is
    // answered.
    return index >= 0 && index < std::max<qsizetype>(1, q.buttons.size()) ? index : -1;
}

// The hook's value wins in both directions; without it, this is true when the run mode shows no
// alerts.
bool OperationCenter::endToEnd() const {
    if (m_hooks.endToEnd) return *m_hooks.endToEnd;
    return !RunMode::current().showsAlerts;
}

void OperationCenter::alert(const QString& title, const QString& text) {
    Question q;
    q.message = title;
    q.informative = text;
    q.warning = true;
    question(q);
}

// Verbs not listed, such as "undo" and "change", fall to `other`, so their failures are explained
// without a specific operation.
OperationRecord::Kind OperationCenter::operationOf(const QString& verb) {
    using Kind = OperationRecord::Kind;
    if (verb == u"copy") return Kind::copy;
    if (verb == u"move") return Kind::move;
    if (verb == u"rename") return Kind::rename;
    if (verb == u"delete" || verb == u"trash") return Kind::trash;
    return Kind::other;
}

QString OperationCenter::participle(const QString& verb) {
    if (verb == u"copy") return L("copied");
    if (verb == u"move") return L("moved");
    if (verb == u"delete") return L("deleted");
    if (verb == u"open") return L("opened");
    return L("changed");
}

// Gives the headline first and the bulleted details second. Seven failures, for instance, give
// five lines and then "and 2 more".
std::pair<QString, QString> OperationCenter::reportText(const QList<Failure>& failures, const QString& verb) {
    QStringList lines;
    for (qsizetype i = 0; i < std::min<qsizetype>(5, failures.size()); ++i) {
        const Failure& f = failures.at(i);
        const PlainError::Explanation plain = PlainError::explain(f, operationOf(verb));
        QString line = QStringLiteral("\u2022 ") + DisplayName::visible(shownName(f.url)) +
                       QStringLiteral(": ") + plain.text;
        if (!plain.place.isEmpty())
            line += QStringLiteral(" (") + DisplayName::visible(plain.place) + QLatin1Char(')');
        lines.append(line);
    }
    QString informative = lines.join(QLatin1Char('\n'));
    if (failures.size() > 5)
        informative = L("%1\n\u2026 and %2 more.", informative, QString::number(failures.size() - 5));
    const QString message = failures.size() == 1
                                ? L("One item couldn't be %1.", participle(verb))
                                : LN("%n item couldn't be %1.", "%n items couldn't be %1.", failures.size())
                                      .arg(participle(verb));
    return {message, informative};
}

// The text is shown even when there are no failures. They are recorded with an empty retry maker,
// so nothing is offered for repeating them.
void OperationCenter::tellPutRight(const QString& title, const QString& text, const QList<Failure>& failures,
                                   const QString& verb) {
    alert(title, text);
    if (!failures.isEmpty() && m_hooks.addProblems) m_hooks.addProblems(failures, verb, {});
}

void OperationCenter::report(const QList<Failure>& failures, const QString& verb, const RetryMaker& retry) {
    if (failures.isEmpty()) return;
    // Recorded before the dialog opens, so the list already holds these failures when Show
    // Problems (index 1) is chosen, and also when the next line returns without asking.
    if (m_hooks.addProblems) m_hooks.addProblems(failures, verb, retry);
    if (endToEnd()) return;
    const auto [message, informative] = reportText(failures, verb);
    Question q;
    q.message = message;
    q.informative = informative;
    q.warning = true;
    q.buttons = {L("OK"), L("Show Problems")};
    if (question(q) == 1 && m_hooks.showProblems) m_hooks.showProblems();
}

// A job without failures, or without a row to show them in, is simply finished. Otherwise it is
// marked failed, with a retry action only if at least one failure can be repeated.
void OperationCenter::endJob(ProgressPanelController::Job* job, const QList<Failure>& failures,
                             const QString& verb, const RetryMaker& retry) {
    if (!job) return;
    if (failures.isEmpty() || !job->row()) {
        m_progress.finish(job);
        return;
    }
    QList<std::function<void()>> actions;
    QList<Failure> retried;
    for (const Failure& failure : failures) {
        if (!retry || !PlainError::explain(failure, operationOf(verb)).retryable) continue;
        // The maker may return an empty function when it can't match the failure. Such failures
        // stay out of `retried`, so they are not forgotten when the others are tried again.
        if (std::function<void()> action = retry(failure)) {
            actions.append(std::move(action));
            retried.append(failure);
        }
    }
    ProgressPanelController::Action again;
    if (!actions.isEmpty()) {
        QPointer<OperationCenter> self(this);
        again = [self, actions, retried, verb] {
            // The old entries go before the actions start, so that a repeated failure is not
            // removed along with them.
            if (self && self->m_hooks.forgetProblems) self->m_hooks.forgetProblems(retried, verb);
            for (const std::function<void()>& action : actions)
                action();
        };
    }
    const QString text = failures.size() == 1
                             ? PlainError::explain(failures.first(), operationOf(verb)).text
                             : reportText(failures, verb).first;
    m_progress.fail(job, text, std::move(again));
}

// An exact or enclosing path is preferred over all sources before names are compared. The name
// pass catches failures reported at another location: "/b/x.txt" still finds the source
// "/a/x.txt". If several sources share the name, the first in the list wins.
std::optional<QUrl> OperationCenter::sourceOf(const QUrl& failed, const QList<QUrl>& sources) {
    const QByteArray failedPath = FileUrl::path(failed);
    for (const QUrl& source : sources) {
        const QByteArray path = FileUrl::path(source);
        if (path == failedPath || isInside(failedPath, path)) return source;
    }
    const QByteArray name = FileUrl::lastComponentBytes(failed);
    for (const QUrl& source : sources)
        if (FileUrl::lastComponentBytes(source) == name) return source;
    return std::nullopt;
}

QList<PrivilegedOperation> OperationCenter::administratorOperations(Mode mode, const QList<QUrl>& sources,
                                                                    const QUrl& into,
                                                                    const QList<Failure>& failures,
                                                                    QList<Failure>* unmatched) {
    QList<PrivilegedOperation> operations;
    const QByteArray intoPath = FileUrl::path(into);
    for (const Failure& f : failures) {
        const std::optional<QUrl> source = sourceOf(f.url, sources);
        if (!source) {
            if (unmatched) unmatched->append(f);
            continue;
        }
        // The failed item itself goes where the transfer put its siblings:
        // the destination, or the matching folder inside the copied tree.
        QUrl item = *source;
        QUrl folder = into;
        const QByteArray failedPath = FileUrl::path(f.url);
        const QByteArray sourcePath = FileUrl::path(*source);
        if (isInside(failedPath, sourcePath)) {
            // With source "/a/Photos", failure "/a/Photos/x/y.jpg" and destination "/b", this is
            // "/Photos/x/y.jpg", and the folder becomes "/b/Photos/x". For a source directly under
            // root the parent is "/" itself, so no leading slash remains to strip.
            const QByteArray relative = failedPath.mid(FileUrl::parentPath(sourcePath).size());
            const QByteArray inside = FileUrl::parentPath(
                FileUrl::joinPath(intoPath, relative.mid(relative.startsWith('/') ? 1 : 0)));
            item = f.url;
            folder = FileUrl::fromPath(inside, true);
        }
        const PrivilegedOperation op = mode == Mode::move ? PrivilegedOperation::move(item, folder)
                                                          : PrivilegedOperation::copy(item, folder);
        // Several failures can resolve to the same source and folder; the work is requested once.
        if (!operations.contains(op)) operations.append(op);
    }
    return operations;
}

void OperationCenter::offerAdministrator(const QList<PrivilegedOperation>& operations, const QString& what) {
    if (operations.isEmpty()) return;
    Question q;
    q.message = operations.size() == 1
                    ? L("\u201C%1\u201D is protected.", shownName(operations.first().item()))
                    : LN("%n item is protected.", "%n items are protected.", operations.size());
    q.informative =
        L("They can only be %1 with administrator rights. You'll be asked for your password.", what);
    q.buttons = {L("Use Administrator Rights"), L("Cancel")};
    // Anything but the first button declines, including -1 for a dismissed dialog.
    if (question(q) != 0) return;

    // The helper waits for the password prompt and the work; the main
    // thread stays free meanwhile.
    auto runner = m_hooks.runPrivileged;
    if (!runner) runner = [](const PrivilegedOperation& op) { op.run(); };
    QPointer<OperationCenter> self(this);
    // Raised here and lowered in the queued call, so the count covers the whole run and the worker
    // never touches it.
    ++m_running;
    m_pool.start([self, runner, operations] {
        QList<Failure> failures;
        for (const PrivilegedOperation& op : operations) {
            Failure failure(op.item(), {});
            try {
                runner(op);
                continue;
            } catch (const Error& e) {
                failure.reason = e.description();
                failure.cause = FailureCause::of(e, op.item());
            } catch (const std::exception& e) {
                failure.reason = QString::fromLocal8Bit(e.what());
            }
            failures.append(failure);
            // The user turned the password request down: no further asking.
            if (failure.cause.kind == FailureCause::Kind::cancelled) break;
        }
        if (!self) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, failures] {
                --self->m_running;
                // With no failures this does nothing, but the signal below is still emitted.
                self->report(failures, QStringLiteral("change"));
                Q_EMIT self->administratorFinished();
            },
            Qt::QueuedConnection);
    });
}

OperationCenter::RetryMaker OperationCenter::transferRetry(Mode mode, const QList<QUrl>& sources,
                                                           const QUrl& into) {
    QPointer<OperationCenter> self(this);
    return [self, mode, sources, into](const Failure& failure) -> std::function<void()> {
        const std::optional<QUrl> source = sourceOf(failure.url, sources);
        if (!source) return {};
        // The whole source is transferred again, even if the failure was a single item deep inside
        // it.
        const QUrl item = *source;
        return [self, mode, item, into] {
            if (self) self->transfer(mode, {item}, into, std::nullopt, {});
        };
    };
}

} // namespace kestrove
