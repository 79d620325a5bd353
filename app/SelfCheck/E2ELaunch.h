#pragma once

#include "App/AppDelegate.h"

namespace E2E {

// Starts the self-check's script at the end of the launch it is given to
// (after the launch has returned to the event loop); the run's status ends
// the event loop.
class Launch final : public kestrove::LaunchScript {
public:
    void start() override;
};

} // namespace E2E
