// The self-check's PDF group and its fixture writers: two PDFs combined
// into one through the menu's sheet, a PDF rotated from the menu, split
// (every page and by a typed range), compressed, made searchable by text
// recognition and edited page by page on the Edit Pages page, each read
// back from the files and undone with Ctrl+Z, and an unreadable PDF refused
// without being touched.
#include "SelfCheck/E2E.h"
#include "SelfCheck/E2EScenarios.h"

#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/PagePresenter.h"
#include "Design/PaneOverlay.h"
#include "Operations/OperationCenter.h"
#include "Pdf/EditPagesView.h"
#include "Pdf/PdfActions.h"
#include "Pdf/PdfTools.h"
#include "Support/PdfEditing.h"
#include "Windows/ProblemsWindow.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QUuid>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>

#include <random>

using namespace kestrove;
using namespace Qt::StringLiterals;

namespace E2E {

// Draws one page per string. QPainter::begin already opens the first page, so newPage() runs from
// the second string on; an empty list still gives one blank page. At 72 dots per inch a unit is a
// point, and the 300 by 400 text box fits on A5 (about 420 by 595). Returns false when the file
// can't be opened for writing. The painter's end() finishes the document, so the file isn't
// complete before it.
bool writeTextPdf(const QByteArray& path, const QStringList& pages) {
    QPdfWriter writer(QString::fromUtf8(path));
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("Kestrove self-check"));
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    QFont font = painter.font();
    font.setPointSize(18);
    painter.setFont(font);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0) writer.newPage();
        painter.drawText(QRect(36, 36, 300, 400), Qt::AlignLeft | Qt::TextWordWrap, pages.at(i));
    }
    return painter.end();
}

bool writePicturePdf(const QByteArray& path) {
    // A noisy photo-like picture, no text layer.
    QImage picture(320, 240, QImage::Format_RGB32);
    // A fixed seed gives the same picture on every run. With n from 0 to 59 the channels stay
    // inside 0 to 255 without clamping: red peaks at 90 + 59 + 79 = 228 and blue bottoms out at
    // 160 + 0 - 59 = 101.
    std::mt19937 noise(7);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int n = int(noise() % 60);
            picture.setPixel(x, y, qRgb(90 + n + x / 4, 120 + n, 160 + n - y / 4));
        }
    QPdfWriter writer(QString::fromUtf8(path));
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    painter.drawImage(QRect(20, 20, 320, 240), picture);
    return painter.end();
}

// Writes a two-second film of 20 frames (10 a second, 160 by 120) with the ffmpeg program, which
// is looked up on the PATH. It can block for about 35 s, so call it off the UI thread. On failure
// it returns false and, when `why` isn't null, leaves a reason there that the caller can show for
// the checks it skips.
bool writeFilm(const QByteArray& path, QString* why) {
    QProcess ffmpeg;
    // "-y" overwrites an existing file without asking; the question would otherwise wait on an
    // input that nobody answers. "-v error" keeps the error stream down to real errors, so the
    // text copied into `why` stays short.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=duration=2:size=160x120:rate=10"), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), QString::fromUtf8(path)});
    if (!ffmpeg.waitForStarted(5000)) {
        if (why) *why = QStringLiteral("the ffmpeg program can't be started");
        return false;
    }
    // Three ways to fail end here: still running after 30 s, ended by a crash, or a non-zero exit
    // code. After a timeout the QProcess destructor kills the program.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("ffmpeg failed: ") +
                   QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

namespace {

// The turn of a page (0-based) in degrees, or -1 when the file can't be read.
int pageRotation(const QByteArray& path, int index) {
    // A missing editor, a file that won't open and an index out of range give the same -1, which
    // can't be mistaken for a real turn such as 0 or 90. A poll can therefore read it as "not
    // yet".
    PdfEditing::Editor* editor = PdfEditing::editor();
    std::unique_ptr<PdfEditing::Document> pdf = editor ? editor->openFile(path, nullptr) : nullptr;
    if (!pdf || index < 0 || index >= pdf->pageCount()) return -1;
    return pdf->rotation(index);
}

int firstPageRotation(const QByteArray& path) {
    return pageRotation(path, 0);
}

// Finds a push button by its exact text in whichever visible window holds it, so a sheet needn't
// be known beforehand. The first match wins, so the text must be unique among the shown buttons.
// The pointer isn't owned and the button may go away with its sheet: look it up again after a
// co_await instead of keeping it.
QPushButton* shownButton(const QString& text) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QPushButton* button : top->findChildren<QPushButton*>())
            if (button->isVisible() && button->text() == text) return button;
    }
    return nullptr;
}

// An unset, empty or relative TMPDIR falls back to /tmp. A relative one would make the fixture
// paths depend on the current directory.
QByteArray tmpFolder() {
    const QByteArray tmp = qgetenv("TMPDIR");
    return tmp.startsWith('/') ? tmp : QByteArrayLiteral("/tmp");
}

// A one-page PDF that is mostly a large noisy photo with one line of text
// under it: compression can make it much smaller while the text stays.
bool writePhotoPdf(const QByteArray& path) {
    // Random values over the full range of each channel leave little for lossless packing to gain.
    // The 1000 pixels are drawn across 500 points, two pixels to a point, so there is also
    // resolution to give up. The text's baseline at 672 lies 80 points below the picture's lower
    // edge (92 + 500 = 592), so the words stay clear of it.
    QImage picture(1000, 1000, QImage::Format_RGB32);
    std::mt19937 noise(11);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(int(noise() % 256), int(noise() % 256), int(noise() % 256)));
    QPdfWriter writer(QString::fromUtf8(path));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    painter.drawImage(QRect(56, 92, 500, 500), picture);
    QFont font = painter.font();
    font.setPointSize(28);
    painter.setFont(font);
    painter.drawText(QPoint(72, 672), QStringLiteral("Holiday report"));
    return painter.end();
}

// A scanned page: only a picture of white paper with a line of black
// lettering, no text layer.
bool writeScanPdf(const QByteArray& path, const QString& text) {
    QImage paper(1240, 1754, QImage::Format_RGB32);
    paper.fill(Qt::white);
    {
        // The inner block ends this painter before `paper` is drawn into the PDF, so the lettering
        // is finished and the image is no longer being painted on when it is read.
        QPainter pen(&paper);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(64);
        pen.setFont(font);
        pen.setPen(Qt::black);
        pen.drawText(QPoint(120, 354), text);
    }
    QPdfWriter writer(QString::fromUtf8(path));
    // The page measures as many points as the picture has pixels, and the margins are zero, so the
    // picture covers the page at one pixel to a point, without scaling or an offset.
    writer.setPageSize(QPageSize(QSizeF(1240, 1754), QPageSize::Point));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    painter.drawImage(QRect(0, 0, 1240, 1754), paper);
    return painter.end();
}

// The text of a page (0-based) as a reader extracts it; empty
// when the file, the page or its text is missing. Blocks.
QString pageWords(const QByteArray& path, int page) {
    // Exceptions are turned into an empty text because the polls call this while a file may still
    // be missing or half written; the poll then just tries again. `page` must be 0 or more, as
    // only the upper end is checked.
    try {
        const std::unique_ptr<PdfTools::RenderedDocument> doc =
            PdfTools::openForDrawing(FileUrl::fromPath(path));
        if (!doc || page >= doc->pageCount()) return {};
        // Runs of blanks, tabs and line ends read as one blank, as a search does.
        return doc->document().pageText(page).simplified();
    } catch (...) {
        return {};
    }
}

int pageCountOf(const QByteArray& path) {
    return PdfTools::pageCount(FileUrl::fromPath(path));
}

// Polls `probe` on the script's worker (it reads files) every 0.2 s until it
// holds or the time is up.
Task<bool> filesShow(double seconds, std::function<bool()> probe) {
    // The probe runs at least once, and its answer is looked at before the clock, so a probe that
    // began in time and succeeds late still counts. `probe` is taken by value to live in the
    // coroutine's frame, since the caller's lambda is gone once this suspends. It runs on another
    // thread: let it capture paths by value and leave widgets alone.
    const double limit = waitLimit(seconds);
    QElapsedTimer since;
    since.start();
    for (;;) {
        auto reading = offThread([probe] { return probe(); });
        if (co_await reading) co_return true;
        if (since.elapsed() > qint64(limit * 1000)) co_return false;
        co_await wait(0.2);
    }
}

// Like shownButton, but by object name, for controls such as the sheets' choices that may not be
// push buttons. The name doesn't depend on the text shown.
QAbstractButton* shownNamed(const QString& objectName) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QAbstractButton* button : top->findChildren<QAbstractButton*>(objectName))
            if (button->isVisible()) return button;
    }
    return nullptr;
}

// Tells whether the page over this pane is the given tool. No pane, no page or a page without a
// kind all count as no, so it can also be polled while a page closes.
bool showsPdfTool(FolderViewController* pane, const char* identifier) {
    if (!pane || !pane->pages() || !pane->pages()->overlay()) return false;
    const auto& kind = pane->pages()->overlay()->kind;
    return kind && kind->isTool(QString::fromLatin1(identifier));
}

// Searches the pane's whole window, not just the pane, and takes the first visible view. It relies
// on a single Edit Pages page being shown in that window.
PdfPagesView* shownPagesView(FolderViewController* pane) {
    if (!pane || !pane->window()) return nullptr;
    for (PdfPagesView* view : views<PdfPagesView>(pane->window()))
        if (view->isVisible()) return view;
    return nullptr;
}

void undoInPane(FolderViewController* pane) {
    // Ctrl+Z goes to whatever has the focus, and after a sheet or page that may be something other
    // than the files, so the file view is focused first. The undo itself finishes later; callers
    // poll the files for its effect.
    focusFileView(pane);
    press(Qt::Key_Z, Qt::ControlModifier);
}

// Edit Pages from the menu, driven by clicks on its tiles and buttons.
Task<void> edits(Run& run, FolderViewController* pane, QByteArray folder) {
    // Needs three.pdf with its three "Gamma page" texts. Two rounds run on it, Save and then Save
    // as Copy, and each is undone, so the folder ends up as it began.
    const QByteArray three = FileUrl::joinPath(folder, "three.pdf");
    const QByteArray copy = FileUrl::joinPath(folder, "three (edited).pdf");
    co_await until(5, [] { return PdfActions::shared().running() == 0; });
    co_await selectByName(pane, QStringLiteral("three.pdf"));
    chooseMenuItem(run.window, QString::fromLatin1(PdfActions::editPagesCommand));
    PdfPagesView* view = nullptr;
    // The view is looked up afresh at each poll, and the tile count is part of the condition: the
    // clicks below go by tile position and need all three tiles there.
    const bool opened = co_await until(5, [&] {
        view = shownPagesView(pane);
        return view && showsPdfTool(pane, PdfPagesModel::toolIdentifier) && view->tiles().size() == 3;
    });
    check(QStringLiteral("Edit Pages opens over the pane with a tile for every page"), opened);
    if (!opened) co_return;
    // Saving closes the page and may delete the view while this coroutine waits. The QPointer then
    // turns null, and the helpers below do nothing instead of using a dead view.
    QPointer<PdfPagesView> page(view);
    // Captures `page` by reference, as the other helpers do, so they act on the new view when the
    // second round assigns it.
    const auto tileAt = [&](int position) -> PageTile* {
        return page && position < page->tiles().size() ? page->tiles().at(position) : nullptr;
    };
    const auto clickCommand = [&](const char* title) {
        if (QToolButton* button = page ? page->commandButton(QString::fromLatin1(title)) : nullptr)
            click(button);
    };
    // The source page numbers (0-based) in their present order; a page taken out no longer
    // appears. The untouched document gives 0, 1, 2.
    const auto sources = [&] {
        QList<int> order;
        if (page)
            for (const PdfPagesModel::Slot& slot : page->model()->slots())
                order.append(slot.source);
        return order;
    };
    // Traced by source page: the last tile goes two places earlier, 0 1 2 to 0 2 1 to 2 0 1. The
    // tile now at position 1, source 0, is turned right, and the one at position 2, source 1, is
    // taken out. That leaves 2 0. The second "Earlier" relies on the moved page staying selected.
    if (PageTile* last = tileAt(2)) click(last);
    clickCommand("Earlier");
    clickCommand("Earlier");
    // The next tile is found by position, so the event loop gets a moment to bring the tiles into
    // the new order first.
    co_await wait(0.1);
    if (PageTile* tile = tileAt(1)) click(tile);
    clickCommand("Turn Right");
    co_await wait(0.1);
    if (PageTile* tile = tileAt(2)) click(tile);
    clickCommand("Remove");
    const bool counted = co_await until(2, [&] {
        return page && sources() == QList<int>{2, 0} && page->summary()->text().contains(u"1 taken out") &&
               page->summary()->text().contains(u"1 turned");
    });
    if (!counted && page) {
        QStringList order;
        for (int source : sources())
            order.append(QString::number(source));
        diag(u"pages now [%1], summary “%2”"_s.arg(order.join(u','), page->summary()->text()));
    }
    check(QStringLiteral("Edit Pages counts what will change"), counted);
    if (page && page->saveButton()) click(page->saveButton());
    // The saved file must match the edits: two pages, the former third one first, and the former
    // first one second with its quarter turn.
    auto filesProbe1 = filesShow(20, [=] {
        return pageCountOf(three) == 2 && pageWords(three, 0) == u"Gamma page 3" &&
               pageRotation(three, 1) == 90;
    });
    const bool saved = co_await filesProbe1;
    const bool closed = co_await until(3, [&] { return !showsPdfTool(pane, PdfPagesModel::toolIdentifier); });
    check(QStringLiteral("Save puts the edited PDF in place and closes the page"), saved && closed);
    // Undo has to be on offer before Ctrl+Z is pressed; a key sent too early would find nothing to
    // undo and the check below would wait in vain.
    co_await until(3, [] { return PdfActions::center().canUndo(); });
    undoInPane(pane);
    // "Gamma page 2" is the page that was taken out, so finding it again at index 1 tells the
    // original from the edited file.
    auto filesProbe2 =
        filesShow(20, [=] { return pageCountOf(three) == 3 && pageWords(three, 1) == u"Gamma page 2"; });
    check(QStringLiteral("…and Undo brings the original back"), co_await filesProbe2);

    // The pane's listing can lag behind the files, and a name can be selected only once it is
    // listed.
    co_await until(5, [&] { return visibleNames(pane).contains(QStringLiteral("three.pdf")); });
    co_await selectByName(pane, QStringLiteral("three.pdf"));
    chooseMenuItem(run.window, QString::fromLatin1(PdfActions::editPagesCommand));
    const bool again = co_await until(5, [&] {
        page = shownPagesView(pane);
        return page && page->tiles().size() == 3;
    });
    if (!again) co_return;
    // Repeating the first page gives 0 0 1 2: four pages, with "Gamma page 1" at index 1 as well,
    // where the original has "Gamma page 2". The original must keep its three pages.
    if (PageTile* first = tileAt(0)) click(first);
    clickCommand("Repeat");
    if (page && page->saveCopyButton()) click(page->saveCopyButton());
    auto filesProbe3 = filesShow(20, [=] {
        return pageCountOf(copy) == 4 && pageCountOf(three) == 3 && pageWords(copy, 1) == u"Gamma page 1";
    });
    check(QStringLiteral("Save as Copy writes a new PDF beside it and leaves the original"),
          co_await filesProbe3);
    // The page has to be gone before the file view can take the focus for Ctrl+Z.
    co_await until(3, [&] { return !showsPdfTool(pane, PdfPagesModel::toolIdentifier); });
    undoInPane(pane);
    check(QStringLiteral("…and Undo removes the copy"),
          co_await untilSettled(20, [&] { return !exists(copy); }));
}

// Split, Compress, Make Searchable and Edit Pages, each from the PDF menu
// with its sheet or page answered by clicks, read back from the files, and
// each undone with Ctrl+Z.
Task<void> pdfToolScenarios(Run& run, FolderViewController* pane, QByteArray folder) {
    // Expects two.pdf, written by pdfGroup, in the folder and listed. Each tool's result is undone
    // before the next one starts, so output names such as "two (page 2).pdf" are free again and
    // later steps find the fixtures unchanged. `folder` is taken by value because it must outlive
    // the suspensions.
    const auto at = [folder](const char* name) { return FileUrl::joinPath(folder, name); };
    const QByteArray two = at("two.pdf");
    const QByteArray photo = at("photo.pdf");
    const QByteArray scan = at("scan.pdf");
    const QByteArray three = at("three.pdf");
    auto making = offThread([=] {
        return writePhotoPdf(photo) && writeScanPdf(scan, QStringLiteral("Harbour invoice 2026")) &&
               writeTextPdf(three, {QStringLiteral("Gamma page 1"), QStringLiteral("Gamma page 2"),
                                    QStringLiteral("Gamma page 3")});
    });
    const bool made = co_await making;
    if (!made) diag(QStringLiteral("the photo, scan or three-page PDF couldn't be written"));
    co_await until(10, [&] { return visibleNames(pane).contains(QStringLiteral("three.pdf")); });

    // Split every page, then by a range typed into the sheet.
    const QByteArray page1 = at("two (page 1).pdf");
    const QByteArray page2 = at("two (page 2).pdf");
    // Actions run in the background; the next one is chosen when none is running, so that results
    // and undo steps don't mix.
    co_await until(3, [] { return PdfActions::shared().running() == 0; });
    co_await selectByName(pane, QStringLiteral("two.pdf"));
    chooseMenuItem(run.window, QString::fromLatin1(PdfActions::splitCommand));
    // Remembered now because the button goes away with the sheet. The sheet is answered as it
    // opens, and that has to mean one file for each page.
    const bool splitAsked = co_await until(5, [] { return shownButton(QStringLiteral("Split")) != nullptr; });
    if (QPushButton* split = shownButton(QStringLiteral("Split"))) click(split);
    auto filesProbe4 = filesShow(20, [=] {
        return pageWords(page1, 0) == u"Page one of two" && pageCountOf(page2) == 1 &&
               pageWords(page2, 0) == u"Page two of two";
    });
    const bool everyPage = co_await filesProbe4;
    check(QStringLiteral("Split makes one PDF for every page"), splitAsked && everyPage);
    co_await until(5, [] { return PdfActions::shared().running() == 0; });
    undoInPane(pane);
    // two.pdf must still exist: Split leaves its source alone, and its undo may remove only what
    // was made.
    check(QStringLiteral("…and Undo removes the split pages"),
          co_await untilSettled(20, [&] { return !exists(page1) && !exists(page2) && exists(two); }));

    co_await until(5, [&] { return !visibleNames(pane).contains(QStringLiteral("two (page 1).pdf")); });
    co_await selectByName(pane, QStringLiteral("two.pdf"));
    chooseMenuItem(run.window, QString::fromLatin1(PdfActions::splitCommand));
    co_await until(5, [] { return shownNamed(QStringLiteral("SplitRanges")) != nullptr; });
    if (QAbstractButton* ranges = shownNamed(QStringLiteral("SplitRanges"))) click(ranges);
    QLineEdit* field = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* f = top->findChild<QLineEdit*>(QStringLiteral("SplitRangesField")); f && f->isVisible())
            field = f;
    if (field) {
        field->setFocus();
        // An open range runs from its number to the last page. In a two-page file "2-" is just
        // page 2, so no file for page 1 may appear.
        QTest::keyClicks(field, QStringLiteral("2-"));
    }
    QPushButton* split = shownButton(QStringLiteral("Split"));
    // Read before the click, since the sheet may be gone afterwards. A disabled button would mean
    // that the typed range wasn't accepted.
    const bool canSplit = split && split->isEnabled();
    if (split) click(split);
    auto filesProbe5 = filesShow(20, [=] { return pageWords(page2, 0) == u"Page two of two"; });
    const bool byRange = co_await filesProbe5;
    check(QStringLiteral("Split by a typed range (“2-”) makes the file of page 2"),
          canSplit && byRange && !exists(page1));
    co_await until(5, [] { return PdfActions::shared().running() == 0; });
    undoInPane(pane);
    // Waits without a check, as undoing a split is checked above; it only makes sure the file is
    // gone before the next tool runs.
    co_await untilSettled(20, [&] { return !exists(page2); });

    // Edit Pages: move the last page first, turn one, take one out, save.
    co_await edits(run, pane, folder);

    // Compress at the smallest setting, replacing the original.
    const QByteArray photoBytes = photo;
    // `photoBytes` holds the path of photo.pdf, not its content. The size taken here serves twice:
    // for the comparison after compressing and for recognising the original after Undo.
    auto sizing = offThread([photoBytes] { return PdfTools::size(FileUrl::fromPath(photoBytes)); });
    const int64_t before = co_await sizing;
    co_await selectByName(pane, QStringLiteral("photo.pdf"));
    chooseMenuItem(run.window, QString::fromLatin1(PdfActions::compressCommand));
    co_await until(5, [] { return shownNamed(QStringLiteral("CompressLevel-smallest")) != nullptr; });
    if (QAbstractButton* smallest = shownNamed(QStringLiteral("CompressLevel-smallest"))) click(smallest);
    // Waits for the button to be enabled, not merely shown, because a click on a disabled button
    // does nothing.
    const bool measured = co_await until(30, [] {
        QPushButton* replace = shownButton(QStringLiteral("Replace Original"));
        return replace && replace->isEnabled();
    });
    if (QPushButton* replace = shownButton(QStringLiteral("Replace Original")); replace && measured)
        click(replace);
    // The new size must be above zero, so an empty file can't pass as a small one, and under half
    // the old one: from 400000 bytes, 199999 passes and 200000 doesn't. The text must still be
    // extractable, so a page flattened into a picture fails.
    auto filesProbe6 = filesShow(20, [=] {
        const int64_t after = PdfTools::size(FileUrl::fromPath(photoBytes));
        return after > 0 && after < before / 2 && pageWords(photoBytes, 0) == u"Holiday report";
    });
    const bool smaller = co_await filesProbe6;
    if (!smaller) {
        auto after = offThread([photoBytes] {
            return std::make_pair(PdfTools::size(FileUrl::fromPath(photoBytes)), pageWords(photoBytes, 0));
        });
        const auto [bytes, text] = co_await after;
        // The text and the last value go into one arg() call, which fills both places at once. In
        // separate calls a "%4" inside the extracted text would be taken for a place to fill.
        diag(QStringLiteral("photo.pdf %1 bytes before, %2 after, its text “%3”; measured %4")
                 .arg(before)
                 .arg(bytes)
                 .arg(text, measured ? QStringLiteral("yes") : QStringLiteral("no")));
    }
    check(QStringLiteral("Compress replaces the PDF with one under half the size that keeps its text"),
          smaller);
    // With no result the sheet is still open and would stand in the way of the remaining steps, so
    // it is cancelled.
    if (!measured)
        if (QPushButton* cancel = shownButton(QStringLiteral("Cancel"))) click(cancel);
    co_await until(5, [] { return PdfActions::shared().running() == 0; });
    undoInPane(pane);
    // The equal size is enough to tell the files apart, as the compressed one is under half of it.
    auto filesProbe7 = filesShow(20, [=] { return PdfTools::size(FileUrl::fromPath(photoBytes)) == before; });
    check(QStringLiteral("…and Undo brings the original back"), co_await filesProbe7);

    // Make Searchable: text recognition writes a copy with a text layer.
    const QByteArray searchable = at("scan (searchable).pdf");
    co_await selectByName(pane, QStringLiteral("scan.pdf"));
    QElapsedTimer reading;
    reading.start();
    chooseMenuItem(run.window, QString::fromLatin1(PdfActions::searchableCommand));
    // Recognition is slow, hence the long limit. The copy counts once no action is running, so it
    // isn't read while still being written.
    co_await untilSettled(100, [&] { return exists(searchable) && PdfActions::shared().running() == 0; });
    info(QStringLiteral("text recognition took %1 s").arg(reading.elapsed() / 1000));
    auto words = offThread([=] { return std::make_pair(pageWords(searchable, 0), pageWords(scan, 0)); });
    // The scan itself must have no text, which shows that the words in the copy come from
    // recognition. Case is ignored and the number in the line isn't asked for, so a misread digit
    // doesn't fail the check.
    const auto [found, original] = co_await words;
    if (!found.toLower().contains(u"harbour invoice") || !original.isEmpty())
        diag(u"made: %1, text: “%2”, the original's text: “%3”"_s.arg(
            exists(searchable) ? u"true"_s : u"false"_s, found, original));
    check(QStringLiteral("Make Searchable writes a copy whose text can be found"),
          found.toLower().contains(u"harbour invoice") && original.isEmpty());
    undoInPane(pane);
    check(QStringLiteral("…and Undo removes the searchable copy"),
          co_await untilSettled(20, [&] { return !exists(searchable) && exists(scan); }));
}

} // namespace

// Works in a folder of its own outside the run's folder. Fixtures come first, then Combine,
// Rotate, the other tools and the refusal, with each change undone before the next step because
// they share two.pdf. At the end the pane goes back to the run's folder and the fixtures are
// removed.
Task<void> pdfGroup(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane || !run.window) co_return;
    // Six hex digits of a new UUID, as in "kestrove-e2e-pdf-3F9A1C", keep a run apart from
    // leftovers of earlier ones and from another run at the same time.
    const QByteArray folder = FileUrl::joinPath(
        tmpFolder(), "kestrove-e2e-pdf-" +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(6));
    const QByteArray one = FileUrl::joinPath(folder, "one.pdf");
    const QByteArray two = FileUrl::joinPath(folder, "two.pdf");
    const QByteArray broken = FileUrl::joinPath(folder, "broken.pdf");
    // Starts with a PDF header, but there is no document behind it. The exact bytes are kept to
    // compare with after the refusal.
    const QByteArray brokenBytes = "%PDF-1.4\nthis is not a PDF body\n";
    auto making = offThread([=] {
        LocalFolder::makeFolders(folder);
        AtomicFile::write(broken, brokenBytes, 0644);
        return writeTextPdf(one, {QStringLiteral("The first page")}) &&
               writeTextPdf(two, {QStringLiteral("Page one of two"), QStringLiteral("Page two of two")});
    });
    check(QStringLiteral("the PDF fixture writer makes readable PDFs"), co_await making);

    pane->hideOverlay();
    pane->goTo(FileUrl::fromPath(folder, true));
    // The three are one.pdf, two.pdf and broken.pdf; the other fixtures are written later.
    co_await until(10, [&] { return pane->visibleItems().count() == 3; });

    // Combine the two through the menu and its sheet.
    co_await selectByName(pane, QStringLiteral("one.pdf"));
    // Extends the selection by one row, which relies on two.pdf being listed right below one.pdf,
    // as it is in name order.
    press(Qt::Key_Down, Qt::ShiftModifier);
    co_await until(2, [&] { return selectedNames(pane).size() == 2; });
    // The right-click menu's Quick Actions offer the PDF tools, Combine
    // among them and able to act on two.
    {
        // The menu belongs to this block and is deleted at its end; it is never popped up.
        std::unique_ptr<QMenu> menu(pane->contextMenu(pane->selectedItems()));
        QMenu* quick = nullptr;
        if (menu)
            for (QAction* action : menu->actions())
                if (action->text().remove(u'&') == L("Quick Actions") && action->menu())
                    quick = action->menu();
        // Sent by hand because the submenu isn't really opened: items filled in or enabled on
        // showing need this signal first. aboutToHide below completes the pair.
        if (quick) Q_EMIT quick->aboutToShow();
        QAction* combineItem = nullptr;
        if (quick)
            for (QAction* action : quick->actions())
                if (!combineItem && action->text().remove(u'&').startsWith(u"Combine")) combineItem = action;
        check(QStringLiteral("PDF tools appear under Quick Actions for PDFs, with Combine enabled for two"),
              combineItem && combineItem->isEnabled() && combineItem->isVisible());
        if (quick) Q_EMIT quick->aboutToHide();
    }
    if (!chooseMenuItem(run.window, QString::fromLatin1(PdfActions::combineCommand)))
        diag(QStringLiteral("Combine into One PDF… can't be chosen; selection ") +
             selectedNames(pane).join(u','));
    const bool asked = co_await until(5, [] { return shownButton(QStringLiteral("Combine")) != nullptr; });
    check(QStringLiteral("Combine asks for the order and the name"), asked);
    if (QPushButton* combine = shownButton(QStringLiteral("Combine"))) {
        // The sheet's name field (it offers "Combined"), typed into.
        QLineEdit* name = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* field = top->findChild<QLineEdit*>(QStringLiteral("CombineName"))) name = field;
        if (name) {
            // Selects the offered name so that typing replaces it; otherwise the file might not be
            // called Both.pdf, which is awaited below.
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("Both"));
        }
        // The first file is moved after the second: its row clicked, then Move Down.
        QWidget* sheet = combine->window();
        auto* table = sheet ? sheet->findChild<QAbstractItemView*>(QStringLiteral("CombineTable")) : nullptr;
        QToolButton* down = nullptr;
        // The button is recognised by its accessible name, so it is found even if it shows just an
        // icon.
        if (sheet)
            for (QToolButton* button : sheet->findChildren<QToolButton*>())
                if (button->isVisible() && button->accessibleName() == u"Move Down") down = button;
        if (table && table->model() && table->model()->rowCount() == 2) {
            const QRect first = table->visualRect(table->model()->index(0, 0));
            // visualRect gives viewport coordinates, so the click goes to the viewport and not to
            // the table itself.
            click(table->viewport(), first.center());
        }
        if (down && down->isEnabled())
            click(down);
        else
            diag(QStringLiteral("the Combine sheet shows no Move Down it can use"));
        click(combine);
    }
    const QByteArray both = FileUrl::joinPath(folder, "Both.pdf");
    const bool made = co_await untilSettled(30, [&] { return exists(both); });
    if (!made) diag(QStringLiteral("after Combine the folder shows ") + visibleNames(pane).join(u','));
    // The file can exist before the action has ended. Waiting here lets the reading below see the
    // finished file and Ctrl+Z find the finished action.
    co_await until(5, [] { return PdfActions::shared().running() == 0; });
    struct Combined {
        int pages = 0;
        QString first, last;
    };
    auto counting = offThread([both] {
        return Combined{PdfTools::pageCount(FileUrl::fromPath(both)), pageWords(both, 0), pageWords(both, 2)};
    });
    Combined combined;
    if (made) combined = co_await counting; // (a co_await inside ?: miscompiles here)
    // Without the file `combined` keeps its zero pages and empty texts, so this check and the next
    // fail instead of reading something stale.
    check(QStringLiteral("Combine makes one PDF of all their pages"), made && combined.pages == 3);
    // one.pdf was moved below two.pdf, so the pages are two's first, two's second and one's single
    // page at index 2. In the untouched order "The first page" would come first.
    check(QStringLiteral("…in the order chosen in its sheet"),
          combined.first == u"Page one of two" && combined.last == u"The first page");
    focusFileView(pane);
    press(Qt::Key_Z, Qt::ControlModifier);
    check(QStringLiteral("…and Undo removes it"), co_await untilSettled(20, [&] { return !exists(both); }));

    // Rotate from the menu, then undo.
    co_await until(5, [&] { return visibleNames(pane).contains(QStringLiteral("two.pdf")); });
    co_await selectByName(pane, QStringLiteral("two.pdf"));
    if (!chooseMenuItem(run.window, QString::fromLatin1(PdfActions::rotateCommand), 90))
        diag(QStringLiteral("Rotate PDF Right can't run; selection ") + selectedNames(pane).join(u','));
    // Every page turned (-1 until the file reads with each page at 90).
    const auto rotation = [two]() {
        // Both pages must agree: 90 and 90 give 90, while 90 and 0 give -1. An unreadable file
        // gives -1 as well, so a partly done or half-written result doesn't end the polls below.
        return offThread([two] {
            const int first = firstPageRotation(two);
            return first == pageRotation(two, 1) ? first : -1;
        });
    };
    bool turned = false;
    const double turnedLimit = waitLimit(10);
    QElapsedTimer turnedSince;
    turnedSince.start();
    // Polls by hand, because each look at the file is made on the worker and awaited. The pause
    // comes before the reading, so the action gets time even on the first round.
    while (!turned && turnedSince.elapsed() < qint64(turnedLimit * 1000)) {
        co_await wait(0.2);
        auto reading = rotation();
        turned = co_await reading == 90;
    }
    check(QStringLiteral("Rotate turns every page of the PDF"), turned);
    co_await until(5, [] { return PdfActions::shared().running() == 0; });
    focusFileView(pane);
    press(Qt::Key_Z, Qt::ControlModifier);
    bool back = false;
    const double backLimit = waitLimit(10);
    QElapsedTimer backSince;
    backSince.start();
    while (!back && backSince.elapsed() < qint64(backLimit * 1000)) {
        co_await wait(0.2);
        auto reading = rotation();
        // The fixture's pages have no turn, so 0 on both is the original state; -1 from an
        // unreadable file doesn't count as undone.
        back = co_await reading == 0;
    }
    check(QStringLiteral("…and Undo turns them back"), back);

    co_await pdfToolScenarios(run, pane, folder);

    // An unreadable PDF is refused and left as it was.
    co_await selectByName(pane, QStringLiteral("broken.pdf"));
    chooseMenuItem(run.window, QString::fromLatin1(PdfActions::rotateCommand), 90);
    co_await until(10, [] { return PdfActions::shared().running() == 0; });
    // A refusal may come before anything starts running, and then the wait above ends at once. The
    // extra half second gives a late write the chance to show up in the comparison below.
    co_await wait(0.5);
    auto readingBroken = offThread([broken] {
        QFile file(QString::fromUtf8(broken));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    });
    const bool untouched = co_await readingBroken == brokenBytes;
    // The refusal is in the Problems list, by the file's name.
    chooseMenuItem(run.window, QStringLiteral("showProblems:"));
    const bool listed = co_await until(5, [] {
        QTableWidget* table = ProblemsWindow::shared().table();
        if (!table || !table->isVisible()) return false;
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column) {
                // The table's texts may sit in widgets placed in its cells, so the labels inside
                // those are searched. findChildren leaves out the widget itself, which is why a
                // cell that is a label is added separately. An empty cell gives null and no
                // labels.
                QWidget* cell = table->cellWidget(row, column);
                QList<QLabel*> labels = cell ? cell->findChildren<QLabel*>() : QList<QLabel*>();
                if (auto* label = qobject_cast<QLabel*>(cell)) labels.append(label);
                for (QLabel* label : labels)
                    if (label->isVisible() && label->text().contains(QStringLiteral("broken.pdf")))
                        return true;
            }
        return false;
    });
    // Closed before the buttons are looked for below, so that a "Close" or "OK" found there
    // belongs to another message.
    ProblemsWindow::shared().close();
    check(QStringLiteral("an unreadable PDF is refused and left untouched"), untouched && listed);
    // Whatever told the user about it is dismissed.
    for (const QString& title : {QStringLiteral("OK"), QStringLiteral("Close")})
        if (QPushButton* dismiss = shownButton(title)) click(dismiss);

    pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5, [&] {
        // Both addresses are standardized first, so that a difference in spelling alone doesn't
        // keep them from matching.
        return FileUrl::standardized(pane->folder()) ==
               FileUrl::standardized(FileUrl::fromPath(run.root, true));
    });
    // Removed after the pane has been sent back to the run's folder, so it isn't left showing a
    // folder that no longer exists.
    auto removing = offThread([folder] { return removeAt(folder); });
    co_await removing;
}

} // namespace E2E
