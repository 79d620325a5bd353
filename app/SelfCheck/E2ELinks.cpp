// The self-check's share-link group, against the loopback S3 server as the
// storage bucket: the right-click item opens the page, which first asks for
// storage and refuses an incomplete setup in plain words; the upload lands
// under Links/ in a folder of its own, its link works for a day by default
// and the page says until when; the recent list keeps it and copies the same
// link again; a week is the longest lifetime; neither the typed secret nor
// the link reaches the settings files; and keys the bucket refuses are told
// in plain words.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/S3Client.h"
#include "FileCore/Remote/ShareLinkPlan.h"
#include "Share/ShareLinkPage.h"
#include "Share/ShareLinks.h"
#include "platform/AtomicFile.h"
#include "platform/FileUrl.h"
#include "platform/FolderEntries.h"
#include "platform/SupportPaths.h"
#include "platform/UserDefaults.h"

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>
#include <QtCore/QUuid>
#include <QtGui/QClipboard>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

#include <memory>

using namespace kestrove;

namespace E2E {

namespace {

// The share-link page the pane shows, if any.
QWidget* linksPage(FolderViewController* pane) {
    if (!pane) return nullptr;
    for (QWidget* page : pane->window()->findChildren<QWidget*>(QStringLiteral("ShareLinkPage")))
        if (page->isVisible()) return page;
    return nullptr;
}

template <typename T = QWidget> T* linksShownChild(QWidget* page, const QString& name) {
    if (!page) return nullptr;
    for (T* child : page->findChildren<T*>(name))
        if (child->isVisible()) return child;
    return nullptr;
}

// Shows `folder` in the pane (any page over it closed) once it lists `name`.
Task<bool> linksListFolder(FolderViewController* pane, QByteArray folder, QString name) {
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(folder, true));
    const QUrl wanted = FileUrl::standardized(FileUrl::fromPath(folder, true));
    co_return co_await until(10, [&] {
        return FileUrl::standardized(pane->folder()) == wanted && visibleNames(pane).contains(name);
    });
}

// Right-click on the file › Share › Get Link…, chosen as a click does.
bool chooseGetLink(FolderViewController* pane, const QString& name) {
    std::optional<FileItem> item;
    for (const FileItem& listed : pane->visibleItems())
        if (listed.name == name) item = listed;
    if (!item) return false;
    pane->select({item->url()}, false);
    focusFileView(pane);
    std::unique_ptr<QMenu> menu(pane->contextMenu({*item}));
    QAction* getLink = titledItem(menu.get(), QStringLiteral("Get Link…"));
    if (!getLink) return false;
    // Its submenu validates its items when it opens.
    for (QObject* owner : getLink->associatedObjects())
        if (auto* submenu = qobject_cast<QMenu*>(owner)) Q_EMIT submenu->aboutToShow();
    if (!getLink->isEnabled()) return false;
    getLink->trigger();
    return true;
}

QString linksClipboard() {
    return QApplication::clipboard()->text();
}

// Every settings file's bytes, written out first.
QByteArray linksSettingsText() {
    UserDefaults::flushAll();
    const QByteArray folder = SupportPaths::settingsFolder();
    QByteArray all;
    for (const QByteArray& name : FolderEntries::names(folder).value_or(QList<QByteArray>()))
        if (name.endsWith(".json")) all += AtomicFile::readRegular(FileUrl::joinPath(folder, name)).data;
    return all;
}

} // namespace

Task<void> linksGroup(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane || !run.window) co_return;
    co_await linksListFolder(pane, run.root, QStringLiteral("alpha.txt"));
    ShareLinks& links = ShareLinks::shared();
    links.setIdle();
    // No storage chosen yet: a choice left that no longer resolves counts as none.
    const std::optional<QUuid> previous = links.targetID();

    const bool offered = chooseGetLink(pane, QStringLiteral("alpha.txt"));
    check(QStringLiteral("right-click a file › Get Link…"), offered);
    co_await until(5, [&] { return linksPage(pane) != nullptr; });
    QWidget* page = linksPage(pane);
    const bool asks = co_await until(3, [&] {
        page = linksPage(pane);
        return linksShownChild(page, QStringLiteral("ShareLinkSetup")) &&
               !linksShownChild(page, QStringLiteral("ShareLinkUpload"));
    });
    check(QStringLiteral("with no storage chosen, the page asks for it first"), asks);

    // An R2 bucket without its endpoint: typed in, saved, refused.
    const QString typedSecret =
        QStringLiteral("typed-secret-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QWidget* setup = linksShownChild(page, QStringLiteral("ShareLinkSetup"));
    bool refused = false;
    if (setup) {
        // Saved servers listed first: the form for a bucket of its own.
        if (auto* showForm = linksShownChild<QAbstractButton>(setup, QStringLiteral("ShareLinkShowForm")))
            click(showForm);
        QList<QLineEdit*> fields;
        for (QLineEdit* field : setup->findChildren<QLineEdit*>())
            if (field->isVisible()) fields.append(field);
        // Endpoint, Region, Bucket, Access key ID, Secret access key, Folder.
        if (fields.size() >= 5) {
            fields.at(0)->clear();
            const QStringList typed{QString(), QStringLiteral("auto"), QStringLiteral("links"),
                                    QStringLiteral("AKID"), typedSecret};
            for (qsizetype i = 1; i < 5; ++i) {
                fields.at(i)->setFocus();
                fields.at(i)->selectAll();
                type(typed.at(i));
            }
        }
        QPushButton* save = linksShownChild<QPushButton>(setup, QStringLiteral("ShareLinkSave"));
        if (save && save->isEnabled()) click(save);
        refused = co_await until(3, [&] {
            auto* error = linksShownChild<QLabel>(setup, QStringLiteral("ShareLinkSetupError"));
            return error && error->text().contains(QStringLiteral("endpoint"), Qt::CaseInsensitive);
        });
    }
    check(QStringLiteral("the setup says what's missing in plain words"),
          refused && links.ownStore().servers().isEmpty());

    // The bucket: the loopback S3 server, chosen as saved storage would be.
    auto server = std::make_shared<LoopbackS3Server>();
    auto starting = offThread([server] { return server->start(); });
    const bool started = co_await starting;
    const QUuid id = QUuid::createUuid();
    if (started) {
        const S3Client::Config config(server->endpoint(), server->options().region, QStringLiteral("bucket"),
                                      true, server->options().accessKey, server->options().secretKey,
                                      QString());
        links.testTargets.insert(id,
                                 ShareLinks::Target{id, QStringLiteral("links"), QStringLiteral("Loopback"),
                                                    std::make_shared<S3Client>(config)});
        links.choose(id);
    }
    // The page opened again now that storage is chosen.
    pane->hideOverlay();
    chooseGetLink(pane, QStringLiteral("alpha.txt"));
    co_await until(5, [&] { return linksShownChild(linksPage(pane), QStringLiteral("ShareLinkUpload")); });
    page = linksPage(pane);
    QAbstractButton* dayButton = nullptr;
    QAbstractButton* longest = nullptr;
    for (QAbstractButton* button :
         page ? page->findChildren<QAbstractButton*>(QStringLiteral("ShareLinkExpiry"))
              : QList<QAbstractButton*>()) {
        if (button->text() == ShareLinkPlan::title(ShareLinkPlan::Expiry::day)) dayButton = button;
        longest = button; // the buttons run from the shortest lifetime to the longest
    }
    const bool dayByDefault = dayButton && dayButton->isChecked();
    QApplication::clipboard()->clear();
    if (auto* upload = linksShownChild<QPushButton>(page, QStringLiteral("ShareLinkUpload"));
        upload && upload->isEnabled())
        click(upload);
    co_await until(30, [&] {
        return linksShownChild(linksPage(pane), QStringLiteral("ShareLinkLink")) &&
               !linksClipboard().isEmpty();
    });
    const QString link = linksClipboard();
    const QUrl url(link, QUrl::StrictMode);
    const QUrlQuery query(url);

    // The object: one folder of its own under Links/, holding the file.
    QString token;
    QByteArray stored;
    if (started) {
        const QRegularExpression key(QStringLiteral("^Links/([^/]+)/alpha\\.txt$"));
        for (const QString& name : server->keys(QStringLiteral("bucket"))) {
            const QRegularExpressionMatch match = key.match(name);
            if (match.hasMatch()) {
                token = match.captured(1);
                stored = server->objectData(QStringLiteral("bucket"), name).value_or(QByteArray());
            }
        }
    }
    check(QStringLiteral("it went into the bucket under Links/, in a folder of its own"),
          !token.isEmpty() && stored == "a" &&
              url.path(QUrl::FullyEncoded) ==
                  QStringLiteral("/bucket/Links/") + token + QStringLiteral("/alpha.txt"));

    const QDateTime signedAt = QDateTime::fromString(query.queryItemValue(QStringLiteral("X-Amz-Date")),
                                                     QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime signedUtc = signedAt;
    signedUtc.setTimeSpec(Qt::UTC);
    check(QStringLiteral("the link works for a day from now"),
          dayByDefault && query.queryItemValue(QStringLiteral("X-Amz-Expires")) == u"86400" &&
              signedAt.isValid() && std::abs(signedUtc.secsTo(now)) < 120 &&
              query.queryItemValue(QStringLiteral("X-Amz-Credential"), QUrl::FullyDecoded)
                  .startsWith(server->options().accessKey + u'/') &&
              query.queryItemValue(QStringLiteral("X-Amz-Signature")).size() == 64);

    // The page's sentence names the day and time the link stops working: a
    // day after it was signed (read from the link itself, so a slow run
    // doesn't move the minute).
    const QLocale locale;
    const QDateTime expires = signedUtc.addSecs(86400).toLocalTime();
    const QString expiresText = locale.toString(expires.date(), QLocale::ShortFormat) + u' ' +
                                locale.toString(expires.time(), QLocale::ShortFormat);
    const bool untilShown = co_await until(3, [&] {
        if (!signedAt.isValid()) return false;
        QWidget* shown = linksPage(pane);
        for (QLabel* label : shown ? shown->findChildren<QLabel*>() : QList<QLabel*>())
            if (label->isVisible() && label->text().contains(expiresText)) return true;
        return false;
    });
    check(QStringLiteral("the page shows when it stops working"), untilShown);

    const bool listedRecent = co_await until(3, [&] {
        QWidget* shown = linksPage(pane);
        if (!linksShownChild(shown, QStringLiteral("ShareLinkRecentCopy"))) return false;
        for (QLabel* label : shown->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == u"alpha.txt") return true;
        return false;
    });
    check(QStringLiteral("the link made is in the recent list"),
          listedRecent && !links.recent().isEmpty() && links.recent().first().name == u"alpha.txt" &&
              links.recent().first().target == id);

    const QByteArray settings = linksSettingsText();
    const QString signature = query.queryItemValue(QStringLiteral("X-Amz-Signature"));
    check(QStringLiteral("neither the secret nor the link is kept in the settings"),
          !signature.isEmpty() && !settings.isEmpty() && !settings.contains(typedSecret.toUtf8()) &&
              !settings.contains(server->options().secretKey.toUtf8()) &&
              !settings.contains(signature.toUtf8()));

    QApplication::clipboard()->clear();
    if (auto* again = linksShownChild<QPushButton>(linksPage(pane), QStringLiteral("ShareLinkRecentCopy")))
        click(again);
    co_await until(3, [&] { return !linksClipboard().isEmpty(); });
    check(QStringLiteral("Copy again gives the same link"), !link.isEmpty() && linksClipboard() == link);

    // The longest lifetime on offer, uploaded again.
    const bool weekLongest = longest && longest->text() == ShareLinkPlan::title(ShareLinkPlan::Expiry::week);
    if (longest) click(longest);
    QApplication::clipboard()->clear();
    if (auto* upload = linksShownChild<QPushButton>(linksPage(pane), QStringLiteral("ShareLinkUpload"));
        upload && upload->isEnabled())
        click(upload);
    co_await until(30, [&] { return !linksClipboard().isEmpty() && linksClipboard() != link; });
    check(QStringLiteral("7 days is the longest a link can work"),
          weekLongest && linksClipboard().contains(QStringLiteral("X-Amz-Expires=604800")));

    // The same bucket with a secret key it doesn't know: the server refuses
    // the signature, and the page says so in plain words.
    const QUuid wrongID = QUuid::createUuid();
    if (started) {
        const S3Client::Config config(server->endpoint(), server->options().region, QStringLiteral("bucket"),
                                      true, server->options().accessKey,
                                      server->options().secretKey + QStringLiteral("-wrong"), QString());
        links.testTargets.insert(wrongID, ShareLinks::Target{wrongID, QStringLiteral("links"),
                                                             QStringLiteral("Loopback"),
                                                             std::make_shared<S3Client>(config)});
        links.choose(wrongID);
    }
    pane->hideOverlay();
    chooseGetLink(pane, QStringLiteral("alpha.txt"));
    co_await until(5, [&] { return linksShownChild(linksPage(pane), QStringLiteral("ShareLinkUpload")); });
    if (auto* upload = linksShownChild<QPushButton>(linksPage(pane), QStringLiteral("ShareLinkUpload"));
        upload && upload->isEnabled())
        click(upload);
    const bool keysRefused = co_await until(30, [&] {
        if (links.state().is != ShareLinks::State::Case::failed) return false;
        QWidget* shown = linksPage(pane);
        for (QLabel* label : shown ? shown->findChildren<QLabel*>() : QList<QLabel*>())
            if (label->isVisible() && label->text().contains(QStringLiteral("keys weren't accepted")))
                return true;
        return false;
    });
    if (!keysRefused)
        diag(QStringLiteral("wrong keys: state %1, message \"%2\"")
                 .arg(int(links.state().is))
                 .arg(links.state().message));
    check(QStringLiteral("wrong keys are explained in plain words"), started && keysRefused);

    // Clean-up: this run's links forgotten, the page closed, the old choice back.
    const QList<ShareLinkPlan::Record> recent = links.recent();
    for (const ShareLinkPlan::Record& record : recent)
        if (record.target == id || record.target == wrongID) links.forget(record);
    links.setExpiry(ShareLinkPlan::Expiry::day);
    links.setIdle();
    pane->hideOverlay();
    links.testTargets.remove(id);
    links.testTargets.remove(wrongID);
    if (previous) links.choose(*previous);
    auto stopping = offThread([server] {
        server->stop();
        return true;
    });
    co_await stopping;
}

} // namespace E2E
