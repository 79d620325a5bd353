/*
 * Makes encrypted copies of folders, opens and locks them as mounted vaults, and keeps or forgets
 * their passwords in the keyring. Slow work runs on worker pools and hands its result back to the
 * main thread, where the questions and alerts are shown. Unlocking tries a saved password first,
 * then asks, and asks again after a wrong one. What is known of saved passwords and of vaults
 * opened here lives in static tables without a lock, so they must be touched from the main thread.
 */
#include "Browser/PaneCommands/PaneVaultCommands.h"

#include "Browser/Pane/FolderViewController.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "FileOps/Vault/Vault.h"
#include "Operations/OperationCenter.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "platform/ChildProcess.h"
#include "platform/DiskImageMount.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

namespace kestrove::PaneVaultCommands {

namespace {

// perform() treats whatever it doesn't name as unlockVault:, so a name added here needs a branch
// of its own there and in validate().
const QSet<QString>& commands() {
    static const QSet<QString> names = {QStringLiteral("encryptFolder:"), QStringLiteral("unlockVault:"),
                                        QStringLiteral("lockVault:"), QStringLiteral("forgetImagePassword:")};
    return names;
}

// Whether gocryptfs and FUSE are there: learnt once, off the main thread;
// the commands stay off until the answer came.
enum class Availability { unknown, asking, yes, no };
std::atomic<Availability> availability{Availability::unknown};

bool vaultsAvailable() {
    Availability expected = Availability::unknown;
    // Moves unknown to asking in one step, so a single probe starts however often menus ask. Calls
    // made before it ends answer false; afterwards its answer stands for the rest of the run.
    if (availability.compare_exchange_strong(expected, Availability::asking))
        WorkPools::run(WorkPools::system(),
                       [] { availability = Vault::isAvailable() ? Availability::yes : Availability::no; });
    return availability == Availability::yes;
}

// The folders of the vaults this program opened, locked at quit, and the
// program that unmounts them (found off the main thread when one opened).
QSet<QUrl>& openedHere() {
    static QSet<QUrl> set;
    return set;
}
QString& unmountProgram() {
    static QString program;
    return program;
}

// Called for each vault opened, but connects once: a second connection would start a second
// unmount of every folder at quit.
void lockAtQuit() {
    static bool connected = false;
    if (connected) return;
    connected = true;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        // The unmount runs on its own; quitting doesn't wait for it.
        if (unmountProgram().isEmpty()) return;
        const QList<QByteArray> environment = ChildProcess::environment();
        // Vaults that lockVault() has locked are no longer in this set. The -- ends the options,
        // so the path after it can't be read as one.
        for (const QUrl& point : std::as_const(openedHere()))
            ChildProcess::startDetached(FileName::encode(unmountProgram()),
                                        {"-u", "--", FileUrl::path(point)}, {}, environment);
    });
}

QString quoted(const QString& name) {
    return u'\u201C' + name + u'\u201D';
}
QString displayName(const QUrl& url) {
    return FileName::displayText(FileUrl::lastComponent(url));
}

QLineEdit* passwordField(const QString& placeholder, const QString& objectName) {
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    field->setObjectName(objectName);
    field->setFixedSize(260, 24);
    return field;
}

RemoteKeychain keychain() {
    return RemoteKeychain(QString::fromLatin1(keyringService));
}

// What is known of the stores' saved passwords, and the stores being looked up.
QHash<QUrl, bool>& savedPasswords() {
    // Three states: true, false, and no entry, which means not known yet and makes
    // hasSavedPassword() start a lookup. The passwords themselves are not kept here.
    static QHash<QUrl, bool> known;
    return known;
}

QSet<QUrl>& lookingUp() {
    static QSet<QUrl> stores;
    return stores;
}

// The keyring entry of a vault store or an encrypted disk image; none for
// anything else. Reads the disk: call it off the main thread.
struct Secret {
    RemoteKeychain keychain;
    QUuid account;
};
// The name picks the kind and the content confirms it: a folder merely called Work.vault that
// isn't a store gives none. Vaults and images use separate keyring services, so the service
// travels with the account.
std::optional<Secret> secretOf(const QUrl& location) {
    const QString name = FileUrl::lastComponent(location);
    if (looksLikeVault(name)) {
        const std::optional<QUuid> key = Vault::isStore(location) ? Vault::keyOf(location) : std::nullopt;
        if (key) return Secret{keychain(), *key};
    } else if (looksLikeImage(name)) {
        if (const std::optional<QUuid> id = DiskImageMount::encryptedVolumeId(FileUrl::path(location)))
            return Secret{RemoteKeychain(QString::fromLatin1(imageKeyringService)), *id};
    }
    return std::nullopt;
}

void learnSavedPassword(const QUrl& location) {
    if (lookingUp().contains(location)) return;
    lookingUp().insert(location);
    // The store or image is read on its volume's pool, the keyring asked from there.
    WorkPools::run(
        WorkPools::forUrl(location), qApp,
        [location] {
            // Whatever fails counts as no saved password, so the callback below still gets an
            // answer and can take the location off lookingUp().
            try {
                const std::optional<Secret> secret = secretOf(location);
                return secret && secret->keychain.get(secret->account).has_value();
            } catch (...) {
                return false;
            }
        },
        [location](bool saved) {
            lookingUp().remove(location);
            savedPasswords().insert(location, saved);
        });
}

// Saves a vault's password in the keyring, off the main thread.
void remember(const QUrl& store, const QByteArray& password) {
    WorkPools::run(WorkPools::keyring(), [store, password] {
        // The key read from the store is the account under which unlockVault() and secretOf() find
        // the password again; with no key nothing is saved.
        if (const std::optional<QUuid> key = Vault::keyOf(store)) {
            try {
                keychain().set(QString::fromUtf8(password), *key,
                               QStringLiteral("Kestrove: ") + FileUrl::lastComponent(store));
                // Noted only after set() has returned, and posted to the main thread because the
                // table has no lock. A failure skips this and leaves the table as it was.
                QMetaObject::invokeMethod(qApp, [store] { savedPasswords().insert(store, true); });
            } catch (...) {
                noteIgnoredError("The vault's password couldn't be saved in the keyring");
            }
        }
    });
}

// Once the vault is made: the plain folder stays unless the user moves it
// to the Trash, where it can still be read.
void askAboutFolder(QWidget* window, const QUrl& folder, const QUrl& store) {
    PaneAlert alert;
    alert.messageText = L("%1 is ready.", quoted(displayName(store)));
    alert.informativeText =
        L("Open it to unlock it with the password. The folder %1 is still there, unencrypted. Move it to the "
          "Trash? In the Trash it can still be opened and read, until the Trash is emptied.",
          quoted(displayName(folder)));
    alert.addButton(QStringLiteral("Keep the Folder"));
    alert.addButton(QStringLiteral("Move Folder to Trash"));
    // The second button answers firstButton + 1. Any other answer leaves the plain folder where it
    // is.
    if (alert.run(window) != PaneAlert::firstButton + 1) return;
    OperationCenter::Change change;
    change.title = L("Moving %1 to the Trash", quoted(displayName(folder)));
    change.verb = QStringLiteral("move to the Trash");
    change.items = {folder};
    change.refusedTitle = L("The folder couldn't be moved to the Trash.");
    change.work = [folder](const auto&) {
        OperationCenter::Outcome outcome;
        outcome.record = BasicOperations::trash({folder}, TrashCan::system());
        return outcome;
    };
    OperationCenter::shared().perform(std::move(change));
}

void encryptFolder(QWidget* window, const QUrl& folder) {
    const QString name = displayName(folder);
    PaneAlert alert;
    alert.messageText = L("Make an encrypted copy of %1", quoted(name));
    alert.informativeText =
        L("Choose a password. Without it the copy can't be opened — Kestrove can't recover it. "
          "Once its encrypted copy is checked, Kestrove asks what to do with the folder.");
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    QLineEdit* first = passwordField(L("Password"), QStringLiteral("VaultPassword"));
    QLineEdit* again = passwordField(L("Again"), QStringLiteral("VaultPasswordAgain"));
    layout->addWidget(first);
    layout->addWidget(again);
    alert.accessoryView = box;
    alert.addButton(QStringLiteral("Encrypt"));
    alert.addButton(QStringLiteral("Cancel"));
    alert.showsSuppressionButton = true;
    alert.suppressionButton()->setText(L("Remember the password in the keyring"));
    alert.suppressionButton()->setChecked(false);
    alert.panel()->initialFirstResponder = first;
    if (alert.run(window) != PaneAlert::firstButton) return;
    if (first->text().isEmpty() || first->text() != again->text()) {
        OperationCenter::shared().alert(L("The passwords don't match."), L("Nothing was changed."));
        return;
    }
    const QByteArray password = first->text().toUtf8();
    const bool keep = alert.suppressionButton()->isChecked();

    // Shared by the job's stop function and the worker's work, both of which outlive this call;
    // hence a shared atomic rather than a local flag.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QPointer<ProgressPanelController::Job> job =
        OperationCenter::shared().beginJob(L("Encrypting %1", quoted(name)), [stop] { *stop = true; });
    // A null record means failure, with the reason in error. Exceptions are turned into this on
    // the worker, so the callback has one place to look.
    struct Outcome {
        OperationRecordPtr record;
        QString error;
    };
    WorkPools::run(
        WorkPools::forUrl(folder), qApp,
        [folder, password, stop, job, name]() -> Outcome {
            // Called from the work, so each step is posted to the main thread; the job may have
            // gone by then, hence the test. The fraction becomes thousandths: 0.25 is shown as 250
            // of 1000.
            auto progress = [job, name](double fraction) {
                QMetaObject::invokeMethod(
                    qApp,
                    [job, name, fraction] {
                        if (job) job->update(TransferProgress{1000, int64_t(fraction * 1000), 0, 0, name});
                    },
                    Qt::QueuedConnection);
            };
            try {
                return {Vault::encrypt(folder, password, TrashCan::system(), progress,
                                       [stop] { return bool(*stop); }),
                        {}};
            } catch (const std::exception& error) {
                return {nullptr, QString::fromUtf8(error.what())};
            }
        },
        [job, keep, password, folder, window = QPointer<QWidget>(window)](const Outcome& outcome) {
            OperationCenter& center = OperationCenter::shared();
            if (job) center.progress().finish(job);
            if (!outcome.record) {
                // A stop asked for by the user needs no alert. It is told apart by its exact text,
                // so this must stay equal to the message Vault::encrypt throws.
                if (outcome.error != QLatin1String("Stopped."))
                    center.alert(L("The encrypted copy couldn't be made."), outcome.error);
                return;
            }
            center.record(outcome.record);
            if (outcome.record->steps().isEmpty()) return;
            // The first step of the record is taken as the vault's store. Vault::encrypt must keep
            // it in that place, or the wrong item would be remembered and named in the question.
            const QUrl store = outcome.record->steps().first().url();
            if (keep) remember(store, password);
            askAboutFolder(window, folder, store);
        });
}

// One attempt to unlock, passed along between unlockVault(), ask() and attach(). The pane may
// close meanwhile, hence the guarded pointer. saved is true while the password being tried came
// from the keyring.
struct Unlocking {
    QPointer<FolderViewController> pane;
    QUrl store;
    std::optional<QUuid> key;
    bool saved = false;
};

// Declared ahead because ask() and attach() call each other: a wrong password leads back to the
// question.
void attach(const std::shared_ptr<Unlocking>& request, const QByteArray& password, bool keep);

void ask(const std::shared_ptr<Unlocking>& request, bool again) {
    const QString name = displayName(request->store);
    PaneAlert alert;
    alert.symbol = QStringLiteral("lock.fill");
    alert.messageText =
        again ? L("That password doesn't open %1.", quoted(name)) : L("Unlock %1", quoted(name));
    alert.informativeText = L("Type the password it was made with.");
    QLineEdit* field = passwordField(L("Password"), QStringLiteral("VaultPassword"));
    alert.accessoryView = field;
    alert.addButton(QStringLiteral("Unlock"));
    alert.addButton(QStringLiteral("Cancel"));
    alert.showsSuppressionButton = true;
    alert.suppressionButton()->setText(L("Remember the password in the keyring"));
    alert.suppressionButton()->setChecked(request->saved);
    alert.panel()->initialFirstResponder = field;
    QWidget* window = request->pane ? request->pane->window() : nullptr;
    // Cancel or an empty field ends the attempt without a message; this is how the user leaves the
    // round of ask() and attach().
    if (alert.run(window) != PaneAlert::firstButton || field->text().isEmpty()) return;
    attach(request, field->text().toUtf8(), alert.suppressionButton()->isChecked());
}

void attach(const std::shared_ptr<Unlocking>& request, const QByteArray& password, bool keep) {
    struct Outcome {
        QUrl point;
        bool wrongPassword = false;
        QString error;
        QString unmountTool;
    };
    const QUrl store = request->store;
    WorkPools::run(
        WorkPools::forUrl(store), qApp,
        [store, password]() -> Outcome {
            try {
                const QUrl point = Vault::open(store, password);
                return {point, false, {}, FileName::decode(Vault::unmountTool())};
            } catch (const VaultError& error) {
                // The code of a VaultError is what lets a wrong password lead to a new question,
                // while other failures end in an alert.
                return {{}, error.code() == VaultError::Code::wrongPassword, error.description(), {}};
            } catch (const std::exception& error) {
                return {{}, false, QString::fromUtf8(error.what()), {}};
            }
        },
        [request, password, keep](const Outcome& outcome) {
            if (outcome.wrongPassword) {
                // A saved password that no longer opens it is forgotten.
                if (request->saved && request->key) {
                    WorkPools::run(WorkPools::keyring(),
                                   [key = *request->key] { keychain().deleteItem(key); });
                    savedPasswords().insert(request->store, false);
                }
                // Cleared so that a wrong password typed next doesn't delete the keyring entry
                // again, and so that the box to remember it starts unticked.
                request->saved = false;
                ask(request, true);
                return;
            }
            if (!outcome.point.isValid()) {
                OperationCenter::shared().alert(
                    L("%1 couldn't be opened.", quoted(displayName(request->store))), outcome.error);
                return;
            }
            // Registered before the pane is looked at, so the vault is unmounted at quit even when
            // its pane has closed and goTo() is skipped.
            unmountAtQuit(outcome.point, outcome.unmountTool);
            // Reached only with a password that has just opened the vault, so a mistyped one never
            // gets into the keyring.
            if (keep) remember(request->store, password);
            if (request->pane) request->pane->goTo(outcome.point);
        });
}

void unlockVault(FolderViewController& pane, const QUrl& store) {
    auto request = std::make_shared<Unlocking>();
    request->pane = &pane;
    request->store = store;
    struct Found {
        bool isStore = false;
        std::optional<QUuid> key;
        std::optional<QString> saved;
    };
    // The store's settings are read on its volume's pool, the keyring asked from there.
    WorkPools::run(
        WorkPools::forUrl(store), qApp,
        [store]() -> Found {
            Found found;
            found.isStore = Vault::isStore(store);
            if (found.isStore) found.key = Vault::keyOf(store);
            if (found.key) found.saved = keychain().get(*found.key);
            return found;
        },
        [request](const Found& found) {
            if (!found.isStore) {
                OperationCenter::shared().alert(L("%1 isn't a vault.", quoted(displayName(request->store))),
                                                L("It holds no vault settings (gocryptfs.conf)."));
                return;
            }
            request->key = found.key;
            request->saved = found.saved.has_value();
            savedPasswords().insert(request->store, request->saved);
            // A saved password is tried without a question, and keep is false as the keyring
            // already holds it. If it turns out wrong, attach() forgets it and asks.
            if (found.saved)
                attach(request, found.saved->toUtf8(), false);
            else
                ask(request, false);
        });
}

// The open vault's folder that holds `url`: the first folder below the mount root.
std::optional<QUrl> vaultFolderOf(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    // The slash keeps out neighbours whose names merely begin alike. With a mount root of /m,
    // /m/Work/a/b gives /m/Work, while /m, /m/ and /mine/x give none. Only the path is compared;
    // whether something is mounted there isn't checked.
    const QByteArray root = Vault::mountRoot() + '/';
    const QByteArray path = FileUrl::path(url);
    if (!path.startsWith(root) || path.size() == root.size()) return std::nullopt;
    const QByteArray name = path.mid(root.size()).split('/').first();
    return FileUrl::fromPath(root + name, true);
}

void lockVault(FolderViewController& pane) {
    std::optional<QUrl> point = vaultFolderOf(pane.folder());
    if (!point)
        for (const QUrl& url : pane.selectedURLs())
            if ((point = vaultFolderOf(url))) break;
    if (!point) return;
    QPointer<FolderViewController> weak(&pane);
    const QUrl mountPoint = *point;
    WorkPools::run(
        WorkPools::system(), qApp,
        [mountPoint]() -> std::optional<QUrl> {
            for (const Vault::Opened& open : Vault::opened())
                if (open.mountPoint == mountPoint) return open.store;
            return std::nullopt;
        },
        [weak, mountPoint](const std::optional<QUrl>& store) {
            // The pane leaves the vault first, so it holds nothing open there.
            if (weak && vaultFolderOf(weak->folder()))
                weak->goTo(store ? FileUrl::asDirectory(FileUrl::parent(*store))
                                 : FileUrl::fromPath(qgetenv("HOME"), true));
            // Started from the callback, after goTo(), rather than alongside it: a vault whose
            // files are in use can refuse to be locked.
            WorkPools::run(
                WorkPools::system(), qApp, [mountPoint] { return Vault::lock(mountPoint); },
                [mountPoint](bool locked) {
                    // A locked vault leaves the table, so quitting doesn't unmount it again. One
                    // that refused stays listed and is tried again at quit.
                    if (locked) {
                        openedHere().remove(mountPoint);
                        return;
                    }
                    OperationCenter::shared().alert(
                        L("The vault couldn't be locked."),
                        L("A program still uses files in it. Close them and try again."));
                });
        });
}

// Removes the password of a vault or an image from the keyring; nothing is
// said either way.
void forgetPassword(const QUrl& location) {
    // Set at once, before the keyring is reached, so the menu command turns off straight away.
    savedPasswords().insert(location, false);
    WorkPools::run(WorkPools::keyring(), [location] {
        try {
            if (const std::optional<Secret> secret = secretOf(location))
                secret->keychain.deleteItem(secret->account);
        } catch (...) {
            noteIgnoredError("A saved password couldn't be removed from the keyring");
        }
    });
}

QList<FileItem> selectedFolders(FolderViewController& pane) {
    QList<FileItem> folders;
    for (const FileItem& item : pane.selectedItems())
        if (item.kind == FileItem::Kind::folder) folders.append(item);
    return folders;
}

} // namespace

bool looksLikeVault(const QString& name) {
    // The ending is six characters long, so a name needs something before it: a.vault passes,
    // .vault doesn't. The case must match, unlike in looksLikeImage().
    return name.size() > 6 && name.endsWith(QLatin1String(".vault"));
}

bool isInsideOpenVault(const QUrl& url) {
    return vaultFolderOf(url).has_value();
}

bool looksLikeImage(const QString& name) {
    // No dot gives -1 and a leading dot gives 0; both count as no extension. Disk.ISO is taken for
    // an image, .iso and disk.img.gz are not.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) return false;
    const QString extension = name.mid(dot + 1).toLower();
    return extension == u"img" || extension == u"iso" || extension == u"dmg";
}

bool hasSavedPassword(const QUrl& location) {
    // The first call for a location answers false and starts the lookup; once that has ended,
    // later calls give what it found. An early false therefore means not known yet.
    const auto known = savedPasswords().constFind(location);
    if (known != savedPasswords().constEnd()) return *known;
    learnSavedPassword(location);
    return false;
}

void noteSavedPassword(const QUrl& location, bool saved) {
    savedPasswords().insert(location, saved);
}

bool handles(const QString& command) {
    return commands().contains(command);
}

void encrypt(const QUrl& folder, QWidget* window) {
    encryptFolder(window, folder);
}

void unmountAtQuit(const QUrl& mountPoint, const QString& program) {
    openedHere().insert(mountPoint);
    // An empty program leaves the one found earlier in place, since a single program serves all
    // the mounts. With none ever found, nothing is unmounted at quit.
    if (!program.isEmpty()) unmountProgram() = program;
    lockAtQuit();
}

bool validate(FolderViewController& pane, const QString& command, QAction*) {
    if (pane.session().isRemote()) return false;
    // Locking and forgetting are answered before vaultsAvailable(), so neither waits for the
    // search for gocryptfs.
    if (command == u"lockVault:") {
        if (isInsideOpenVault(pane.folder())) return true;
        for (const QUrl& url : pane.selectedURLs())
            if (isInsideOpenVault(url)) return true;
        return false;
    }
    const QList<FileItem> items = pane.selectedItems();
    if (command == u"forgetImagePassword:") {
        if (items.size() != 1 || !items.first().url().isLocalFile()) return false;
        const FileItem& item = items.first();
        const bool folder = item.kind == FileItem::Kind::folder;
        // A vault is a folder and an image a file, so each kind has its own name test. It comes
        // first, so that ordinary items never start a keyring lookup.
        const bool secured = folder ? looksLikeVault(item.name) : looksLikeImage(item.name);
        return secured && hasSavedPassword(item.url());
    }
    if (!vaultsAvailable()) return false;
    if (items.size() != 1 || items.first().kind != FileItem::Kind::folder ||
        !items.first().url().isLocalFile())
        return false;
    // Unlocking wants the vault name, encrypting wants it absent: Work.vault can only be unlocked,
    // Work only encrypted, and that not from within an open vault.
    const bool vault = looksLikeVault(items.first().name);
    return command == u"unlockVault:" ? vault : !vault && !isInsideOpenVault(items.first().url());
}

void perform(FolderViewController& pane, const QString& command) {
    // Checked again, as the selection may have changed since the menu was validated. Forgetting
    // relies on it: its first() below needs the one selected item this ensures.
    if (!validate(pane, command, nullptr)) return;
    if (command == u"lockVault:") return lockVault(pane);
    if (command == u"forgetImagePassword:") return forgetPassword(pane.selectedItems().first().url());
    const QList<FileItem> folders = selectedFolders(pane);
    if (folders.isEmpty()) return;
    if (command == u"encryptFolder:")
        encryptFolder(pane.window(), folders.first().url());
    else
        unlockVault(pane, folders.first().url());
}

} // namespace kestrove::PaneVaultCommands
