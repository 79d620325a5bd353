// The pane's commands for pins and notes (through its extras), archives and
// permission repair.

#include "Browser/PaneCommands/PaneExtraCommands.h"
#include "Browser/PaneCommands/ArchiveAction.h"
#include "Browser/PaneMarks/FolderNotesStrip.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Pane/PaneExtras.h"
#include "Browser/Pane/PanePages.h"
#include "Browser/PaneCommands/RepairPermissions.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "FileCore/NameKey.h"
#include "FileOps/Archives/Archives.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Support/BrowsedArchives.h"
#include "Support/DisplayName.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <sys/stat.h>

namespace kestrove {

namespace {

// Looks the text up under the "FolderViewController" translation context, so a string used here is
// found only if the catalogue lists it there.
QString localized(const char* text) {
    return QCoreApplication::translate("FolderViewController", text);
}

// Built once, on the first call, then shared. handles answers from this set alone, so a new
// command needs an entry here as well as its branch in perform.
const QSet<QString>& extraCommands() {
    static const QSet<QString> commands = {
        QStringLiteral("pinToTop:"),          QStringLiteral("toggleFolderNotes:"),
        QStringLiteral("showProjectPage:"),   QStringLiteral("saveLiveSearch:"),
        QStringLiteral("browseArchive:"),     QStringLiteral("extractAllArchives:"),
        QStringLiteral("compressSelection:"), QStringLiteral("repairPermissions:"),
        QStringLiteral("showLiveSearches:"),
    };
    return commands;
}

// Runs `work` on a worker and `then` with its result on the main thread while the pane lives.
template <typename T>
void inBackground(FolderViewController* pane, std::function<T()> work,
                  std::function<void(FolderViewController*, T)> then) {
    // The pool is picked by the pane's current location. The callback holds a bare pointer to the
    // pane, which is valid only because the pane is also passed as the context that the result is
    // tied to.
    WorkPools::run(WorkPools::forUrl(pane->session().url()), pane, std::move(work),
                   [pane, then = std::move(then)](T result) { then(pane, std::move(result)); });
}

} // namespace

bool PaneExtraCommands::handles(const QString& command) const {
    return extraCommands().contains(command);
}

// The order of the checks matters. Commands known to PaneExtras are answered first, then the live
// searches list, and only then does a server pane turn the rest off; moving the server check up
// would disable the earlier ones too.
bool PaneExtraCommands::validate(const QString& command, QAction* item) {
    if (PaneExtras::handles(command)) {
        const PaneExtras::Validation v = m_pane.extras()->validate(command);
        // Title and check mark are both optional, and `item` may be null when only the answer is
        // wanted. An item keeps its present text when no title is given.
        if (item && v.title) item->setText(*v.title);
        if (item && v.checked) {
            item->setCheckable(true);
            item->setChecked(*v.checked);
        }
        // Needs the extras' consent and a filled slot. The member refers to the slot itself, so a
        // page supplied after this object was made is noticed at the next call.
        if (command == u"showProjectPage:") return v.enabled && m_projects;
        return v.enabled;
    }
    if (command == u"showLiveSearches:") return true;
    if (m_pane.session().isRemote()) return false;
    const QList<FileItem> items = m_pane.selectedItems();
    // One archive anywhere in the selection is enough: with notes.txt and a.zip selected this is
    // true, and browseArchive later picks a.zip.
    if (command == u"browseArchive:") {
        for (const FileItem& selected : items)
            if (Archives::isArchive(selected.url())) return true;
        return false;
    }
    if (command == u"compressSelection:") return !items.isEmpty() && ArchiveAction::isAvailable(true);
    if (command == u"extractAllArchives:" || command == u"repairPermissions:")
        return m_pane.session().url().isLocalFile();
    // Reached by a command that no test above names, so a command added to the set stays disabled
    // until it gets a case here.
    return false;
}

// Does not call validate. browseArchive and extractAllArchives check for a server again
// themselves, and the project page checks its project and slot again.
void PaneExtraCommands::perform(const QString& command) {
    if (command == u"pinToTop:") {
        m_pane.extras()->pinToTop();
    } else if (command == u"toggleFolderNotes:") {
        m_pane.extras()->notes()->toggle();
    } else if (command == u"browseArchive:") {
        browseArchive();
    } else if (command == u"extractAllArchives:") {
        extractAllArchives();
    } else if (command == u"compressSelection:") {
        ArchiveAction::run(true, &m_pane);
    } else if (command == u"showProjectPage:") {
        // The project is asked for afresh, since it may be absent by the time the command runs; a
        // beep then replaces the page.
        const std::optional<ProjectInfo> project = m_pane.extras()->project();
        if (!project || !m_projects) return QApplication::beep();
        m_projects->showProjectPage(&m_pane, *project);
    } else if (command == u"saveLiveSearch:") {
        PanePages::shared().saveLiveSearch(m_pane);
    } else if (command == u"showLiveSearches:") {
        PanePages::shared().editLiveSearches(m_pane);
    } else if (command == u"repairPermissions:") {
        // Starts from the pane's own folder and lets the first selected folder replace it. With
        // a.txt, Docs and Pics selected in that order, only Docs is the target; with a.txt alone
        // it is the pane's folder.
        QUrl target = m_pane.session().url();
        for (const FileItem& selected : m_pane.selectedItems())
            if (selected.kind == FileItem::Kind::folder) {
                target = selected.url();
                break;
            }
        // The repair reports back through a callback that the pane may not live to see, so it
        // holds a guarded pointer that turns null with the pane. The listing is reloaded only
        // after an actual repair.
        QPointer<FolderViewController> weak(&m_pane);
        RepairPermissions::run(target, &m_pane, [weak](bool repaired) {
            if (weak && repaired) weak->session().reload(FolderSession::ChangeReason::refreshed);
        });
    }
}

void PaneExtraCommands::browseArchive() {
    std::optional<FileItem> archive;
    for (const FileItem& selected : m_pane.selectedItems())
        if (Archives::isArchive(selected.url())) {
            archive = selected;
            break;
        }
    if (!archive || m_pane.session().isRemote()) return;
    // The worker gets copies of plain values, so it never touches the pane or its selection. The
    // raw file name is kept beside the visible one: the first is remembered for the unpacked copy,
    // the second is for the message.
    const QUrl url = archive->url();
    const QString fileName = archive->name;
    const QString name = DisplayName::visible(fileName);
    // Carries success or failure back as a value: `folder` is set on success, otherwise `error`
    // holds the description.
    struct Outcome {
        std::optional<QUrl> folder;
        QString error;
    };
    inBackground<Outcome>(
        &m_pane,
        [url] {
            // An Error is caught on the worker and turned into an Outcome, because the alert has
            // to be shown from the callback on the main thread.
            try {
                const QUrl cache = FileUrl::fromPath(BrowsedArchives::cacheRoot(), true);
                // Done before unpacking. The mode is octal: 0700 grants access to the owner and to
                // nobody else.
                SupportPaths::makeFolders(SupportPaths::cacheFolder(), 0700);
                return Outcome{Archives::unpackForBrowsing(url, cache), {}};
            } catch (const Error& error) {
                return Outcome{std::nullopt, error.description()};
            }
        },
        [name, fileName](FolderViewController* pane, Outcome outcome) {
            if (!outcome.folder) {
                OperationCenter::shared().alert(localized("“%1” couldn't be opened.").arg(name),
                                                outcome.error);
                return;
            }
            // The copy is shown under the archive's name, with the notice
            // that it is a copy in the header for as long as the pane is in it.
            BrowsedArchives::remember(*outcome.folder, fileName);
            // Comes after remember, so the archive's name is already on record when the pane
            // arrives in the folder.
            pane->goTo(*outcome.folder);
        });
}

void PaneExtraCommands::extractAllArchives() {
    if (m_pane.session().isRemote()) return;
    PaneAlert alert;
    alert.messageText =
        localized("Extract every archive in “%1”?").arg(FileName::displayText(m_pane.session().title()));
    alert.addButton(localized("Extract"));
    alert.addButton(localized("Extract and Trash Archives"));
    alert.addButton(localized("Cancel"));
    // Answers count up from firstButton in the order the buttons were added: Extract is +0,
    // Extract and Trash Archives is +1, Cancel is +2. Reordering the addButton calls would change
    // what the tests below mean.
    const int answer = alert.run(m_pane.window());
    if (answer != PaneAlert::firstButton && answer != PaneAlert::firstButton + 1) return;
    const bool trash = answer == PaneAlert::firstButton + 1;
    const QUrl folder = m_pane.session().url();
    inBackground<OperationRecordPtr>(
        &m_pane, [folder, trash] { return Archives::expandAll(folder, trash, TrashCan::system()); },
        [](FolderViewController*, OperationRecordPtr record) {
            // The record is filed whether or not some archives failed, and the failures are
            // reported after it. The list is empty when everything was extracted.
            OperationCenter::shared().record(record);
            QList<OperationCenter::Failure> failures;
            for (const auto& f : record->failures())
                failures.append(f);
            OperationCenter::shared().report(failures, QStringLiteral("change"));
        });
}

} // namespace kestrove
