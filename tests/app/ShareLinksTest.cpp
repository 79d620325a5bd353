/*
 * Makes share links against an S3 server on the loopback address and downloads them again over
 * HTTP, so signing, upload and expiry are tested for real. A test registers a storage in
 * testTargets, picks it with choose, hands over files with setFiles and calls make; the state then
 * goes from uploading to done or failed while events run. The first tests use a model of their
 * own, the later ones the shared model behind the page and its menu commands. Settings, clipboard
 * and shared model outlive a test, which is why the fixture and the tests clear them.
 */
#include "App/CommandRouter.h"
#include "App/SnapshotScenes.h"
#include "Design/PageParts.h"
#include "FileCore/Remote/HTTPTransport.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/TransferContext.h"
#include "Menus/ContextMenu.h"
#include "PaneCommandsTestSupport.h"
#include "Share/ShareCommands.h"
#include "Share/ShareLinkPage.h"
#include "Share/ShareLinks.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "WindowThreadLookups.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest/QTest>

namespace kestrove::test {
namespace {

using State = ShareLinks::State::Case;

// Gives each test a running loopback server and cleared share link settings, on top of the folder
// and window helpers of its base class.
class ShareLinksTest : public PaneFileCommandsTest {
protected:
    LoopbackS3Server server;
    TransferContext context;
    // The key under which a test registers its storage and then chooses it. GoogleTest builds a
    // new fixture for each test, so no two tests share it.
    QUuid id = QUuid::createUuid();

    // Settings are cleared here as well as in TearDown, so values left by something other than
    // these tests don't count either. If the server doesn't start, the test body isn't run.
    void SetUp() override {
        PaneFileCommandsTest::SetUp();
        forgetSettings();
        ASSERT_TRUE(server.start());
    }
    // The shared model lives on after the test, so its targets are taken out here. Windows are
    // closed while the server still runs, and the base class comes last because it was set up
    // first.
    void TearDown() override {
        forgetSettings();
        ShareLinks::shared().testTargets.clear();
        closeWindowsAndForget();
        server.stop();
        PaneFileCommandsTest::TearDown();
    }

    // Includes the key under which model() keeps its bucket store.
    static void forgetSettings() {
        for (const char* key : {"ShareLinkRecent", "ShareLinkTarget", "ShareLinkExpiry", "ShareLinkBucketTest"})
            UserDefaults::standard().remove(QLatin1String(key));
    }
    // The secret is a parameter so that a test can sign with a wrong one while everything else
    // matches the server. The default prefix puts uploads below "links/" in the bucket.
    S3Client::Config config(const QString& secret, const QString& prefix = QStringLiteral("links")) const {
        return S3Client::Config(server.endpoint(), server.options().region, QStringLiteral("bucket"), true,
                                server.options().accessKey, secret, prefix);
    }
    ShareLinks::Target target(const QString& secret) const {
        return {id, QStringLiteral("Loopback"), QStringLiteral("127.0.0.1"),
                std::make_shared<S3Client>(config(secret))};
    }
    // A model of its own over a link-bucket store nobody else uses.
    std::unique_ptr<ShareLinks> model() const {
        // The store is separate, but the recent list and the expiry go to the common settings, so
        // a second model made in the same test finds what the first one saved.
        auto own = std::make_unique<RemoteServerStore>(
            UserDefaults::standard(), QStringLiteral("ShareLinkBucketTest"),
            RemoteKeychain(QStringLiteral("app.kestrove.share-link-test")));
        return std::make_unique<ShareLinks>(&RemoteServerStore::shared(), std::move(own));
    }
    // Requests the link as it stands and adds no keys, as a recipient would: what comes back
    // depends on the signature in the link alone.
    HTTPTransport::Result fetch(const QString& link) {
        HTTPTransport http;
        HTTPRequest request;
        request.url = link.toUtf8();
        return http.data(request, context);
    }
};

TEST_F(ShareLinksTest, LinksFetchTheUploadedBytesAndExpire) {
    auto links = model();
    links->testTargets.insert(id, target(server.options().secretKey));
    links->choose(id);
    links->setExpiry(ShareLinkPlan::Expiry::hour);
    // One name has a space and the other a letter outside ASCII, so both need escaping in the link
    // for the download to work.
    dir.writeFile("a b.txt", "first file");
    dir.writeFile("é.bin", "second");
    links->setFiles({dir.url("a b.txt"), dir.url("é.bin")});
    links->make();
    // make() has switched the state by the time it returns, so no wait is needed before this
    // check.
    ASSERT_EQ(links->state().is, State::uploading);
    links->make(); // while uploading: nothing more starts
    ASSERT_TRUE(waitFor([&] { return links->state().is != State::uploading; }));
    ASSERT_EQ(links->state().is, State::done) << links->state().message.toStdString();
    // A copy, because copyAgain below replaces the links held in the state.
    const QStringList made = links->state().links;
    ASSERT_EQ(made.size(), 2);
    // Several links are copied as one text, one link to a line.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), made.join(u'\n'));
    EXPECT_EQ(fetch(made[0]).body, QByteArray("first file"));
    EXPECT_EQ(fetch(made[1]).body, QByteArray("second"));
    // Each file in a folder of its own, below the storage's folder.
    const QStringList keys = server.keys(QStringLiteral("bucket"));
    // Two keys for two files also shows that the second make() uploaded nothing.
    EXPECT_EQ(keys.size(), 2);
    for (const QString& key : keys)
        EXPECT_TRUE(key.startsWith(u"links/Links/")) << key.toStdString();
    ASSERT_EQ(links->recent().size(), 2);
    // The newest comes first: é.bin was second in the list of files and is at index 0. The entry
    // at index 1 is "a b.txt", whose text "first file" is 10 bytes long.
    EXPECT_EQ(links->recent()[0].name, QStringLiteral("é.bin"));
    EXPECT_EQ(links->recent()[0].seconds, 3600);
    EXPECT_EQ(links->recent()[1].size, 10);

    // The same link again from the recent list; one signed long ago has expired.
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(links->copyAgain(links->recent()[1]));
    // The recorded signing time is used again, so the link is the same to the letter and doesn't
    // last longer than the first one.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), made[0]);
    ShareLinkPlan::Record old = links->recent()[1];
    // Signed 7200 seconds ago with a life of 3600, the link ran out an hour ago. copyAgain still
    // makes it; the server is what refuses it, with 403.
    old.signedAt = Date::now().addingSeconds(-7200);
    ASSERT_TRUE(links->copyAgain(old));
    const HTTPTransport::Result expired = fetch(links->state().links.first());
    EXPECT_EQ(expired.response.status, 403);
    EXPECT_NE(expired.body, QByteArray("first file"));

    // A model made anew reads the recent list back; forgetting one keeps the other.
    links->forget(links->recent()[0]);
    // The list had two entries and one was forgotten, so a model reading the settings afresh finds
    // one.
    EXPECT_EQ(model()->recent().size(), 1);
    EXPECT_EQ(model()->expiry(), ShareLinkPlan::Expiry::hour);
}

// A name whose bytes aren't UTF-8 reaches the storage, and so the
// recipient's download, with U+FFFD for those bytes.
TEST_F(ShareLinksTest, ANameThatIsNotUtf8IsSharedWithAReplacementCharacter) {
    auto links = model();
    links->testTargets.insert(id, target(server.options().secretKey));
    links->choose(id);
    // In this name 0xE9 is followed by a dot, which can't continue a UTF-8 sequence. The file must
    // be opened by its real bytes even though the upload is named differently.
    dir.writeFile("caf\xe9.txt", "latin-1 name");
    links->setFiles({dir.url("caf\xe9.txt")});
    links->make();
    ASSERT_TRUE(waitFor([&] { return links->state().is != State::uploading; }));
    ASSERT_EQ(links->state().is, State::done) << links->state().message.toStdString();
    const QStringList keys = server.keys(QStringLiteral("bucket"));
    ASSERT_EQ(keys.size(), 1);
    // Only the end is compared, since the file's own folder in the key comes before the name.
    EXPECT_TRUE(keys[0].endsWith(QStringLiteral("/caf\uFFFD.txt"))) << keys[0].toStdString();
    // The link has to carry the replacement character in escaped form and still lead to the stored
    // object.
    EXPECT_EQ(fetch(links->state().links.first()).body, QByteArray("latin-1 name"));
}

TEST_F(ShareLinksTest, FailuresAndStopAreToldPlainly) {
    auto links = model();
    // arrange prepares the model just before make(). The cases run in order on one model and build
    // on each other: the storage chosen for "wrong secret" is still the chosen one when "storage
    // gone" takes it away.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString sentence;
    };
    dir.writeFile("f.txt", "data");
    const Case cases[] = {
        {"no files", [&] { links->setFiles({}); }, QStringLiteral("Choose a file first.")},
        {"wrong secret",
         [&] {
             links->testTargets.insert(id, target(QStringLiteral("wrong")));
             links->choose(id);
             links->setFiles({dir.url("f.txt")});
         },
         QStringLiteral("The keys weren't accepted. Check the access key and the secret key.")},
        {"storage gone",
         [&] {
             links->testTargets.clear();
             links->setFiles({dir.url("f.txt")});
         },
         QStringLiteral("The storage chosen for links isn't set up any more. Choose it again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        links->make();
        ASSERT_TRUE(waitFor([&] { return links->state().is == State::failed; }));
        // Every case ends as failed, so the sentence is what tells one reason from another.
        EXPECT_EQ(links->state().message, c.sentence);
        EXPECT_TRUE(links->state().links.isEmpty());
    }
    // None of the refused attempts left an object in the bucket.
    EXPECT_TRUE(server.keys(QStringLiteral("bucket")).isEmpty());

    // Stop: the job leaves the progress panel, no link is made or copied.
    links->testTargets.insert(id, target(server.options().secretKey));
    links->choose(id);
    QGuiApplication::clipboard()->clear();
    // The operation center is shared, so jobs are counted relative to this number and not to zero.
    const qsizetype jobs = OperationCenter::shared().progress().jobs().size();
    links->make();
    ASSERT_EQ(links->state().is, State::uploading);
    EXPECT_EQ(OperationCenter::shared().progress().jobs().size(), jobs + 1);
    links->cancel();
    // cancel() sets the message at once, while the job leaves the progress panel a little later
    // and is waited for.
    EXPECT_EQ(links->state().message, QStringLiteral("The upload was stopped."));
    EXPECT_TRUE(waitFor([&] { return OperationCenter::shared().progress().jobs().size() == jobs; }));
    // Gives an upload that was already under way time to finish; a late answer must not turn the
    // state to done, add to the recent list or fill the clipboard.
    runFor(300);
    EXPECT_EQ(links->state().is, State::failed);
    EXPECT_TRUE(links->recent().isEmpty());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

// saveOwn tries the storage with real requests before keeping it and reports through a callback.
// The refusals are checked first, then one save that succeeds.
TEST_F(ShareLinksTest, BucketSetUpChecksWithRealRequests) {
    auto links = model();
    RemoteServer record;
    // Set here so that the model's chosen storage can be compared with this record afterwards.
    record.id = QUuid::createUuid();
    record.kind = RemoteServer::Kind::s3;
    record.endpoint = server.endpoint().toString();
    record.region = server.options().region;
    record.pathStyle = true;
    record.username = server.options().accessKey;
    // An empty optional for the secret means that none was entered.
    struct Case {
        const char* name;
        QString bucket;
        std::optional<QString> secret;
        QString sentence;
    };
    const Case cases[] = {
        {"no secret", QStringLiteral("bucket"), std::nullopt,
         QStringLiteral("Enter the access key id and secret key.")},
        {"wrong secret", QStringLiteral("bucket"), QStringLiteral("nope"),
         QStringLiteral("The keys weren't accepted. Check the access key and the secret key.")},
        {"no such bucket", QStringLiteral("missing"), server.options().secretKey,
         QStringLiteral("There's no bucket called “missing” here. Check the bucket's name and the region.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record.bucket = c.bucket;
        // Two layers: the outer optional is filled when the callback has run, and the inner one
        // holds the failure sentence or is empty on success. One optional couldn't tell success
        // from no answer yet.
        std::optional<std::optional<QString>> outcome;
        links->saveOwn(record, c.secret, [&](std::optional<QString> failure) { outcome = failure; });
        ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
        // An unexpected success reads as an empty string here and fails the comparison.
        EXPECT_EQ(outcome->value_or(QString()), c.sentence);
        // A storage that was refused is neither kept nor chosen.
        EXPECT_TRUE(links->ownStore().servers().isEmpty());
        EXPECT_NE(links->targetID(), record.id);
    }
    // Only a successful save needs the keyring, so the refusals above are checked even where there
    // is none.
    if (!RemoteKeychain::isAvailable()) GTEST_SKIP() << "no keyring on this session bus";
    record.bucket = QStringLiteral("bucket");
    std::optional<std::optional<QString>> outcome;
    links->saveOwn(record, server.options().secretKey,
                   [&](std::optional<QString> failure) { outcome = failure; });
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value()) << outcome->value_or(QString()).toStdString();
    // Saving also chooses the storage for links, without a call to choose().
    EXPECT_EQ(links->targetID(), record.id);
    // The secret is in the keyring, never in the settings.
    EXPECT_EQ(links->ownStore().secret(record.id), server.options().secretKey);
    EXPECT_FALSE(
        UserDefaults::standard().dictionaryRepresentation().contains(QStringLiteral("loopback-secret")));
    // The check before sees only the names of top-level keys; the serialized text also covers
    // values at any depth.
    EXPECT_FALSE(QJsonDocument(UserDefaults::standard().dictionaryRepresentation())
                     .toJson()
                     .contains("loopback-secret"));
    links->ownStore().remove(record.id);
}

// Goes the whole way with the shared model: menu item, page, upload button, clipboard, download.
// Then the main menu's command is run with nothing chosen and no storage, which leads to the setup
// form.
TEST_F(ShareLinksTest, GetLinkFromTheContextMenuUploadsFromThePage) {
    dir.writeFile("A/report.txt", "the report");
    dir.makeFolder("A/Folder");
    Wiring::installShare();
    routeCommandsThroughWindows();
    BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    // The page opened by the command works on the shared model, so the storage has to be
    // registered there and not in a model() of the test's own.
    ShareLinks& links = ShareLinks::shared();
    links.testTargets.insert(id, target(server.options().secretKey));
    links.choose(id);
    choose(*pane, "A", {"report.txt"});
    // Which chosen items are files is read off the window's thread: a mount
    // that hangs must not freeze the window.
    const WindowThreadLookups lookups(dir.path("A") + '/');
    // Built after the lookups recorder, so reads made while building the menu count as well as
    // those made by the click.
    std::unique_ptr<QMenu> menu(ContextMenu::build(pane->selectedItems(), pane));
    QAction* getLink = nullptr; // in the Share submenu
    // Found by its object name inside the Share submenu, so the wording of the item can change
    // without breaking the test.
    for (QAction* top : menu->actions())
        if (top->menu() && top->text() == u"Share")
            for (QAction* action : top->menu()->actions())
                if (action->objectName() == u"getLink:") getLink = action;
    ASSERT_TRUE(getLink);
    getLink->trigger();
    // The page doesn't open inside trigger(): the chosen items are first checked on another
    // thread, so the window is waited for.
    ASSERT_TRUE(waitFor([&] { return ToolWindow::window(QLatin1String(ShareLinkPage::toolIdentifier)); }));
    auto* page = window->window()->findChild<ShareLinkPage*>();
    ASSERT_TRUE(page);
    EXPECT_EQ(links.files, QList<QUrl>{dir.url("A/report.txt")});
    // Empty means that nothing below folder A was looked up on the window's thread.
    EXPECT_EQ(lookups.paths(), QList<QByteArray>());
    // No setup form, since the chosen storage can be used.
    EXPECT_FALSE(page->setup());
    EXPECT_EQ(page->uploadButton()->text(), QStringLiteral("Upload and Copy Link"));
    QTest::mouseClick(page->uploadButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return links.state().is == State::done; }));
    settle();
    ASSERT_TRUE(page->notice());
    EXPECT_TRUE(static_cast<PageNotice*>(page->notice())
                    ->textLabel()
                    ->text()
                    .startsWith(u"Link copied. It works until"));
    // The clipboard holds a link that works, not just a notice that says so.
    EXPECT_EQ(fetch(QGuiApplication::clipboard()->text()).body, QByteArray("the report"));

    // The main menu's item with nothing chosen opens the page with no files;
    // without usable storage the page asks for it.
    links.testTargets.clear();
    choose(*pane, "A", {});
    // The command is carried out for the pane that has the focus.
    focus(pane);
    EXPECT_TRUE(CommandRouter::shared().perform(QStringLiteral("getLink:")));
    // The earlier file is still in the model until the command takes effect, so its disappearance
    // shows that the page was opened again.
    ASSERT_TRUE(waitFor([&] { return links.files.isEmpty(); }));
    // Looked up again, because the page found earlier needn't be the one now in the window.
    page = window->window()->findChild<ShareLinkPage*>();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->setup() != nullptr; }));
    EXPECT_EQ(page->setup()->provider(), ShareLinkSetup::Provider::r2);
    EXPECT_EQ(page->setup()->regionField()->text(), QStringLiteral("auto"));
    // The button waits for the bucket and the access key. Once both are typed it can be pressed
    // although no endpoint was entered; the missing endpoint is reported on the click.
    EXPECT_FALSE(page->setup()->saveButton()->isEnabled());
    QTest::keyClicks(page->setup()->bucketField(), QStringLiteral("links"));
    QTest::keyClicks(page->setup()->accessKeyField(), QStringLiteral("KEY"));
    EXPECT_TRUE(page->setup()->saveButton()->isEnabled());
    QTest::mouseClick(page->setup()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(page->setup()->error(),
              QStringLiteral("Enter your R2 endpoint. It's on the bucket's settings page in Cloudflare."));
}

// The screenshot scenes of the Get Link page: "sharesetup" shows it with
// nothing set up; "sharelink" makes a real link through a loopback bucket
// "links" of its own, which the link then fetches from.
TEST_F(ShareLinksTest, ScreenshotScenesShowThePageAndMakeARealLink) {
    dir.writeFile("A/report.txt", "the report");
    dir.makeFolder("A/Folder");
    Wiring::installShare();
    BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    ShareLinks& links = ShareLinks::shared();
    // An earlier test may have left the shared model as done or failed.
    links.setIdle();
    // A folder is chosen along with the file to show that the scene shares only the file.
    choose(*pane, "A", {"report.txt", "Folder"});

    Snapshot::SnapshotPolish::run(QStringLiteral("sharesetup"), pane);
    settle();
    EXPECT_TRUE(ToolWindow::window(QLatin1String(ShareLinkPage::toolIdentifier)));
    EXPECT_TRUE(links.testTargets.isEmpty());
    EXPECT_EQ(links.state().is, State::idle);

    Snapshot::SnapshotPolish::run(QStringLiteral("sharelink"), pane);
    // Waits for either ending, so a failed upload shows its message at once instead of running
    // into the time limit.
    ASSERT_TRUE(waitFor([&] { return links.state().is == State::done || links.state().is == State::failed; }))
        << int(links.state().is);
    ASSERT_EQ(links.state().is, State::done) << links.state().message.toStdString();
    // The folder is left out; the link is the loopback bucket's own, signed.
    EXPECT_EQ(links.files, QList<QUrl>{dir.url("A/report.txt")});
    // The scene registers its own storage, so the fixture's server and id play no part in this
    // link.
    ASSERT_EQ(links.testTargets.size(), 1);
    EXPECT_EQ(links.testTargets.begin()->title, "links");
    EXPECT_EQ(links.testTargets.begin()->detail, "Cloudflare R2");
    ASSERT_EQ(links.state().links.size(), 1);
    const QString link = links.state().links.first();
    // The three checks cover the loopback address, the bucket in the path and the signature in the
    // query.
    EXPECT_TRUE(link.startsWith(u"http://127.0.0.1:")) << link.toStdString();
    EXPECT_TRUE(link.contains(u"/links/")) << link.toStdString();
    EXPECT_TRUE(link.contains(u"X-Amz-Signature=")) << link.toStdString();
    EXPECT_EQ(fetch(link).body, QByteArray("the report"));

    // The link shows whole on as many lines as it takes, above Copy Again, in
    // an 800-wide window too: a part of it longer than the column held the
    // page wider than its pane, so the link ran off its right edge and its
    // last line lay under the button.
    for (const int width : {800, 1400, 800}) {
        SCOPED_TRACE(width);
        window->window()->resize(width, 600);
        settle();
        auto* page = window->window()->findChild<ShareLinkPage*>();
        ASSERT_TRUE(page);
        auto* shown = page->findChild<QWidget*>(QStringLiteral("ShareLinkLink"));
        auto* again = page->findChild<QPushButton*>(QStringLiteral("ShareLinkCopyAgain"));
        ASSERT_TRUE(shown && again);
        // The text and the visible lines are checked only if the link is shown in a plain text
        // widget; the size checks below hold for any widget.
        if (auto* plain = qobject_cast<QPlainTextEdit*>(shown)) {
            EXPECT_EQ(plain->toPlainText(), link);
            // Every line in view (the plain layout counts its height in lines).
            EXPECT_GE(plain->viewport()->height(),
                      int(plain->document()->size().height()) * plain->fontMetrics().lineSpacing());
        }
        // In the page's coordinates, so its right edge can be compared with the page's width.
        const QRect at(shown->mapTo(page, QPoint()), shown->size());
        EXPECT_LE(at.right(), page->width());
        // Not squeezed below the width or the lines it needs.
        EXPECT_LE(shown->minimumSizeHint().width(), shown->width());
        // A widget that wraps says how tall it must be at its present width; for any other, its
        // smallest sensible height is the measure.
        EXPECT_GE(shown->height(), shown->hasHeightForWidth() ? shown->heightForWidth(shown->width())
                                                              : shown->minimumSizeHint().height());
        // A signed link with its long query doesn't fit on one line here, so less than three lines
        // of height would mean that part of it is hidden.
        EXPECT_GE(shown->height(), 3 * shown->fontMetrics().lineSpacing());
        // The page takes the link's new height in its next layout.
        EXPECT_TRUE(waitFor(
            [&] {
                // The button's top must lie below the link's bottom edge, both measured in the
                // page.
                return again->mapTo(page, QPoint()).y() > shown->mapTo(page, QPoint(0, shown->height())).y();
            },
            2000));
    }
}

} // namespace
} // namespace kestrove::test
