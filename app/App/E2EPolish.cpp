// The self-check's polish group: the Settings page over the pane and its
// sections; the phone page's own web server answering a real page load, a
// download and a multipart upload; share links made through a fake storage
// bucket (the loopback S3 server), their signed form, the bytes behind them
// and a refused upload told on the page; and the previews: the PDF pager
// of the inspector and the film's scrubber in the columns.
#include "App/E2E.h"
#include "App/E2EScenarios.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Browser/QuickLookController.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Design/Preview/PdfPager.h"
#include "Design/Preview/VideoScrubber.h"
#include "FileCore/Remote/LoopbackS3Server.h"
#include "FileCore/Remote/S3Client.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"
#include "Share/PhoneBridge.h"
#include "Share/ShareLinkPage.h"
#include "Share/ShareLinks.h"
#include "Support/Preferences.h"

#include <QtCore/QUuid>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>

using namespace kestrove;

namespace E2E {

namespace {

// Every link from the pane to the overlay's kind may be missing; each gap means the tool isn't
// showing.
bool showsTool(FolderViewController* pane, const char* identifier) {
    if (!pane || !pane->pages() || !pane->pages()->overlay()) return false;
    const auto& kind = pane->pages()->overlay()->kind;
    return kind && kind->isTool(QString::fromLatin1(identifier));
}

// Null when no page is over the pane. The pointer belongs to the page shown at this moment, so ask
// again after a page has been closed and opened.
QWidget* overlayPage(FolderViewController* pane) {
    return pane && pane->pages() && pane->pages()->overlay() ? pane->pages()->overlay()->host.data() : nullptr;
}

// A status of 0 means no HTTP answer came, and `done` is false when the ten seconds ran out. Test
// `done` before taking a low status for success.
struct Fetched {
    int status = 0;
    QByteArray body;
    bool done = false;
};

// One HTTP exchange on the event loop, bounded.
Task<Fetched> fetch(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb = "GET",
                    QHttpMultiPart* parts = nullptr) {
    // A redirect is handed back as the answer itself, so the caller sees its 3xx status and not
    // that of the page it leads to.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // With parts the request is a POST whatever `verb` says; the verb counts only without them.
    QNetworkReply* reply = parts ? network.post(request, parts) : network.sendCustomRequest(request, verb);
    // The parts have to live as long as the reply that sends them. As its child they are deleted
    // along with it, so the caller must not delete them.
    if (parts) parts->setParent(reply);
    co_await until(10, [&] { return reply->isFinished(); });
    Fetched result;
    result.done = reply->isFinished();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    // Stops a transfer that ran out of time and does nothing to a finished one. It comes after
    // readAll(), because aborting closes the reply. deleteLater() leaves the deletion to the event
    // loop.
    reply->abort();
    reply->deleteLater();
    co_return result;
}

// Removes the last part of the path from within its opened parent folder; false when that folder
// can't be opened or the removal fails.
bool removeAt(const QByteArray& path) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(FileUrl::parentPath(path)));
    return dir.isOpen() && FileCalls::removeTree(dir.get(), FileUrl::lastPathComponent(path).constData()) == 0;
}

Task<void> settingsPage(Run& run) {
    FolderViewController* pane = run.pane;
    chooseMenuItem(run.window, QStringLiteral("showSettings:"));
    check(QStringLiteral("Settings opens as a page over the pane"),
          co_await until(5, [&] { return showsTool(pane, "settings"); }));
    // The section switcher is taken to be a visible tab bar with more than one tab; should several
    // match, the last one found is used.
    QTabBar* tabs = nullptr;
    if (QWidget* page = overlayPage(pane))
        for (QTabBar* bar : page->findChildren<QTabBar*>())
            if (bar->isVisible() && bar->count() > 1) tabs = bar;
    bool switched = false;
    if (tabs) {
        // Wraps round at the end: with four tabs and the last one current, (3 + 1) % 4 gives 0. As
        // there are at least two tabs, the result is never the current one.
        const int next = (tabs->currentIndex() + 1) % tabs->count();
        click(tabs, tabs->tabRect(next).center());
        switched = co_await until(2, [&] { return tabs && tabs->currentIndex() == next; });
        // Goes back to the first section, so the page isn't left on the one chosen here.
        if (tabs) click(tabs, tabs->tabRect(0).center());
    }
    check(QStringLiteral("the Settings page switches sections"), switched);
    pane->hideOverlay();
    check(QStringLiteral("the Settings page closes"), !showsTool(pane, "settings"));
}

Task<void> guidedTour() {
    skip(QStringLiteral("the guided tour: this build has no guided tour yet"));
    // Makes the function a coroutine; without it there would be no Task for the group to await.
    co_return;
}

Task<void> phonePage(Run& run) {
    FolderViewController* pane = run.pane;
    // Set before the menu command starts the server, so that it listens on this computer alone.
    // Both ways out of this function reset it; a new early return has to do so as well.
    PhoneBridge::listenAddressForTesting = QHostAddress(QHostAddress::LocalHost);
    co_await selectByName(pane, QStringLiteral("alpha.txt"));
    chooseMenuItem(run.window, QStringLiteral("sendToPhone:"));
    // The page and its server are awaited together, since the requests below need a server that is
    // running.
    const bool shown = co_await until(5, [&] { return showsTool(pane, "phone") && PhoneBridge::shared().isRunning(); });
    check(QStringLiteral("Send to Phone shows the phone page with its address"), shown);
    const std::optional<QString> address = PhoneBridge::shared().address();
    if (!shown || !address) {
        pane->hideOverlay();
        PhoneBridge::listenAddressForTesting.reset();
        co_return;
    }
    // The address line (shortened in the middle, whole in its tip).
    QLabel* addressLabel = nullptr;
    if (QWidget* page = overlayPage(pane)) addressLabel = page->findChild<QLabel*>(QStringLiteral("PhoneAddress"));
    check(QStringLiteral("…the page shows the address to open on the phone"),
          addressLabel && addressLabel->isVisible() && addressLabel->toolTip() == *address);

    QNetworkAccessManager network;
    auto loading = fetch(network, QNetworkRequest(QUrl(*address)));
    const Fetched page = co_await loading;
    check(QStringLiteral("the phone's browser loads the page and sees the offered file"),
          page.status == 200 && page.body.contains("alpha.txt"));
    // "f/0" and later "upload" are added as plain text, which relies on the address ending in a
    // slash. alpha.txt is the one file offered, so it has number 0, and its content has to be the
    // single letter a.
    auto downloading = fetch(network, QNetworkRequest(QUrl(*address + QStringLiteral("f/0"))));
    const Fetched file = co_await downloading;
    check(QStringLiteral("…and downloads it"), file.status == 200 && file.body == "a");
    // The leading slash replaces the whole path, token included, and keeps host and port: /abc/
    // becomes /wrongtoken/. The request therefore reaches the same server, which has to answer
    // 404.
    auto stranger = fetch(network, QNetworkRequest(QUrl(*address).resolved(QUrl(QStringLiteral("/wrongtoken/")))));
    check(QStringLiteral("a request without the page's token is refused"), (co_await stranger).status == 404);

    // Made on the heap without a parent, because fetch() hands it to the reply.
    auto* parts = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    // The file name given here is the one looked for in the receive folder afterwards.
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"files\"; filename=\"from-phone.txt\""));
    part.setBody("sent from a phone");
    parts->append(part);
    auto uploading = fetch(network, QNetworkRequest(QUrl(*address + QStringLiteral("upload"))), "POST", parts);
    const Fetched upload = co_await uploading;
    const QByteArray received = FileUrl::joinPath(FileUrl::path(PhoneBridge::shared().receiveFolder()), "from-phone.txt");
    const bool arrived = co_await until(5, [&] { return exists(received); });
    // A status under 400 also lets a redirect pass, since fetch() doesn't follow it. `done` is
    // needed as well: a request that got no answer has status 0, which is under 400 too.
    check(QStringLiteral("a file uploaded from the phone lands in the receive folder"),
          upload.done && upload.status < 400 && arrived);
    pane->hideOverlay();
    check(QStringLiteral("leaving the phone page stops its server"),
          co_await until(5, [] { return !PhoneBridge::shared().isRunning(); }));
    PhoneBridge::listenAddressForTesting.reset();
    // Only the uploaded file is deleted; the receive folder and whatever else it holds stay.
    if (arrived) {
        auto removing = offThread([received] { return removeAt(received); });
        co_await removing;
    }
}

// Goes through the page twice against a storage server on this computer: once to make a link, once
// to be refused. ShareLinks is shared by the whole program, so the chosen target is noted at the
// start and put back at the end.
Task<void> shareLinks(Run& run) {
    FolderViewController* pane = run.pane;
    // Shared, because the work that starts and stops the server on another thread holds it too.
    auto server = std::make_shared<LoopbackS3Server>();
    auto starting = offThread([server] { return server->start(); });
    if (!co_await starting) {
        check(QStringLiteral("the fake storage bucket starts"), false);
        co_return;
    }
    ShareLinks& links = ShareLinks::shared();
    const QUuid id = QUuid::createUuid();
    // Region and keys are the server's own, so what the client signs matches what the server
    // checks.
    const S3Client::Config config(server->endpoint(), server->options().region, QStringLiteral("bucket"), true,
                                  server->options().accessKey, server->options().secretKey, QStringLiteral("e2e"));
    links.testTargets.insert(id, ShareLinks::Target{id, QStringLiteral("Self-check bucket"),
                                                    QStringLiteral("127.0.0.1"), std::make_shared<S3Client>(config)});
    // Read before the choice is changed. When nothing was chosen before, there is nothing to put
    // back.
    const std::optional<QUuid> previous = links.targetID();
    links.choose(id);
    // The wait after the click ends at any state other than idle or uploading, so a result left
    // from earlier would end it at once.
    links.setIdle();

    co_await selectByName(pane, QStringLiteral("alpha.txt"));
    chooseMenuItem(run.window, QStringLiteral("getLink:"));
    const bool shown = co_await until(5, [&] { return showsTool(pane, ShareLinkPage::toolIdentifier); });
    check(QStringLiteral("Get Link shows the share-link page"), shown);
    QPushButton* upload = nullptr;
    if (QWidget* page = overlayPage(pane)) upload = page->findChild<QPushButton*>(QStringLiteral("ShareLinkUpload"));
    if (upload && upload->isVisible() && upload->isEnabled()) click(upload);
    // Ends on success and on failure alike, so a refused upload doesn't use up the 15 seconds; the
    // check below tells the two apart.
    const bool done = co_await until(15, [&] { return links.state().is != ShareLinks::State::Case::uploading &&
                                                      links.state().is != ShareLinks::State::Case::idle; });
    // A copy, as the state is set back to idle further down.
    const QStringList made = links.state().links;
    check(QStringLiteral("uploading through the page makes a link"),
          done && links.state().is == ShareLinks::State::Case::done && made.size() == 1);
    // Gives an empty string when no link was made, where indexing the empty list would be out of
    // range. The checks on the link then fail and the download is left out.
    const QString link = made.value(0);
    check(QStringLiteral("…a signed link to the bucket that expires"),
          link.startsWith(server->endpoint().toString()) && link.contains(QStringLiteral("X-Amz-Signature=")) &&
              link.contains(QStringLiteral("X-Amz-Expires=")));
    if (!link.isEmpty()) {
        QNetworkAccessManager network;
        // Parsed strictly so the address isn't corrected on the way: the signature covers its
        // exact form, and a changed character would make it invalid.
        auto getting = fetch(network, QNetworkRequest(QUrl(link, QUrl::StrictMode)));
        const Fetched got = co_await getting;
        check(QStringLiteral("…which fetches the file's bytes"), got.status == 200 && got.body == "a");
    }

    // The bucket refuses the upload: the page says so.
    server->setFaultHookForTesting([](const LoopbackS3Server::Request& request) {
        LoopbackS3Server::Fault fault;
        if (request.method == "PUT") {
            fault.status = 403;
            fault.body = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
        }
        return fault;
    });
    // Clears the first round's result, so a failure seen below belongs to the second upload.
    links.setIdle();
    if (pane) {
        // The first page has to go before the command is chosen again; otherwise the wait for the
        // tool would be met by the page already there.
        pane->hideOverlay();
        co_await selectByName(pane, QStringLiteral("alpha.txt"));
        chooseMenuItem(run.window, QStringLiteral("getLink:"));
        co_await until(5, [&] { return showsTool(pane, ShareLinkPage::toolIdentifier); });
        // The page shown now is a new one: never the first page's button.
        upload = nullptr;
        if (QWidget* page = overlayPage(pane)) upload = page->findChild<QPushButton*>(QStringLiteral("ShareLinkUpload"));
        if (upload && upload->isVisible() && upload->isEnabled()) click(upload);
    }
    const bool failed = co_await until(15, [&] { return links.state().is == ShareLinks::State::Case::failed; });
    bool told = false;
    if (QWidget* page = overlayPage(pane))
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisible() && !links.state().message.isEmpty() && label->text().contains(links.state().message))
                told = true;
    // Printed only on failure, to show which stage was missed: the page, its button, the state or
    // the wording.
    if (!failed || !told)
        diag(QStringLiteral("refused upload: page=%1 button=%2 state=%3 message=\"%4\"")
                 .arg(overlayPage(pane) ? QStringLiteral("shown") : QStringLiteral("none"), upload ? QStringLiteral("found") : QStringLiteral("none"))
                 .arg(int(links.state().is))
                 .arg(links.state().message));
    check(QStringLiteral("a refused upload is told on the page in plain words"), failed && told);

    links.setIdle();
    if (pane) pane->hideOverlay();
    // The target goes only after the state is idle and the page closed, so neither is still using
    // it.
    links.testTargets.remove(id);
    if (previous) links.choose(*previous);
    server->setFaultHookForTesting({});
    auto stopping = offThread([server] {
        server->stop();
        return true;
    });
    co_await stopping;
}

Task<void> previews(Run& run) {
    FolderViewController* pane = run.pane;
    const QByteArray folder = run.path("PreviewE2E");
    const QByteArray pdf = FileUrl::joinPath(folder, "pages.pdf");
    const QByteArray film = FileUrl::joinPath(folder, "film.mp4");
    // Carries the results out of the worker thread together, with the reason when the film
    // couldn't be made.
    struct Made {
        bool pdf = false;
        bool film = false;
        QString why;
    };
    auto making = offThread([=] {
        Made made;
        LocalFolder::makeFolders(folder);
        made.pdf = writeTextPdf(pdf, {QStringLiteral("Page one"), QStringLiteral("Page two")});
        made.film = writeFilm(film, &made.why);
        return made;
    });
    const Made made = co_await making;
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(folder, true));
    // Without ffmpeg there is no film, so the folder holds one file and not two; a fixed count of
    // 2 would wait the full ten seconds.
    co_await until(10, [&] { return pane->visibleItems().count() == (made.film ? 2 : 1); });

    // Quick Look (Space) pages through the PDF: the next page on a click.
    co_await selectByName(pane, QStringLiteral("pages.pdf"));
    focusFileView(pane);
    // Searches all top-level windows, as the panel needn't be inside the browser window.
    const auto lookShown = [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QuickLookPanel* panel : views<QuickLookPanel>(top))
                if (panel->isVisible()) return true;
        return false;
    };
    // Space opens Quick Look (or closes one already open: then once more).
    press(Qt::Key_Space);
    if (!co_await until(3, lookShown)) press(Qt::Key_Space);
    PdfPager* pager = nullptr;
    co_await until(10, [&] {
        // Cleared at every poll, so a pager that has gone since the last one isn't kept. Asking
        // for two pages also waits until the document has loaded.
        pager = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (PdfPager* p : views<PdfPager>(top))
                if (p->isVisible() && p->pageCount() == 2) pager = p;
        return pager != nullptr;
    });
    if (!pager) {
        QStringList seen;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) {
                seen.append(QString::fromLatin1(top->metaObject()->className()));
                for (PdfPager* p : views<PdfPager>(top))
                    seen.append(QStringLiteral("pager(%1 pages, %2)").arg(p->pageCount()).arg(p->isVisible()));
            }
        diag(QStringLiteral("Quick Look of pages.pdf: shown=") + (lookShown() ? QStringLiteral("yes") : QStringLiteral("no")) +
             QStringLiteral(" sel=") + selectedNames(pane).join(u',') +
             QStringLiteral(" windows=") + seen.join(u','));
    }
    check(QStringLiteral("Quick Look pages through a PDF"), pager != nullptr);
    if (pager && pager->nextButton()) {
        // The click may lead to the pager being deleted. The guarded pointer is then null and the
        // check fails, where a plain one would point to freed memory.
        QPointer<PdfPager> held(pager);
        click(pager->nextButton());
        // Pages are counted from 0, so the second page is 1.
        check(QStringLiteral("…Next shows its second page"),
              co_await until(5, [&] { return held && held->currentPage() == 1; }));
    }
    QPointer<QWidget> look = pager ? pager->window() : nullptr;
    // Closed before the film is selected, since Space with the panel open would close it and not
    // show the film.
    if (look) look->close();

    // The film plays in Quick Look with a scrubber.
    if (made.film) {
        co_await selectByName(pane, QStringLiteral("film.mp4"));
        focusFileView(pane);
        press(Qt::Key_Space);
        QPointer<QWidget> filmLook;
        check(QStringLiteral("a film shows a scrubber in Quick Look"), co_await until(10, [&] {
                  for (QWidget* top : QApplication::topLevelWidgets())
                      for (VideoScrubber* scrubber : views<VideoScrubber>(top))
                          if (scrubber->isVisible()) {
                              // The window is remembered from inside the poll so that it can be
                              // closed afterwards; it stays null when no scrubber appeared.
                              filmLook = scrubber->window();
                              return true;
                          }
                  return false;
              }));
        if (filmLook) filmLook->close();
    } else {
        skip(QStringLiteral("the film preview: ") + made.why);
    }

    // The pane leaves the folder before it is deleted.
    pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5, [&] {
        return FileUrl::standardized(pane->folder()) == FileUrl::standardized(FileUrl::fromPath(run.root, true));
    });
    auto removing = offThread([folder] { return removeAt(folder); });
    co_await removing;
}

} // namespace

// The pane is tested again before each part that needs it, because an earlier part may have ended
// with it gone. The phone and link parts select alpha.txt by name, so the root's listing has to be
// showing before they start.
Task<void> polishGroup(Run& run) {
    if (!run.pane || !run.window) co_return;
    run.pane->hideOverlay();
    run.pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5, [&] { return run.pane && visibleNames(run.pane).contains(QStringLiteral("alpha.txt")); });
    co_await settingsPage(run);
    if (run.pane) co_await phonePage(run);
    if (run.pane) co_await shareLinks(run);
    if (run.pane) co_await previews(run);
    co_await guidedTour();
}

} // namespace E2E
