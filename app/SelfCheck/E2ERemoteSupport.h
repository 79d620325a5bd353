#pragma once

// What the remote group's files share: the test server, the group's state
// and the look-ups its steps make in a server pane.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileCore/FileItem.h"
#include "FileCore/Remote/TransferContext.h"
#include "Operations/ProgressPanel.h"
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2ELoopback.h"
#include "Support/Preferences.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <atomic>
#include <memory>
#include <optional>

namespace E2E {

// The test server, which can be told to take its time over each file sent
// to it, as a slow line does.
class PacedLoopback : public LoopbackFileSystem {
public:
    using LoopbackFileSystem::LoopbackFileSystem;
    std::atomic<double> secondsPerUpload{0};
    void upload(const QUrl& localFile, const QString& path, const Progress& progress,
                const kestrove::TransferContext& context) override {
        QElapsedTimer taken;
        taken.start();
        while (taken.elapsed() < qint64(secondsPerUpload.load() * 1000) && !context.isCancelled())
            QThread::msleep(20);
        LoopbackFileSystem::upload(localFile, path, progress, context);
    }
};

// What the remote group's steps share: its window, its panes (the server
// pane and the other), the served folder and the test server.
struct RemoteState {
    QPointer<kestrove::BrowserWindowController> window;
    QPointer<kestrove::FolderViewController> pane;
    QPointer<kestrove::FolderViewController> other;
    QByteArray local;
    QByteArray server;
    QUrl root;
    std::shared_ptr<PacedLoopback> serverFiles;
    qsizetype history = 0;
    kestrove::ViewMode startMode = kestrove::ViewMode::list;
};

// The operation centre's progress rows now.
QList<QPointer<kestrove::ProgressPanelController::Job>> rowsNow();
// Whether any of these rows is still there.
bool rowsLeft(const QList<QPointer<kestrove::ProgressPanelController::Job>>& rows);
bool removeRemoteFixture(const QByteArray& path);
QByteArray contentsOf(const QByteArray& path);
// Whether the pane shows the server folder `path` (with `count` items, when given).
bool showsServer(const kestrove::FolderViewController* pane, const QString& path, qsizetype count = -1);
// The pane's shown item of that name.
std::optional<kestrove::FileItem> visibleItem(const kestrove::FolderViewController* pane,
                                              const QString& name);
// Selects the pane's items of these names; false when one isn't shown.
bool selectNamed(kestrove::FolderViewController* pane, const QStringList& names);
// Chooses the item of that title in the right-click menu of the pane's
// selection (or of its background); false when the menu has no such item or
// it is off.
bool chooseMenuItemOf(kestrove::FolderViewController* pane, const QString& title, bool background = false);

// Previews of a server's pictures and editing a server's file here.
Task<void> previewsAndEditing(RemoteState& s);
// A paused upload waits and finishes once resumed; Organise plans and moves
// a server folder's files.
Task<void> pausedAndOrganised(RemoteState& s);

} // namespace E2E
