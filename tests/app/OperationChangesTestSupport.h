#pragma once

#include "Operations/OperationCenter.h"

#include <QTest>

namespace kestrove::test {

// Waits until every change the centre runs (and every undo or redo of one)
// has ended and handed back its outcome.
inline bool waitForChanges(OperationCenter& center = OperationCenter::shared(), int ms = 20000) {
    return QTest::qWaitFor([&] { return center.changesRunning() == 0; }, ms);
}

} // namespace kestrove::test
