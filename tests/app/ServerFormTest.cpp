/*
 * Exercises the form that adds or edits a server in three stages: static rules on plain records,
 * then the model with its view or sheet on screen, then the model against a loopback S3 server.
 * Input lands in the model's server record and its separate secret; a refused save leaves a status
 * text, while a successful save or a cancel calls close. The sheet's window and the store used for
 * testing are process-wide, so the fixture resets both after a test. In the server tests the
 * server must run before a model is filled, because the address and keys come from it.
 */
#include "Design/Modal.h"
#include "Design/PageParts.h"
#include "DeskTestSupport.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "Remote/ServerForm.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

// check reports a refusal by throwing Error, so a plain return becomes "ok" and both outcomes fit
// one column of a table. Another type of exception isn't caught here and fails the test.
QString failureOf(const RemoteServer& server, const QString& secret) {
    try {
        ServerFormModel::check(server, secret);
    } catch (const Error& error) {
        return error.description();
    }
    return QStringLiteral("ok");
}

// Gives each record a fresh random id, so two records with equal fields still differ. Name, region
// and the other fields keep the defaults of RemoteServer.
RemoteServer record(RemoteServer::Kind kind, const QString& endpoint, const QString& user = {},
                    const QString& bucket = {}) {
    RemoteServer s;
    s.id = QUuid::createUuid();
    s.kind = kind;
    s.endpoint = endpoint;
    s.username = user;
    s.bucket = bucket;
    return s;
}

} // namespace

// Each row is cleaned first and then checked, so the table fixes what the two steps give together:
// a host of two spaces counts as no host, and a WebDAV address with spaces and a line break around
// it passes.
TEST(ServerFormRules, RecordChecksGiveTheFormsStatusTexts) {
    using K = RemoteServer::Kind;
    const QString plain = QStringLiteral(
        "This server's address starts with http://, which would send the password unencrypted. Use "
        "its https:// address instead.");
    // For S3 an empty endpoint is no error: such a row gets as far as the complaint about missing
    // keys. A missing key id and a missing secret give the same text, and an endpoint without a
    // scheme, minio.local:9000, is accepted.
    const struct {
        RemoteServer server;
        QString secret;
        QString expected;
    } cases[] = {
        {record(K::webdav, {}), {}, QStringLiteral("Enter the server's address, starting with https://")},
        {record(K::webdav, QStringLiteral("ftp://files.example.com")),
         {},
         QStringLiteral("Enter the server's address, starting with https://")},
        {record(K::webdav, QStringLiteral("https://")),
         {},
         QStringLiteral("Enter the server's address, starting with https://")},
        {record(K::webdav, QStringLiteral("  https://dav.example.com/ \n")), QStringLiteral("pw"),
         QStringLiteral("ok")},
        // Plain http carries the password in the clear: only to this computer.
        {record(K::webdav, QStringLiteral("http://dav.example.com"), QStringLiteral("ann")),
         QStringLiteral("pw"), plain},
        {record(K::webdav, QStringLiteral("HTTP://dav.example.com")), QStringLiteral("pw"), plain},
        {record(K::webdav, QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("ann")),
         QStringLiteral("pw"), QStringLiteral("ok")},
        {record(K::webdav, QStringLiteral("http://dav.example.com")), {}, QStringLiteral("ok")},
        {record(K::s3, {}, QStringLiteral("key"), {}), QStringLiteral("secret"),
         QStringLiteral("Enter a bucket name.")},
        {record(K::s3, QStringLiteral("https://"), QStringLiteral("key"), QStringLiteral("b")),
         QStringLiteral("s"), QStringLiteral("The endpoint isn't a valid address.")},
        {record(K::s3, {}, {}, QStringLiteral("b")), QStringLiteral("s"),
         QStringLiteral("Enter the access key id and secret key.")},
        {record(K::s3, {}, QStringLiteral("key"), QStringLiteral("b")),
         {},
         QStringLiteral("Enter the access key id and secret key.")},
        {record(K::s3, QStringLiteral("minio.local:9000"), QStringLiteral("key"), QStringLiteral("b")),
         QStringLiteral("s"), QStringLiteral("ok")},
        {record(K::sftp, QStringLiteral("  ")), {}, QStringLiteral("Enter the host name.")},
        {record(K::sftp, QStringLiteral("host.example.com")), {}, QStringLiteral("ok")},
    };
    for (const auto& c : cases) {
        // The secret is handed to the check on its own, since the record has no place for it in
        // these rows.
        const RemoteServer cleaned = ServerFormModel::cleaned(c.server, {});
        EXPECT_EQ(failureOf(cleaned, c.secret), c.expected) << c.server.endpoint.toStdString();
    }
}

// The parser judges the form of the text, not the range of the port: "-1" gives -1. A number too
// large for an int, such as 99999999999999, gives no value rather than a wrapped one, and a line
// break at the end is refused although spaces and tabs are dropped.
TEST(ServerFormRules, PortTextIsAWholeNumberWithSpacesAndTabsAround) {
    const struct {
        QString text;
        std::optional<int> port;
    } cases[] = {
        {QStringLiteral("2222"), 2222},
        {QStringLiteral(" \t2222\t "), 2222},
        {QStringLiteral("+22"), 22},
        {QStringLiteral("-1"), -1},
        {QString(), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("22a"), std::nullopt},
        {QStringLiteral("2222\n"), std::nullopt},
        {QStringLiteral("+"), std::nullopt},
        {QStringLiteral("2 2"), std::nullopt},
        {QStringLiteral("99999999999999"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerFormModel::parsePort(c.text), c.port) << c.text.toStdString();
}

// The provider is worked out from the endpoint: none means AWS, a host under
// r2.cloudflarestorage.com means R2, and another address means other. A record that isn't S3 gives
// AWS whatever its address.
TEST(ServerFormRules, ProvidersAreDetectedAndTheirPresetsApplied) {
    RemoteServer s3 = record(RemoteServer::Kind::s3, {});
    EXPECT_EQ(ServerFormModel::detectProvider(s3), ServerFormModel::Provider::aws);
    s3.endpoint = QStringLiteral("https://abc.r2.cloudflarestorage.com");
    EXPECT_EQ(ServerFormModel::detectProvider(s3), ServerFormModel::Provider::r2);
    s3.endpoint = QStringLiteral("https://minio.local");
    EXPECT_EQ(ServerFormModel::detectProvider(s3), ServerFormModel::Provider::other);
    EXPECT_EQ(
        ServerFormModel::detectProvider(record(RemoteServer::Kind::webdav, QStringLiteral("https://x"))),
        ServerFormModel::Provider::aws);

    // The presets are applied in sequence on purpose, because what one provider filled in must not
    // linger under the next.
    RemoteServer s = record(RemoteServer::Kind::s3, {});
    ServerFormModel::applyPreset(ServerFormModel::Provider::r2, s);
    EXPECT_EQ(s.region, QStringLiteral("auto"));
    EXPECT_TRUE(s.pathStyle);
    EXPECT_EQ(s.endpoint, QStringLiteral("https://ACCOUNT_ID.r2.cloudflarestorage.com"));
    // A copy, so that AWS and other both start from the same R2 state. AWS takes back all three
    // values: endpoint, path style and region.
    RemoteServer back = s;
    ServerFormModel::applyPreset(ServerFormModel::Provider::aws, back);
    EXPECT_EQ(back.endpoint, QString());
    EXPECT_FALSE(back.pathStyle);
    EXPECT_EQ(back.region, QString());
    // Other drops R2's template address, which would be useless elsewhere, but keeps the region
    // "auto" and path style that R2 had set.
    ServerFormModel::applyPreset(ServerFormModel::Provider::other, s);
    EXPECT_EQ(s.endpoint, QString());
    EXPECT_EQ(s.region, QStringLiteral("auto"));
    EXPECT_TRUE(s.pathStyle);
}

TEST(ServerFormRules, TextsOfResultsAndKeyPaths) {
    EXPECT_EQ(ServerFormModel::connectedText(0), QStringLiteral("Connected. 0 items at the top."));
    EXPECT_EQ(ServerFormModel::connectedText(1), QStringLiteral("Connected. 1 item at the top."));
    EXPECT_EQ(ServerFormModel::connectedText(7), QStringLiteral("Connected. 7 items at the top."));
    const QString home = QStringLiteral("/home/ann");
    EXPECT_EQ(ServerFormModel::abbreviateHome(QStringLiteral("/home/ann/.ssh/id_ed25519"), home),
              QStringLiteral("~/.ssh/id_ed25519"));
    // /home/annie begins with the same nine characters as /home/ann, so a bare prefix test would
    // give "~ie/key". The match has to end at a folder boundary.
    EXPECT_EQ(ServerFormModel::abbreviateHome(QStringLiteral("/home/annie/key"), home),
              QStringLiteral("/home/annie/key"));
    // The home folder may come with a slash at its end; a path outside it is returned as it was.
    EXPECT_EQ(ServerFormModel::abbreviateHome(QStringLiteral("/etc/key"), home + u'/'),
              QStringLiteral("/etc/key"));
}

// ---------------------------------------------------------------- model and view

class ServerFormTest : public ::testing::Test {
protected:
    // The store is a local of the test body and is already gone here, so the static pointer to it
    // is cleared before anything else runs. A sheet left open by a failed assertion is closed as
    // well, since the next test's show would otherwise keep that old form.
    void TearDown() override {
        ServerFormModel::storeForTesting = nullptr;
        if (ModalPanel* panel = RemoteServerSheet::window()) {
            panel->reject();
            QCoreApplication::processEvents();
        }
    }
};

TEST_F(ServerFormTest, NewS3FormShowsTheRowsOfEachProvider) {
    ServerFormModel model(std::nullopt, RemoteServer::Kind::s3);
    ServerFormView view(&model);
    using Rows = QList<std::pair<QString, bool>>;
    // Compares the whole list, so the order of the rows counts too. A new S3 form has no endpoint
    // and therefore starts as AWS, with neither an Endpoint nor a Path-style row.
    EXPECT_EQ(view.rows(), (Rows{{"Region", true},
                                 {"Bucket", false},
                                 {"Access key ID", true},
                                 {"Secret key", false},
                                 {"Name", true},
                                 {"Start in prefix", false}}));
    ASSERT_EQ(view.providerButtons().size(), 3);
    view.providerButtons()[1]->click(); // Cloudflare R2
    EXPECT_EQ(model.provider, ServerFormModel::Provider::r2);
    EXPECT_EQ(view.rows().first(), (std::pair<QString, bool>{"Endpoint", true}));
    // The flag of this row was false while it stood last; it turns true now that Path-style
    // follows it.
    EXPECT_TRUE(view.rows().contains(std::pair<QString, bool>{"Start in prefix", true}));
    EXPECT_EQ(view.rows().last(), (std::pair<QString, bool>{"Path-style", false}));
    // The view is asked for its fields after the click, as the rows have changed with the
    // provider. Their texts show that the preset reached the screen and not just the model.
    EXPECT_EQ(view.field(QStringLiteral("Region"))->text(), QStringLiteral("auto"));
    EXPECT_EQ(view.field(QStringLiteral("Endpoint"))->text(),
              QStringLiteral("https://ACCOUNT_ID.r2.cloudflarestorage.com"));
    ASSERT_NE(view.pathStyleSwitch(), nullptr);
    EXPECT_TRUE(view.pathStyleSwitch()->isChecked());

    // Switching the kind keeps what was typed in the shared fields.
    view.tiles()[2]->click();
    EXPECT_EQ(model.server.kind, RemoteServer::Kind::sftp);
    EXPECT_TRUE(view.tiles()[2]->selected());
    // S3's Endpoint and SFTP's Host show the same member of the record, which is why an address
    // survives the change of kind.
    EXPECT_EQ(view.field(QStringLiteral("Host"))->text(), model.server.endpoint);
}

// A click anywhere on a field's row beside its label puts the caret in that
// field, not only a click on its right end where the text sits.
TEST_F(ServerFormTest, EveryFieldTakesAClickAcrossItsWholeRow) {
    ServerFormModel model(std::nullopt, RemoteServer::Kind::sftp);
    ServerFormView view(&model);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A widget has the focus only while its window is active, so without this the hasFocus checks
    // below could fail for no fault of the form.
    view.activateWindow();
    int checked = 0;
    for (ModalRow* row : view.findChildren<ModalRow*>()) {
        // A field alone, or one with a button beside it (the private key's).
        auto* field = qobject_cast<QLineEdit*>(row->control());
        // Looks among direct children only, so a line edit buried deeper in some other control
        // isn't taken for the row's field.
        if (!field && row->control())
            field = row->control()->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
        if (!field || !field->isVisible()) continue;
        SCOPED_TRACE(row->label()->text().toStdString());
        ++checked;
        // The points are in this widget's coordinates, while the label's geometry is in those of
        // its own parent. The sum below holds as long as label and control share that parent.
        QWidget* holder = row->control()->parentWidget();
        // Just right of the label, and at the middle of the room beside it.
        const int start = row->label()->geometry().right() + 16;
        // With a label ending at 90 in a holder 400 wide, the points are x = 106 and x = (106 +
        // 400) / 2 = 253.
        for (const int x : {start, (start + holder->width()) / 2}) {
            const QPoint at(x, field->mapTo(holder, field->rect().center()).y());
            // Asks which widget lies under the point before clicking. QTest sends the click
            // straight to the widget it is given, so the click alone would pass even with
            // something else covering the field.
            QWidget* hit = holder->childAt(at);
            ASSERT_EQ(hit, field) << x << " hits " << (hit ? hit->metaObject()->className() : "nothing");
            // Takes the focus away first, or the second point would pass on the focus left by the
            // first.
            view.setFocus();
            QTest::mouseClick(field, Qt::LeftButton, {}, field->mapFrom(holder, at));
            EXPECT_TRUE(field->hasFocus()) << x;
        }
    }
    // Without a lower bound the test would pass when the search found no fields at all.
    EXPECT_GE(checked, 6); // host, port, user name, password, private key, name, start in folder
}

// A click on a row's label ("Host") puts the caret in that row's field, so
// what is typed next lands there; and every field's prompt is shown whole in
// the room the field has.
TEST_F(ServerFormTest, ALabelsClickFocusesItsFieldAndPromptsFit) {
    // The kinds have different rows and prompts, so each gets a model and view of its own.
    for (const RemoteServer::Kind kind :
         {RemoteServer::Kind::sftp, RemoteServer::Kind::webdav, RemoteServer::Kind::s3}) {
        ServerFormModel model(std::nullopt, kind);
        ServerFormView view(&model);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        for (ModalRow* row : view.findChildren<ModalRow*>()) {
            auto* field = qobject_cast<QLineEdit*>(row->control());
            if (!field && row->control())
                field = row->control()->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
            if (!field || !field->isVisible()) continue;
            SCOPED_TRACE(row->label()->text().toStdString());
            // Moves the focus off the row left by the previous pass, so that only the label's
            // click can bring it to this field.
            view.setFocus();
            QTest::mouseClick(row->label(), Qt::LeftButton, {}, row->label()->rect().center());
            EXPECT_TRUE(field->hasFocus());
            field->clear();
            // The keys go to whatever has the focus, not to the field by name, so they land where
            // a user's typing would.
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
            EXPECT_EQ(field->text(), QStringLiteral("ab"));

            QStyleOptionFrame option;
            option.initFrom(field);
            option.lineWidth = 0;
            // The style is asked for the room inside the field, which depends on the theme and on
            // the field's width once laid out. With 200 pixels of room a prompt may be up to 196
            // wide. The "ab" typed above doesn't matter, as the prompt's text is measured
            // directly.
            const QRect room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
            EXPECT_LE(field->fontMetrics().horizontalAdvance(field->placeholderText()), room.width() - 4)
                << field->placeholderText().toStdString();
        }
    }
}

TEST_F(ServerFormTest, SaveOfAnIncompleteRecordStaysOpenWithTheReason) {
    ServerFormModel model(std::nullopt, RemoteServer::Kind::webdav);
    int closed = 0;
    // Counts the calls instead of noting one, so a save that closed the form despite its error, or
    // a cancel that closed it twice, would show.
    model.close = [&](const std::optional<RemoteServer>&) { ++closed; };
    model.save();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(model.status, QStringLiteral("Enter the server's address, starting with https://"));
    EXPECT_TRUE(model.statusIsError);
    model.cancel();
    EXPECT_EQ(closed, 1);
}

// A failure quotes the server's own message: markup in it is shown as text.
TEST_F(ServerFormTest, TheServersMessageInTheStatusIsNeverMarkup) {
    ServerFormModel model(std::nullopt, RemoteServer::Kind::s3);
    ServerFormView view(&model);
    model.status = QStringLiteral("HTTP 403: <b>Denied</b><img src=x>");
    model.statusIsError = true;
    // Setting members tells the view nothing; it takes up the new status on this signal.
    Q_EMIT model.changed();
    ASSERT_NE(view.statusLabel(), nullptr);
    EXPECT_EQ(view.statusLabel()->text(), *model.status);
    // The text check above isn't enough: a QLabel that detects rich text by itself returns the
    // same string from text() while drawing it as markup.
    EXPECT_EQ(view.statusLabel()->textFormat(), Qt::PlainText);
}

// The desk answers the file question in place of a dialog, and the path chosen goes through the
// same shortening to "~" as in the rules above.
TEST_F(ServerFormTest, ChosenKeyUnderHomeIsWrittenWithATilde) {
    ServerFormModel model(std::nullopt, RemoteServer::Kind::sftp);
    test::AnsweringDesk desk;
    QByteArray start;
    // Answers with a file in the folder the form proposed, so the expected result follows from the
    // start folder checked below.
    desk.answer = [&](const Desk::FileQuestion& question) {
        start = question.startFolder;
        return QList<QUrl>{FileUrl::fromPath(question.startFolder + "/id_ed25519")};
    };
    model.chooseKey();
    EXPECT_EQ(start, SupportPaths::home() + "/.ssh");
    ASSERT_EQ(desk.asked.size(), 1);
    EXPECT_EQ(desk.asked[0].pick, Desk::FileQuestion::Pick::file);
    EXPECT_TRUE(desk.asked[0].showHidden);
    EXPECT_EQ(model.server.identityFile, QStringLiteral("~/.ssh/id_ed25519"));
    desk.answer = nullptr; // cancelled
    // With no answer the question comes back empty, and the key chosen earlier must stay rather
    // than be cleared.
    model.chooseKey();
    EXPECT_EQ(model.server.identityFile, QStringLiteral("~/.ssh/id_ed25519"));

    // A key whose name isn't UTF-8 is named so that its bytes reach ssh whole.
    const QByteArray odd = SupportPaths::home() + "/keys/caf\xE9 \xFF";
    // Neither 0xE9 before a space nor 0xFF is valid UTF-8. An ordinary conversion to QString would
    // put replacement characters there, and the path would no longer name the file.
    desk.answers.push_back({FileUrl::fromPath(odd)});
    model.chooseKey();
    // Compared as bytes, since what counts is that encoding the text gives back the name on disk.
    EXPECT_EQ(FileName::encode(model.server.identityFile), QByteArray("~/keys/caf\xE9 \xFF"));
}

// The two callbacks add different amounts, 1 and 10, so a total of 0 shows that neither form
// saved.
TEST_F(ServerFormTest, OneFormAtATimeAndCancelSavesNothing) {
    int saved = 0;
    RemoteServerSheet::show(std::nullopt, RemoteServer::Kind::webdav, [&](const RemoteServer&) { ++saved; });
    ModalPanel* first = RemoteServerSheet::window();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Add Server"));
    RemoteServerSheet::show(record(RemoteServer::Kind::sftp, QStringLiteral("h")), RemoteServer::Kind::sftp,
                            [&](const RemoteServer&) { saved += 10; });
    // A second request while a form is open leaves the first one in place; it doesn't replace it
    // or load the other record. The isNew check below confirms this, because the second call
    // passed an existing server.
    EXPECT_EQ(RemoteServerSheet::window(), first);
    auto* view = first->findChild<ServerFormView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->model()->isNew);
    QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    // The window is gone as soon as the click returns, with no events run in between, so a new
    // form can be shown at once.
    EXPECT_EQ(RemoteServerSheet::window(), nullptr);
    EXPECT_EQ(saved, 0);
    // Escape on the panel is a cancel too.
    RemoteServerSheet::show(std::nullopt, RemoteServer::Kind::s3, {});
    ASSERT_NE(RemoteServerSheet::window(), nullptr);
    RemoteServerSheet::window()->reject();
    EXPECT_EQ(RemoteServerSheet::window(), nullptr);
}

TEST_F(ServerFormTest, TheFormIsAFramedModalDialogThatKeepsTypingFromTheWindowBelow) {
    QMainWindow below; // stands for the browser window and its file list
    auto* list = new QLineEdit(&below);
    below.setCentralWidget(list);
    below.show();
    below.activateWindow();
    // The sheet is shown without being told a parent, so the window it is expected to belong to
    // must be the active one first.
    ASSERT_TRUE(test::waitFor([&] { return QApplication::activeWindow() == &below; }));
    // Puts the focus where stray keys would be seen: if the sheet didn't block them, they would
    // end up in this field.
    list->setFocus();

    RemoteServerSheet::show(std::nullopt, RemoteServer::Kind::webdav, {});
    ModalPanel* panel = RemoteServerSheet::window();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowTitleHint));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Add Server"));
    EXPECT_EQ(panel->parentWidget(), &below);
    EXPECT_NE(panel->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), panel);
    ASSERT_TRUE(test::waitFor([&] { return QApplication::activeWindow() == panel; }));
    // Centred on its window, up to the frame the platform adds around it once shown.
    const int frame = panel->frameGeometry().width() - panel->width();
    // The allowance grows with the platform's frame: a panel 480 wide in a frame 488 wide may be
    // off by 2 + 8 = 10, counted as horizontal plus vertical distance. Without a frame it is 2.
    EXPECT_LE((panel->frameGeometry().center() - below.frameGeometry().center()).manhattanLength(), 2 + frame);

    // Keys sent to the window below go nowhere; typing lands in the form.
    for (const Qt::Key key : {Qt::Key_A, Qt::Key_B, Qt::Key_Return, Qt::Key_Delete})
        QTest::keyClick(below.windowHandle(), key);
    // The keys were sent to the native window, where Qt applies the block of a modal dialog. Sent
    // to the line edit itself they would have gone past that block and proved nothing.
    EXPECT_EQ(list->text(), QString());
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(panel->isAncestorOf(focused));
    // A press on the form's background starts no move of the window.
    const QPoint where = panel->pos();
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseMove(panel, QPoint(60, 60));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(60, 60));
    // The drag went 57 pixels each way, far enough for a window that moves by its background to
    // have shifted.
    EXPECT_EQ(panel->pos(), where);
    panel->reject();
    EXPECT_EQ(RemoteServerSheet::window(), nullptr);
}

// ---------------------------------------------------------------- against a server

class ServerFormServerTest : public ServerFormTest {
protected:
    // A failed assertion in SetUp keeps the test body from running, so no test goes on without its
    // server.
    void SetUp() override { ASSERT_TRUE(server.start()); }
    // The form is closed before the server stops, so an open sheet isn't left talking to a server
    // that has gone.
    void TearDown() override {
        ServerFormTest::TearDown();
        server.stop();
    }
    // Fills an S3 form the way a user would, with the provider chosen along the way. The spaces
    // around the bucket's name are deliberate: a later check expects the saved record without
    // them.
    void fill(ServerFormModel& model) {
        model.server.endpoint = server.endpoint().toString();
        model.server.bucket = QStringLiteral(" bucket ");
        model.server.username = server.options().accessKey;
        model.provider = ServerFormModel::Provider::other;
        model.providerChanged();
        // Set again because a change of provider applies a preset, which can replace or empty the
        // endpoint entered before it.
        model.server.endpoint = server.endpoint().toString();
        model.secret = server.options().secretKey;
    }
    LoopbackS3Server server;
};

// The top holds two items, the file a.txt and the folder docs: the key docs/b.txt counts as its
// first part, not as a file of its own.
TEST_F(ServerFormServerTest, TestConnectionListsTheTopOnAWorker) {
    server.putObject(QStringLiteral("bucket"), QStringLiteral("a.txt"), "a");
    server.putObject(QStringLiteral("bucket"), QStringLiteral("docs/b.txt"), "b");
    ServerFormModel model(std::nullopt, RemoteServer::Kind::s3);
    fill(model);
    model.test();
    // These two checks run before the event loop does, so they see the state that test() itself
    // leaves while the listing is still under way.
    EXPECT_TRUE(model.testing);
    EXPECT_EQ(model.status, QStringLiteral("Connecting…"));
    ASSERT_TRUE(waitFor([&] { return !model.testing; }));
    EXPECT_EQ(model.status, QStringLiteral("Connected. 2 items at the top."));
    EXPECT_FALSE(model.statusIsError);

    model.secret = QStringLiteral("wrong");
    model.test();
    ASSERT_TRUE(waitFor([&] { return !model.testing; }));
    // The exact wording comes from the server, so the test asks only that the failure is marked as
    // one and that the waiting text is gone.
    EXPECT_TRUE(model.statusIsError);
    EXPECT_NE(model.status, QStringLiteral("Connecting…"));
}

// The model is on the heap so that it can be destroyed while its connection is still being tested.
TEST_F(ServerFormServerTest, AResultArrivingAfterTheFormIsGoneDoesNothing) {
    auto* model = new ServerFormModel(std::nullopt, RemoteServer::Kind::s3);
    fill(*model);
    model->test();
    delete model;
    // Gives the worker time to finish and its result time to arrive through the event loop. There
    // is nothing to compare: touching the destroyed model would show as a crash.
    kestrove::test::runFor(300);
    SUCCEED();
}

TEST_F(ServerFormServerTest, SavesEditsAndRemovesAServerWithItsSecret) {
    if (!RemoteKeychain::isAvailable()) GTEST_SKIP() << "no Secret Service on this session bus";
    // A random name keeps this run's settings apart from those of other runs and of the
    // application.
    UserDefaults defaults(QStringLiteral("ServerFormTest-") +
                          QUuid::createUuid().toString(QUuid::WithoutBraces));
    RemoteServerStore store(defaults, QStringLiteral("RemoteServers"),
                            RemoteKeychain(QStringLiteral("app.kestrove.test-server-form")));
    // Set before the first model is made, so that saving and the search for a stored secret both
    // use this store and not the user's own.
    ServerFormModel::storeForTesting = &store;

    ServerFormModel added(std::nullopt, RemoteServer::Kind::s3);
    fill(added);
    std::optional<RemoteServer> saved;
    added.close = [&](const std::optional<RemoteServer>& r) { saved = r; };
    added.save();
    ASSERT_TRUE(saved.has_value()) << added.status.value_or(QString()).toStdString();
    EXPECT_EQ(saved->bucket, QStringLiteral("bucket")); // cleaned
    ASSERT_EQ(store.servers().size(), 1);
    // The record and the secret are kept apart: the record is compared whole here, and the secret
    // is read back by the record's id.
    EXPECT_EQ(store.servers().first(), *saved);
    EXPECT_EQ(store.secret(saved->id), server.options().secretKey);

    {
        // Editing: the stored secret is never put back into the form, and an
        // untouched field keeps it.
        ServerFormModel edit(*saved, RemoteServer::Kind::webdav);
        ServerFormView view(&edit);
        EXPECT_FALSE(edit.isNew);
        EXPECT_TRUE(edit.hasStoredSecret);
        // Worked out anew from the saved address, which is neither empty nor R2's. The WebDAV kind
        // passed to the constructor has no effect here: the record's own kind decides, as the
        // Secret key field shows.
        EXPECT_EQ(edit.provider, ServerFormModel::Provider::other);
        ModalTextField* secretField = view.field(QStringLiteral("Secret key"));
        ASSERT_NE(secretField, nullptr);
        EXPECT_EQ(secretField->text(), QString());
        EXPECT_EQ(secretField->placeholderText(), ServerFormView::storedSecretPrompt());
        edit.server.name = QStringLiteral("Backups");
        bool closed = false;
        edit.close = [&](const std::optional<RemoteServer>&) { closed = true; };
        edit.save();
        EXPECT_TRUE(closed);
        // The empty field means "unchanged". Taken as a value, it would wipe the stored secret
        // when just the name was edited.
        EXPECT_EQ(store.secret(saved->id), server.options().secretKey);
        EXPECT_EQ(store.server(saved->id)->name, QStringLiteral("Backups"));
    }
    {
        // Read from the store again, since the local copy still has the name from before the first
        // edit.
        ServerFormModel edit(*store.server(saved->id), RemoteServer::Kind::webdav);
        edit.secret = QStringLiteral("new-secret");
        edit.close = [](const std::optional<RemoteServer>&) {};
        edit.save();
        EXPECT_EQ(store.secret(saved->id), QStringLiteral("new-secret"));
        // A failed save changes nothing.
        edit.server.bucket.clear();
        edit.secret = QStringLiteral("third");
        edit.save();
        EXPECT_EQ(edit.status, QStringLiteral("Enter a bucket name."));
        // The record is refused before anything is written, so neither the secret nor the bucket
        // is half updated: "third" never reaches the keychain.
        EXPECT_EQ(store.secret(saved->id), QStringLiteral("new-secret"));
        EXPECT_EQ(store.server(saved->id)->bucket, QStringLiteral("bucket"));
    }
    // Removing the server must take its secret along. The keychain outlives this process, so a
    // secret left there would stay behind after the test.
    store.remove(saved->id);
    EXPECT_TRUE(store.servers().isEmpty());
    EXPECT_EQ(store.secret(saved->id), std::nullopt);
}
