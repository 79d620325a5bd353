#pragma once

// Alerts answered by the test instead of a person.

#include "Design/Modal.h"

#include <functional>
#include <utility>

namespace kestrove::test {

// Given the laid-out alert, the code it finishes with.
using AlertAnswer = std::function<int(PaneAlert& alert)>;

// Installs an answerer giving `answer` to every alert (an empty function:
// the user answers again); returns the answer it had before.
inline AlertAnswer answerAlerts(AlertAnswer answer) {
    struct StandIn final : PaneAlert::Answerer {
        AlertAnswer answered;
        int answer(PaneAlert& alert) override { return answered(alert); }
    };
    static StandIn object;
    AlertAnswer previous = std::exchange(object.answered, std::move(answer));
    PaneAlert::setAnswerer(object.answered ? &object : nullptr);
    return previous;
}

} // namespace kestrove::test
