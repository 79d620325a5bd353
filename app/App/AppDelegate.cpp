#include "App/AppDelegate.h"

#include "App/AfterFirstPaint.h"

#include "App/AppCommands.h"
#include "App/AutomationService.h"
#include "App/FileManagerService.h"
#include "App/GoToFolder.h"
#include "App/OpenSavePanel.h"
#include "App/Router.h"
#include "App/Snapshot.h"
#include "App/WidgetUpdates.h"
#include "App/Wiring.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "Design/Appearance.h"
#include "Design/KindChips.h"
#include "Design/Symbols.h"
#include "FileCore/FolderPins.h"
#include "FileOps/Documents/PictureTags.h"
#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/Organize/OrganizeJournal.h"
#include "FileOps/Sync/SyncJournal.h"
#include "FileOps/Trash/TrashCan.h"
#include "Housekeeping/Housekeeping.h"
#include "Operations/OperationCenter.h"
#include "Operations/RulesRunner.h"
#include "Places/PlacesHistory.h"
#include "Remote/ServerConnect.h"
#include "Share/PhoneLibrary.h"
#include "Support/PdfEditing.h"
#include "Support/PdfPages.h"
#include "Support/Preferences.h"
#include "Support/TrashPlace.h"
#include "Tools/Reviews/SizeAlertQuestion.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace kestrove {

AppDelegate::AppDelegate(const ProgramEntry::Switches& switches, QObject* parent)
    : QObject(parent), m_switches(switches) {
    QApplication::setQuitOnLastWindowClosed(false);
    CommandRouter::shared().setApplicationResponder(this);
    CommandRouter::shared().setWindowChain([] {
        QList<CommandResponder*> chain;
        if (BrowserWindowController* window = BrowserWindowController::active())
            chain = window->supplementalTargets();
        return chain;
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::willTerminate);
}

QList<QUrl> AppDelegate::locations(const QStringList& arguments, const QByteArray& workingFolder,
                                   QStringList* commandURLs, QStringList* serverAddresses) {
    QList<QUrl> urls;
    for (const QString& a : ProgramEntry::placeArguments(arguments)) {
        switch (ProgramEntry::placeKind(a)) {
        case ProgramEntry::PlaceKind::command:
            if (commandURLs) commandURLs->append(a);
            break;
        case ProgramEntry::PlaceKind::server:
            if (serverAddresses) serverAddresses->append(a);
            break;
        case ProgramEntry::PlaceKind::trash:
            urls.append(TrashPlace::url());
            break;
        case ProgramEntry::PlaceKind::unknownScheme:
            // The launch that named it has said why and ended.
            break;
        case ProgramEntry::PlaceKind::fileUrl: {
            const QUrl url(a, QUrl::StrictMode);
            if (url.isValid() && url.isLocalFile()) urls.append(FileUrl::fromPath(FileUrl::path(url)));
            break;
        }
        case ProgramEntry::PlaceKind::path: {
            const QByteArray path = FileName::encode(a);
            urls.append(
                FileUrl::fromPath(path.startsWith('/') ? path : FileUrl::joinPath(workingFolder, path)));
            break;
        }
        }
    }
    return urls;
}

void AppDelegate::didFinishLaunching() {
    // Every finished batch's record reaches the operation centre, which ends
    // the batch's journal entry once the record is stored.
    OperationJournal::setHandOver(true);
    Symbols::install();
    Appearance::shared().applyAtLaunch();
    Preferences::shared();
    Wiring::install();
    if (!m_switches.scripted()) {
        // The desktop's calls to the file manager service can wait for the first window.
        m_fileManager = new FileManagerService(this);
        AfterFirstPaint::shared().run([service = QPointer<FileManagerService>(m_fileManager)] {
            if (service) service->registerOnSessionBus();
        });
        // Ctrl+Alt+G in another program's file dialog, where the desktop allows it.
        DialogHelper::install();
        // Scripts' and launchers' actions (`kestrove --action`) reach this instance too.
        auto* automation = new AutomationService(this);
        AfterFirstPaint::shared().run([service = QPointer<AutomationService>(automation)] {
            if (service) service->registerOnSessionBus();
        });
    }
    openInitialWindow();
    // Visits, opened files and changes are noted from now on.
    PlacesHistory::shared().start();
    // The folder rules run in every mode.
    RulesRunner::shared().start();
    Snapshot::runIfRequested();
    for (LaunchScript* script : std::as_const(m_scripts))
        script->start();
    if (m_switches.scripted()) return;
    // What follows starts once the first window is drawn: neither its work
    // nor the threads it starts hold that drawing up.
    AfterFirstPaint::shared().run([] { KindChip::loadFonts(); });
    startBackgroundWork();
}

void AppDelegate::startBackgroundWork() {
    // Each step on a turn of its own after the first drawing: the window
    // answers between them.
    AfterFirstPaint& after = AfterFirstPaint::shared();
    // The stored undo history first, then the interrupted compare-and-sync
    // runs (put right off the main thread, what they did recorded for undo),
    // then the interrupted transfers once the launch is over.
    after.run([] { OperationCenter::shared().restoreUndoHistory(); });
    after.run([] { recoverOrganizeRuns(); });
    after.run([] { WidgetUpdates::refresh(false); });
    after.run([] { SizeAlerts::start(); });
    after.run([] { Housekeeping::start(); });
    // Phones and cameras connected by cable, in the sidebar.
    after.run([] { PhoneDevices::shared().start(); });
    // The PDF library, loaded before a folder's PDFs ask for thumbnails.
    after.run([] { PdfPages::warm(); });
    // The PDF tools' library, before a PDF is changed or its information read.
    after.run([] { PdfEditing::warm(); });
    // The picture metadata library, before a folder's photos ask for their facts.
    after.run([] { PictureTags::warm(); });
}

// The organise runs a crash cut short are put back first, off the main
// thread; each one that put anything back, or couldn't, is told, and its
// failures go to the Problems list. The interrupted syncs and transfers
// follow.
void AppDelegate::recoverOrganizeRuns() {
    WorkPools::forPath(SupportPaths::dataHome())->start([] {
        const QList<OrganizeJournal::Recovered> recovered = OrganizeJournal::recover(TrashCan::system());
        QMetaObject::invokeMethod(
            &OperationCenter::shared(),
            [recovered] {
                for (const OrganizeJournal::Recovered& run : recovered) {
                    if (!run.worthTelling()) continue;
                    OperationCenter::shared().tellPutRight(run.title(), run.text(), run.failures,
                                                           QStringLiteral("move"));
                }
                recoverSyncRuns();
            },
            Qt::QueuedConnection);
    });
}

void AppDelegate::recoverSyncRuns() {
    WorkPools::forPath(SyncJournal::dir())->start([] {
        const QList<SyncJournal::Recovered> recovered = SyncJournal::recover();
        QMetaObject::invokeMethod(
            &OperationCenter::shared(),
            [recovered] {
                for (const SyncJournal::Recovered& run : recovered) {
                    OperationCenter::shared().record(run.record);
                    if (!run.failures.isEmpty())
                        OperationCenter::shared().report(run.failures, QStringLiteral("copy"));
                }
                OperationCenter::shared().checkJournal();
            },
            Qt::QueuedConnection);
    });
}

void AppDelegate::openInitialWindow() {
    // A scripted run starts from nothing.
    m_openedNamedPlaces = openInitialWindow(QCoreApplication::arguments().mid(1), !m_switches.scripted());
}

bool AppDelegate::openInitialWindow(const QStringList& arguments, bool restoreWindows) {
    QStringList commands;
    QStringList servers;
    const QList<QUrl> urls = locations(arguments, ProgramEntry::workingFolder(), &commands, &servers);
    // The windows of the last run first.
    if (restoreWindows) WindowState::restore();
    if (!urls.isEmpty()) Router::openURLs(urls);
    for (const QString& command : commands)
        Router::handleURL(command);
    // A network location opens its own window once it is mounted.
    for (const QString& server : servers)
        ServerConnect::connect(server);
    if (!BrowserWindowController::all().isEmpty()) return !urls.isEmpty();
    const auto openNewWindow = [] {
        BrowserWindowController* window =
            BrowserWindowController::open(Preferences::shared().newWindowFolder());
        window->showStartIfWanted();
    };
    if (urls.isEmpty()) {
        openNewWindow();
        return false;
    }
    // The places named open their windows once the disk has said whether
    // each is a folder (asked off the main thread): the first window shows
    // what was asked for. A disk that is slow to say gets the new-window
    // folder meanwhile.
    auto* wait = new QTimer(qApp);
    wait->setObjectName(QStringLiteral("placeWait"));
    wait->setSingleShot(true);
    QObject::connect(wait, &QTimer::timeout, qApp, [wait, openNewWindow] {
        wait->deleteLater();
        if (BrowserWindowController::all().isEmpty()) openNewWindow();
    });
    wait->start(placeWaitMs);
    return true;
}

bool AppDelegate::waitingForPlaces() {
    const QList<QTimer*> waits = qApp->findChildren<QTimer*>(QStringLiteral("placeWait"), Qt::FindDirectChildrenOnly);
    return std::any_of(waits.begin(), waits.end(), [](const QTimer* wait) { return wait->isActive(); });
}

void AppDelegate::reopen() {
    for (BrowserWindowController* c : BrowserWindowController::all()) {
        if (c->window()->isVisible()) {
            c->window()->raise();
            c->window()->activateWindow();
            return;
        }
    }
    BrowserWindowController::open(Preferences::shared().newWindowFolder());
}

void AppDelegate::handle(const SingleInstance::Request& request) {
    QStringList commands;
    QStringList servers;
    const QList<QUrl> urls = locations(request.arguments, request.workingFolder, &commands, &servers);
    if (urls.isEmpty() && commands.isEmpty() && servers.isEmpty()) {
        reopen();
        return;
    }
    Router::openURLs(urls);
    for (const QString& command : commands)
        Router::handleURL(command);
    for (const QString& server : servers)
        ServerConnect::connect(server);
}

bool AppDelegate::respondsTo(const QString& command) const {
    return AppCommands::shared().respondsTo(command);
}

bool AppDelegate::validate(const QString& command, QAction* item) {
    return AppCommands::shared().validate(command, item);
}

void AppDelegate::perform(const QString& command) {
    AppCommands::shared().perform(command);
}

void AppDelegate::willTerminate() {
    // A self-check run leaves no window state behind. The places history's
    // last notes and the folder rules last saved are written before the
    // program ends.
    if (!m_switches.e2e) WindowState::save();
    WindowState::frozen = true;
    PlacesHistory::shared().saveNow();
    PlacesHistory::shared().waitForWrites();
    RulesRunner::shared().waitForWrites();
    // The pools drop what is still queued once the event loop has ended.
    FolderPins::shared().waitForWrites(WorkPools::finishWaitMs);
}

} // namespace kestrove
