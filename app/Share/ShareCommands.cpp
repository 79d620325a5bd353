/*
 * Joins the sharing features to the rest of the program. At installation, a command responder is
 * registered and the application-wide service slots are filled with small adapters, through which
 * panes and the sidebar reach the phone page, the phone list and safe sharing. Safe sharing makes
 * its clean copies on a worker, then offers them in a menu at the pointer. The current menu is
 * remembered and is replaced by the next one.
 */
#include "Share/ShareCommands.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/OpenWith.h"
#include "Operations/Clipboard.h"
#include "Operations/OperationCenter.h"
#include "Share/PhoneLibrary.h"
#include "Share/PhonePanel.h"
#include "Share/ShareLinkPage.h"
#include "Share/ShareSafely.h"
#include "Sidebar/SidebarServices.h"
#include "Support/Commands.h"
#include "Support/Preferences.h"
#include "Support/Reveal.h"
#include "platform/ChildProcess.h"
#include "platform/Error.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/WorkPools.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <unistd.h>

namespace kestrove {

ShareLinkCommands& ShareLinkCommands::shared() {
    static ShareLinkCommands* commands = new ShareLinkCommands; // kept until quit
    return *commands;
}

bool ShareLinkCommands::respondsTo(const QString& command) const {
    return command == u"getLink:";
}

// The name is ignored because respondsTo accepts a single command. A list of files passed as the
// command's argument wins over the pane's selection, even when it is empty. With neither an
// argument nor a pane, the page is asked to show an empty list.
void ShareLinkCommands::perform(const QString&) {
    FolderViewController* pane = BrowserWindowController::activeFolder();
    const QVariant& argument = Commands::shared().argument();
    QList<QUrl> files;
    if (argument.canConvert<QList<QUrl>>() && argument.isValid())
        files = argument.value<QList<QUrl>>();
    else if (pane)
        files = pane->selection();
    ShareLinkPage::show(files, pane);
}

namespace ShareCommands {

namespace {
// The menu deletes itself on closing, which resets this pointer, so lastOffer then returns null.
QPointer<QMenu> offered;
}

QMenu* lastOffer() {
    return offered;
}

// The first lambda works on the pool and the second takes over when it is done. They share the two
// results through shared pointers, and the pane is held weakly because it may close in the
// meantime.
void shareSafely(FolderViewController* pane, const QList<QUrl>& items) {
    QPointer<FolderViewController> from(pane);
    auto copies = std::make_shared<QList<QUrl>>();
    auto failure = std::make_shared<QString>();
    // The items are read on their volume's pool: a mount that stops
    // answering holds back no program start or bus call.
    WorkPools::run(
        WorkPools::forUrls(items), qApp,
        [items, copies, failure] {
            // Exceptions become text here so that none leaves the worker; a non-empty text is what
            // tells the second lambda about the failure.
            try {
                *copies = ShareSafely::cleanCopies(items);
            } catch (const Error& e) {
                *failure = e.description();
            } catch (const std::exception& e) {
                *failure = QString::fromUtf8(e.what());
            }
        },
        [from, copies, failure] {
            if (!failure->isEmpty()) {
                OperationCenter::shared().alert(L("A clean copy couldn't be made."), *failure);
                return;
            }
            // No copies means no menu, which also guarantees that urls.first() below has an
            // element.
            if (copies->isEmpty()) return;
            // Removes a menu still open from an earlier offer; deleting a null pointer does
            // nothing.
            delete offered.data();
            // If the pane has gone by now, the menu is made without a parent.
            auto* menu = new QMenu(from ? from->window() : nullptr);
            menu->setObjectName(QStringLiteral("shareSafelyMenu"));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            const QList<QUrl> urls = *copies;
            QAction* copy = menu->addAction(L("Copy Clean Copies to Clipboard"));
            copy->setObjectName(QStringLiteral("shareSafelyCopy"));
            QObject::connect(copy, &QAction::triggered, menu, [urls] { FileClipboard::write(urls, false); });
            // A folder's address ends in a slash, as in /tmp/a/, and a single one hides the email
            // entry, since attachments have to be files.
            bool allFiles = true;
            for (const QUrl& url : urls)
                allFiles = allFiles && !url.path().endsWith(u'/');
            if (allFiles && FileAccess::canRun("/usr/bin/xdg-email")) {
                QAction* email = menu->addAction(L("Email…"));
                email->setObjectName(QStringLiteral("shareSafelyEmail"));
                QObject::connect(email, &QAction::triggered, menu, [urls] {
                    // Two files give xdg-email --attach /a --attach /b. The first element is the
                    // program to start and the rest are its arguments.
                    QList<QByteArray> argv = {"/usr/bin/xdg-email"};
                    for (const QUrl& url : urls)
                        argv << "--attach" << FileUrl::path(url);
                    // Asked for as the user acts: what lets the mail window come to the front.
                    WorkPools::system()->start([argv, id = OpenWith::newStartupId()] {
                        ChildProcess::startDetached(
                            argv.first(), argv.mid(1), {},
                            ChildProcess::environment(OpenWith::focusEnvironment(id)));
                    });
                });
            }
            QAction* reveal = menu->addAction(L("Show Clean Copies"));
            reveal->setObjectName(QStringLiteral("shareSafelyShow"));
            QObject::connect(reveal, &QAction::triggered, menu, [urls] { Reveal::reveal(urls.first()); });
            // Remembered before it is shown. The popup call returns at once, and the menu lives on
            // until it closes.
            offered = menu;
            menu->popup(QCursor::pos());
        });
}

} // namespace ShareCommands

namespace Wiring {

// The adapters are function statics, so the pointers put into the service slots stay valid after
// this returns. Run it before anything uses those slots.
void installShare() {
    Commands::shared().addApplicationResponder(&ShareLinkCommands::shared());
    struct Phone final : PhoneTransfers {
        void openPhone(FolderViewController* pane, const QList<QUrl>& sending, const QUrl& into) override {
            // The two interfaces order their arguments differently: the pane comes first here and
            // last in open.
            PhonePanel::shared().open(sending, into, pane);
        }
    };
    static Phone phone;
    PaneServices::application().phone = &phone;
    struct Phones final : PhoneRows {
        QList<SidebarPlace> places() override { return PhoneDevices::places(); }
        void open(const QUrl& phone) override { PhoneDevices::open(phone); }
        void watch(QObject* context, std::function<void()> changed) override {
            // The connection belongs to the given context and ends when that object is destroyed,
            // so the callback can't outlive it.
            QObject::connect(&PhoneDevices::shared(), &PhoneDevices::changed, context, std::move(changed));
        }
    };
    static Phones phones;
    SidebarServices::application().phones = &phones;
    struct Sharing final : SafeSharing {
        void shareSafely(FolderViewController* pane, const QList<QUrl>& items) override {
            ShareCommands::shareSafely(pane, items);
        }
    };
    static Sharing sharing;
    PaneServices::application().safeSharing = &sharing;
}

} // namespace Wiring
} // namespace kestrove
