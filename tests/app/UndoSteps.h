#pragma once

#include "Operations/OperationCenter.h"
#include "common/TestSupport.h"

#include <QObject>
#include <gtest/gtest.h>

namespace kestrove::test {

// Edit › Undo (or Redo, or an undo from the history) and the wait for its
// file work, which runs on a worker, when it started: afterwards the files
// and the stack are as the step left them.
template <typename Start>
void waitForUndoStep(OperationCenter& center, Start start) {
    bool finished = false;
    QObject guard;
    QObject::connect(&center, &OperationCenter::undoStepFinished, &guard, [&] { finished = true; });
    start();
    if (center.undoRunning() || finished) {
        EXPECT_TRUE(waitFor([&] { return finished; }));
    }
}

inline void undoStep(OperationCenter& center) {
    waitForUndoStep(center, [&] { center.performUndo(); });
}
inline void redoStep(OperationCenter& center) {
    waitForUndoStep(center, [&] { center.performRedo(); });
}
inline void undoRecord(OperationCenter& center, const OperationRecordPtr& record) {
    waitForUndoStep(center, [&] { center.undo(record); });
}

} // namespace kestrove::test
