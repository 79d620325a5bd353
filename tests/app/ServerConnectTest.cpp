// Go › "Connect to Server…": the dialog reached by its key in a real window,
// the recent addresses, what a mounted, failed or cancelled connection
// shows, and the sign-in dialog GVfs's questions are asked in. The mounting
// itself is GVfs's (tested with a real GVfs in NetworkMountTests); here a
// stand-in answers.
#include "AlertAnswers.h"
#include "App/AppDelegate.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "Remote/ServerConnect.h"
#include "ShellWiring.h"
#include "Support/KeyboardProfile.h"
#include "Support/TrashPlace.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Answers each mount with what the test set, noting the addresses asked for.
class StandInMounter : public ServerConnect::Mounter {
public:
    // Grows with each mount call, so tests also use its size to wait for a connection that opens
    // no window.
    QStringList addresses;
    NetworkMount::Result answer;
    // Asks for a password first and keeps what the dialog answered.
    bool askPassword = false;
    NetworkMount::PasswordRequest request;
    // The outer optional is empty until the dialog has answered; the inner one is empty when that
    // answer was a cancel.
    std::optional<std::optional<NetworkMount::Credentials>> given;

    // Without askPassword the answer comes by itself; with it, the answer waits until the dialog
    // has handed back credentials or a cancel.
    void mount(const QString& address, QObject* context, NetworkMount::Asker asker,
               std::function<void(NetworkMount::Result)> done) override {
        addresses.append(address);
        // The context may be gone by the time the answer is due; done is then not called.
        QPointer<QObject> alive(context);
        // Reads answer when it runs, not when mount was called, so the cancelled status set after
        // the password question still reaches done.
        auto finish = [this, alive, done] {
            if (alive) done(answer);
        };
        if (!askPassword) {
            // Queued, so done runs from the event loop after mount has returned. Callers have to
            // wait for the outcome, as they would with a real mount.
            QMetaObject::invokeMethod(context, finish, Qt::QueuedConnection);
            return;
        }
        asker.password(request, [this, finish](std::optional<NetworkMount::Credentials> credentials) {
            given = credentials;
            // This stays in answer for later mounts too, until a test sets the status again.
            if (!credentials) answer.status = NetworkMount::Result::Status::cancelled;
            finish();
        });
    }
};

class ServerConnectTest : public ::testing::Test {
protected:
    TempDir dir;
    StandInMounter mounter;
    ServerConnect::Mounter* previous = nullptr;
    QStringList alerts;
    QStringList informative;
    // Fills the shown alert's fields; returns its answer.
    std::function<int(PaneAlert&)> fill = [](PaneAlert&) { return PaneAlert::firstButton; };

    void SetUp() override {
        UserDefaults::standard().remove(QStringLiteral("RecentServers"));
        previous = ServerConnect::setMounter(&mounter);
        // The texts are noted before fill runs. fill is looked up at each alert, so a test can
        // replace it at any time without installing a new hook.
        test::answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText);
            informative.append(alert.informativeText);
            return fill(alert);
        });
        dir.makeFolder("Share");
        mounter.answer.status = NetworkMount::Result::Status::mounted;
        mounter.answer.localPath = dir.path("Share");
    }
    void TearDown() override {
        // The hook goes first: it points into this fixture, and fill may hold references to locals
        // of a test body that has already ended.
        test::answerAlerts({});
        // Never puts back a pointer to this fixture's own mounter, which is destroyed with it;
        // null is passed in that case.
        ServerConnect::setMounter(previous == &mounter ? nullptr : previous);
        closeWindowsAndForget();
        UserDefaults::standard().remove(QStringLiteral("RecentServers"));
    }

    // The dialog's accessory view is the address box itself, not a form around it. Null if the
    // alert shown is another one.
    static QComboBox* addressField(PaneAlert& alert) { return qobject_cast<QComboBox*>(alert.accessoryView.data()); }
};

TEST_F(ServerConnectTest, TheKeyOpensTheDialogAndAConnectedServerOpensInAWindow) {
    const test::ShellWiring wiring;
    KeyboardProfiles::setCurrent(KeyboardProfile::desktop);
    routeCommandsThroughWindows();
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    window->window()->show();
    settle();
    // The key press below is sent to the widget with the focus, so the pane has to have it first.
    focus(window->folder());

    QString shownText;
    // Stays in place for both key presses, noting the text the dialog opened with before replacing
    // it. Without an address box it presses the second button, so the test fails without reading a
    // null pointer.
    fill = [&](PaneAlert& alert) {
        QComboBox* field = addressField(alert);
        EXPECT_TRUE(field);
        if (!field) return PaneAlert::firstButton + 1;
        shownText = field->currentText();
        field->setEditText(QStringLiteral("  nas.local/photos\t"));
        return PaneAlert::firstButton;
    };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return BrowserWindowController::all().size() == 2; }));
    settle();
    EXPECT_EQ(alerts.value(0), QStringLiteral("Connect to Server"));
    EXPECT_TRUE(informative.value(0).startsWith(QStringLiteral("For example")));
    EXPECT_EQ(shownText, QStringLiteral("smb://"));
    EXPECT_EQ(mounter.addresses, QStringList{QStringLiteral("smb://nas.local/photos")});
    EXPECT_EQ(ServerConnect::recent(), QStringList{QStringLiteral("smb://nas.local/photos")});
    // Relies on all() listing the newest window last.
    BrowserWindowController* opened = BrowserWindowController::all().constLast();
    EXPECT_EQ(FileUrl::path(opened->folder()->folder()), dir.path("Share"));

    // The next time the dialog starts from the last address. (Cancelled,
    // so that no window opens after the test.)
    mounter.answer = {NetworkMount::Result::Status::cancelled, {}, {}};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    // A cancelled connection opens no window to wait for, so the second request to the mounter
    // marks the end.
    ASSERT_TRUE(waitFor([&] { return mounter.addresses.size() == 2; }));
    EXPECT_EQ(shownText, QStringLiteral("smb://nas.local/photos"));
}

// A network location named when Kestrove is started is connected to as Go ›
// Connect to Server does, and its mounted folder opens; no folder named after
// the address is shown. trash: opens the Trash place, even before anything
// was ever put in the Trash.
TEST_F(ServerConnectTest, LocationsNamedAtLaunchAreConnectedToOrShown) {
    const test::ShellWiring wiring;
    routeCommandsThroughWindows();
    const QStringList named = {QStringLiteral("sftp://host.example/srv/files"), QStringLiteral("trash:///"),
                               QStringLiteral("davs://cloud.example.com/files")};
    AppDelegate::openInitialWindow(named, false);
    ASSERT_TRUE(waitFor([&] { return mounter.addresses.size() == 2; }));
    // Two requests for three names: the trash location is not handed to the mounter, and the
    // servers are asked in the order given.
    EXPECT_EQ(mounter.addresses, (QStringList{named[0], named[2]}));
    // Looks through each pane of each window and compares standardized paths, so two spellings of
    // one folder count as the same.
    const auto shown = [](const QUrl& folder) {
        for (BrowserWindowController* window : BrowserWindowController::all())
            for (FolderViewController* pane : window->panes())
                if (FileUrl::standardizedPath(FileUrl::path(pane->folder())) ==
                    FileUrl::standardizedPath(FileUrl::path(folder)))
                    return true;
        return false;
    };
    // Each mounted location in a window of its own (both mount the same
    // folder here), and the Trash.
    ASSERT_TRUE(waitFor([&] { return BrowserWindowController::all().size() == 3; }));
    EXPECT_TRUE(shown(dir.url("Share", true)));
    EXPECT_TRUE(shown(TrashPlace::url()));
    // Past the wait after which a slow disk gets the new-window folder.
    ASSERT_TRUE(waitFor([] { return !AppDelegate::waitingForPlaces(); }));
    // An address mistaken for a file path would keep the colon of its scheme, as in "sftp:". This
    // relies on the test's own folders having none in their paths.
    for (BrowserWindowController* window : BrowserWindowController::all())
        for (FolderViewController* pane : window->panes())
            EXPECT_FALSE(FileUrl::path(pane->folder()).contains(":"))
                << FileUrl::path(pane->folder()).constData();
}

TEST_F(ServerConnectTest, TheRecentListKeepsTwelveDistinctAddressesNewestFirst) {
    // Nothing is shown: a window revealing a mounted folder would open
    // after the test has ended.
    mounter.answer = {NetworkMount::Result::Status::cancelled, {}, {}};
    // Thirteen addresses for twelve places: host1 falls out, and host13 down to host2 remain. The
    // list is read without waiting for the queued answers, so an address is remembered when asked
    // for, not when mounted.
    for (int i = 1; i <= 13; ++i)
        ServerConnect::connect(QStringLiteral("sftp://host%1/").arg(i));
    QStringList expected;
    for (int i = 13; i >= 2; --i)
        expected.append(QStringLiteral("sftp://host%1/").arg(i));
    EXPECT_EQ(ServerConnect::recent(), expected);

    // An address already in the list moves to the front, once.
    ServerConnect::connect(QStringLiteral("sftp://host11/"));
    EXPECT_EQ(ServerConnect::recent().value(0), QStringLiteral("sftp://host11/"));
    EXPECT_EQ(ServerConnect::recent().count(QStringLiteral("sftp://host11/")), 1);
    EXPECT_EQ(ServerConnect::recent().size(), 12);

    // Text that is no address: nothing mounted, nothing remembered.
    const qsizetype asked = mounter.addresses.size();
    // The blank in the host and "%zz", which is no valid percent escape, make this unusable as an
    // address.
    ServerConnect::connect(QStringLiteral("smb://bad host/%zz"));
    EXPECT_EQ(mounter.addresses.size(), asked);
    EXPECT_EQ(ServerConnect::recent().value(0), QStringLiteral("sftp://host11/"));
    settle();
}

// The title names the host alone, without the share, and the mounter's own message follows in
// brackets. A cancel must leave neither an alert nor a window.
TEST_F(ServerConnectTest, AFailureSaysWhichServerAndACancelSaysNothing) {
    mounter.answer = {NetworkMount::Result::Status::failed, {}, QStringLiteral("Connection refused")};
    ServerConnect::connect(QStringLiteral("smb://nas.local/share"));
    ASSERT_TRUE(waitFor([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts.value(0), QStringLiteral("There was a problem connecting to “nas.local”."));
    EXPECT_EQ(informative.value(0),
              QStringLiteral("Check the address and that the server is reachable. (Connection refused)"));

    alerts.clear();
    mounter.answer = {NetworkMount::Result::Status::cancelled, {}, {}};
    ServerConnect::connect(QStringLiteral("smb://nas.local/share"));
    // The condition never holds, so this waits out its full limit: that no alert comes can be
    // checked only after the queued answer has had time to arrive.
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(BrowserWindowController::all().isEmpty());
}

TEST_F(ServerConnectTest, TheSignInDialogAsksWhatTheServerNeeds) {
    mounter.askPassword = true;
    struct Case {
        const char* name;
        NetworkMount::PasswordRequest request;
        std::function<int(PaneAlert&)> fill;
        std::optional<NetworkMount::Credentials> expected;
    };
    // Gives null for a field the dialog doesn't have, which the cases use to check that a field is
    // not offered.
    auto edit = [](PaneAlert& alert, const char* name) {
        return alert.accessoryView ? alert.accessoryView->findChild<QLineEdit*>(QString::fromLatin1(name)) : nullptr;
    };
    auto box = [](PaneAlert& alert, const char* name) {
        return alert.accessoryView ? alert.accessoryView->findChild<QCheckBox*>(QString::fromLatin1(name)) : nullptr;
    };
    // Each fill checks which fields its request brings up before it answers. For the guest, the
    // password field is switched off and the credentials come back anonymous, with the domain kept
    // but user and password empty.
    const Case cases[] = {
        {"password and remember",
         {QStringLiteral("Enter password for nas"), QStringLiteral("ann"), {}, true, false, true, false, true},
         [&](PaneAlert& alert) {
             EXPECT_EQ(edit(alert, "ServerUser")->text(), QStringLiteral("ann"));
             EXPECT_FALSE(edit(alert, "ServerDomain"));
             EXPECT_FALSE(box(alert, "ServerGuest"));
             EXPECT_EQ(edit(alert, "ServerPassword")->echoMode(), QLineEdit::Password);
             edit(alert, "ServerPassword")->setText(QStringLiteral("s3cret"));
             box(alert, "ServerRemember")->setChecked(true);
             return PaneAlert::firstButton;
         },
         NetworkMount::Credentials{QStringLiteral("ann"), {}, QStringLiteral("s3cret"), false, true}},
        {"guest",
         {QStringLiteral("Enter password for share"), {}, QStringLiteral("WORKGROUP"), true, true, true, true, false},
         [&](PaneAlert& alert) {
             EXPECT_EQ(edit(alert, "ServerDomain")->text(), QStringLiteral("WORKGROUP"));
             EXPECT_FALSE(box(alert, "ServerRemember"));
             box(alert, "ServerGuest")->setChecked(true);
             EXPECT_FALSE(edit(alert, "ServerPassword")->isEnabled());
             return PaneAlert::firstButton;
         },
         NetworkMount::Credentials{{}, QStringLiteral("WORKGROUP"), {}, true, false}},
        {"cancelled",
         {QStringLiteral("Enter password"), {}, {}, false, false, true, false, false},
         [](PaneAlert&) { return PaneAlert::firstButton + 1; },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        // Without the reset, the wait below would be satisfied by the answer of the previous case.
        mounter.given.reset();
        mounter.request = c.request;
        mounter.answer.status = NetworkMount::Result::Status::cancelled; // no window, no alert after it
        fill = c.fill;
        ServerConnect::connect(QStringLiteral("smb://nas/share"));
        ASSERT_TRUE(waitFor([&] { return mounter.given.has_value(); }));
        EXPECT_EQ(alerts.value(0), c.request.message);
        const std::optional<NetworkMount::Credentials>& given = *mounter.given;
        // Stops the test on a mismatch, so the comparisons below can read both sides once given
        // has a value.
        ASSERT_EQ(given.has_value(), c.expected.has_value());
        if (given) {
            EXPECT_EQ(given->user, c.expected->user);
            EXPECT_EQ(given->domain, c.expected->domain);
            EXPECT_EQ(given->password, c.expected->password);
            EXPECT_EQ(given->anonymous, c.expected->anonymous);
            EXPECT_EQ(given->remember, c.expected->remember);
        }
        settle();
    }
}

TEST_F(ServerConnectTest, AQuestionOffersTheServersChoices) {
    // Two layers again: the outer one tells that the callback ran, the inner one holds the index
    // it was given.
    std::optional<std::optional<int>> chosen;
    QStringList titles;
    fill = [&](PaneAlert& alert) {
        for (ModalButton* button : alert.buttons())
            titles.append(button->text());
        return PaneAlert::firstButton + 1;
    };
    // The text is split at its line break: the first line becomes the alert's title, the rest its
    // smaller text. The second button gives index 1, the place of "Cancel" in the list of choices
    // counted from 0.
    ServerConnect::dialogs().question(QStringLiteral("Can't verify the identity of “nas”.\nThe key is unknown."),
                                      {QStringLiteral("Log In Anyway"), QStringLiteral("Cancel")},
                                      [&](std::optional<int> index) { chosen = index; });
    ASSERT_TRUE(waitFor([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, std::optional<int>(1));
    EXPECT_EQ(alerts.value(0), QStringLiteral("Can't verify the identity of “nas”."));
    EXPECT_EQ(informative.value(0), QStringLiteral("The key is unknown."));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Log In Anyway"), QStringLiteral("Cancel")}));
}

} // namespace
