#pragma once

#include "FileOps/Housekeeping/SizeAlerts.h"

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace kestrove {

// The application's side of size alerts: the limit question, the check that
// measures the watched folders in the background, and the notification for
// a folder that went over. Main thread only.
namespace SizeAlerts {

// Asks for the folder's limit ("Watch", "Change", "Cancel", "Stop Watching").
void ask(const QUrl& folder, QWidget* window);
// Measures every watched folder on a worker, then stores the measurements;
// `done` gets the alerts that went over their limit in this check (at once
// with none when a check is running or nothing is watched).
void check(bool notify, std::function<void(const QList<SizeAlert>&)> done = {});
bool isChecking();
// Checks 20 s from now and then every half hour.
void start();

// The notification of a folder that went over.
QString notificationTitle(const SizeAlert& alert);
QString notificationBody(const SizeAlert& alert);

} // namespace SizeAlerts

} // namespace kestrove
