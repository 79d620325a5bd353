/*
 * Reads the backup state on a worker, then shows it in a question on the main thread, with a
 * button to browse when a snapshot copy or a backup program was found. showStatus runs the whole
 * command and reaches the system through the Context it is given. Both of its steps hold that
 * Context by reference, so it has to live until finished() is called.
 */
#include "App/BackupsCommand.h"

#include "Browser/Window/BrowserWindowController.h"
#include "Design/OpenWith.h"
#include "platform/DesktopSettings.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>

namespace kestrove::Backups {

QList<MountEntry> Context::mounts() {
    return MountTable::read();
}

std::optional<QString> Context::dejaDupSetting() {
    return DesktopSettings::text("org.gnome.DejaDup", "last-backup");
}

bool Context::isInstalled(const QString& appId) {
    return OpenWith::application(appId).has_value();
}

int Context::ask(const OperationCenter::Question& question) {
    return OperationCenter::shared().ask(question);
}

void Context::open(const QUrl& folder) {
    BrowserWindowController::open(folder, BrowserWindowController::active());
}

void Context::launch(const QString& appId) {
    // Made before the launch is handed over, since the launch itself runs on a worker.
    const QByteArray startupId = OpenWith::newStartupId();
    WorkPools::run(WorkPools::system(),
                   [appId, startupId] { OpenWith::launch(appId, {}, nullptr, startupId); });
}

namespace {
Context* installed = nullptr;
}

// The default is static, so a reference to it stays valid after the menu command has returned and
// the worker is still reading.
Context& context() {
    static Context desktop;
    return installed ? *installed : desktop;
}

// The context isn't owned: the caller keeps it alive while installed, and null brings back the
// desktop's own.
void setContext(Context* context) {
    installed = context;
}

void showStatus(Context& context, const std::optional<QUrl>& folder) {
    struct Found {
        QString text;
        Browse browse;
    };
    const std::optional<QByteArray> path =
        folder && folder->isLocalFile() ? std::optional<QByteArray>(FileUrl::path(*folder)) : std::nullopt;
    WorkPools::run(
        WorkPools::system(), qApp,
        [&context, path] {
            const BackupStatus::State state = BackupStatus::read(context.mounts(), context.dejaDupSetting());
            Found found;
            found.text = BackupStatus::informativeText(state);
            if (path) {
                // A path that can't be resolved comes back empty; no snapshot is looked up then,
                // and only the programs are tried.
                const QByteArray real = FileCalls::realPath(*path);
                if (!real.isEmpty()) found.browse.place = BackupStatus::browsePlace(state, real);
                if (!found.browse.place)
                    for (const char* program : programs)
                        if (context.isInstalled(QString::fromLatin1(program))) {
                            found.browse.program = QString::fromLatin1(program);
                            break;
                        }
            }
            return found;
        },
        [&context](Found found) {
            OperationCenter::Question question;
            question.message = L("Backups");
            question.informative = found.text;
            // Browsing is offered only where there is something to browse.
            if (found.browse.possible()) question.buttons.append(L("Browse Backups of This Folder"));
            question.buttons.append(L("Close"));
            const int answer = context.ask(question);
            // Answers count the buttons in the order added. Without the browse button 0 means
            // Close, hence the second test of possible().
            if (found.browse.possible() && answer == 0) {
                if (found.browse.place)
                    context.open(FileUrl::fromPath(*found.browse.place, true));
                else
                    context.launch(found.browse.program);
            }
            context.finished();
        });
}

} // namespace kestrove::Backups
