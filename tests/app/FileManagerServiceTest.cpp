// "Show in folder" from other apps (org.freedesktop.FileManager1) on the
// session bus (a private one: run the suite under dbus-run-session): the name
// is Kestrove's only while the user chose Kestrove for folders, follows the
// choice when it changes, and the activation file that starts Kestrove for
// such a request is there only while it is chosen. Called from a connection
// of its own, as another program would.
#include "AlertAnswers.h"
#include "App/DesktopIntegration.h"
#include "App/DiskImages.h"
#include "App/FileManagerService.h"
#include "App/Router.h"
#include "App/SettingsPage.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/PaneCommands/PaneInfoCommands.h"
#include "Browser/Session/PaneServices.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "EventLoopStall.h"
#include "SettingsBoxes.h"
#include "common/TestSupport.h"
#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>

namespace kestrove::test {
namespace {

class StandInInfo : public InfoPanels {
public:
    QList<QList<QUrl>> shown;
    void showInfo(const QList<QUrl>& items) override { shown.append(items); }
};

class FileManagerServiceTest : public ::testing::Test {
protected:
    FileManagerService* service = nullptr;
    std::optional<QDBusConnection> client;
    StandInInfo info;
    InfoPanels* infoBefore = nullptr;

    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            GTEST_SKIP() << "xdg-mime isn't installed (scripts/install-deps.sh installs xdg-utils)";
        const QByteArray applications = SupportPaths::dataHome() + "/applications";
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(applications)));
        for (const char* id : {DefaultViewer::desktopId, "other.desktop"})
            ASSERT_TRUE(AtomicFile::write(applications + '/' + id,
                                          "[Desktop Entry]\nType=Application\nName=X\nExec=true\n"
                                          "MimeType=inode/directory;\n",
                                          0644));
        chooseHandler("other.desktop");
        QFile::remove(QFile::decodeName(FileManagerActivation::filePath()));
        infoBefore = PaneServices::application().info;
        PaneServices::application().info = &info;
        client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "file-manager-test-client");
        ASSERT_TRUE(client->isConnected());
        Router::OutsideRequests::shared().reset();
    }
    void TearDown() override {
        if (client) QDBusConnection::disconnectFromBus("file-manager-test-client");
        delete service;
        if (infoBefore || PaneServices::application().info == &info)
            PaneServices::application().info = infoBefore;
        Router::OutsideRequests::shared().reset();
        closeWindowsAndForget();
        QFile::remove(QFile::decodeName(FileManagerActivation::filePath()));
        // The entries made here are no application of the suites after this one.
        for (const char* id : {DefaultViewer::desktopId, "other.desktop"})
            QFile::remove(QFile::decodeName(SupportPaths::dataHome() + "/applications/" + id));
    }

    static void chooseHandler(const char* id) {
        ChildProcess::run("/usr/bin/xdg-mime", {"default", id, "inode/directory"});
        ASSERT_EQ(DefaultViewer::currentHandler(), QByteArray(id));
    }

    // Starts the service as a launch does; whether it holds the name.
    bool start() {
        service = new FileManagerService;
        std::optional<bool> owned;
        service->registerOnSessionBus([&](bool o) { owned = o; });
        EXPECT_TRUE(waitFor([&] { return owned.has_value(); }));
        return owned.value_or(false);
    }

    bool nameHeld() { return client->interface()->isServiceRegistered(FileManagerService::busName).value(); }

    // Calls a method of the well-known name and waits for the answer.
    QDBusMessage call(const QString& method, const QStringList& uris) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            FileManagerService::busName, FileManagerService::objectPath, FileManagerService::busName, method);
        message.setArguments({uris, QString()});
        QDBusPendingCall pending = client->asyncCall(message, 20000);
        EXPECT_TRUE(waitFor([&] { return pending.isFinished(); }, 20000)) << method.toStdString();
        return pending.reply();
    }
};

TEST_F(FileManagerServiceTest, LeftUnchosenTheNameAndTheActivationFileAreLeftToOthers) {
    // An activation file of ours from before the user changed their mind
    // goes; another program's stays.
    const QByteArray activation = FileManagerActivation::filePath();
    ASSERT_TRUE(AtomicFile::write(activation, FileManagerActivation::text("/usr/bin/kestrove"), 0644));
    EXPECT_FALSE(start());
    EXPECT_FALSE(nameHeld());
    EXPECT_FALSE(exists(activation));
    EXPECT_EQ(call(QStringLiteral("ShowItems"), {QStringLiteral("file:///tmp")}).type(),
              QDBusMessage::ErrorMessage);

    delete service;
    service = nullptr;
    const QByteArray theirs = "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/usr/bin/other\n";
    ASSERT_TRUE(AtomicFile::write(activation, theirs, 0644));
    EXPECT_FALSE(start());
    EXPECT_EQ(AtomicFile::read(activation), theirs);
}

TEST_F(FileManagerServiceTest, ChosenItAnswersShowInFolderAndProperties) {
    TempDir dir;
    dir.writeFile("f/sub/report.txt", "r");
    dir.writeFile("f/other.txt", "o");
    chooseHandler(DefaultViewer::desktopId);
    ASSERT_TRUE(start());
    EXPECT_TRUE(nameHeld());
    const std::optional<QByteArray> activation = AtomicFile::read(FileManagerActivation::filePath());
    ASSERT_TRUE(activation);
    EXPECT_TRUE(activation->contains("\nName=org.freedesktop.FileManager1\n"));
    EXPECT_TRUE(activation->contains("\nExec=\"" +
                                     QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n"));

    // Show in folder: the item's folder, the item selected.
    const QString report = dir.url("f/sub/report.txt").toString();
    EXPECT_EQ(call(QStringLiteral("ShowItems"), {report}).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([] { return !BrowserWindowController::all().isEmpty(); }));
    FolderViewController* pane = BrowserWindowController::all().first()->folder();
    EXPECT_TRUE(waitFor([&] { return pane->selectedURLs() == QList<QUrl>{dir.url("f/sub/report.txt")}; }));

    // Properties: the items' info panels; what is no local file is dropped.
    const QString other = dir.url("f/other.txt").toString();
    EXPECT_EQ(
        call(QStringLiteral("ShowItemProperties"), {report, QStringLiteral("sftp://h/x"), other}).type(),
        QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return !info.shown.isEmpty(); }));
    EXPECT_EQ(info.shown.first(), (QList<QUrl>{dir.url("f/sub/report.txt"), dir.url("f/other.txt")}));
}

// Ticked and unticked in Settings (the welcome page sets the same choice).
TEST_F(FileManagerServiceTest, TheNameFollowsTheChoiceWhileKestroveRuns) {
    EXPECT_FALSE(start());
    SettingsView view;
    view.show();
    QCheckBox* box = test::usableSettingsBox(view, "defaultViewer");
    ASSERT_TRUE(box);
    ASSERT_FALSE(box->isChecked());
    // Ticked: held at once, with its activation file.
    ASSERT_TRUE(test::clickSettingsBox(box));
    ASSERT_TRUE(box->isChecked());
    EXPECT_TRUE(waitFor([&] { return service->ownsName() && nameHeld(); }));
    EXPECT_TRUE(exists(FileManagerActivation::filePath()));
    // Unticked: given back, the file gone.
    ASSERT_TRUE(test::clickSettingsBox(box));
    ASSERT_FALSE(box->isChecked());
    EXPECT_TRUE(waitFor([&] { return !service->ownsName() && !nameHeld(); }));
    EXPECT_FALSE(exists(FileManagerActivation::filePath()));
    EXPECT_EQ(DefaultViewer::currentHandler(), QByteArray("other.desktop"));
}

// Another program hands in disk image after disk image, thousands of times:
// only the budget of requests from outside is asked about, one question at a
// time, and Return (pressed here as soon as a question shows) cancels. The
// window answers throughout.
TEST_F(FileManagerServiceTest, AFloodOfImagesHandedInAsksOneQuestionAtATimeAndReturnCancels) {
    TempDir dir;
    for (int i = 0; i < 50; ++i)
        dir.writeFile("Images/i" + QByteArray::number(i) + ".iso", "CD001");
    dir.makeFolder("Elsewhere");
    chooseHandler(DefaultViewer::desktopId);
    ASSERT_TRUE(start());
    // Nothing handed in may reach the system's disk service.
    DiskImages::setBus(QDBusConnection::SessionBus);
    BrowserWindowController::open(dir.url("Elsewhere", true))->window()->show();
    settle();

    // The requests Kestrove drops, each with a warning in the log.
    static std::atomic<qsizetype> dropped;
    static QtMessageHandler passOn;
    dropped = 0;
    passOn = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(u"dropped (too many at once)") || text.contains(u"not opened (too many waiting)"))
            ++dropped;
        else
            passOn(type, context, text);
    });
    QStringList asked;       // every alert shown, by its text
    int mostAtOnce = 0;      // alerts shown at the same time
    QStringList returnMeans; // the button Return presses, for each question
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        QList<ModalPanel*> shown;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* panel = qobject_cast<ModalPanel*>(widget); panel && panel->isVisible())
                shown.append(panel);
        mostAtOnce = std::max(mostAtOnce, int(shown.size()));
        auto* panel = qobject_cast<ModalPanel*>(QApplication::activeModalWidget());
        if (!panel) return;
        QString text;
        for (const QLabel* label : panel->findChildren<QLabel*>())
            if (label->isVisibleTo(panel) && !label->text().isEmpty()) text += label->text() + u'|';
        asked.append(text);
        for (ModalButton* button : panel->findChildren<ModalButton*>())
            if (button->keyEquivalent() == ModalButton::KeyEquivalent::returnKey)
                returnMeans.append(button->text());
        QTest::keyClick(panel, Qt::Key_Return);
    });
    user.start(20);
    QElapsedTimer clock;
    clock.start();
    QList<QDBusPendingCall> flood;
    for (int i = 0; i < 3000; ++i) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(FileManagerService::busName, FileManagerService::objectPath,
                                           FileManagerService::busName, QStringLiteral("ShowItems"));
        message.setArguments(
            {QStringList{dir.url("Images/i" + QByteArray::number(i % 50) + ".iso").toString()}, QString()});
        flood.append(client->asyncCall(message, 60000));
    }
    // The window's thread handles the requests from here (sending them was
    // the test's own work, with no event handled meanwhile).
    LongestStall stall;
    EXPECT_TRUE(waitFor(
        [&] {
            return std::all_of(flood.cbegin(), flood.cend(),
                               [](const QDBusPendingCall& c) { return c.isFinished(); });
        },
        60000));
    // Every request handed in was dropped with a word in the log (over the
    // budget, or too many questions waiting) or becomes a question: the run
    // goes on until each of those has been asked and answered, so none is
    // left to come up after the test.
    EXPECT_TRUE(waitFor([&] { return asked.size() + dropped.load() >= flood.size(); }, 60000))
        << asked.size() << " asked, " << dropped.load() << " dropped of " << flood.size();
    EXPECT_TRUE(WorkPools::waitForDone(20000));
    EXPECT_TRUE(waitFor([] {
        settle();
        return !QApplication::activeModalWidget();
    }));
    user.stop();
    qInstallMessageHandler(passOn);
    DiskImages::setBus(QDBusConnection::SystemBus);
    const auto refilled = qsizetype(double(clock.elapsed()) / 1000 / Router::OutsideRequests::refillSeconds);

    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_GE(asked.size(), 1);
    EXPECT_EQ(asked.size() + dropped.load(), flood.size());
    EXPECT_LE(asked.size(), qsizetype(Router::OutsideRequests::capacity) + refilled);
    for (const QString& text : std::as_const(asked))
        EXPECT_TRUE(text.startsWith(QStringLiteral("Open the disk image"))) << text.toStdString();
    EXPECT_EQ(returnMeans, QStringList(asked.size(), QStringLiteral("Cancel")));
    // A question or a window for each request would hold the window's
    // thread for many seconds; the budget's few take a fraction of one, a
    // few hundred milliseconds on a machine whose processors are all busy.
    EXPECT_LT(stall.longest(), 2500);
}

// Info windows asked for call after call open only as the budget of
// requests from outside allows.
TEST_F(FileManagerServiceTest, AFloodOfPropertiesRequestsOpensOnlyTheBudgetOfInfoWindows) {
    TempDir dir;
    QStringList files;
    for (int i = 0; i < PaneInfoCommands::infoLimit; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        dir.writeFile(name, "x");
        files.append(dir.url(name).toString());
    }
    chooseHandler(DefaultViewer::desktopId);
    ASSERT_TRUE(start());
    QElapsedTimer clock;
    clock.start();
    QList<QDBusPendingCall> flood;
    for (int i = 0; i < 200; ++i) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(FileManagerService::busName, FileManagerService::objectPath,
                                           FileManagerService::busName, QStringLiteral("ShowItemProperties"));
        message.setArguments({files, QString()});
        flood.append(client->asyncCall(message, 60000));
    }
    EXPECT_TRUE(waitFor(
        [&] {
            return std::all_of(flood.cbegin(), flood.cend(),
                               [](const QDBusPendingCall& c) { return c.isFinished(); });
        },
        60000));
    const auto refilled = qsizetype(double(clock.elapsed()) / 1000 / Router::OutsideRequests::refillSeconds);
    qsizetype shown = 0;
    for (const QList<QUrl>& items : std::as_const(info.shown))
        shown += items.size();
    EXPECT_GE(shown, qsizetype(Router::OutsideRequests::capacity));
    EXPECT_LE(shown, qsizetype(Router::OutsideRequests::capacity) + refilled);
}

} // namespace
} // namespace kestrove::test
