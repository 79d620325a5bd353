/*
 * Builds the Share submenu for the given items. One pass collects their URLs and finds out whether
 * all are files, which decides if mailing is offered. Each entry captures its own copy of the URL
 * list, so a later change of selection does not alter what is shared. Copying runs in the click's
 * handler, while the mail composer is started from a worker.
 */
#include "Design/OpenWith.h"
#include "Menus/ContextMenu.h"
#include "Operations/Clipboard.h"
#include "Support/Preferences.h"
#include "platform/ChildProcess.h"
#include "platform/FileUrl.h"
#include "platform/RegularFile.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QMenu>
#include <QThreadPool>
#include <unistd.h>

namespace kestrove::ContextMenu {

namespace {

// The desktop's mail composer, started with the files attached.
const QByteArray mailer = "/usr/bin/xdg-email";

// Whether it is installed, looked up once.
bool canMail() {
    // The answer holds until the process ends, so a composer installed meanwhile is not noticed.
    static const bool installed = FileAccess::canRun(mailer);
    return installed;
}

} // namespace

QAction* shareMenu(const QList<FileItem>& items, QMenu* parent) {
    auto* submenu = new QMenu(L("Share"), parent);
    submenu->setObjectName(QStringLiteral("shareMenu"));
    QList<QUrl> urls;
    bool allFiles = !items.isEmpty();
    for (const FileItem& item : items) {
        urls.append(item.url());
        allFiles = allFiles && item.kind == FileItem::Kind::file;
    }
    // With no items the submenu is returned without entries.
    if (urls.isEmpty()) return submenu->menuAction();

    QAction* copy = submenu->addAction(L("Copy to Clipboard"));
    copy->setObjectName(QStringLiteral("shareCopy"));
    QObject::connect(copy, &QAction::triggered, submenu, [urls] { FileClipboard::write(urls, false); });

    if (allFiles && canMail()) {
        QAction* email = submenu->addAction(L("Email…"));
        email->setObjectName(QStringLiteral("shareEmail"));
        QObject::connect(email, &QAction::triggered, submenu, [urls] {
            // Files a and b give the arguments --attach a --attach b. Each path is an argument of
            // its own, so spaces need no quoting.
            QList<QByteArray> argv = {mailer};
            for (const QUrl& url : urls)
                argv << "--attach" << FileUrl::path(url);
            // Asked for as the user acts: what lets the mail window come to the front.
            WorkPools::system()->start([argv, id = OpenWith::newStartupId()] {
                ChildProcess::startDetached(argv.first(), argv.mid(1), {},
                                            ChildProcess::environment(OpenWith::focusEnvironment(id)));
            });
        });
    }
    return submenu->menuAction();
}

} // namespace kestrove::ContextMenu
