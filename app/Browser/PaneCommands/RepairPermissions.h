#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace kestrove {

// Makes the user the owner of a folder and everything in it again, with
// administrator rights, and gives the folder itself mode 755. Only for the
// home folder and what lies inside it (by real path: a link pointing out of
// the home folder doesn't count as inside), never following a link.
namespace RepairPermissions {

// Why the repair may not touch `target`: the refusal shown, or none. The
// real path must be the home folder or inside it; the deletion guard's
// refusals of standard folders inside the home folder don't stop it.
std::optional<QString> refusal(const QByteArray& realTarget, const QByteArray& home);

// The user's own name and primary group (never a fixed group name).
struct Owner {
    QString user;
    QString group;
};
std::optional<Owner> currentOwner();

// Asks, checks, and runs the two administrator steps off the main thread;
// `done(true)` once both succeeded (the pane relists), after an alert when a
// step failed. Nothing is called once `context` is gone.
void run(const QUrl& target, QWidget* context, std::function<void(bool)> done);

} // namespace RepairPermissions
} // namespace kestrove
