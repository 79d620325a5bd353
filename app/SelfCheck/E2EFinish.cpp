// The self-check's last blocks: the command palette shows, a folder rule
// tags a settled arrival, Organise plans, moves, records and undoes a
// folder sorted by kind, and the open windows are saved to the settings.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "App/CommandPalette.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Browser/WindowState.h"
#include "FileCore/FileTag.h"
#include "FileOps/Rules/FolderRule.h"
#include "Operations/OperationCenter.h"
#include "Organize/OrganizeCenter.h"
#include "Operations/RulesRunner.h"
#include "Tools/ToolWindow.h"
#include "Share/PhoneBridge.h"
#include "platform/AtomicFile.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/ItemTimes.h"
#include "platform/LocalFolder.h"
#include "platform/UserDefaults.h"

#include <QtCore/QUuid>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QLabel>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>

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

template <typename T = QWidget> T* visibleWidgetNamed(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name && top->isVisible())
            if (auto* typed = qobject_cast<T*>(top)) return typed;
        if (auto* found = top->findChild<T*>(name); found && found->isVisible()) return found;
    }
    return nullptr;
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
    co_await until(5, [&] {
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
        answered = co_await until(10, [&] { return reply->isFinished(); }) && reply->error() == QNetworkReply::NoError;
        body = reply->readAll();
        reply->abort();
        reply->deleteLater();
    }
    check(QStringLiteral("phone page is served"), answered && QString::fromUtf8(body).contains(QStringLiteral("x.pdf")));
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
    co_await wait(0.3);
    QWidget* palette = CommandPalette::shared().panel();
    check(QStringLiteral("command palette opens"), palette && palette->isVisible());
    if (CommandPalette::shared().field() && CommandPalette::shared().isVisible())
        QTest::keyClick(CommandPalette::shared().field(), Qt::Key_Escape);
    CommandPalette::shared().hide();

    // A rule of Other that tags PDFs green, given a settled arrival.
    const QByteArray other = run.path("Other");
    const QByteArray pdf = FileUrl::joinPath(other, "x.pdf");
    auto writing = offThread([pdf] {
        const bool written = AtomicFile::write(pdf, "%PDF", 0644);
        backdate(pdf, 60);
        return written;
    });
    co_await writing;
    Rule rule(QStringLiteral("e2e"), QString::fromUtf8(other), true,
              {Rule::Condition::extensionIs({QStringLiteral("pdf")})},
              {Rule::Action::addTag(QStringLiteral("Green"))});
    const auto scanned = std::make_shared<bool>(false);
    RulesRunner::shared().scan(FileUrl::fromPath(other, true), true, rule, [scanned] { *scanned = true; });
    const bool ruled = co_await until(10, [&] { return *scanned && tagsOf(pdf) == QStringList{"Green"}; });
    check(QStringLiteral("folder rule applies"), ruled);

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
    check(QStringLiteral("Organize opens with a plan for every file"), co_await until(10, [&] {
              return center.plan() && center.plan()->fileCount() == 6 && center.plan()->folderCount() == 6 &&
                     visibleWidgetNamed(QStringLiteral("organizeButton"));
          }));
    auto again = offThread([organizeRoot] { return layoutOf(organizeRoot); });
    check(QStringLiteral("Organize's plan moves nothing on its own"), co_await again == firstPicture);

    const qsizetype recorded = OperationCenter::shared().history().size();
    if (auto* button = visibleWidgetNamed<QAbstractButton>(QStringLiteral("organizeButton"))) click(button);
    co_await until(3,
                   [&] { return visibleWidgetNamed(QStringLiteral("organizeConfirmOrganize")) != nullptr; });
    if (auto* button = visibleWidgetNamed<QAbstractButton>(QStringLiteral("organizeConfirmOrganize")))
        click(button);
    const QByteArray expected[] = {"Pictures/photo.jpg", "Documents/report.pdf", "Music/song.mp3",
                                   "Videos/clip.mov",    "Archives/bundle.zip",  "Code/main.swift"};
    check(QStringLiteral("Organize moves each file into its kind's folder"), co_await until(10, [&] {
              return !center.organizing() &&
                     std::all_of(std::begin(expected), std::end(expected), [&](const QByteArray& path) {
                         return exists(FileUrl::joinPath(organizeRoot, path));
                     });
          }));
    check(QStringLiteral("the folder of the person's stays"),
          exists(FileUrl::joinPath(organizeRoot, "Keep")));
    co_await until(2, [&] { return OperationCenter::shared().history().size() > recorded; });
    const auto& history = OperationCenter::shared().history();
    check(QStringLiteral("Organize is one undo step"),
          history.size() == recorded + 1 && history.last() &&
              history.last()->kind() == OperationRecord::Kind::organize &&
              OperationCenter::shared().undoManager().undoText() == history.last()->title());

    co_await wait(0.3);
    chooseMenuItem(window, QStringLiteral("undo:"));
    bool putBack = false;
    for (int i = 0; i < 100 && !putBack; ++i) {
        auto picture = offThread([organizeRoot] { return layoutOf(organizeRoot); });
        putBack = co_await picture == firstPicture;
        if (!putBack) co_await wait(0.1);
    }
    check(QStringLiteral("Undo puts every organized file back and the folders it made go"), putBack);
    ToolWindow::close(QStringLiteral("OrganizeWindow"));
    if (pane) pane->session().goTo(FileUrl::fromPath(run.root, true));
    co_await phonePageServed(run);
}

Task<void> windowStateScenario(Run& run) {
    const QList<BrowserWindowController*> open = BrowserWindowController::all();
    for (BrowserWindowController* window : open)
        window->close();
    const QUrl rootUrl = FileUrl::fromPath(run.root, true);
    QPointer<BrowserWindowController> window = BrowserWindowController::open(rootUrl, nullptr, false);
    co_await until(10, [&] {
        return window && window->folder() &&
               FileUrl::standardized(window->folder()->folder()) == FileUrl::standardized(rootUrl);
    });
    WindowState::save();
    const std::optional<QList<QStringList>> saved =
        WindowState::groups(UserDefaults::standard().value(WindowState::key));
    check(QStringLiteral("window state saved"),
          saved && !saved->isEmpty() && saved->first().contains(QString::fromUtf8(run.root)));
    run.window = window;
    run.pane = window ? window->folder() : nullptr;
}

} // namespace E2E
