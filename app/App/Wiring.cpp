#include "App/Wiring.h"

#include "App/AppCommands.h"
#include "App/LiveMenus.h"
#include "App/SettingsPage.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Browser/QuickLookController.h"
#include "Design/HeaderSearch.h"
#include "Design/HeaderView.h"
#include "Design/ThemePreset.h"
#include "Design/ThemeSettingsPage.h"
#include "Menus/ContextMenu.h"
#include "Operations/UserScripts.h"
#include "Support/Preferences.h"
#include "Tools/SizeAlertQuestion.h"
#include "Tools/ToolWindow.h"
#include "Windows/FileStackUI.h"
#include "Windows/ProblemsWindow.h"
#include "Browser/FileViewSupport.h"
#include "Menus/MenuActions.h"
#include "App/CommandRouter.h"
#include <QMenu>
#include "FileCore/VolumeEject.h"
#include <exiv2/exiv2.hpp>
#include "FileOps/Archives.h"
#include "Sidebar/Sidebar.h"
#include "Support/Eject.h"
#include "Support/DriveReport.h"
#include "Windows/Shelf.h"
#include "Windows/UndoHistoryWindow.h"
#include "platform/FileUrl.h"
#include <QApplication>
#include "platform/NotificationCenter.h"
#include <QThreadPool>
#include "FileOps/DocumentText.h"
#include "FileOps/Rename/RenamePlan.h"
#include <QBuffer>
#include <QPdfDocument>

#include <QWidget>

namespace kestrove::Wiring {

namespace {

// Brings the window of a pane that shows the page forward; false when none does.
bool raiseShown(const QString& identifier) {
    QWidget* window = ToolWindow::window(identifier);
    if (!window) return false;
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

} // namespace

static void installRenameDates();

void install() {
    // The picture metadata library sets itself up lazily, which isn't safe on
    // several workers at once: do it here, once.
    Exiv2::XmpParser::initialize();
    LiveMenus::install();
    // One handler of newly mounted drives for the whole application.
    Catalogue::install();
    ShelfController::shared().setArchiver([](const QList<QUrl>& items) { return Archives::compress(items); });
    // Volumes can be ejected where UDisks2 answers; asked once, off the main
    // thread, and the sidebars show their eject buttons from then on.
    QThreadPool::globalInstance()->start([] {
        if (!VolumeEject::available()) return;
        QMetaObject::invokeMethod(
            qApp,
            [] {
                Sidebar::ejectHandler = [](const QUrl& volume, const QString& title) {
                    Eject::eject(FileUrl::path(volume), title, QApplication::activeWindow());
                };
                NotificationCenter::shared().post(QStringLiteral("KestroveVolumesChanged"));
            },
            Qt::QueuedConnection);
    });
    Sidebar::driveHealth = [](const QUrl& volume) {
        DriveHealth::show(volume, FileUrl::lastComponent(volume), QApplication::activeWindow());
    };
    SettingsPage::Services& settings = SettingsPage::services();
    settings.showToolPage = [](FolderViewController* pane, const std::function<QWidget*()>& makePage) {
        const QString id = QString::fromLatin1(SettingsPage::toolIdentifier);
        if (raiseShown(id)) return true;
        ToolWindow::show(id, L("Settings"), {}, pane, makePage);
        return false;
    };

    settings.makeThemeSettings = [] { return new ThemeSettings; };
    settings.scriptsFolder = [] { return FileUrl::path(UserScripts::folder()); };

    AppCommands::Services& commands = AppCommands::shared().services();
    commands.showSettings = [] { SettingsPage::show(); };
    commands.showProblems = [] { ProblemsWindow::shared().showWindow(); };
    commands.showUndoHistory = [] { UndoHistoryWindow::shared().showWindow(); };
    commands.toggleShelf = [] { ShelfController::shared().toggle(); };
    commands.addToShelf = [](const QList<QUrl>& urls) { ShelfController::shared().add(urls); };
    commands.focusSearch = [](BrowserWindowController* window) {
        FolderViewController* pane = window ? window->folder() : nullptr;
        if (!pane || !pane->header()) return;
        pane->header()->setScope(SearchScope::mac);
        pane->header()->filter()->setFocus();
    };
    commands.others = {&FileStackMenu::shared()};
    FileStackCenter::shared().start();

    FolderViewController::quickLook = [](FolderViewController* pane) {
        QuickLookController::shared().quickLook(pane->session().url(), pane->selectedURLs(),
                                                pane->selectedItems(), pane->window());
    };

    commands.chooseTheme = [](const QString& id) {
        const std::optional<ThemePreset> preset = ThemePreset::withID(id);
        if (preset) ThemePreset::apply(*preset);
        return preset.has_value();
    };

    FolderViewController::contextMenuBuilder = [](FolderViewController* pane, const QList<FileItem>& items) {
        return ContextMenu::build(items, pane);
    };
    ArchiveAction::compressor = [](const QList<QUrl>& items) { return Archives::compress(items); };
    ArchiveAction::expander = [](const QUrl& archive) { return Archives::expand(archive); };
    ContextMenu::Services& menu = ContextMenu::services();
    menu.isArchive = [](const QUrl& url) { return Archives::isArchive(url); };
    menu.pinMenuItem = [](const QList<FileItem>& items, FolderViewController* pane, QMenu* into) -> QAction* {
        if (items.isEmpty() || !pane || pane->session().isRemote() || pane->session().search()) return nullptr;
        bool allPinned = true;
        for (const FileItem& item : items)
            if (!FileViewSupport::isPinned(item)) allPinned = false;
        QAction* action = into->addAction(allPinned ? L("Unpin") : L("Pin to Top"));
        QObject::connect(action, &QAction::triggered, into, [] { CommandRouter::shared().perform(QStringLiteral("pinToTop:")); });
        return action;
    };
    menu.hasSizeAlert = [](const QUrl& folder) { return SizeAlerts::alert(folder).has_value(); };
    installRenameDates();
}

// Batch rename can write a PDF's own creation date: the document is read (a
// regular file, up to the PDF read limit) and opened with the PDF library.
static void installRenameDates() {
    RenamePlan::setPdfCreationReader([](const QUrl& url) -> std::optional<Date> {
        const auto data = DocumentText::readPrefix(FileUrl::path(url), DocumentText::pdfReadLimit);
        if (!data) return std::nullopt;
        QBuffer buffer;
        buffer.setData(*data);
        if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
        QPdfDocument pdf;
        pdf.load(&buffer);
        if (pdf.status() != QPdfDocument::Status::Ready) return std::nullopt;
        const QDateTime created = pdf.metaData(QPdfDocument::MetaDataField::CreationDate).toDateTime();
        if (!created.isValid()) return std::nullopt;
        return Date::fromDateTime(created);
    });
}

} // namespace kestrove::Wiring
