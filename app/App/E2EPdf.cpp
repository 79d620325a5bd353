// The self-check's PDF group and its fixture writers: two PDFs combined
// into one through the menu's sheet, a PDF rotated from the menu, each
// undone with Ctrl+Z, and an unreadable PDF refused without being touched.
#include "App/E2E.h"
#include "App/E2EScenarios.h"

#include "App/CommandRouter.h"
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Pdf/PdfActions.h"
#include "Pdf/PdfTools.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/LocalFolder.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QUuid>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtTest/QTest>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <random>

using namespace kestrove;

namespace E2E {

// Writes one A5 page for each string. At 72 dots per inch a painter unit is one point, so the text
// box, from 36 to 336 across, fits the page's width of about 420. An empty list still gives one
// blank page.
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
        // Starting the painter has already opened the first page. Asking for a new one at index 0
        // too would put a blank page in front and make the page counts one too high.
        if (i > 0) writer.newPage();
        painter.drawText(QRect(36, 36, 300, 400), Qt::AlignLeft | Qt::TextWordWrap, pages.at(i));
    }
    // The document is completed here, so this result counts as well as that of begin().
    return painter.end();
}

bool writePicturePdf(const QByteArray& path) {
    // A noisy photo-like picture, no text layer.
    QImage picture(320, 240, QImage::Format_RGB32);
    // The fixed seed gives the same picture on every run.
    std::mt19937 noise(7);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            // n runs from 0 to 59, which keeps each colour within a byte: red reaches at most 90 +
            // 59 + 79 = 228, green 179, and blue stays between 160 - 59 = 101 and 219. qRgb
            // doesn't clamp, so larger steps would wrap round.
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

// Makes two seconds of ffmpeg's test pattern at ten frames a second, 20 frames in all. It blocks
// for up to 5 seconds to start and 30 to finish, so call it off the main thread. `why` may be null
// and is set only on failure.
bool writeFilm(const QByteArray& path, QString* why) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=duration=2:size=160x120:rate=10"), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), QString::fromUtf8(path)});
    if (!ffmpeg.waitForStarted(5000)) {
        if (why) *why = QStringLiteral("the ffmpeg program can't be started");
        return false;
    }
    // The exit code means something only after a normal exit, so it is tested last. After a
    // timeout the process is killed when the QProcess goes out of scope.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        if (why) *why = QStringLiteral("ffmpeg failed: ") + QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

namespace {

// The first page's turn in degrees, or -1 when the file can't be read.
int firstPageRotation(const QByteArray& path) {
    // qpdf throws on a file it can't parse, and here that is an expected answer, not an error to
    // pass on.
    try {
        QPDF pdf;
        // Keeps qpdf's remarks about odd files out of the self-check's output.
        pdf.setSuppressWarnings(true);
        pdf.processFile(path.constData());
        const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (pages.empty()) return -1;
        QPDFObjectHandle page = pages.front().getObjectHandle();
        QPDFObjectHandle rotate = page.getKey("/Rotate");
        // Brings the value into 0 to 359. The remainder keeps its sign in C++, so -90 stays -90,
        // then becomes 270; 450 becomes 90. A missing /Rotate counts as 0.
        return rotate.isInteger() ? int(((rotate.getIntValue() % 360) + 360) % 360) : 0;
    } catch (...) {
        return -1;
    }
}

// Looks in every visible top-level window, since a sheet or message can be a window of its own.
// The text has to match exactly; null when no such button is showing.
QPushButton* shownButton(const QString& text) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QPushButton* button : top->findChildren<QPushButton*>())
            if (button->isVisible() && button->text() == text) return button;
    }
    return nullptr;
}

bool removeAt(const QByteArray& path) {
    const FileCalls::Descriptor dir(FileCalls::openFolder(FileUrl::parentPath(path)));
    return dir.isOpen() && FileCalls::removeTree(dir.get(), FileUrl::lastPathComponent(path).constData()) == 0;
}

// Only an absolute TMPDIR is taken; when it is unset, empty or relative, /tmp is used.
QByteArray tmpFolder() {
    const QByteArray tmp = qgetenv("TMPDIR");
    return tmp.startsWith('/') ? tmp : QByteArrayLiteral("/tmp");
}

} // namespace

// Works in a folder of its own under the temporary folder, not in the run's root. The steps share
// its three files, so each change is undone before the next one starts.
Task<void> pdfGroup(Run& run) {
    FolderViewController* pane = run.pane;
    if (!pane || !run.window) co_return;
    // Six characters of a new UUID keep the folder apart from one an earlier run may have left.
    const QByteArray folder = FileUrl::joinPath(
        tmpFolder(), "kestrove-e2e-pdf-" +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1().left(6));
    const QByteArray one = FileUrl::joinPath(folder, "one.pdf");
    const QByteArray two = FileUrl::joinPath(folder, "two.pdf");
    const QByteArray broken = FileUrl::joinPath(folder, "broken.pdf");
    // Begins like a PDF but has no objects. The bytes are kept so the file can be compared with
    // them at the end.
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
    co_await until(10, [&] { return pane->visibleItems().count() == 3; });

    // Combine the two through the menu and its sheet.
    co_await selectByName(pane, QStringLiteral("one.pdf"));
    // By name the files are broken, one, two, so extending the selection one row down from one.pdf
    // adds two.pdf.
    press(Qt::Key_Down, Qt::ShiftModifier);
    co_await until(2, [&] { return selectedNames(pane).size() == 2; });
    if (!chooseMenuItem(run.window, QString::fromLatin1(PdfActions::combineCommand)))
        diag(QStringLiteral("Combine into One PDF… can't be chosen; selection ") + selectedNames(pane).join(u','));
    const bool asked = co_await until(5, [] { return shownButton(QStringLiteral("Combine")) != nullptr; });
    check(QStringLiteral("Combine asks for the order and the name"), asked);
    if (QPushButton* combine = shownButton(QStringLiteral("Combine"))) {
        // The sheet's name field (it offers "Combined"), typed into.
        QLineEdit* name = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* field = top->findChild<QLineEdit*>(QStringLiteral("CombineName"))) name = field;
        if (name) {
            // The name on offer has to be replaced; otherwise the typed text would be added to it
            // and Both.pdf would never appear.
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("Both"));
        }
        click(combine);
    }
    const QByteArray both = FileUrl::joinPath(folder, "Both.pdf");
    const bool made = co_await until(15, [&] { return exists(both); });
    if (!made) diag(QStringLiteral("after Combine the folder shows ") + visibleNames(pane).join(u','));
    auto counting = offThread([both] { return PdfTools::pageCount(FileUrl::fromPath(both)); });
    const int pages = made ? co_await counting : 0;
    // One page from one.pdf and two from two.pdf make three.
    check(QStringLiteral("Combine makes one PDF of all their pages"), made && pages == 3);
    // The file can be there before the job has ended, so Ctrl+Z waits until no job runs. The focus
    // goes to the file view first, so the key reaches the pane.
    co_await until(5, [] { return PdfActions::shared().running() == 0; });
    focusFileView(pane);
    press(Qt::Key_Z, Qt::ControlModifier);
    check(QStringLiteral("…and Undo removes it"), co_await until(5, [&] { return !exists(both); }));

    // Rotate from the menu, then undo.
    co_await until(5, [&] { return visibleNames(pane).contains(QStringLiteral("two.pdf")); });
    co_await selectByName(pane, QStringLiteral("two.pdf"));
    if (!CommandRouter::shared().perform(QString::fromLatin1(PdfActions::rotateCommand), 90))
        diag(QStringLiteral("Rotate PDF Right can't run; selection ") + selectedNames(pane).join(u','));
    // Starts a new read of the file at each call, away from the main thread.
    const auto rotation = [two]() {
        return offThread([two] { return firstPageRotation(two); });
    };
    bool turned = false;
    // Up to 50 tries 0.2 seconds apart, so about ten seconds plus the reads. A file that can't be
    // read at that moment gives -1 and simply counts as not turned yet.
    for (int i = 0; i < 50 && !turned; ++i) {
        co_await wait(0.2);
        auto reading = rotation();
        turned = co_await reading == 90;
    }
    check(QStringLiteral("Rotate turns the PDF's pages"), turned);
    co_await until(5, [] { return PdfActions::shared().running() == 0; });
    focusFileView(pane);
    press(Qt::Key_Z, Qt::ControlModifier);
    bool back = false;
    for (int i = 0; i < 50 && !back; ++i) {
        co_await wait(0.2);
        auto reading = rotation();
        // Compared with 0 exactly, so an unreadable file, which gives -1, doesn't pass for one
        // turned back.
        back = co_await reading == 0;
    }
    check(QStringLiteral("…and Undo turns them back"), back);

    // An unreadable PDF is refused and left as it was.
    co_await selectByName(pane, QStringLiteral("broken.pdf"));
    CommandRouter::shared().perform(QString::fromLatin1(PdfActions::rotateCommand), 90);
    co_await until(10, [] { return PdfActions::shared().running() == 0; });
    // Leaves time for a late write to reach the file before its bytes are compared.
    co_await wait(0.5);
    auto readingBroken = offThread([broken] {
        QFile file(QString::fromUtf8(broken));
        // A file that can't be opened gives no bytes, which differs from the bytes written, so the
        // check fails.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    });
    check(QStringLiteral("an unreadable PDF is refused and left untouched"), co_await readingBroken == brokenBytes);
    // Whatever told the user about it is dismissed.
    for (const QString& title : {QStringLiteral("OK"), QStringLiteral("Close")})
        if (QPushButton* dismiss = shownButton(title)) click(dismiss);

    // The pane goes back to the root before the folder it shows is deleted.
    pane->goTo(FileUrl::fromPath(run.root, true));
    co_await until(5, [&] {
        return FileUrl::standardized(pane->folder()) == FileUrl::standardized(FileUrl::fromPath(run.root, true));
    });
    auto removing = offThread([folder] { return removeAt(folder); });
    co_await removing;
}

} // namespace E2E
