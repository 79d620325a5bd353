#include "App/DiskImages.h"

#include "App/Router.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneVaultCommands.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Modal.h"
#include "FileCore/Remote/RemoteServer.h"
#include "Operations/OperationCenter.h"
#include "Support/IgnoredError.h"
#include "Support/Preferences.h"
#include "platform/DiskImageMount.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/FuseMount.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

namespace kestrove::DiskImages {

namespace {

QString extensionOf(const QUrl& url) {
    const QString name = FileUrl::lastComponent(url);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

bool isAppleImage(const QUrl& url) {
    const QString extension = extensionOf(url);
    return extension == u"dmg" || extension == u"sparseimage";
}

// Apple's images are converted to a raw image first.
bool isConvertedImage(const QUrl& url) {
    return isAppleImage(url);
}

// The bus set on the main thread; workers are handed its type.
QDBusConnection::BusType busType = QDBusConnection::SystemBus;

QDBusConnection connection(QDBusConnection::BusType type) {
    return type == QDBusConnection::SessionBus ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
}

void finish(QPointer<BrowserWindowController> window, const QUrl& image,
            const DiskImageMount::Result& result);

// The files panes handed to the desktop lately, by path: when the desktop
// hands one back to Kestrove, the user opened it here.
constexpr qint64 openedHereFor = 120000; // ms
QHash<QByteArray, QElapsedTimer>& openedHere() {
    static QHash<QByteArray, QElapsedTimer> opened;
    return opened;
}

bool wasOpenedHere(const QUrl& image) {
    QHash<QByteArray, QElapsedTimer>& opened = openedHere();
    opened.removeIf([](const auto& it) { return it.value().elapsed() > openedHereFor; });
    return opened.remove(FileUrl::path(image));
}

// Asks whether to open an image that another program handed in.
bool userAgrees(QPointer<BrowserWindowController> window, const QUrl& image) {
    PaneAlert alert;
    alert.symbol = QStringLiteral("externaldrive");
    alert.messageText =
        L("Open the disk image \u201C%1\u201D?", FileName::displayText(FileUrl::lastComponent(image)));
    alert.informativeText =
        L("Another program asked Kestrove to open it. Opening attaches the image and mounts "
          "the volume it holds. Open it only if you meant to.");
    ModalButton* open = alert.addButton(L("Open"));
    ModalButton* cancel = alert.addButton(L("Cancel"));
    // Another program asked: Return, or a key pressed while the question
    // pops up, must not open it.
    open->setRole(ModalButton::Role::secondary);
    open->setKeyEquivalent(ModalButton::KeyEquivalent::none);
    cancel->setRole(ModalButton::Role::primary);
    cancel->setKeyEquivalent(ModalButton::KeyEquivalent::returnKey);
    return alert.run(window ? window->window() : nullptr) == PaneAlert::firstButton;
}

RemoteKeychain imageKeychain() {
    return RemoteKeychain(QString::fromLatin1(PaneVaultCommands::imageKeyringService));
}

// What is known of an encrypted image being unlocked: its volume's identity
// in the keyring, and whether the password tried is the saved one. An
// Apple image (`apple`) is decrypted by Kestrove itself; any other holds a
// LUKS volume that the disk service unlocks.
struct Unlocking {
    QPointer<BrowserWindowController> window;
    QUrl image;
    bool apple = false;
    std::optional<QUuid> id;
    bool saved = false;
    bool keep = false;
    QByteArray tried;
};

void tryPassphrase(const std::shared_ptr<Unlocking>& request, const DiskImageMount::Result& locked);
void convertAndShow(const QUrl& image, QPointer<BrowserWindowController> window,
                    const QByteArray& password = {},
                    std::function<void(const DiskImageMount::Result&)> done = {});

// Asks for the passphrase of an encrypted image's volume and tries it; the
// image is let go when the user gives up.
void askPassphrase(const std::shared_ptr<Unlocking>& request, const DiskImageMount::Result& locked) {
    const QString name = FileName::displayText(FileUrl::lastComponent(request->image));
    PaneAlert alert;
    alert.symbol = QStringLiteral("lock.fill");
    alert.messageText = locked.failure == DiskImageMount::Failure::wrongPassphrase
                            ? L("That password doesn't unlock \u201C%1\u201D.", name)
                            : L("Unlock \u201C%1\u201D", name);
    alert.informativeText = L("The disk image is encrypted. Type its password.");
    auto* field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(L("Password"));
    field->setObjectName(QStringLiteral("DiskImagePassword"));
    field->setFixedSize(260, 24);
    alert.accessoryView = field;
    alert.addButton(L("Unlock"));
    alert.addButton(L("Cancel"));
    if (request->id) {
        alert.showsSuppressionButton = true;
        alert.suppressionButton()->setText(L("Remember the password in the keyring"));
        alert.suppressionButton()->setChecked(request->saved);
    }
    alert.panel()->initialFirstResponder = field;
    const QDBusConnection::BusType type = busType;
    QPointer<BrowserWindowController> window = request->window;
    if (alert.run(window ? window->window() : nullptr) != PaneAlert::firstButton || field->text().isEmpty()) {
        field->clear();
        WorkPools::run(WorkPools::system(),
                       [locked, type] { DiskImageMount::release(locked, connection(type)); });
        return;
    }
    request->keep = request->id && alert.suppressionButton()->isChecked();
    request->tried = field->text().toUtf8();
    field->clear();
    request->saved = false;
    tryPassphrase(request, locked);
}

// What came of a password tried: a wrong one is asked for again.
void passphraseAnswered(const std::shared_ptr<Unlocking>& request, const DiskImageMount::Result& result) {
    if (result.failure == DiskImageMount::Failure::wrongPassphrase) {
        // A saved password that no longer unlocks it is forgotten.
        if (request->saved && request->id) {
            WorkPools::run(WorkPools::keyring(), [id = *request->id] { imageKeychain().deleteItem(id); });
            PaneVaultCommands::noteSavedPassword(request->image, false);
            request->saved = false;
            // The first question is the plain one: the user typed nothing yet.
            DiskImageMount::Result asked = result;
            asked.failure = DiskImageMount::Failure::locked;
            askPassphrase(request, asked);
            return;
        }
        askPassphrase(request, result);
        return;
    }
    if (result.ok() && request->keep && request->id) {
        const QString label = QStringLiteral("Kestrove: ") + FileUrl::lastComponent(request->image);
        WorkPools::run(WorkPools::keyring(), [id = *request->id, password = request->tried, label] {
            try {
                imageKeychain().set(QString::fromUtf8(password), id, label);
            } catch (...) {
                noteIgnoredError("A disk image's password couldn't be saved in the keyring");
            }
        });
        PaneVaultCommands::noteSavedPassword(request->image, true);
    }
    request->tried.fill('\0');
    request->tried.clear();
    finish(request->window, request->image, result);
}

void tryPassphrase(const std::shared_ptr<Unlocking>& request, const DiskImageMount::Result& locked) {
    if (request->apple) {
        convertAndShow(
            request->image, request->window, request->tried,
            [request](const DiskImageMount::Result& result) { passphraseAnswered(request, result); });
        return;
    }
    const QDBusConnection::BusType type = busType;
    WorkPools::run(
        WorkPools::system(), qApp,
        [locked, passphrase = request->tried, type] {
            return DiskImageMount::unlock(locked, passphrase, connection(type));
        },
        [request](const DiskImageMount::Result& result) { passphraseAnswered(request, result); });
}

// An encrypted image: its saved password is tried first, else the user is asked.
void unlock(QPointer<BrowserWindowController> window, const QUrl& image,
            const DiskImageMount::Result& locked) {
    auto request = std::make_shared<Unlocking>();
    request->window = window;
    request->image = image;
    request->apple = locked.failure == DiskImageMount::Failure::appleEncrypted;
    struct Found {
        std::optional<QUuid> id;
        std::optional<QString> saved;
    };
    // The image's header is read on its volume's pool, the keyring asked there too.
    const QByteArray path = FileUrl::path(image);
    WorkPools::run(
        WorkPools::forPath(path), qApp,
        [path] {
            Found found;
            found.id = DiskImageMount::encryptedVolumeId(path);
            try {
                if (found.id) found.saved = imageKeychain().get(*found.id);
            } catch (...) {
                noteIgnoredError("The keyring couldn't be asked for a disk image's password");
            }
            return found;
        },
        [request, locked](const Found& found) {
            request->id = found.id;
            request->saved = found.saved.has_value();
            PaneVaultCommands::noteSavedPassword(request->image, request->saved);
            if (!found.saved) return askPassphrase(request, locked);
            request->tried = found.saved->toUtf8();
            tryPassphrase(request, locked);
        });
}

void finish(QPointer<BrowserWindowController> window, const QUrl& image,
            const DiskImageMount::Result& result) {
    if (result.failure == DiskImageMount::Failure::locked ||
        result.failure == DiskImageMount::Failure::appleEncrypted) {
        unlock(window, image, result);
        return;
    }
    if (!result.ok()) {
        QString text = DiskImageMount::describe(result);
        if (!result.detail.isEmpty()) text += QStringLiteral("\n\n") + result.detail;
        OperationCenter::shared().alert(L("The disk image \u201C%1\u201D couldn't be opened.",
                                          FileName::displayText(FileUrl::lastComponent(image))),
                                        text);
        return;
    }
    // The pane that is active when the volume is there shows it.
    if (window && window->folder()) window->folder()->goTo(FileUrl::fromPath(result.mountPoint, true));
}

} // namespace

bool isImage(const QUrl& url) {
    if (!url.isLocalFile() || url.path().endsWith(QLatin1Char('/'))) return false;
    const QString extension = extensionOf(url);
    return extension == u"iso" || extension == u"img" || isAppleImage(url);
}

void setBus(QDBusConnection::BusType type) {
    busType = type;
}

void removeLeftovers() {
    WorkPools::run(WorkPools::forPath(DiskImageMount::convertedImagesFolder()),
                   [] { DiskImageMount::removeLeftoverConversions(); });
}

void noteOpenings() {
    static bool noting = false;
    if (noting) return;
    noting = true;
    // Posted by the panes on the main thread, and heard there.
    NotificationCenter::shared().addObserver(
        QStringLiteral("KestrovePaneDidOpenFile"), [](const Notification& n) {
            const QUrl url = n.userInfo.value(QStringLiteral("url")).toUrl();
            if (!isImage(url)) return;
            QElapsedTimer since;
            since.start();
            openedHere().insert(FileUrl::path(url), since);
        });
}

namespace {

// Converts an Apple image to a raw one in the program's cache (an
// encrypted one is decrypted first with `password`), with a row in the
// progress panel that can stop it, then attaches that (read-only) and
// mounts its volume, all off the main thread. An APFS volume, mounted
// through FUSE, is unmounted when the application quits. `done` hears the
// result unless it was stopped; without it the result is shown.
void convertAndShow(const QUrl& image, QPointer<BrowserWindowController> window, const QByteArray& password,
                    std::function<void(const DiskImageMount::Result&)> done) {
    const QByteArray path = FileUrl::path(image);
    const QDBusConnection::BusType type = busType;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const QString name = FileName::displayText(FileUrl::lastComponent(image));
    QPointer<ProgressPanelController::Job> job =
        OperationCenter::shared().beginJob(L("Converting \u201C%1\u201D", name), [stop] { *stop = true; });
    struct Converted {
        DiskImageMount::Result result;
        QString unmountTool; // for an APFS volume
    };
    WorkPools::run(
        WorkPools::forPath(path), qApp,
        [path, type, stop, job, name, password] {
            qint64 shown = -1;
            const auto progress = [&shown, job, name](qint64 done, qint64 total) {
                if (done == shown) return;
                shown = done;
                QMetaObject::invokeMethod(
                    qApp,
                    [job, name, done, total] {
                        if (job) job->update(TransferProgress{total, done, 0, 0, name});
                    },
                    Qt::QueuedConnection);
            };
            Converted converted{
                DiskImageMount::attachAppleImage(
                    path, [stop] { return bool(*stop); }, progress, connection(type), password),
                {}};
            if (DiskImageMount::isAppleVolume(converted.result.mountPoint))
                converted.unmountTool = FileName::decode(FuseMount::unmountTool());
            return converted;
        },
        [window, image, job, done](const Converted& converted) {
            const DiskImageMount::Result& result = converted.result;
            if (job) OperationCenter::shared().progress().finish(job);
            if (result.ok() && DiskImageMount::isAppleVolume(result.mountPoint))
                PaneVaultCommands::unmountAtQuit(FileUrl::fromPath(result.mountPoint, true),
                                                 converted.unmountTool);
            if (result.failure == DiskImageMount::Failure::stopped) return;
            if (result.failure == DiskImageMount::Failure::folder) {
                Router::show(FileUrl::asDirectory(image));
                return;
            }
            if (done)
                done(result);
            else
                finish(window, image, result);
        });
}

// Attaches the image (read-only) and mounts its volume off the main
// thread; the window's active pane shows it.
void attachAndShow(const QUrl& image, QPointer<BrowserWindowController> window) {
    if (isConvertedImage(image)) return convertAndShow(image, window);
    const QByteArray path = FileUrl::path(image);
    const QDBusConnection::BusType type = busType;
    // Attaching opens the image: on its volume's pool, which a hung mount
    // holds back alone (the disk service is asked from there too).
    WorkPools::run(
        WorkPools::forPath(path), qApp,
        [path, type] { return DiskImageMount::attach(path, connection(type)); },
        [window, image](const DiskImageMount::Result& result) {
            if (result.failure == DiskImageMount::Failure::folder) {
                Router::show(FileUrl::asDirectory(image));
                return;
            }
            finish(window, image, result);
        });
}

// Images handed in from elsewhere wait for their question here: one
// question at a time, however many other programs ask for, and only so many
// waiting.
struct Question {
    QPointer<BrowserWindowController> window;
    QUrl image;
};
constexpr qsizetype mostWaiting = 10;
QList<Question>& waiting() {
    static QList<Question> questions;
    return questions;
}
bool asking = false;

void askNext() {
    if (asking || waiting().isEmpty()) return;
    const Question next = waiting().takeFirst();
    asking = true;
    const bool agreed = userAgrees(next.window, next.image);
    asking = false;
    if (agreed) attachAndShow(next.image, next.window);
    // The next question once this one's event loop has ended.
    QMetaObject::invokeMethod(qApp, &askNext, Qt::QueuedConnection);
}

void ask(QPointer<BrowserWindowController> window, const QUrl& image) {
    if (waiting().size() >= mostWaiting) {
        qWarning("Kestrove: a disk image handed in by another program was not opened (too many waiting)");
        return;
    }
    waiting().append({std::move(window), image});
    askNext();
}

} // namespace

void openInPane(const QUrl& image, FolderViewController* pane) {
    if (!pane) return;
    attachAndShow(image, pane->windowController());
}

void open(const QUrl& image) {
    // One the user opened here needs no question; any other is a request
    // from outside, under the same budget as every other.
    const bool openedHere = wasOpenedHere(image);
    if (!openedHere && !Router::admitted()) return;
    BrowserWindowController* chosen = nullptr;
    for (BrowserWindowController* window : BrowserWindowController::all()) {
        if (window->window() && window->window()->isVisible()) {
            chosen = window;
            break;
        }
    }
    if (!chosen) chosen = BrowserWindowController::open(FileUrl::asDirectory(FileUrl::parent(image)));
    if (!chosen) return;
    chosen->window()->raise();
    chosen->window()->activateWindow();

    const QByteArray path = FileUrl::path(image);
    const auto attach = [image](QPointer<BrowserWindowController> window) { attachAndShow(image, window); };
    if (openedHere) return attach(chosen);
    // Handed in from elsewhere: a folder named like an image is only shown;
    // an image is attached once the user agrees.
    WorkPools::run(
        WorkPools::forPath(path), qApp,
        [path] {
            const std::optional<FileStatus> status = FileStatus::read(path, true);
            return status && status->isDirectory();
        },
        [window = QPointer<BrowserWindowController>(chosen), image, attach](bool folder) {
            if (folder)
                Router::show(FileUrl::asDirectory(image));
            else
                ask(window, image);
        });
}

} // namespace kestrove::DiskImages
