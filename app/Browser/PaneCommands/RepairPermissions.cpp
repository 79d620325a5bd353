/*
 * Asks the user, then puts a folder through two administrator steps: a new owner for the whole
 * tree and a mode for the folder itself. run shows the question first; a worker then resolves the
 * real path, has refusal judge it and gets the names from currentOwner. The path that passed the
 * check is the one the steps receive. The outcome returns to the main thread as two optional
 * texts, a refusal or a failure, and both empty means success.
 */
#include "Browser/PaneCommands/RepairPermissions.h"

#include "Design/Modal.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/AdminOperations.h"
#include "Operations/OperationCenter.h"
#include "platform/Accounts.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThreadPool>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace kestrove::RepairPermissions {

namespace {
QString localized(const char* text) {
    return QCoreApplication::translate("RepairPermissions", text);
}
} // namespace

std::optional<QString> refusal(const QByteArray& realTarget, const QByteArray& home) {
    QByteArray root = home;
    // Trailing slashes go, so "/home/ana/" compares as "/home/ana"; the size check leaves a bare
    // "/" standing for the test below.
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    // A home of "/" is refused outright, or the target "/" would pass as equal to it. An empty
    // target is refused too.
    if (realTarget.isEmpty() || root.isEmpty() || root == "/")
        return localized("Only folders in your home folder can be repaired.");
    // The added slash makes the prefix end at a whole name: with home "/home/ana",
    // "/home/ana/Music" passes and "/home/anabel" doesn't.
    if (realTarget == root || realTarget.startsWith(root + '/')) return std::nullopt;
    return localized("Only folders in your home folder can be repaired.");
}

std::optional<Owner> currentOwner() {
    const std::optional<Accounts::Names> names = Accounts::namesOf(Accounts::currentUser());
    if (!names) return std::nullopt;
    return Owner{names->user, names->primaryGroup};
}

void run(const QUrl& target, QWidget* context, std::function<void(bool)> done) {
    const QString name = FileUrl::lastComponent(target);
    PaneAlert alert;
    alert.messageText = localized("Repair permissions in “%1”?").arg(name);
    alert.informativeText =
        localized("Kestrove makes you the owner of everything inside and gives you read and write "
                  "access, with your password. Use this when files you made say you don't have "
                  "permission.");
    alert.addButton(localized("Repair"));
    alert.addButton(localized("Cancel"));
    if (alert.run(context ? context->window() : nullptr) != PaneAlert::firstButton) return;

    QPointer<QWidget> guard = context;
    WorkPools::forUrl(target)->start([guard, target, done] {
        // Checked by real path, so a link inside the home folder that points
        // elsewhere is refused; the helper never follows links below it.
        const QByteArray real = FileCalls::realPath(FileUrl::path(target));
        std::optional<QString> refused = refusal(real, QDir::homePath().toLocal8Bit());
        std::optional<QString> failure;
        if (!refused) {
            const std::optional<Owner> owner = currentOwner();
            if (!owner) {
                failure = localized("Your user account can't be read.");
            } else {
                // Either step may throw, and a throw from the first skips the second; the error's
                // text then becomes the failure.
                try {
                    const QUrl resolved = FileUrl::fromPath(real, true);
                    PrivilegedOperation::setOwner(resolved, owner->user, owner->group, true).run();
                    PrivilegedOperation::setMode(resolved, 0755, false).run();
                } catch (const Error& error) {
                    failure = error.description();
                }
            }
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, refused, failure, done] {
                // The guard is read here, on the main thread, where widgets are destroyed.
                if (!guard) return;
                if (refused) {
                    OperationCenter::shared().alert(localized("Kestrove won't change permissions there."),
                                                    *refused);
                    return;
                }
                if (failure)
                    OperationCenter::shared().alert(localized("Permissions weren't changed."), *failure);
                // A failed step reaches done as false, after its alert; a cancelled question or a
                // refusal ends without calling done.
                if (done) done(!failure);
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrove::RepairPermissions
