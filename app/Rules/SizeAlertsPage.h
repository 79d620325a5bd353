#pragma once

#include "FileOps/Housekeeping/SizeAlerts.h"
#include "Tools/ToolKit/ReviewList.h"

#include <QList>
#include <QString>

namespace kestrove {

// The review page of the watched folders ("Size Alerts"): one row per
// alert, largest last size first, with "Stop Watching" and "Check Now".
namespace SizeAlerts {

inline const QString listIdentifier = QStringLiteral("size-alerts");

// "Over its limit of 20 GB · 125% of it", "Limit 20 GB · not measured yet".
QString reviewReason(const SizeAlert& alert);
// The page's rows for the stored alerts: by last size, largest first,
// equal sizes in stored order.
QList<ReviewModel::Row> reviewRows(const QList<SizeAlert>& alerts);
// The page's model (one for the life of the program).
ReviewModel& listModel();
// Fills the model from the stored alerts and shows the page over a pane.
void showList();

} // namespace SizeAlerts
} // namespace kestrove
