// The self-check's extras group: the browsed folder as a place another
// computer can open (sent as a path from home, found here at its nearest
// existing folder), and folder size alerts end to end: a folder over its
// limit is reported once, re-armed by a new limit, offered in its
// right-click menu, listed on the Size Alerts page and forgotten when
// removed. The stored alerts are put back at the end.
#include "App/E2E.h"
#include "App/E2EScenarios.h"

#include "App/Handoff.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "FileOps/SizeAlerts.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "Rules/SizeAlertsPage.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "Tools/ReviewList.h"
#include "Support/Preferences.h"
#include "Tools/SizeAlertQuestion.h"

#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtWidgets/QMenu>

using namespace kestrove;

namespace E2E {

namespace {

// Works on made-up paths, so none of the folders named here has to exist on the computer that runs
// it.
void handoffChecks() {
    const std::optional<Handoff::Place> sent =
        Handoff::place(QUrl::fromLocalFile(QStringLiteral("/home/someone/Documents/Plans")), QStringLiteral("/home/someone"));
    check(QStringLiteral("Handoff sends a folder in the home folder as a path from home"),
          sent && *sent == Handoff::Place{QStringLiteral("/home/someone/Documents/Plans"), QStringLiteral("Documents/Plans")});
    check(QStringLiteral("Handoff doesn't advertise a remote folder"),
          !Handoff::place(QUrl(QStringLiteral("https://files.example.com/Plans/")), QDir::homePath()));
    // The only folders the receiving side can find. Documents/Plans joined to /home/me isn't among
    // them, so the first check passes only when the search falls back one level, to
    // /home/me/Documents.
    const QSet<QString> here{QStringLiteral("/home/me"), QStringLiteral("/home/me/Documents"), QStringLiteral("/media/Work")};
    const auto isFolder = [here](const QString& path) { return here.contains(path); };
    const Handoff::Place remote{QStringLiteral("/home/someone/Documents/Plans"), QStringLiteral("Documents/Plans")};
    check(QStringLiteral("taking over a folder another computer has finds the nearest one here"),
          Handoff::receive(Handoff::activityType, Handoff::userInfo(remote), QStringLiteral("/home/me"), isFolder) ==
              QStringLiteral("/home/me/Documents"));
    // Without a path from home only the absolute path is left to go by; /media/Work is in the set,
    // so it is expected back unchanged.
    const Handoff::Place outside{QStringLiteral("/media/Work"), std::nullopt};
    check(QStringLiteral("a folder outside home opens at the same path"),
          Handoff::receive(Handoff::activityType, Handoff::userInfo(outside), QStringLiteral("/home/me"), isFolder) ==
              QStringLiteral("/media/Work"));
    skip(QStringLiteral("the window advertising its folder: Linux desktops have no Handoff transport"));
}

// One size check without notifications; none when it doesn't report.
Task<std::optional<QList<SizeAlert>>> measure() {
    // Shared with the callback, not captured by reference: a callback that comes after the 15
    // seconds still has a valid place to write once this coroutine is gone. An empty optional
    // means no report came, which differs from a report with an empty list.
    auto box = std::make_shared<std::optional<QList<SizeAlert>>>();
    SizeAlerts::check(false, [box](const QList<SizeAlert>& over) { *box = over; });
    co_await until(15, [&] { return box->has_value(); });
    co_return *box;
}

// No report gives false, just like a report without the path. A caller that expects false has to
// test the optional itself first.
bool names(const std::optional<QList<SizeAlert>>& over, const QString& path) {
    if (!over) return false;
    for (const SizeAlert& alert : *over)
        if (alert.path == path) return true;
    return false;
}

// Opens the parent folder and removes the entry in it by its last name. Gives false when the
// parent can't be opened or the removal fails. The file work happens on the calling thread, so it
// is run through offThread.
bool removeAt(const QByteArray& path) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(FileUrl::parentPath(path)));
    return dir.isOpen() && FileCalls::removeTree(dir.get(), FileUrl::lastPathComponent(path).constData()) == 0;
}

Task<void> sizeAlerts(Run& run) {
    FolderViewController* pane = run.pane;
    // Read before the store is emptied and saved again at the end. A co_return added in between
    // would skip that and lose the user's alerts.
    const QList<SizeAlert> stored = SizeAlerts::store().load(UserDefaults::standard());
    SizeAlerts::store().save({}, UserDefaults::standard());
    // The list was saved straight to the store, so listeners are told here; the same goes for the
    // restore at the end.
    NotificationCenter::shared().post(SizeAlerts::changed);

    const QByteArray folder = run.path("SizeAlertE2E");
    auto making = offThread([folder] {
        LocalFolder::makeFolders(folder);
        // The comma drops what the write returned, so a failed write shows up as a failed size
        // check below. The 300000 bytes lie over the limit of 100000 and under that of 10000000.
        return AtomicFile::write(FileUrl::joinPath(folder, "blob.bin"), QByteArray(300000, '\0'), 0644), true;
    });
    co_await making;
    const QUrl url = FileUrl::fromPath(folder, true);
    // Matched against the reported alerts as a string and used to remove the alert, so it comes
    // from SizeAlerts' own function.
    const QString path = SizeAlerts::standardizedPath(url);

    SizeAlerts::set(100000, url);
    auto first = measure();
    check(QStringLiteral("a folder over its size limit is reported"), names(co_await first, path));
    auto second = measure();
    const std::optional<QList<SizeAlert>> again = co_await second;
    // The optional is tested first, so a measurement that timed out can't pass for one that left
    // the folder out.
    check(QStringLiteral("…once, not again while it stays over"), again && !names(again, path));
    // Raised above the folder's 300000 bytes and lowered again with no measurement in between, so
    // the setting alone has to re-arm the alert.
    SizeAlerts::set(10000000, url);
    SizeAlerts::set(100000, url);
    auto third = measure();
    check(QStringLiteral("a new limit re-arms the alert"), names(co_await third, path));

    // Its right-click menu offers to change it.
    co_await selectByName(pane, QStringLiteral("SizeAlertE2E"));
    focusFileView(pane);
    {
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->selectedItems()));
        bool offered = false;
        for (QAction* action : menu->actions())
            if (action->text() == L("Change Size Alert…")) offered = true;
        check(QStringLiteral("the folder's right-click menu offers Change Size Alert…"), offered);
    }

    // The Size Alerts page lists it.
    SizeAlerts::showList();
    // Any overlay page of the tool kind ends this wait; the folder's row is looked for separately,
    // in the rows made from the stored alerts.
    const bool listed = co_await until(5, [&] {
        if (!pane || !pane->pages() || !pane->pages()->overlay()) return false;
        const auto& kind = pane->pages()->overlay()->kind;
        return kind && kind->which == PaneOverlay::Kind::Case::tool;
    });
    bool rowShown = false;
    for (const ReviewModel::Row& row : SizeAlerts::reviewRows(SizeAlerts::store().load(UserDefaults::standard())))
        if (row.url.path().contains(QStringLiteral("SizeAlertE2E"))) rowShown = true;
    check(QStringLiteral("the Size Alerts page shows over the pane and lists the folder"), listed && rowShown);
    if (pane) pane->hideOverlay();

    SizeAlerts::remove({path});
    check(QStringLiteral("a removed alert stops watching the folder"), !SizeAlerts::alert(url));

    // Replaces the whole list, so nothing this group stored stays behind.
    SizeAlerts::store().save(stored, UserDefaults::standard());
    NotificationCenter::shared().post(SizeAlerts::changed);
    auto removing = offThread([folder] { return removeAt(folder); });
    co_await removing;
}

} // namespace

Task<void> extrasGroup(Run& run) {
    if (!run.pane) co_return;
    handoffChecks();
    run.pane->hideOverlay();
    run.pane->goTo(FileUrl::fromPath(run.root, true));
    // SizeAlertE2E is later selected by name in this folder, so the pane has to be here first;
    // alpha.txt showing means the listing has arrived.
    co_await until(5, [&] { return run.pane && visibleNames(run.pane).contains(QStringLiteral("alpha.txt")); });
    co_await sizeAlerts(run);
}

} // namespace E2E
