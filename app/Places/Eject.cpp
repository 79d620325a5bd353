/*
 * Ejects a mounted volume in the background and, when it is busy, names the programs using it and
 * offers another attempt. Eject::eject does its work on the system pool; a busy result goes to
 * InUse::explain, whose `retry` callback calls Eject::eject again, so the two form a loop driven
 * by the user's answers. Each round looks up the volume's users afresh. The window is held in a
 * QPointer across these steps, because it can be destroyed while a worker or an alert is running.
 */
#include "Places/Eject.h"

#include "Design/Modal.h"
#include "FileCore/VolumeEject.h"
#include "Operations/OperationCenter.h"
#include "Support/RunningWindows.h"
#include "platform/Processes.h"
#include "platform/VolumeUsers.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <unistd.h>

namespace kestrove {

namespace {

// Runs `work` on the system pool (never on the pool of the volume being
// ejected, which may be the one that hangs) and hands its result to `done`
// on the main thread while `context` lives.
template <typename T>
void offMainThread(QObject* context, std::function<T()> work, std::function<void(T)> done) {
    WorkPools::run(WorkPools::system(), context, std::move(work), std::move(done));
}

QString localized(const char* text) {
    return QCoreApplication::translate("Eject", text);
}

} // namespace

InUse::Question InUse::question(const QString& title, const QList<Application>& applications,
                                const QStringList& processNames) {
    Question q;
    q.message = title;
    QStringList appNames;
    for (const Application& app : applications)
        if (!app.name.isEmpty()) appNames.append(app.name);
    // Processes are compared with the application names alone, so repeats among the processes
    // survive until the unique step below. With application "Kate" and processes "bash", "Kate",
    // "bash" the list is Kate, bash, bash and ends as "Kate, bash".
    QStringList names = appNames;
    for (const QString& process : processNames)
        if (!appNames.contains(process)) names.append(process);
    // std::unique removes only neighbouring repeats, so the list must be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    q.informative =
        names.isEmpty()
            ? localized("Something is still using it. Close any windows or documents from it and try again.")
            : localized("It's in use by: %1.").arg(names.join(QStringLiteral(", ")));
    // The quit button has to be added first: explain() reads the answer by position and expects
    // "Try Again" one place later when `offersQuit` is set.
    if (!applications.isEmpty()) {
        q.offersQuit = true;
        if (applications.size() != 1)
            // More than one here: the translator's plural forms pick the word.
            q.buttons.append(QCoreApplication::translate("Eject", "Quit %n Apps and Retry", nullptr,
                                                         int(applications.size())));
        else if (applications.first().name.isEmpty())
            q.buttons.append(localized("Quit App and Retry"));
        else
            q.buttons.append(localized("Quit %1 and Retry").arg(applications.first().name));
    }
    q.buttons.append(localized("Try Again"));
    q.buttons.append(localized("Cancel"));
    return q;
}

void InUse::explain(const QByteArray& mountPoint, const QString& title, QWidget* context,
                    std::function<void()> retry) {
    QPointer<QWidget> window = context;
    offMainThread<QList<VolumeUsers::Process>>(
        context, [mountPoint] { return VolumeUsers::usingVolume(mountPoint); },
        [window, title, retry](QList<VolumeUsers::Process> users) {
            const QList<pid_t> pids = VolumeUsers::pids(users);
            // Programs with windows, in order of their process ids; never this one.
            const QList<RunningWindows::Window> windows = RunningWindows::list();
            QList<Application> applications;
            for (pid_t pid : pids) {
                if (pid == Processes::currentId()) continue;
                Application app;
                app.pid = pid;
                for (const RunningWindows::Window& w : windows)
                    if (w.pid == pid) {
                        if (app.name.isEmpty()) app.name = w.application;
                        app.windows.append(w.id);
                    }
                // A process without windows can't be asked to close, so it gets no quit offer. It
                // still reaches question() through the unfiltered `users` and can be named in the
                // text.
                if (!app.windows.isEmpty()) applications.append(app);
            }
            const Question q = question(title, applications, VolumeUsers::commands(users));
            PaneAlert alert;
            alert.messageText = q.message;
            alert.informativeText = q.informative;
            alert.alertStyle = PaneAlert::Style::warning;
            for (const QString& button : q.buttons)
                alert.addButton(button);
            const int answer = alert.run(window ? window->window() : nullptr);
            // The window may have been destroyed while the alert was up; the answer is then
            // dropped and no program is asked to close.
            if (!window) return;
            // With the quit offer the answers are 1000 quit, 1001 try again, 1002 cancel; without
            // it they are 1000 try again, 1001 cancel. Cancel matches neither branch.
            if (q.offersQuit && answer == PaneAlert::firstButton) {
                for (const Application& app : applications)
                    for (quint32 id : app.windows)
                        RunningWindows::requestClose(id);
                // The close requests return before the programs have reacted, hence the pause. The
                // window is the timer's context, so the retry is dropped if the window goes away
                // within the two seconds.
                QTimer::singleShot(2000, window, retry);
            } else if (answer == PaneAlert::firstButton + (q.offersQuit ? 1 : 0)) {
                retry();
            }
        });
}

void Eject::eject(const QByteArray& mountPoint, const QString& title, QWidget* context) {
    QPointer<QWidget> window = context;
    offMainThread<VolumeEject::Result>(
        context, [mountPoint] { return VolumeEject::eject(mountPoint); },
        [window, mountPoint, title](VolumeEject::Result result) {
            if (result.outcome == VolumeEject::Outcome::ejected)
                return; // the mount observer updates the sidebar
            const QString message = localized("“%1” couldn't be ejected").arg(title);
            if (result.outcome == VolumeEject::Outcome::busy) {
                // The new attempt needs the same mount point and title, so both are copied into
                // the callback, which outlives this result handler.
                InUse::explain(mountPoint, message, window,
                               [window, mountPoint, title] { Eject::eject(mountPoint, title, window); });
                return;
            }
            OperationCenter::shared().alert(message,
                                            result.message.isEmpty()
                                                ? localized("The system doesn't offer to eject this volume.")
                                                : result.message);
        });
}

} // namespace kestrove
