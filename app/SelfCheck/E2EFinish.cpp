// The self-check's last blocks: the command palette shows, a folder rule
// tags a settled arrival, Organise plans, moves, records and undoes a
// folder sorted by kind, and the open windows are saved to the settings.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "App/CommandPalette.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "FileCore/FileTag.h"
#include "FileOps/Rules/FolderRule.h"
#include "Operations/OperationCenter.h"
#include "Operations/RulesRunner.h"
#include "Organize/OrganizeCenter.h"
#include "Share/PhoneBridge.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/ItemTimes.h"
#include "platform/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <memory>

using namespace kestrove;

namespace E2E {

namespace {

// Every path below a folder, relative to it (subfolders included).
QSet<QByteArray> layoutOf(const QByteArray& folder, const QByteArray& prefix = {}) {
    QSet<QByteArray> paths;
    for (const QByteArray& name : FolderEntries::names(folder).value_or(QList<QByteArray>())) {
        const QByteArray relative = prefix.isEmpty() ? name : prefix + '/' + name;
        paths.insert(relative);
        const QByteArray full = FileUrl::joinPath(folder, name);
        if (const std::optional<FileStatus> status = FileStatus::read(full, false);
            status && status->isDirectory())
            paths.unite(layoutOf(full, relative));
    }
    return paths;
}

void backdate(const QByteArray& path, time_t seconds) {
    ItemTimes::setToAgo(path, double(seconds));
}

// Makes the files dated 30 days back; false when the file system keeps a
// creation date that can't be set back (then every file counts as new).
bool makeOrganizeFixture(const QByteArray& folder) {
    LocalFolder::makeFolders(FileUrl::joinPath(folder, "Keep"));
    bool datedBack = true;
    for (const char* name : {"photo.jpg", "report.pdf", "song.mp3", "clip.mov", "bundle.zip", "main.swift"}) {
        const QByteArray path = FileUrl::joinPath(folder, name);
        AtomicFile::write(path, QByteArray(name), 0644);
        backdate(path, 2592000);
        const std::optional<FileStatus> status = FileStatus::read(path, false);
        if (status && status->hasBirth && status->birth.secondsSince(Date::now()) > -3600) datedBack = false;
    }
    return datedBack;
}

QStringList tagsOf(const QByteArray& path) {
    QStringList names;
    for (const FileTag& tag : Tags::read(FileUrl::fromPath(path)))
        names.append(tag.name);
    return names;
}

// Shows `folder` in the pane (any page over it closed) once it lists `name`.
Task<bool> showListing(FolderViewController* pane, QByteArray folder, QString name) {
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(folder, true));
    const QUrl wanted = FileUrl::standardized(FileUrl::fromPath(folder, true));
    co_return co_await until(10, [&] {
        return FileUrl::standardized(pane->folder()) == wanted && visibleNames(pane).contains(name);
    });
}

// Send to Phone on Other/x.pdf: the address the page shows answers with a
// page that lists the file. It listens on the computer's own network
// address, or on the loopback address where there is no network.
Task<void> phonePageServed(Run& run) {
    FolderViewController* pane = run.window ? run.window->folder() : nullptr;
    if (!pane) co_return;
    const bool loopbackOnly = !PhoneBridge::localIPv4();
    if (loopbackOnly) {
        info(QStringLiteral("the phone page listens on the loopback address: this computer has no network"));
        PhoneBridge::listenAddressForTesting = QHostAddress(QHostAddress::LocalHost);
    }
    co_await showListing(pane, run.path("Other"), QStringLiteral("x.pdf"));
    co_await selectByName(pane, QStringLiteral("x.pdf"));
    chooseMenuItem(run.window, QStringLiteral("sendToPhone:"));
    QLabel* addressLabel = nullptr;
    co_await until(15, [&] {
        addressLabel = nullptr;
        for (QLabel* label : pane->window()->findChildren<QLabel*>(QStringLiteral("PhoneAddress")))
            if (label->isVisible()) addressLabel = label;
        return addressLabel && toolShown(pane, QStringLiteral("phone"));
    });
    const QUrl address(addressLabel ? addressLabel->toolTip() : QString(), QUrl::StrictMode);
    QByteArray body;
    bool answered = false;
    if (address.isValid() && address.scheme() == u"http") {
        QNetworkAccessManager network;
        QNetworkReply* reply = network.get(QNetworkRequest(address));
        answered = co_await until(10, [&] { return reply->isFinished(); }) &&
                   reply->error() == QNetworkReply::NoError;
        body = reply->readAll();
        reply->abort();
        reply->deleteLater();
    }
    check(QStringLiteral("phone page is served"),
          answered && QString::fromUtf8(body).contains(QStringLiteral("x.pdf")));
    pane->hideOverlay();
    co_await until(5, [] { return !PhoneBridge::shared().isRunning(); });
    PhoneBridge::shared().stop();
    if (loopbackOnly) PhoneBridge::listenAddressForTesting.reset();
    co_await showListing(pane, run.root, QStringLiteral("alpha.txt"));
}

} // namespace

Task<void> paletteRuleOrganizeScenarios(Run& run) {
    BrowserWindowController* const window = run.window;
    if (!window) co_return;
    // Shown by the menu item the previous block chose.
    const bool paletteShown = co_await until(10, [] {
        QWidget* palette = CommandPalette::shared().panel();
        return palette && palette->isVisible();
    });
    check(QStringLiteral("command palette opens"), paletteShown);
    if (CommandPalette::shared().field() && CommandPalette::shared().isVisible())
        QTest::keyClick(CommandPalette::shared().field(), Qt::Key_Escape);
    CommandPalette::shared().hide();

    // A rule of Other that tags PDFs green: a PDF that then arrives there and
    // settles is tagged by the running rules on their own.
    const QByteArray other = run.path("Other");
    const QByteArray pdf = FileUrl::joinPath(other, "x.pdf");
    RulesRunner& rules = RulesRunner::shared();
    // The rules file is read in the background from the launch on.
    co_await until(10, [&] { return rules.isLoaded(); });
    const QList<Rule> rulesBefore = rules.rules();
    Rule rule(QStringLiteral("e2e"), QString::fromUtf8(other), true,
              {Rule::Condition::extensionIs({QStringLiteral("pdf")})},
              {Rule::Action::addTag(QStringLiteral("Green"))});
    rules.setRules(rulesBefore + QList<Rule>{rule});
    // What the folder holds when its watching starts is left alone: the PDF
    // arrives once that is done.
    const auto watching = std::make_shared<bool>(false);
    rules.whenIdle([watching] { *watching = true; });
    co_await until(30, [&] { return *watching; });
    auto writing = offThread([pdf] {
        const bool written = AtomicFile::write(pdf, "%PDF", 0644);
        backdate(pdf, 60);
        return written;
    });
    co_await writing;
    // The rules wait for a file to settle and scan twice: a while, under load.
    const bool ruled =
        co_await until(30, [&] { return tagsOf(pdf) == QStringList{QStringLiteral("Green")}; });
    check(QStringLiteral("folder rule applies"), ruled);
    rules.setRules(rulesBefore);

    // Organise a folder by kind from the pane's File menu.
    const QByteArray organizeRoot = FileUrl::joinPath(
        FileUrl::parentPath(run.root),
        "kestrove-e2e-organize-" +
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(6));
    auto making = offThread([organizeRoot] { return makeOrganizeFixture(organizeRoot); });
    const bool datedBack = co_await making;
    run.scratch.append(organizeRoot);
    // Linux can't set a file's creation date back: where the fixture's files
    // stay just made, the plan's clock is set a month on instead.
    OrganizeCenter& center = OrganizeCenter::shared();
    struct ClockBack {
        OrganizeCenter& center;
        ~ClockBack() { center.setPlanningClock(nullptr); }
    } clockBack{center};
    if (!datedBack) center.setPlanningClock([] { return Date::now().addingSeconds(40 * 86400); });
    auto picturing = offThread([organizeRoot] { return layoutOf(organizeRoot); });
    const QSet<QByteArray> firstPicture = co_await picturing;

    FolderViewController* pane = window->folder();
    if (pane) pane->session().goTo(FileUrl::fromPath(organizeRoot, true));
    co_await until(5, [&] {
        return pane && FileUrl::standardizedPath(FileUrl::path(pane->folder())) ==
                           FileUrl::standardizedPath(organizeRoot);
    });
    if (pane) focusFileView(pane);
    chooseMenuItem(window, QStringLiteral("organizeFolder:"));
    // The page plans on a worker; its Organize button is on once the plan shows.
    const auto organizeButton = [] {
        auto* button = shownWidget<QAbstractButton>(QStringLiteral("organizeButton"));
        return button && button->isEnabled() ? button : nullptr;
    };
    check(QStringLiteral("Organize opens with a plan for every file"), co_await until(30, [&] {
              return center.plan() && center.plan()->fileCount() == 6 && center.plan()->folderCount() == 6 &&
                     organizeButton();
          }));
    auto again = offThread([organizeRoot] { return layoutOf(organizeRoot); });
    check(QStringLiteral("Organize's plan moves nothing on its own"), co_await again == firstPicture);

    const qsizetype recorded = OperationCenter::shared().history().size();
    // Organize, then the sheet's Organize: each clicked where it shows, again
    // while a busy machine hasn't laid it out yet.
    co_await until(30, [&] {
        if (shownWidget(QStringLiteral("organizeConfirmOrganize"))) return true;
        if (QAbstractButton* button = organizeButton()) clickWhereShown(button);
        return false;
    });
    co_await until(30, [&] {
        auto* confirm = shownWidget<QAbstractButton>(QStringLiteral("organizeConfirmOrganize"));
        if (!confirm) return true;
        if (confirm->isEnabled()) clickWhereShown(confirm);
        return false;
    });
    const QByteArray expected[] = {"Pictures/photo.jpg", "Documents/report.pdf", "Music/song.mp3",
                                   "Videos/clip.mov",    "Archives/bundle.zip",  "Code/main.swift"};
    const bool organized = co_await untilSettled(60, [&] {
        return !center.organizing() &&
               std::all_of(std::begin(expected), std::end(expected), [&](const QByteArray& path) {
                   return exists(FileUrl::joinPath(organizeRoot, path));
               });
    });
    if (!organized) {
        // What stayed behind, and what the page said of the run.
        QStringList missing;
        for (const QByteArray& path : expected)
            if (!exists(FileUrl::joinPath(organizeRoot, path))) missing.append(QString::fromUtf8(path));
        diag(QStringLiteral("not in place: %1; organizing: %2; the page says: %3")
                 .arg(missing.join(QStringLiteral(", ")), center.organizing() ? QStringLiteral("yes") : QStringLiteral("no"),
                      center.outcome() ? center.outcome()->text : QStringLiteral("nothing")));
    }
    check(QStringLiteral("Organize moves each file into its kind's folder"), organized);
    check(QStringLiteral("the folder of the person's stays"),
          exists(FileUrl::joinPath(organizeRoot, "Keep")));
    co_await until(30, [&] { return OperationCenter::shared().history().size() > recorded; });
    const auto& history = OperationCenter::shared().history();
    check(QStringLiteral("Organize is one undo step"),
          history.size() == recorded + 1 && history.last() &&
              history.last()->kind() == OperationRecord::Kind::organize &&
              OperationCenter::shared().undoManager().undoText() == history.last()->title());

    co_await wait(0.3);
    chooseMenuItem(window, QStringLiteral("undo:"));
    bool putBack = false;
    const double undoLimit = waitLimit(60);
    QElapsedTimer undoing;
    undoing.start();
    while (!putBack && undoing.elapsed() < qint64(undoLimit * 1000)) {
        auto picture = offThread([organizeRoot] { return layoutOf(organizeRoot); });
        putBack = co_await picture == firstPicture;
        if (!putBack) co_await wait(0.1);
    }
    // Only files that were organized can be put back.
    check(QStringLiteral("Undo puts every organized file back and the folders it made go"),
          organized && putBack);
    ToolWindow::close(QStringLiteral("OrganizeWindow"));
    if (pane) pane->session().goTo(FileUrl::fromPath(run.root, true));
    co_await phonePageServed(run);
}

Task<void> windowStateScenario(Run& run) {
    const QList<BrowserWindowController*> open = BrowserWindowController::all();
    for (BrowserWindowController* window : open)
        window->close();
    // One window, on a folder of the root; Go › Enclosing Folder takes it to
    // the root, and the windows kept for the next launch follow it.
    const QUrl rootUrl = FileUrl::fromPath(run.root, true);
    const QUrl otherUrl = FileUrl::fromPath(run.path("Other"), true);
    QPointer<BrowserWindowController> window = BrowserWindowController::open(otherUrl, nullptr, false);
    co_await until(10, [&] {
        return window && window->folder() && window->folder()->isListed() &&
               FileUrl::standardized(window->folder()->folder()) == FileUrl::standardized(otherUrl);
    });
    const QString root = QString::fromUtf8(run.root);
    const auto savedFolders = [] {
        const std::optional<QList<QStringList>> saved =
            WindowState::groups(UserDefaults::standard().value(WindowState::key));
        return saved && saved->size() == 1 ? saved->first() : QStringList();
    };
    const bool otherSaved = savedFolders() == QStringList{QString::fromUtf8(run.path("Other"))};
    if (!otherSaved) diag(QStringLiteral("kept before: ") + savedFolders().join(QStringLiteral(", ")));
    if (window) focusFileView(window->folder());
    const bool wentUp = window && chooseMenuItem(window, QStringLiteral("goUp:"));
    const bool stateSaved =
        otherSaved && wentUp && co_await until(10, [&] { return savedFolders() == QStringList{root}; });
    check(QStringLiteral("window state saved"), stateSaved);
    run.window = window;
    run.pane = window ? window->folder() : nullptr;
}

} // namespace E2E
