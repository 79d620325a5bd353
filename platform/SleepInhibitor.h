#pragma once

#include <QString>
#include <memory>

namespace kestrove {

// Keeps the computer from sleeping while user-started work runs (a copy, a
// move): a "block" inhibitor of systemd-logind, held as long as the returned
// token lives; where logind can't be reached (no system bus, a sandbox, a
// refusal), the desktop portal's Inhibit (suspend and idle) until the token
// ends. Asked without waiting; with neither, nothing happens. Main thread.
class SleepInhibitor {
public:
    class Token;
    static std::shared_ptr<Token> begin(const QString& reason);
    // Inhibitors held now by this process (tests).
    static int heldCount();
};

} // namespace kestrove
