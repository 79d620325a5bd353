#pragma once

#include "FileOps/OperationRecord.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>

namespace kestrove {

class TrashCan;

// Why a vault couldn't be made or opened.
class VaultError : public Error {
public:
    enum class Code : uint8_t { wrongPassword = 0, other = 1 };
    static VaultError wrongPassword() { return {Code::wrongPassword, {}}; }
    static VaultError other(const QString& text) { return {Code::other, text}; }
    Code code() const { return m_code; }
    // "That password doesn't open this vault."; the text given, or "The vault
    // couldn't be opened." when it is empty.
    QString description() const override;

private:
    VaultError(Code code, QString text) : m_code(code), m_text(std::move(text)) {}
    Code m_code;
    QString m_text;
};

// Encrypted folders: a vault is a gocryptfs store, a folder ("Taxes.vault")
// that holds the encrypted names and contents. Opening one mounts it through
// FUSE in a private folder under $XDG_RUNTIME_DIR, where its plain files are
// seen; locking unmounts it. The password reaches gocryptfs on its standard
// input only, never in an argument or the environment. Every call here
// blocks until the tools are done: call them off the main thread.
namespace Vault {

inline constexpr char extension[] = "vault";

// gocryptfs and FUSE (/dev/fuse, fusermount) are there.
bool isAvailable();
// The folder is a vault store (it holds gocryptfs.conf).
bool isStore(const QUrl& folder);
// The store's identity for the keyring: stable for one store and one
// password, made from its configuration file; none when it can't be read.
std::optional<QUuid> keyOf(const QUrl& store);

// The store made for a folder: beside it, the folder's name with ".vault",
// the next free name of that kind when taken ("Taxes 2.vault").
QUrl storeFor(const QUrl& folder);

// Makes an empty store at `store` (which must not exist) for the password.
// Throws VaultError; nothing is left behind on failure.
void create(const QUrl& store, const QByteArray& password);
// Mounts the store in a new private folder and returns that folder. Throws
// VaultError (wrongPassword when the password doesn't open it).
QUrl open(const QUrl& store, const QByteArray& password);
// Unmounts an open vault's folder and removes the folder; false when it
// stays mounted (a program still uses it).
bool lock(const QUrl& mountPoint);
// The folders of the vaults this user has open (mounted under the private
// folder), with the store each shows.
struct Opened {
    QUrl mountPoint;
    QUrl store;
};
QList<Opened> opened();
// The private folder that holds the mount points.
QByteArray mountRoot();
// The program that unmounts a vault as this user (fusermount3 or
// fusermount); empty when there is none.
QByteArray unmountTool();

// The first difference between two trees (a missing or extra item, another
// kind, other bytes, another link target), as a sentence; none when equal.
std::optional<QString> difference(const QByteArray& original, const QByteArray& copy);

// Encrypts a folder: makes its store beside it under a hidden temporary name
// (TemporaryNames::vaultPrefix, noted in the scratch journal before it is
// made), opens it, copies the folder's items in, checks the copy against the
// folder, locks the store and only then gives it its name (`storeFor`, in one
// rename that replaces nothing). The folder itself is left as it is; what
// becomes of it is the caller's question. `progress` gets the fraction done;
// `cancelled` is asked between steps and by the copy; `trash` is the copy's.
// The record (kind other) holds the store's creation, so undo removes it.
// Throws VaultError (nothing is left of the store then).
OperationRecordPtr encrypt(const QUrl& folder, const QByteArray& password, const TrashCan& trash,
                           const std::function<void(double)>& progress = {},
                           const std::function<bool()>& cancelled = {});

// The launch check for encryptions a crash cut short, run before
// ScratchJournal::recover(): the half-made store of each unfinished one that
// is still open is locked, so that the journal's recovery can remove it.
// Returns how many it locked.
int lockUnfinished();

} // namespace Vault
} // namespace kestrove
