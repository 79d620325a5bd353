// The self-check's pages group: Settings opened with Ctrl+, as a page over
// the active pane (never a window of its own), its menu item and key as the
// palette lists them, a second Ctrl+, that stacks nothing, and its four
// sections; the phone page's QR code, files added and withdrawn while it
// shares, Receive from Phone on the open page, a file the phone sends shown
// under Received, and Stop Sharing; and the Preview pane's PDF pager (its
// "Page 1 of 3" label, the arrow key, stopping at the last page) and film
// scrubber (a drag of its knob past the middle and its "0:01 / 0:02" time).
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "App/CommandPalette.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/TabHost.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Modules/ModulePane.h"
#include "Modules/PreviewModule.h"
#include "Preview/PdfPager.h"
#include "Preview/VideoScrubber.h"
#include "Share/PhoneBridge.h"
#include "Share/PhonePanel.h"
#include "Support/Desk.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QtCore/QFile>
#include <QtGui/QPixmap>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>

using namespace kestrove;

namespace E2E {

namespace {

QWidget* overlayPage(FolderViewController* pane) {
    return pane && pane->pages() && pane->pages()->overlay() ? pane->pages()->overlay()->host.data()
                                                             : nullptr;
}

QByteArray readWhole(const QByteArray& path) {
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The Settings pages shown anywhere: the section tabs of each.
QList<QTabBar*> shownSettings() {
    QList<QTabBar*> found;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QTabWidget* tabs : top->findChildren<QTabWidget*>(QStringLiteral("settingsTabs")))
            if (tabs->isVisible()) found.append(tabs->tabBar());
    return found;
}

// Whether a visible top-level window is one of the browser windows (the
// tab host that holds them).
bool isBrowserWindow(QWidget* top) {
    for (BrowserWindowController* controller : BrowserWindowController::all()) {
        QMainWindow* main = controller->window();
        if (main && (main == top || main->window() == top)) return true;
        if (controller->host() && controller->host()->window() == top) return true;
    }
    return false;
}

// Settings as a user meets it: Ctrl+, in the files shows it over the pane;
// no window of its own titled Settings opens; the menu item keeps its key
// and the palette lists it with it; Ctrl+, again leaves one page; the page
// has its four sections.
Task<void> settingsKey(Run& run) {
    QPointer<FolderViewController> pane = run.pane;
    if (!pane) co_return;
    const QList<QWidget*> before = QApplication::topLevelWidgets();
    focusFileView(pane);
    press(Qt::Key_Comma, Qt::ControlModifier);
    check(QStringLiteral("Ctrl+, opens Settings as a page in the active pane"), co_await until(3, [&] {
              return toolShown(pane, QStringLiteral("settings")) && shownSettings().size() == 1;
          }));

    QStringList ownWindows;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle().contains(u"Settings") && !isBrowserWindow(top))
            ownWindows.append(QString::fromLatin1(top->metaObject()->className()));
    if (!ownWindows.isEmpty()) diag(QStringLiteral("windows titled Settings: ") + ownWindows.join(u','));
    check(QStringLiteral("…and not as a window of its own"), ownWindows.isEmpty());

    // Ctrl+, again, from inside the page.
    if (QTabBar* tabs = shownSettings().value(0)) tabs->setFocus(Qt::OtherFocusReason);
    press(Qt::Key_Comma, Qt::ControlModifier);
    co_await wait(0.4);
    const QList<QTabBar*> pages = shownSettings();
    if (pages.size() != 1)
        diag(QStringLiteral("after Ctrl+, again: %1 Settings pages, the pane shows it: %2, focus on %3")
                 .arg(pages.size())
                 .arg(toolShown(pane, QStringLiteral("settings")) ? QStringLiteral("yes")
                                                                  : QStringLiteral("no"),
                      QApplication::focusWidget()
                          ? QString::fromLatin1(QApplication::focusWidget()->metaObject()->className())
                          : QStringLiteral("none")));
    check(QStringLiteral("Ctrl+, again doesn't stack a second Settings page"),
          toolShown(pane, QStringLiteral("settings")) && ToolWindow::window(QStringLiteral("settings")) &&
              pages.size() == 1 && overlayPage(pane) && overlayPage(pane)->isAncestorOf(pages.value(0)));

    QStringList sections;
    if (QTabBar* bar = pages.value(0))
        for (int i = 0; i < bar->count(); ++i)
            sections.append(bar->tabText(i));
    if (sections.size() != 4) diag(QStringLiteral("Settings sections: ") + sections.join(u','));
    check(QStringLiteral("the page has every section: General, Advanced, Appearance, Context Menu"),
          sections == QStringList{QStringLiteral("General"), QStringLiteral("Advanced"),
                                  QStringLiteral("Appearance"), QStringLiteral("Context Menu")});

    // The menu item as its menu shows it, and the palette's row for it.
    bool inMenu = false;
    if (run.window)
        readCommandItem(run.window->window(), QStringLiteral("showSettings:"), [&](QAction* item) {
            inMenu = item && item->text() == u"Settings…" && item->isEnabled() &&
                     item->shortcut() == QKeySequence(Qt::ControlModifier | Qt::Key_Comma);
        });
    CommandPalette& palette = CommandPalette::shared();
    press(Qt::Key_K, Qt::ControlModifier);
    const bool paletteShown = co_await until(3, [&] { return palette.isVisible() && palette.field(); });
    if (paletteShown) QTest::keyClicks(palette.field(), QStringLiteral("Settings"));
    const bool listed =
        paletteShown && co_await until(3, [&] {
            QTableWidget* table = palette.table();
            for (int row = 0; table && row < table->rowCount(); ++row) {
                const QTableWidgetItem* title = table->item(row, 0);
                const QTableWidgetItem* detail = table->item(row, 1);
                if (title && detail && title->text() == u"Settings…" && detail->text().endsWith(u"Ctrl+,") &&
                    (title->flags() & Qt::ItemIsEnabled))
                    return true;
            }
            return false;
        });
    if (paletteShown && palette.field()) QTest::keyClick(palette.field(), Qt::Key_Escape);
    co_await until(2, [&] { return !palette.isVisible(); });
    if (palette.isVisible()) palette.hide();
    if (!inMenu || !listed)
        diag(QStringLiteral("Settings… in the menu: %1, in the palette: %2")
                 .arg(inMenu ? QStringLiteral("yes") : QStringLiteral("no"),
                      listed ? QStringLiteral("yes") : QStringLiteral("no")));
    check(QStringLiteral("Settings… stays in the menu with Ctrl+, (so the palette lists it too)"),
          inMenu && listed);

    if (pane) pane->hideOverlay();
    co_await until(2, [&] { return !pane || !toolShown(pane, QStringLiteral("settings")); });
    // Nothing opened beside the window stays open.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (!before.contains(top) && top->isVisible() && top->windowTitle().contains(u"Settings") &&
            !isBrowserWindow(top))
            top->close();
}

// A desk whose file chooser answers with given files, as a user picks them.
class ChoosingDesk : public Desk {
public:
    explicit ChoosingDesk(QList<QUrl> files) : m_files(std::move(files)) {}
    QList<QUrl> choose(const FileQuestion&) override { return m_files; }

private:
    QList<QUrl> m_files;
};

struct Fetched {
    int status = 0;
    QByteArray body;
};

// One HTTP exchange on the event loop, bounded.
Task<Fetched> exchange(QNetworkAccessManager& network, QNetworkRequest request, QByteArray body = {}) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(60000);
    QNetworkReply* reply = body.isNull() ? network.get(request) : network.post(request, body);
    co_await until(15, [&] { return reply->isFinished(); });
    Fetched result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    reply->abort();
    reply->deleteLater();
    co_return result;
}

// The page as a phone's browser loads it ("" when it can't).
Task<QByteArray> phonesView(QNetworkAccessManager& network) {
    const std::optional<QString> address = PhoneBridge::shared().address();
    if (!address) co_return QByteArray();
    auto loading = exchange(network, QNetworkRequest(QUrl(*address)));
    const Fetched page = co_await loading;
    co_return page.status == 200 ? page.body : QByteArray();
}

PhonePage* shownPhonePage(FolderViewController* pane) {
    QWidget* page = overlayPage(pane);
    if (!page) return nullptr;
    if (auto* self = qobject_cast<PhonePage*>(page)) return self;
    return page->findChild<PhonePage*>();
}

// Whether the picture holds both dark and light pixels (a drawn code, not
// an empty square).
bool holdsCode(const QPixmap& picture) {
    if (picture.isNull() || picture.width() < 21 || picture.width() != picture.height()) return false;
    const QImage image = picture.toImage();
    bool dark = false;
    bool light = false;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const int gray = qGray(image.pixel(x, y));
            dark = dark || gray < 64;
            light = light || gray > 192;
        }
    return dark && light;
}

// The visible label texts of a page.
QStringList shownTexts(QWidget* page) {
    QStringList texts;
    if (page)
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->isVisible()) {
                // Names are shown isolated from the text around them.
                QString text = label->text();
                text.remove(QChar(0x2068)).remove(QChar(0x2069));
                texts.append(text);
            }
    return texts;
}

// The phone page while it shares: its QR code, files added through Add
// Files… and withdrawn with the row's button, Receive from Phone on the open
// page (the same code), a file the phone sends listed under Received with
// what it sent, and Stop Sharing.
Task<void> phoneSharing(Run& run) {
    QPointer<FolderViewController> pane = run.pane;
    if (!pane || !run.window) co_return;
    PhoneBridge::listenAddressForTesting = QHostAddress(QHostAddress::LocalHost);
    PhonePanel& panel = PhonePanel::shared();
    const QUrl alpha = FileUrl::fromPath(run.path("alpha.txt"));
    const QUrl beta = FileUrl::fromPath(run.path("beta.md"));
    co_await selectByName(pane, QStringLiteral("alpha.txt"));
    chooseMenuItem(run.window, QStringLiteral("sendToPhone:"));
    co_await until(5, [&] { return shownPhonePage(pane) && PhoneBridge::shared().isRunning(); });
    PhonePage* page = shownPhonePage(pane);
    const std::optional<QString> address = PhoneBridge::shared().address();
    QPixmap code = page && page->qrLabel() ? page->qrLabel()->pixmap() : QPixmap();
    check(QStringLiteral("the page has the QR code and the address"),
          page && page->qrLabel()->isVisible() && holdsCode(code) && address &&
              address->startsWith(u"http://") && page->addressLabel()->toolTip() == *address);

    // Add Files… (the chooser answers beta.md), then the row's withdraw
    // button for alpha.txt.
    QNetworkAccessManager network;
    QByteArray offered;
    if (page) {
        ChoosingDesk desk({beta});
        const Desk::Use using_(desk);
        if (auto* add = page->findChild<QPushButton*>(QStringLiteral("PhoneAddFiles"))) click(add);
    }
    co_await until(3, [&] { return shownTexts(shownPhonePage(pane)).contains(QStringLiteral("beta.md")); });
    if (PhonePage* now = shownPhonePage(pane))
        for (QToolButton* withdraw : now->findChildren<QToolButton*>(QStringLiteral("PhoneWithdraw")))
            if (withdraw->toolTip().contains(u"alpha.txt")) click(withdraw);
    const bool listsBetaOnly = co_await until(3, [&] {
        const QStringList texts = shownTexts(shownPhonePage(pane));
        return texts.contains(QStringLiteral("beta.md")) && !texts.contains(QStringLiteral("alpha.txt"));
    });
    auto viewing = phonesView(network);
    offered = co_await viewing;
    if (!listsBetaOnly || !offered.contains("beta.md") || offered.contains("alpha.txt"))
        diag(QStringLiteral("phone page lists: ") + shownTexts(shownPhonePage(pane)).join(u'|'));
    check(QStringLiteral("adding and removing files while sharing"),
          listsBetaOnly && panel.sending == QList<QUrl>{beta} && offered.contains("beta.md") &&
              !offered.contains("alpha.txt"));

    // Receive from Phone while the page is open: the same page and code.
    const std::optional<QString> before = PhoneBridge::shared().address();
    const QImage codeBefore = code.toImage();
    chooseMenuItem(run.window, QStringLiteral("receiveFromPhone:"));
    co_await wait(0.3);
    page = shownPhonePage(pane);
    code = page && page->qrLabel() ? page->qrLabel()->pixmap() : QPixmap();
    check(QStringLiteral("Receive from Phone opens the same page (same code)"),
          page && toolShown(pane, QStringLiteral("phone")) && PhoneBridge::shared().isRunning() && before &&
              PhoneBridge::shared().address() == before && !codeBefore.isNull() &&
              code.toImage() == codeBefore);

    // The phone sends a file with the page's own form.
    const QByteArray body = "--KVB\r\n"
                            "Content-Disposition: form-data; name=\"f\"; filename=\"from-phone.txt\"\r\n"
                            "Content-Type: text/plain\r\n"
                            "\r\n"
                            "hello from the phone\r\n"
                            "--KVB--\r\n";
    if (const std::optional<QString> now = PhoneBridge::shared().address()) {
        QNetworkRequest request(QUrl(*now + QStringLiteral("upload")));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("multipart/form-data; boundary=KVB"));
        auto uploading = exchange(network, request, body);
        co_await uploading;
    }
    QByteArray received;
    const bool listed = co_await untilSettled(15, [&] {
        if (panel.received.size() != 1 || FileUrl::lastComponent(panel.received.first()) != u"from-phone.txt")
            return false;
        received = FileUrl::path(panel.received.first());
        return shownTexts(shownPhonePage(pane)).contains(QStringLiteral("from-phone.txt"));
    });
    QByteArray content;
    if (listed) {
        auto reading = offThread([received] { return readWhole(received); });
        content = co_await reading;
    }
    check(QStringLiteral("a file from the phone shows under Received"),
          listed && content == "hello from the phone");

    // Stop Sharing on the page.
    if (PhonePage* now = shownPhonePage(pane))
        if (auto* stop = now->findChild<QPushButton*>(QStringLiteral("PhoneStopSharing"))) click(stop);
    check(QStringLiteral("Stop ends sharing and closes the page"), co_await until(5, [&] {
              return !PhoneBridge::shared().isRunning() && pane && !toolShown(pane, QStringLiteral("phone"));
          }));
    if (pane && toolShown(pane, QStringLiteral("phone"))) pane->hideOverlay();
    PhoneBridge::listenAddressForTesting.reset();
    if (!received.isEmpty()) {
        auto removing = offThread([received] { return removeAt(received); });
        co_await removing;
    }
}

// The Preview pane beside the files: its PDF pager on three pages (the
// arrow key turns a page, the last page stops it) and its film scrubber on
// a two-second film, each shown as the file is selected in the pane.
Task<void> previewPane(Run& run) {
    QPointer<FolderViewController> pane = run.pane;
    QPointer<BrowserWindowController> window = run.window;
    if (!pane || !window) co_return;
    const QByteArray folder = run.path("PreviewPaneE2E");
    struct Made {
        bool pdf = false;
        bool film = false;
        QString why;
    };
    auto making = offThread([folder] {
        Made made;
        LocalFolder::makeFolders(folder);
        made.pdf = writeTextPdf(
            FileUrl::joinPath(folder, "pages.pdf"),
            {QStringLiteral("Pages one"), QStringLiteral("Pages two"), QStringLiteral("Pages three")});
        made.film = writeFilm(FileUrl::joinPath(folder, "clip.mp4"), &made.why);
        return made;
    });
    const Made made = co_await making;
    co_await showFolder(pane, folder, made.film ? 2 : 1);
    focusFileView(pane);
    if (!addModulePane(window, QStringLiteral("preview"))) {
        check(QStringLiteral("the Preview pane opens"), false);
        co_return;
    }
    QPointer<ModulePane> module = newestModule(window, ModuleKind::preview);
    auto* preview = module ? qobject_cast<PreviewModule*>(module->content()) : nullptr;
    // The visible view of class T inside the Preview pane.
    const auto inPreview = [&]<typename T>(T*) -> T* {
        if (!module) return nullptr;
        for (T* view : views<T>(module))
            if (view->isVisible()) return view;
        return nullptr;
    };
    co_await selectByName(pane, QStringLiteral("pages.pdf"));
    QPointer<PdfPager> pager;
    std::function<bool()> pagerShown = [&] {
        pager = inPreview(static_cast<PdfPager*>(nullptr));
        return preview && preview->showing() == u"pdf" && pager && pager->pageCount() == 3;
    };
    check(QStringLiteral("a PDF shows page by page in Kestrove's preview"), co_await until(10, pagerShown));
    const QString first = pager ? pager->labelText() : QString();
    if (first != u"Page 1 of 3")
        diag(QStringLiteral("Quick Look of pages.pdf: label=\"%1\" written=%2 selected=%3")
                 .arg(first)
                 .arg(made.pdf)
                 .arg(selectedNames(pane).join(u',')));
    check(QStringLiteral("…with “Page 1 of 3”"), first == u"Page 1 of 3");
    // The arrow key, with the page clicked into first (the click lands on
    // the page drawn under the pointer, as the window system delivers it).
    if (pager) {
        const QPoint centre = pager->rect().center();
        QWidget* page = pager->childAt(centre);
        click(page ? page : pager.data(), page ? page->mapFrom(pager, centre) : centre);
        press(Qt::Key_Right);
    }
    check(QStringLiteral("the arrow turns the page"), co_await until(3, [&] {
              return pager && pager->currentPage() == 1 && pager->labelText() == u"Page 2 of 3";
          }));
    if (pager && pager->nextButton()) {
        // One click more than the pages: the last one stays.
        for (int i = 1; i < 3 && pager && pager->nextButton(); ++i) {
            if (pager->nextButton()->isEnabled()) click(pager->nextButton());
            co_await until(2, [&] { return pager && pager->currentPage() == std::min(i + 1, 2); });
        }
        check(QStringLiteral("it stops at the last page"), pager && pager->labelText() == u"Page 3 of 3" &&
                                                               pager->currentPage() == 2 &&
                                                               !pager->nextButton()->isEnabled());
    }

    if (made.film) {
        co_await selectByName(pane, QStringLiteral("clip.mp4"));
        QPointer<VideoScrubber> scrubber;
        check(QStringLiteral("a film shows with a timeline"), co_await until(10, [&] {
                  scrubber = inPreview(static_cast<VideoScrubber*>(nullptr));
                  return preview && preview->showing() == u"video" && scrubber && scrubber->duration() > 1.5 &&
                         scrubber->timeline() && scrubber->timeline()->width() > 40;
              }));
        bool moved = false;
        if (scrubber && scrubber->duration() > 1.5) {
            // A drag of the timeline's knob from its start to a little past
            // the middle (the knob is at the left end at first).
            VideoScrubber::Timeline* line = scrubber->timeline();
            // The knob where the style draws it.
            QStyleOptionSlider option;
            option.initFrom(line);
            option.orientation = line->orientation();
            option.minimum = line->minimum();
            option.maximum = line->maximum();
            option.sliderPosition = line->sliderPosition();
            option.sliderValue = line->value();
            const QRect knob = line->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, line);
            const int y = line->height() / 2;
            const QPoint start = knob.isValid() ? knob.center() : QPoint(4, y);
            const QPoint end(start.x() + int(line->width() * 0.6), start.y());
            QTest::mousePress(line, Qt::LeftButton, {}, start);
            QTest::mouseMove(line, (start + end) / 2);
            QTest::mouseMove(line, end);
            QTest::mouseRelease(line, Qt::LeftButton, {}, end);
            const double dragged = line->fraction();
            if (dragged < 0.5)
                diag(QStringLiteral("film: the drag from (%1, %2) left the timeline at %3")
                         .arg(start.x())
                         .arg(start.y())
                         .arg(dragged));
            moved = co_await until(3, [&] {
                if (!scrubber || !scrubber->player() || !scrubber->timeline()) return false;
                const double spot = scrubber->timeline()->fraction();
                const double at = scrubber->player()->position();
                return spot > 0.5 && spot < 0.75 && std::isfinite(at) &&
                       std::abs(at - scrubber->duration() * spot) < 0.35;
            });
        }
        if (!scrubber)
            diag(QStringLiteral("film: no scrubber; selected %1").arg(selectedNames(pane).join(u',')));
        if (!moved && scrubber)
            diag(QStringLiteral("film: duration=%1 timeline=%2 (%4×%5, %6) player at %3")
                     .arg(scrubber->duration())
                     .arg(scrubber->timeline() ? scrubber->timeline()->fraction() : -1)
                     .arg(scrubber->player() ? scrubber->player()->position() : -1)
                     .arg(scrubber->timeline() ? scrubber->timeline()->width() : 0)
                     .arg(scrubber->timeline() ? scrubber->timeline()->height() : 0)
                     .arg(scrubber->timeline() && scrubber->timeline()->isEnabled() ? QStringLiteral("enabled")
                                                                                   : QStringLiteral("disabled")));
        check(QStringLiteral("scrubbing moves the film there"), moved);
        // Making a frame may take as long as the frame maker's own limit
        // (15 s for its program) on a busy machine: the wait outlasts it.
        const bool framed = co_await until(20, [&] {
            return scrubber && scrubber->lastThumbnail().has_value() &&
                   scrubber->timeText().startsWith(u"0:01 / 0:02");
        });
        if (!framed && scrubber)
            diag(QStringLiteral("film: time \"%1\", frame %2")
                     .arg(scrubber->timeText(),
                          scrubber->lastThumbnail() ? QStringLiteral("made") : QStringLiteral("none")));
        check(QStringLiteral("…and shows that frame and its time"), framed);
    } else {
        skip(QStringLiteral("a film shows with a timeline: ") + made.why);
        skip(QStringLiteral("scrubbing moves the film there: ") + made.why);
        skip(QStringLiteral("…and shows that frame and its time: ") + made.why);
    }

    if (module && module->header() && module->header()->closeButton()) click(module->header()->closeButton());
    co_await until(3, [&] { return !module; });
    pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5, [&] { return !pane || visibleNames(pane).contains(QStringLiteral("alpha.txt")); });
    auto removing = offThread([folder] { return removeAt(folder); });
    co_await removing;
}

// The pane back on the run's folder, listed, with no page over it.
Task<void> onRoot(Run& run) {
    QPointer<FolderViewController> pane = run.pane;
    if (!pane) co_return;
    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(10, [&] { return !pane || visibleNames(pane).contains(QStringLiteral("alpha.txt")); });
}

} // namespace

Task<void> pagesGroup(Run& run) {
    if (!run.pane || !run.window) co_return;
    co_await onRoot(run);
    co_await settingsKey(run);
    co_await onRoot(run);
    if (run.pane) co_await phoneSharing(run);
    co_await onRoot(run);
    if (run.pane) co_await previewPane(run);
    co_await onRoot(run);
}

} // namespace E2E
