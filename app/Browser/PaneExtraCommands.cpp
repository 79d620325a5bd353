// The pane's commands for pins and notes (through its extras), archives and
// permission repair.

#include "Browser/FolderNotesStrip.h"
#include "Browser/FolderViewController.h"
#include "Browser/PanePages.h"
#include "Browser/PaneExtras.h"
#include "Browser/RepairPermissions.h"
#include "Design/HeaderView.h"
#include "Design/Modal.h"
#include "FileCore/NameKey.h"
#include "FileOps/Archives.h"
#include "FileOps/TrashCan.h"
#include "Menus/MenuActions.h"
#include "Operations/OperationCenter.h"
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

QString localized(const char* text) {
    return QCoreApplication::translate("FolderViewController", text);
}

// The exact names this group answers to, trailing colon included, built once on first use. A name
// added here also needs a branch in performExtraCommand, or choosing it does nothing, and one in
// validateExtraCommand unless PaneExtras handles it, or it stays disabled.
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
    // `work` runs off the main thread, so it should capture plain values and leave the pane alone;
    // the pane comes back as an argument of `then`. Callers name T themselves, as in
    // inBackground<Outcome>, because it can't be deduced from a lambda.
    WorkPools::run(WorkPools::forUrl(pane->session().url()), pane, std::move(work),
                   [pane, then = std::move(then)](T result) { then(pane, std::move(result)); });
}

} // namespace

// Builds the extras on the first call and returns the same object afterwards. m_extras is set
// before install, so a call made from within install finds it and doesn't build a second one.
// Merely validating a pin or notes command can be that first call.
PaneExtras* FolderViewController::extras() {
    if (m_extras) return m_extras;
    m_extras = new PaneExtras(this);
    m_extras->install(m_header);
    // The strip stands between the header and the files, 14 points in from the sides.
    if (auto* box = bodyLayout()) {
        // With the header at index 0 the strip goes in at 1. Without a header, or with one outside
        // this layout (indexOf gives -1), it goes in at 0.
        const int at = m_header ? box->indexOf(m_header) + 1 : 0;
        auto* margin = new QWidget(this);
        margin->setObjectName(QStringLiteral("NotesStripMargin"));
        auto* inner = new QVBoxLayout(margin);
        inner->setContentsMargins(14, 6, 14, 6);
        inner->addWidget(m_extras->notes());
        box->insertWidget(at, margin);
        // The margin shows only with the strip.
        auto follow = [margin, notes = m_extras->notes()] { margin->setVisible(!notes->isHidden()); };
        // Hidden until the notes first report a change. follow asks isHidden(), the strip's own
        // state, because isVisible() would stay false as long as the margin around it is hidden,
        // and the margin would never appear.
        margin->setVisible(false);
        // A handler that is already set is kept and called first, so adding the margin's doesn't
        // replace it.
        const auto previous = m_extras->notes()->onChange;
        m_extras->notes()->onChange = [previous, follow] {
            if (previous) previous();
            follow();
        };
    }
    return m_extras;
}

// Turns the counts per category into the header's parts, largest first; a search shows none. Empty
// categories are left out: counts of 0, 3, 5, 3 give three parts, the 5 and then the two 3s in
// order of their categories' names.
QList<std::pair<Theme::Category, qint64>> FolderViewController::spectrum(const FolderContents& contents,
                                                                         bool searching) {
    if (searching) return {};
    // The contents count their items by the session's tag, the category,
    // where they are made (on the session's worker).
    const QList<qint64>& counts = contents.tagCounts();
    QList<std::pair<Theme::Category, qint64>> parts;
    // The index doubles as the category's number, so the loop ends with the shorter of the two
    // lists.
    for (qsizetype c = 0; c < counts.size() && c < qsizetype(Theme::allCategories.size()); ++c)
        if (counts[c] > 0) parts.append({Theme::Category(c), counts[c]});
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
        // Equal counts need the second key: std::sort doesn't keep equal elements in order, and
        // they could otherwise swap places between updates.
        if (a.second != b.second) return a.second > b.second;
        return Theme::toString(a.first) < Theme::toString(b.first);
    });
    return parts;
}

void FolderViewController::updateSpectrum() {
    if (!m_header) return;
    m_header->setSpectrum(spectrum(m_session->contents(), m_session->search().has_value()),
                          m_session->onlyCategory());
}

bool FolderViewController::isExtraCommand(const QString& command) {
    return extraCommands().contains(command);
}

// Tells whether the command can be used now and, when an item is given, updates its title and
// check mark. The order of the tests matters: the extras' own commands and showLiveSearches: are
// answered before the remote test, which turns down everything after it.
bool FolderViewController::validateExtraCommand(const QString& command, QAction* item) {
    if (PaneExtras::handles(command)) {
        const PaneExtras::Validation v = extras()->validate(command);
        if (item && v.title) item->setText(*v.title);
        if (item && v.checked) {
            item->setCheckable(true);
            item->setChecked(*v.checked);
        }
        // The page also needs the projects service, which performExtraCommand tests again before
        // using it.
        if (command == u"showProjectPage:") return v.enabled && m_services.projects;
        return v.enabled;
    }
    if (command == u"showLiveSearches:") return true;
    if (m_session->isRemote()) return false;
    const QList<FileItem> items = selectedItems();
    if (command == u"browseArchive:") {
        // One archive anywhere in the selection is enough, since browseArchive skips the other
        // items.
        for (const FileItem& selected : items)
            if (Archives::isArchive(selected.url())) return true;
        return false;
    }
    if (command == u"compressSelection:") return !items.isEmpty() && ArchiveAction::isAvailable(true);
    if (command == u"extractAllArchives:" || command == u"repairPermissions:")
        return m_session->url().isLocalFile();
    return false;
}

void FolderViewController::performExtraCommand(const QString& command) {
    if (command == u"pinToTop:") {
        extras()->pinToTop();
    } else if (command == u"toggleFolderNotes:") {
        extras()->notes()->toggle();
    } else if (command == u"browseArchive:") {
        browseArchive();
    } else if (command == u"extractAllArchives:") {
        extractAllArchives();
    } else if (command == u"compressSelection:") {
        ArchiveAction::run(true, this);
    } else if (command == u"showProjectPage:") {
        // Looked up afresh, as the project may have changed since the command was validated; with
        // nothing to show it beeps.
        const std::optional<ProjectInfo> project = extras()->project();
        if (!project || !m_services.projects) return QApplication::beep();
        m_services.projects->showProjectPage(this, *project);
    } else if (command == u"saveLiveSearch:") {
        PanePages::shared().saveLiveSearch(*this);
    } else if (command == u"showLiveSearches:") {
        PanePages::shared().editLiveSearches(*this);
    } else if (command == u"repairPermissions:") {
        // The first selected folder is repaired, or the pane's own folder when none is selected.
        // With notes.txt, Photos and Music selected, in that order, only Photos is.
        QUrl target = m_session->url();
        for (const FileItem& selected : selectedItems())
            if (selected.kind == FileItem::Kind::folder) {
                target = selected.url();
                break;
            }
        QPointer<FolderViewController> weak(this);
        // The answer comes after the worker has finished, when the pane may be closed, hence the
        // weak pointer. A failed repair leaves the listing as it is.
        RepairPermissions::run(target, this, [weak](bool repaired) {
            if (weak && repaired) weak->m_session->reload(FolderSession::ChangeReason::refreshed);
        });
    }
}

// Unpacks the first selected archive into the cache folder on a worker, then takes the pane there.
// The URL and name are copied out first, so a later change of selection doesn't matter.
void FolderViewController::browseArchive() {
    std::optional<FileItem> archive;
    for (const FileItem& selected : selectedItems())
        if (Archives::isArchive(selected.url())) {
            archive = selected;
            break;
        }
    if (!archive || m_session->isRemote()) return;
    const QUrl url = archive->url();
    const QString name = FileName::displayText(archive->name);
    struct Outcome {
        std::optional<QUrl> folder;
        QString error;
    };
    inBackground<Outcome>(
        this,
        [url] {
            // The error is turned into text here and travels in the Outcome, because the alert has
            // to be shown on the main thread.
            try {
                const QUrl cache =
                    FileUrl::fromPath(FileUrl::joinPath(SupportPaths::cacheFolder(), "Archives"), true);
                // Mode 0700 keeps other users out of the cache folder, where unpacked files may be
                // private.
                SupportPaths::makeFolders(SupportPaths::cacheFolder(), 0700);
                return Outcome{Archives::unpackForBrowsing(url, cache), {}};
            } catch (const Error& error) {
                return Outcome{std::nullopt, error.description()};
            }
        },
        [name](FolderViewController* pane, Outcome outcome) {
            // No folder means unpacking failed; the pane then stays where it was.
            if (!outcome.folder) {
                OperationCenter::shared().alert(localized("“%1” couldn't be opened.").arg(name),
                                                outcome.error);
                return;
            }
            pane->goTo(*outcome.folder);
            if (pane->m_header && pane->m_header->subtitleLabel())
                pane->m_header->subtitleLabel()->setText(
                    localized("Inside “%1” — a read-only copy; drag items out to keep them").arg(name));
        });
}

void FolderViewController::extractAllArchives() {
    if (m_session->isRemote()) return;
    PaneAlert alert;
    alert.messageText =
        localized("Extract every archive in “%1”?").arg(FileName::displayText(m_session->title()));
    alert.addButton(localized("Extract"));
    alert.addButton(localized("Extract and Trash Archives"));
    alert.addButton(localized("Cancel"));
    const int answer = alert.run(window());
    // Buttons are numbered from firstButton in the order they were added: the first extracts, the
    // next also trashes the archives, and any other answer, Cancel included, ends here.
    if (answer != PaneAlert::firstButton && answer != PaneAlert::firstButton + 1) return;
    const bool trash = answer == PaneAlert::firstButton + 1;
    // Folder and choice are fixed now, so moving the pane elsewhere during the work doesn't change
    // what is extracted.
    const QUrl folder = m_session->url();
    inBackground<OperationRecordPtr>(
        this, [folder, trash] { return Archives::expandAll(folder, trash, TrashCan::system()); },
        [](FolderViewController*, OperationRecordPtr record) {
            // The operation is recorded even when some archives failed; the failures are then
            // gathered into one list and reported together.
            OperationCenter::shared().record(record);
            QList<OperationCenter::Failure> failures;
            for (const auto& f : record->failures())
                failures.append(f);
            OperationCenter::shared().report(failures, QStringLiteral("change"));
        });
}

} // namespace kestrove
