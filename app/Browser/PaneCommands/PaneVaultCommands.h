#pragma once

#include <QString>
#include <QUrl>

class QAction;
class QWidget;

namespace kestrove {

class FolderViewController;

// The pane's vault commands (encrypted folders, kept as gocryptfs stores):
// encryptFolder: makes a vault of the one selected folder beside it and,
// once the encrypted copy is checked, asks whether to keep the plain folder
// or move it to the Trash;
// unlockVault: asks for the selected vault's password (or takes the one saved
// in the keyring), opens it in a private folder and shows it in the pane;
// lockVault: closes the vault the pane shows (or the selection lies in);
// forgetImagePassword: removes the password of the selected vault or
// encrypted disk image from the keyring.
// Open vaults are locked when the application quits.
namespace PaneVaultCommands {

bool handles(const QString& command);
bool validate(FolderViewController& pane, const QString& command, QAction* item);
void perform(FolderViewController& pane, const QString& command);

// The keyring service of vault passwords.
inline constexpr char keyringService[] = "app.kestrove.vault";
// Whether a folder's name marks a vault ("Taxes.vault"); no disk access.
bool looksLikeVault(const QString& name);
// Whether a path lies inside an open vault of this user; no disk access.
bool isInsideOpenVault(const QUrl& url);
// The keyring service of encrypted disk images' passwords (by the LUKS
// volume's identity).
inline constexpr char imageKeyringService[] = "app.kestrove.encrypted-image";
// Whether a file's name marks a disk image (.img, .iso, .dmg); no disk access.
bool looksLikeImage(const QString& name);
// Whether the keyring holds the password of the vault store or disk image,
// as last learnt; false until known, when a lookup starts off the main thread.
bool hasSavedPassword(const QUrl& location);
// Tells what was just saved in, or removed from, the keyring.
void noteSavedPassword(const QUrl& location, bool saved);
// Asks for a password and makes a vault of the folder beside it, as
// encryptFolder does for a pane's selection.
void encrypt(const QUrl& folder, QWidget* window);
// Has a FUSE mount this program made (an open vault, the APFS volume of an
// Apple disk image) unmounted with `program` (fusermount3 or fusermount,
// found off the main thread) when the application quits, as open vaults are.
void unmountAtQuit(const QUrl& mountPoint, const QString& program);

} // namespace PaneVaultCommands
} // namespace kestrove
