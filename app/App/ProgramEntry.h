#pragma once

#include "Support/RunMode.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kestrove {

// What the program does before its event loop starts: read the switches,
// carry the earlier name's data over, give a self-check run a private home
// and keep the user's settings safe from scripted runs.
namespace ProgramEntry {

struct Switches {
    bool selfTest = false;
    bool intelligenceTest = false;
    QString intelligenceFile; // the argument after "--intelligence-test", empty when none
    bool e2e = false;
    bool snapshot = false;
    bool demo = false;
    bool scripted() const { return e2e || snapshot || demo; }
    bool operator==(const Switches&) const = default;
};
// A switch counts when one whole argument equals it exactly.
Switches switches(const QStringList& arguments);
// What a run with these switches leaves out: a scripted run keeps no undo
// history, prunes no server copies and offers no tour; the self-check and a
// screenshot also open no Start page and measure no disk growth; the
// self-check alone shows no alerts, posts no notifications and writes no
// widget feed.
RunMode runMode(const Switches& switches);

// The earlier name's support folder ($XDG_DATA_HOME/Brindle) is copied whole
// to Kestrove's when only the earlier one exists; it is never changed.
// Returns true when a copy was made.
bool migrateSupportFolder(const QByteArray& dataHome);
// Keys of the earlier settings domain that Kestrove's lacks are copied once
// (not in self-check runs); `MigratedOldName` is set even when there was
// nothing to copy. Returns the keys copied.
QStringList migrateSettings(bool e2e);

// The settings domain before a scripted run, written back when it ends.
QJsonObject captureSettings();
void restoreSettings(const QJsonObject& settings);

// Makes the private home of a self-check run (mode 0700, under TMPDIR) with
// its XDG folders; empty when it can't be made.
QByteArray makePrivateHome();
// Points HOME, CFFIXED_USER_HOME, the XDG folders and TMPDIR into it.
void usePrivateHome(const QByteArray& home);

// What an argument that names a place is: a path, a file: URL, a kestrove:
// command URL, a network location mounted as with Connect to Server (sftp,
// smb, ftp, dav, davs, nfs), the Trash place (trash:), or an address of a
// kind no part of the program opens. A text before a colon counts as a
// scheme only when it is a known one or "//" follows it, so a file named
// "notes:1.txt" stays a file.
enum class PlaceKind : uint8_t { path, fileUrl, command, server, trash, unknownScheme };
PlaceKind placeKind(const QString& argument);
// The arguments that name places, in order: switches and the values of the
// switches that take one are left out.
QStringList placeArguments(const QStringList& arguments);
// What `--help` prints, and `--version`.
QString usage();
QString versionText();
QString versionNumber();

// The process's working folder, as bytes.
QByteArray workingFolder();

// Runs the steps that come before the application object; returns an exit
// status when the process must end here.
std::optional<int> runBeforeApplication(int argc, char** argv);

} // namespace ProgramEntry
} // namespace kestrove
