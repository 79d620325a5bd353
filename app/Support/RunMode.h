#pragma once

namespace kestrove {

// What this run of the program leaves out of what a user's run does. A run
// that a script drives (the self-check, a screenshot, the demo) keeps none
// of what it did, and the self-check also shows nothing it would wait on and
// posts nothing outside the program. Whoever starts the program installs the
// mode once, before the event loop starts; each part reads the trait it
// needs. Every trait is on until a mode is installed.
struct RunMode {
    // Alerts about failures and refused changes, and busy sheets, are shown.
    bool showsAlerts = true;
    // Desktop notifications are posted (rules, size alerts, Delete After).
    bool postsNotifications = true;
    // The home-screen widget's feed is written as things change.
    bool writesWidgetFeed = true;
    // The undo history is read from disk and kept there.
    bool keepsUndoHistory = true;
    // Local copies of server files that are a week old are removed at launch.
    bool prunesServerCopies = true;
    // The disks' growth is measured in the background.
    bool measuresDiskGrowth = true;
    // A new window opens on the Start page when the user wants it.
    bool showsStartPage = true;
    // The tour offers itself at the first launch.
    bool offersTour = true;
    // Maps fetch their tiles from the tile server (kept ones are shown either way).
    bool fetchesMapTiles = true;

    bool operator==(const RunMode&) const = default;

    // The installed mode (every trait on when none was).
    static const RunMode& current();
    static void install(const RunMode& mode);
};

} // namespace kestrove
