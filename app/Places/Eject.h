#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

class QWidget;

namespace kestrove {

// Why a volume couldn't be ejected: which programs keep files open on it,
// with the offer to ask their windows to close and try again.
namespace InUse {

// A program with windows that keeps the volume busy.
struct Application {
    pid_t pid = 0;
    QString name;
    QList<quint32> windows;
};

struct Question {
    QString message;
    QString informative;
    QStringList buttons;     // in order; the first answers 1000
    bool offersQuit = false; // the first button closes the applications and retries
};

// The question for `title` ("“Backup” couldn't be ejected"), the programs
// with windows and the command names of every process using the volume.
Question question(const QString& title, const QList<Application>& applications,
                  const QStringList& processNames);

// Finds who uses the volume at `mountPoint` (off the main thread), asks, and
// acts on the answer: closing the applications' windows through the window
// manager (never a signal) and retrying two seconds later, retrying at once,
// or nothing. `retry` is not called once `context` is gone.
void explain(const QByteArray& mountPoint, const QString& title, QWidget* context,
             std::function<void()> retry);

} // namespace InUse

namespace Eject {

// Ejects the volume mounted at `mountPoint` (titled `title` in the sidebar)
// off the main thread. When it is busy the user is told who uses it and may
// retry; another refusal is shown with the system's reason. Nothing happens
// after `context` is gone.
void eject(const QByteArray& mountPoint, const QString& title, QWidget* context);

} // namespace Eject
} // namespace kestrove
