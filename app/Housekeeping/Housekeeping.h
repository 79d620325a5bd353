#pragma once

#include "Support/Commands.h"

namespace kestrove {

// The menu commands of the housekeeping pages: "showDownloadsInbox:",
// "showDiskGrowth:" and "showDeleteAfterList:". Answers as one of the
// application's responders.
class HousekeepingCommands : public CommandResponder {
public:
    static HousekeepingCommands& shared();
    bool respondsTo(const QString& command) const override;
    void perform(const QString& command) override;
};

namespace Housekeeping {

// Starts the background housekeeping of a normal launch: the Delete After
// check, screenshot filing when it is on and the daily disk reading.
void start();
// Opens the Downloads Inbox over a pane and loads it.
void showInbox();

} // namespace Housekeeping
} // namespace kestrove
