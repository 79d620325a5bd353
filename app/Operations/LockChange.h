#pragma once

#include "Operations/OperationCenter.h"

#include <QList>
#include <QUrl>

namespace kestrove {

// Locking or unlocking items as one change on the operation centre's road.
// Changing the flag needs a privilege the user rarely has: the items it
// refused are offered once with administrator rights, the rest reported.
OperationCenter::Change lockChange(const QList<QUrl>& urls, bool lock);

} // namespace kestrove
