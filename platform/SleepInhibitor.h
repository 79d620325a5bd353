#pragma once

#include <QString>
#include <memory>

namespace kestrove {

// Keeps the computer from sleeping while user-started work runs (a copy, a
// move): a "block" inhibitor of systemd-logind, held as long as the returned
// token lives. Asked without waiting; where there is no logind (no system
// bus, a container) nothing happens. Main thread.
class SleepInhibitor {
public:
    class Token;
    static std::shared_ptr<Token> begin(const QString& reason);
    // Inhibitors held now by this process (tests).
    static int heldCount();
};

} // namespace kestrove
