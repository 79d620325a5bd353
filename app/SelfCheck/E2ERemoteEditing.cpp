// The self-check's remote steps on a server's files seen here: Quick Look of
// a server's pictures, editing a server's file on this computer, a paused
// upload, and organizing a server folder.
#include "SelfCheck/E2ERemoteSupport.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/ViewSupport/DragRules.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/QuickLookController.h"
#include "Browser/ViewSupport/SizeMapView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileCore/FolderContents.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/RemoteLocation.h"
#include "FileCore/Remote/RemoteServer.h"
#include "FileCore/Remote/TransferContext.h"
#include "Operations/OperationCenter.h"
#include "Organize/OrganizeCenter.h"
#include "Remote/RemoteConnections.h"
#include "Remote/RemoteEditing.h"
#include "Remote/RemotePreviews.h"
#include "Remote/RemoteTransfers.h"
#include "Remote/ServerPane.h"
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2ELoopback.h"
#include "SelfCheck/E2ERemoteSupport.h"
#include "SelfCheck/E2EScenarios.h"
#include "Support/Desk.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "Windows/Scenes.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/ItemTimes.h"
#include "platform/LocalFolder.h"
#include "platform/Processes.h"
#include "platform/RegularFile.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QThread>
#include <QtCore/QUuid>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QWindow>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QToolButton>
#include <ctime>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

namespace {

// A desk that notes the files it is asked to open instead of starting
// their programs.
class OpeningDesk : public Desk {
public:
    // The steps below look through this list by file name, so another URL opened in the meantime
    // isn't taken for the file under test.
    QList<QUrl> opened;
    void open(const QUrl& url) override { opened.append(url); }
};

} // namespace

// Previews of a server's pictures and editing a server's file here.
Task<void> previewsAndEditing(RemoteState& s) {
    FolderViewController* pane = s.pane;
    // s.root has to be a remote URL, as the location is taken straight out of the optional. Folder
    // addresses on the server are then built from it with child().
    const RemoteLocation rootLocation = *RemoteLocation::fromUrl(s.root);
    pane->session().goTo(rootLocation.child(u"Photos"_s).url(true));
    // The outcome of this wait isn't kept. The lookup after it decides whether the picture steps
    // run.
    co_await until(15, [&] {
        return showsServer(s.pane, u"/Photos"_s) && visibleItem(s.pane, u"pic.jpg"_s).has_value();
    });
    if (const std::optional<FileItem> picture = visibleItem(s.pane, u"pic.jpg"_s)) {
        if (const std::optional<QUrl> cache = RemotePreviews::cacheURL(*picture)) {
            // Removes the folder that would hold the cached copy, so a copy left by an earlier run
            // can't satisfy the check below. It is awaited before the panel opens; otherwise the
            // removal could take away the freshly fetched file.
            auto clearing = offThread([folder = FileUrl::parentPath(FileUrl::path(*cache))] {
                return removeRemoteFixture(folder);
            });
            co_await clearing;
        }
        check(QStringLiteral("small pictures on a server get thumbnails"),
              RemotePreviews::wantsThumbnail(*picture));
        // Space on the picture: the panel opens on a copy fetched into the
        // preview cache.
        focusFileView(s.pane);
        selectNamed(s.pane, {u"pic.jpg"_s});
        check(QStringLiteral("Quick Look is on for a server's file"),
              menuItemEnabled(s.window, u"quickLook:"_s));
        // Focus is set again right before the key press, so that Space goes to the file view
        // whatever the menu lookup did to the focus.
        focusFileView(s.pane);
        press(Qt::Key_Space);
        // A QPointer, because the panel may be deleted once it closes; the pointer then turns
        // null, which the wait after close() counts as closed.
        QPointer<QuickLookPanel> panel;
        // Looks under the application's top-level widgets rather than in s.window, as the panel
        // can live in a window of its own. A panel that exists but is hidden doesn't count.
        const bool shown = co_await until(15, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                for (QuickLookPanel* each : views<QuickLookPanel>(top))
                    if (each->isVisible()) panel = each;
            return panel != nullptr;
        });
        const auto* title = panel ? panel->findChild<QLabel*>(u"QuickLookTitle"_s) : nullptr;
        // value() gives an empty URL for an index outside the list. That isn't a local file, so
        // the size below becomes -1 and the check fails instead of the lookup crashing.
        const QUrl previewed = QuickLookController::shared().urls().value(panel ? panel->currentIndex() : 0);
        const std::optional<QUrl> copy = RemotePreviews::cacheURL(*picture);
        // The values are captured by copy, so the work doesn't lean on this function's variables.
        // A size of -1 means the panel shows something that isn't a local file, which keeps that
        // case apart from an empty file with size 0.
        auto reading = offThread([previewed, copy] {
            const qsizetype size =
                previewed.isLocalFile() ? contentsOf(FileUrl::path(previewed)).size() : qsizetype(-1);
            return std::pair(size, copy && RemotePreviews::isOnDisk(*copy));
        });
        const auto [previewedSize, cached] = co_await reading;
        if (!shown || !title || title->text() != u"pic.jpg" || previewedSize != 3000)
            diag(u"Quick Look: shown=%1 title=%2 file=%3 (%4 bytes)"_s.arg(shown)
                     .arg(title ? title->text() : u"none"_s, previewed.toString())
                     .arg(previewedSize));
        // The order of the conditions matters: cached can be true only when copy holds a value, so
        // *copy is not reached with an empty optional. Both paths are standardized first, so two
        // spellings of one path compare equal.
        check(QStringLiteral("Quick Look on a server fetches a copy into the preview cache"),
              shown && title && title->text() == u"pic.jpg" && previewedSize == 3000 && cached &&
                  FileUrl::standardized(*copy) == FileUrl::standardized(previewed));
        if (panel) panel->close();
        co_await until(15, [&] { return !panel || !panel->isVisible(); });
    }

    s.pane->session().goTo(s.root);
    co_await until(
        5, [&] { return showsServer(s.pane, u"/"_s) && visibleItem(s.pane, u"notes.txt"_s).has_value(); });
    const std::optional<FileItem> notes = visibleItem(s.pane, u"notes.txt"_s);
    if (!notes) co_return;
    // Right-click › Edit on This Computer: the desktop is asked to open a
    // copy of the file here (the desk in its place notes what it opens).
    auto desk = std::make_shared<OpeningDesk>();
    // Declared after desk, so it is destroyed first and doesn't outlive the desk it was given. The
    // guard below ends the use on every way out of the function.
    std::optional<Desk::Use> using_;
    using_.emplace(*desk);
    const auto guard = qScopeGuard([&] { using_.reset(); });
    // Stays empty until the wait below finds a local file named notes.txt. Later uses of the path
    // stand behind opened, which is true only once this is set.
    auto copy = std::make_shared<QUrl>();
    focusFileView(s.pane);
    selectNamed(s.pane, {u"notes.txt"_s});
    const bool chosen = chooseMenuItemOf(s.pane, u"Edit on This Computer"_s);
    const bool opened = chosen && co_await until(15, [&] {
                            for (const QUrl& url : desk->opened)
                                if (url.isLocalFile() && url.fileName() == u"notes.txt") *copy = url;
                            return !copy->isEmpty();
                        });
    // The text is what the server's notes.txt holds at this point, so a match shows that the
    // contents came across and not merely the name. The copy must also be writable, or the saves
    // below couldn't happen.
    check(QStringLiteral("Edit on This Computer opens a copy that can be changed"),
          opened && contentsOf(FileUrl::path(*copy)) == "on the server" &&
              FileAccess::canWrite(FileUrl::path(*copy)));
    // s.server is a path on this computer to the folder the server serves, so the steps read the
    // server's state straight from disk and not through the pane.
    const QByteArray serverNotes = FileUrl::joinPath(s.server, "notes.txt");
    if (opened) {
        // More than a second passes, so the save gets a different modification time even where
        // times are compared in whole seconds.
        co_await wait(1.1);
        AtomicFile::write(FileUrl::path(*copy), "edited here", 0644);
        const bool uploaded = co_await until(20, [&] { return contentsOf(serverNotes) == "edited here"; });
        check(QStringLiteral("saving the copy uploads it to the server"), uploaded);

        co_await wait(1.1);
        // Written directly into the served folder, behind the app's back. It has to come before
        // the second save, so that this save meets a server file that differs from the last
        // upload.
        AtomicFile::write(serverNotes, "changed by someone else", 0644);
        // Set before the save, because the upload may start as soon as the save is noticed and the
        // answer must be there by then.
        RemoteEditing::conflictAnswerForTesting = RemoteEditing::ConflictAnswer::keepBoth;
        AtomicFile::write(FileUrl::path(*copy), "second edit", 0644);
        // Both halves must hold in the same look: "second edit" under the new name, and "changed
        // by someone else" still in notes.txt. Finding the new file alone wouldn't show that the
        // other person's change survived.
        check(QStringLiteral("a save after the server's copy changed keeps both"), co_await until(20, [&] {
                  return contentsOf(FileUrl::joinPath(s.server, "notes (edited on this computer).txt")) ==
                             "second edit" &&
                         contentsOf(serverNotes) == "changed by someone else";
              }));
        if (contentsOf(serverNotes) != "changed by someone else" ||
            !exists(FileUrl::joinPath(s.server, "notes (edited on this computer).txt"))) {
            // A folder that can't be read gives an empty list of names, so the line below is still
            // written, with nothing after its colon.
            auto listing = offThread([server = s.server] {
                QStringList names;
                for (const QByteArray& name : FolderEntries::names(server).value_or(QList<QByteArray>()))
                    names.append(QString::fromUtf8(name));
                return names;
            });
            const QStringList names = co_await listing;
            info(u"server holds: "_s + names.join(u" | "));
        }
    }
    // Cleared whether or not the copy opened, so the prepared answer doesn't carry over into later
    // steps.
    RemoteEditing::conflictAnswerForTesting.reset();
    // Right-click › Stop Uploading Changes: the menu no longer offers it, the
    // copy goes.
    focusFileView(s.pane);
    selectNamed(s.pane, {u"notes.txt"_s});
    const bool stopped = chooseMenuItemOf(s.pane, u"Stop Uploading Changes"_s);
    // When no copy was opened there is no path to look for, so this is false without a wait and
    // the check below fails.
    const bool copyGone = opened && co_await until(15, [&] { return !exists(FileUrl::path(*copy)); });
    focusFileView(s.pane);
    selectNamed(s.pane, {u"notes.txt"_s});
    // Built afresh after the stop and for the reselected file, since a menu made earlier could
    // still list the command. The unique_ptr owns it, and it is deleted as soon as the lookup is
    // done.
    std::unique_ptr<QMenu> menu(s.pane ? s.pane->contextMenu(s.pane->selectedItems()) : nullptr);
    const bool stillOffered = titledItem(menu.get(), u"Stop Uploading Changes"_s) != nullptr;
    menu.reset();
    if (!stopped || !copyGone || stillOffered)
        diag(u"Stop Uploading Changes: chosen=%1, copy gone=%2, still offered=%3"_s.arg(stopped)
                 .arg(copyGone)
                 .arg(stillOffered));
    check(QStringLiteral("Stop Uploading Changes ends it"), stopped && copyGone && !stillOffered);
}

// A paused upload waits and finishes once resumed; Organise plans and moves
// a server folder's loose files.
Task<void> pausedAndOrganised(RemoteState& s) {
    const QByteArray pauseMe = FileUrl::joinPath(s.local, "PauseMe");
    const QList<QByteArray> sent = {"p1.bin", "p2.bin", "p3.bin", "p4.bin"};
    auto making = offThread([pauseMe, sent] {
        LocalFolder::makeFolders(pauseMe);
        for (const QByteArray& name : sent)
            AtomicFile::write(FileUrl::joinPath(pauseMe, name), QByteArray(1000, '\0'), 0644);
        return true;
    });
    co_await making;
    // Counts by name the files present in the served folder, from 0 to 4. It reads the disk anew
    // on each call, so it can be used inside waits.
    const auto arrived = [&] {
        int count = 0;
        for (const QByteArray& name : sent)
            count += exists(FileUrl::joinPath(FileUrl::joinPath(s.server, "PauseMe"), name)) ? 1 : 0;
        return count;
    };
    // Copied in the local pane, pasted into the server pane; the server
    // takes a second over each file, as a slow line would.
    co_await until(10, [&] { return visibleItem(s.other, u"PauseMe"_s).has_value(); });
    // Set before the paste, so that the first file is slowed too; without the delay the upload
    // could be over before Pause is pressed. It goes back to 0 once the upload has been dealt
    // with.
    if (s.serverFiles) s.serverFiles->secondsPerUpload = 1.0;
    // The rows present before the paste. The upload is then recognised as the row that isn't among
    // them, so transfers left from earlier steps aren't mistaken for it.
    const QList<QPointer<ProgressPanelController::Job>> before = rowsNow();
    focusFileView(s.other);
    selectNamed(s.other, {u"PauseMe"_s});
    if (!chooseMenuItem(s.window, u"copy:"_s)) diag(u"Edit › Copy is off for the local folder"_s);
    focusFileView(s.pane);
    if (!chooseMenuItem(s.window, u"paste:"_s)) diag(u"Edit › Paste is off in the server pane"_s);
    QPointer<ProgressPanelController::Job> upload;
    for (const QPointer<ProgressPanelController::Job>& row : rowsNow())
        if (!before.contains(row)) upload = row;
    // The row's Pause button, as the panel shows it.
    const auto rowButton = [&](const QString& name) -> QToolButton* {
        if (!upload || !upload->row()) return nullptr;
        for (QToolButton* button : upload->row()->findChildren<QToolButton*>())
            if (button->isVisible() && button->toolTip() == name) return button;
        return nullptr;
    };
    if (!upload) diag(u"the paste started no transfer in the operation centre"_s);
    QToolButton* pause = nullptr;
    co_await until(10, [&] {
        pause = rowButton(u"Pause"_s);
        return pause != nullptr;
    });
    check(QStringLiteral("uploads and downloads show Pause in the progress panel"), pause != nullptr);
    if (pause && !clickWhereShown(pause)) diag(u"the row's Pause button is covered"_s);
    // The file on its way when Pause was pressed may still arrive; after it,
    // nothing more until Resume.
    co_await wait(1.5);
    // The 1.5 seconds before this exceed the one second a file takes, so a file already on its way
    // has landed. The 2 seconds after it are long enough for another to arrive if the pause didn't
    // hold.
    const int atPause = arrived();
    co_await wait(2.0);
    QToolButton* resume = rowButton(u"Resume"_s);
    // Some files must still be outstanding, or a finished upload would pass for a paused one. With
    // 2 of 4 there at first, the count must still be 2 after the wait; 4 of 4 fails.
    const bool waited = upload && resume && atPause < sent.size() && arrived() == atPause;
    if (!waited)
        diag(u"%1 of %2 files on the server while paused, then %3"_s.arg(atPause)
                 .arg(sent.size())
                 .arg(arrived()));
    check(QStringLiteral("a paused upload waits"), waited);
    if (resume) clickWhereShown(resume);
    const QList<QPointer<ProgressPanelController::Job>> uploading{upload};
    check(QStringLiteral("…and finishes when resumed"),
          co_await untilSettled(30, [&] { return rowsLeft(uploading) && arrived() == sent.size(); }));
    if (s.serverFiles) s.serverFiles->secondsPerUpload = 0;

    auto loose = offThread([server = s.server] {
        for (const char* name : {"shot.png", "report.pdf"}) {
            const QByteArray file = FileUrl::joinPath(server, name);
            AtomicFile::write(file, QByteArray(10, '\0'), 0644);
            // The time is set after the write, since writing the file would stamp it with the
            // present time again.
            ItemTimes::setToAgo(file, 864000);
        }
        return true;
    });
    co_await loose;
    // Right-click on the server folder's background › Organize This Folder…:
    // the page plans from the listing; its Organize button and the sheet's
    // move the files.
    focusFileView(s.pane);
    const bool chosen = chooseMenuItemOf(s.pane, u"Organize This Folder…"_s, true);
    OrganizeCenter& center = OrganizeCenter::shared();
    // Gives the button only while it is shown and enabled, so the planning wait and the clicking
    // below use the same test of readiness.
    const auto organizeButton = [] {
        auto* button = shownWidget<QAbstractButton>(u"organizeButton"_s);
        return button && button->isEnabled() ? button : nullptr;
    };
    // A plan by itself isn't enough: the centre is shared and may still be loading, so loading
    // must be over and the button usable as well.
    const bool planned =
        chosen && co_await until(30, [&] { return center.plan() && !center.loading() && organizeButton(); });
    bool plansShot = false;
    if (center.plan())
        for (const OrganizeMove& move : center.plan()->moves())
            plansShot = plansShot || move.item.name() == u"shot.png";
    if (!planned || !plansShot) {
        // What the page planned, and what it left out and why.
        QStringList moved, left;
        if (center.plan()) {
            for (const OrganizeMove& move : center.plan()->moves())
                moved.append(move.item.name());
            for (const OrganizeSkip& skip : center.plan()->skipped)
                left.append(u"%1 (%2)"_s.arg(skip.item.name()).arg(int(skip.reason)));
        }
        diag(u"planned: %1, loading: %2, on the server: %3; moves: %4; left: %5"_s.arg(
            planned ? u"yes"_s : u"no"_s, center.loading() ? u"yes"_s : u"no"_s,
            RemoteLocation::isRemote(center.folder()) ? u"yes"_s : u"no"_s, moved.join(u", "_s),
            left.join(u", "_s)));
    }
    // The folder is tested too, because a plan for a local folder would say nothing about planning
    // from a server's listing.
    check(QStringLiteral("Organize plans a server folder from its listing"),
          planned && RemoteLocation::isRemote(center.folder()) && plansShot);
    // The sheet is looked for before the button is clicked, so clicking stops once it is up. A
    // click that has no effect is repeated on the next look.
    co_await until(30, [&] {
        if (shownWidget(u"organizeConfirmOrganize"_s)) return true;
        if (QAbstractButton* button = organizeButton()) clickWhereShown(button);
        return false;
    });
    // Here the sheet's absence ends the wait: it has been confirmed and has closed, or it never
    // came up. Its button is pressed only once it is enabled.
    co_await until(30, [&] {
        auto* confirm = shownWidget<QAbstractButton>(u"organizeConfirmOrganize"_s);
        if (!confirm) return true;
        if (confirm->isEnabled()) clickWhereShown(confirm);
        return false;
    });
    // Looks in the served folder itself: shot.png must be under Pictures and report.pdf under
    // Documents. organizing() must be false as well, as the files can be in place before the work
    // has ended.
    const bool organized = planned && co_await untilSettled(30, [&] {
                               return !center.organizing() &&
                                      exists(FileUrl::joinPath(s.server, "Pictures/shot.png")) &&
                                      exists(FileUrl::joinPath(s.server, "Documents/report.pdf"));
                           });
    check(QStringLiteral("Organize moves the files into folders on the server"), organized);
    ToolWindow::close(u"OrganizeWindow"_s);
    // Drops a prepared answer to transfer questions if one is still set, so later steps start
    // without it.
    RemoteTransfers::answerForTesting.reset();
}

} // namespace E2E
