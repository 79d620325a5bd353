// The Quick Actions: which actions the submenu offers for a selection, and
// the jobs behind them: one file after another, one undo record for what
// they made, the made files selected, failures reported together, and Stop
// ending a job before its next file without a report.
#include "AlertAnswers.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/Modal.h"
#include "FileOps/CancelFlag.h"
#include "Media/QuickActions.h"
#include "Operations/OperationCenter.h"
#include "Pdf/ConverterPdfs.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// Answers every alert with its first button and keeps what it said.
struct Alerts {
    QStringList messages;
    QStringList details;
    // What answered alerts before this object. The destructor puts it back, so that no alert calls
    // into an object that is gone.
    test::AlertAnswer previous;
    Alerts() {
        // The callback holds a pointer to this object, so the object must stay where it is for as
        // long as it answers. Both lists grow together: the same index belongs to the same alert.
        previous = test::answerAlerts([this](PaneAlert& alert) {
            messages.append(alert.messageText);
            details.append(alert.informativeText);
            return PaneAlert::firstButton;
        });
    }
    ~Alerts() { test::answerAlerts(previous); }
};

// The format is given apart from the name and must fit its ending, as save() goes by the format
// passed here. A failed ASSERT leaves just this helper, and the calling test goes on.
void writePicture(const TempDir& dir, const QByteArray& name, const char* format = "JPEG") {
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    ASSERT_TRUE(image.save(QString::fromUtf8(dir.path(name)), format)) << name.constData();
}

// The fixture folder: pictures, a film, a PDF, a text file and a folder.
void fill(const TempDir& dir) {
    writePicture(dir, "a.png", "PNG");
    writePicture(dir, "b.jpg");
    // Neither the film nor the PDF has real content. That is enough here, because the tests using
    // this folder build menus and convert nothing.
    dir.writeFile("clip.mov", QByteArray(3000, 'v'));
    dir.writeFile("doc.pdf", "%PDF-1.4\n");
    dir.writeFile("notes.txt", "hello");
    dir.makeFolder("Folder");
}

// A name that can't be made into an item fails the test but is left out of the list, so the caller
// still gets items it can use.
QList<FileItem> itemsOf(const TempDir& dir, const QList<QByteArray>& names) {
    QList<FileItem> items;
    for (const QByteArray& name : names) {
        const std::optional<FileItem> item = FileItem::make(dir.url(name));
        EXPECT_TRUE(item) << name.constData();
        if (item) items.append(*item);
    }
    return items;
}

// The submenu's entries: "## " heads a section, "--" is a separator, " >"
// ends a submenu's title.
QStringList entries(QMenu* menu) {
    QStringList list;
    for (QAction* action : menu->actions()) {
        // Qt's menu sections are separators that carry a text; an empty text tells a plain line
        // from a heading.
        if (action->isSeparator())
            list.append(action->text().isEmpty() ? QStringLiteral("--") : QStringLiteral("## ") + action->text());
        else
            list.append(action->text() + (action->menu() ? QStringLiteral(" >") : QString()));
    }
    return list;
}

// The submenu as text. No action at all, which is how a selection with nothing to offer is
// answered, gives an empty list.
QStringList offered(const TempDir& dir, const QList<QByteArray>& names, QMenu& holder) {
    QAction* item = QuickActions::menuFor(itemsOf(dir, names), &holder);
    if (!item) return {};
    EXPECT_EQ(item->text(), QStringLiteral("Quick Actions"));
    EXPECT_TRUE(item->menu());
    return item->menu() ? entries(item->menu()) : QStringList();
}

// Looks at the menu's own entries by their exact title and doesn't go into submenus; null when
// there is none.
QAction* find(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (action->text() == title) return action;
    return nullptr;
}

// Waits until no job is running, with a long limit because real pictures are converted. Tests call
// it before they look at files or history.
void waitForJobs() {
    ASSERT_TRUE(waitFor([] { return QuickActions::runningJobs() == 0; }, 60000));
}

bool exists(const TempDir& dir, const QByteArray& name) {
    return QFile::exists(QString::fromUtf8(dir.path(name)));
}

TEST(QuickActions, TheSubmenuOffersWhatFitsTheSelection) {
    TempDir dir;
    fill(dir);
    const QStringList pdf = {"Edit Pages…", "Split PDF…", "Compress PDF…", "Make PDF Searchable",
                             "Rotate PDF Left", "Rotate PDF Right", "Rotate PDF Upside Down"};
    // A PDF selected together with a picture can be combined, so the command is expected right
    // after "Edit Pages…".
    QStringList pdfWithCombine = pdf;
    pdfWithCombine.insert(1, QStringLiteral("Combine into One PDF…"));
    // The table shows several rules. A picture isn't offered its own format: a.png alone has no
    // PNG, but with b.jpg both formats are there. Pictures get their section when nothing else is
    // selected, while PDFs keep theirs beside other files. Shrink counts the files it can shrink:
    // a folder, a picture and a PDF give "Shrink 2 Items". With one such file among two it is left
    // out.
    const struct {
        QList<QByteArray> names;
        QStringList expected;
    } cases[] = {
        {{"notes.txt"}, {}},
        {{"a.png"},
         {"## Picture", "Convert to JPG", "Convert to HEIC", "Convert to TIFF", "Resize >", "Make PDF", "--",
          "Shrink “a.png”"}},
        {{"b.jpg", "a.png"},
         {"## Pictures", "Convert to JPG", "Convert to PNG", "Convert to HEIC", "Convert to TIFF", "Resize >",
          "Combine into One PDF", "--", "Shrink 2 Items"}},
        {{"clip.mov"},
         {"## Video", "Make GIF", "Save Sound as M4A", "Convert to MP4 (plays everywhere)",
          "Convert to HEVC (half the size)", "--", "Shrink “clip.mov”"}},
        {{"doc.pdf"}, QStringList{"## PDF"} + pdf + QStringList{"--", "Shrink “doc.pdf”"}},
        {{"a.png", "clip.mov"}, {"--", "Shrink 2 Items"}},
        {{"a.png", "notes.txt"}, {}},
        {{"doc.pdf", "notes.txt"}, QStringList{"## PDF"} + pdf},
        {{"Folder", "a.png"}, {}},
        {{"Folder", "a.png", "doc.pdf"}, QStringList{"## PDF"} + pdfWithCombine + QStringList{"--", "Shrink 2 Items"}},
    };
    for (const auto& c : cases) {
        QMenu holder;
        EXPECT_EQ(offered(dir, c.names, holder), c.expected) << c.names.join(", ").constData();
    }
}

TEST(QuickActions, ResizeSizesAndPdfCommandsCarryWhatTheyRun) {
    TempDir dir;
    fill(dir);
    QMenu holder;
    QAction* item = QuickActions::menuFor(itemsOf(dir, {"a.png"}), &holder);
    ASSERT_TRUE(item && item->menu());
    QAction* resize = find(item->menu(), QStringLiteral("Resize"));
    ASSERT_TRUE(resize && resize->menu());
    // The four percentages and the four pixel sizes are separate groups, split by a plain line.
    EXPECT_EQ(entries(resize->menu()),
              QStringList({"75%", "50%", "25%", "--", "Longest side 3000 px", "Longest side 1600 px",
                           "Longest side 1024 px", "Longest side 640 px"}));

    QAction* pdfItem = QuickActions::menuFor(itemsOf(dir, {"doc.pdf"}), &holder);
    ASSERT_TRUE(pdfItem && pdfItem->menu());
    // The action carries its command in objectName and the command's argument in data(). An empty
    // variant stands for a command without one; turns are in degrees, with left as -90.
    const struct {
        const char* title;
        const char* command;
        QVariant argument;
    } cases[] = {
        {"Edit Pages…", "editPagesSelection:", {}},  {"Compress PDF…", "compressPDFSelection:", {}},
        {"Rotate PDF Left", "rotateSelection:", -90}, {"Rotate PDF Upside Down", "rotateSelection:", 180},
    };
    for (const auto& c : cases) {
        QAction* action = find(pdfItem->menu(), QString::fromUtf8(c.title));
        ASSERT_TRUE(action) << c.title;
        EXPECT_EQ(action->objectName(), QString::fromUtf8(c.command));
        EXPECT_EQ(action->data(), c.argument) << c.title;
    }
}

// A single file is named by its last path component, in quotes; several are counted. The title is
// built from the URLs alone, as these files don't exist.
TEST(QuickActions, JobTitlesNameOneFileOrCountThem) {
    EXPECT_EQ(QuickActions::jobTitle(QStringLiteral("Making a PDF"), {FileUrl::fromPath("/p/a.jpg")}),
              QStringLiteral("Making a PDF “a.jpg”"));
    EXPECT_EQ(QuickActions::jobTitle(QStringLiteral("Resizing"),
                                     {FileUrl::fromPath("/p/a"), FileUrl::fromPath("/p/b"), FileUrl::fromPath("/p/c")}),
              QStringLiteral("Resizing 3 items"));
}

TEST(QuickActions, EachConversionIsOneUndoStepAndSelectedInThePane) {
    TempDir dir;
    writePicture(dir, "Photo.jpg");
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    // A guard, so that the window is closed also when an ASSERT ends the test early.
    const auto closeWindow = qScopeGuard([] { test::closeWindowsAndForget(); });
    QApplication::setActiveWindow(window->window());
    // The selection at the end can be checked just when this window's folder is the active one, so
    // that is made sure of first.
    ASSERT_EQ(BrowserWindowController::activeFolder(), window->folder());
    Alerts alerts;
    // Waiting inside the loop makes three separate jobs, one after another. Each finds the names
    // before it taken: Photo.png, then Photo 2.png, then Photo 3.png.
    for (int i = 0; i < 3; ++i) {
        QuickActions::convert({dir.url("Photo.jpg")}, MediaConverter::ImageFormat::png);
        waitForJobs();
    }
    EXPECT_TRUE(exists(dir, "Photo.png") && exists(dir, "Photo 2.png") && exists(dir, "Photo 3.png"));
    const OperationRecordPtr last = OperationCenter::shared().history().last();
    ASSERT_EQ(last->steps().size(), 1);
    EXPECT_EQ(last->steps().first(), OperationRecord::Step::created(dir.url("Photo 3.png")));
    EXPECT_TRUE(waitFor([&] { return window->folder()->selectedURLs() == QList<QUrl>{dir.url("Photo 3.png")}; }));

    // Each undo takes back one job and leaves the files of the earlier ones, which shows that the
    // three were not joined into one record.
    test::undoStep(OperationCenter::shared());
    EXPECT_TRUE(waitFor([&] { return !exists(dir, "Photo 3.png"); }));
    EXPECT_TRUE(exists(dir, "Photo 2.png"));
    test::undoStep(OperationCenter::shared());
    EXPECT_TRUE(waitFor([&] { return !exists(dir, "Photo 2.png"); }));
    EXPECT_TRUE(exists(dir, "Photo.png"));
    EXPECT_TRUE(alerts.messages.isEmpty());
}

// On a slow volume the pane shows what a job made well after the job ends:
// it is still selected once the listing shows it.
TEST(QuickActions, WhatAJobMadeIsSelectedWhenTheListingComesLate) {
    TempDir dir;
    writePicture(dir, "Photo.jpg");
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    const auto closeWindow = qScopeGuard([] { test::closeWindowsAndForget(); });
    QApplication::setActiveWindow(window->window());
    // The first listing must be finished before the hook is set, so that the delay falls on the
    // listing that follows the job.
    ASSERT_TRUE(waitFor([&] { return window->folder()->isListed(); }));
    // Each opening of the folder off the window's thread takes most of a second.
    const QByteArray folder = dir.path();
    // Slows down this one folder, and just on other threads: sleeping on the window's thread would
    // stop the test itself.
    MountStall::setHook([folder](const QByteArray& path) {
        if (path == folder && QThread::currentThread() != QCoreApplication::instance()->thread())
            QThread::msleep(800);
    });
    // The hook is shared by the process. Guards run in reverse order, so it is gone before the
    // window closes.
    const auto unhook = qScopeGuard([] { MountStall::setHook({}); });
    Alerts alerts;
    QuickActions::convert({dir.url("Photo.jpg")}, MediaConverter::ImageFormat::png);
    waitForJobs();
    // The file is on disk at this point, while the pane may not list it yet; the selection is
    // therefore waited for.
    ASSERT_TRUE(exists(dir, "Photo.png"));
    EXPECT_TRUE(waitFor([&] { return window->folder()->selectedURLs() == QList<QUrl>{dir.url("Photo.png")}; }));
    EXPECT_TRUE(alerts.messages.isEmpty());
}

TEST(QuickActions, PicturesCombineIntoOnePdfBesideTheFirst) {
    // The PDF engine makes the PDF, as the shell sets it up at start.
    MediaConverter::setPdfMaker(&PdfTools::converterPdfs());
    TempDir dir;
    dir.makeFolder("p");
    writePicture(dir, "p/a.jpg");
    writePicture(dir, "p/b.png", "PNG");
    // The usual name is taken, so the new PDF has to get a number instead of replacing this file.
    dir.writeFile("p/Combined.pdf", "taken");
    Alerts alerts;
    QuickActions::combineImages({dir.url("p/a.jpg"), dir.url("p/b.png")});
    waitForJobs();
    EXPECT_TRUE(exists(dir, "p/Combined 2.pdf"));
    EXPECT_EQ(OperationCenter::shared().history().last()->steps(),
              QList<OperationRecord::Step>{OperationRecord::Step::created(dir.url("p/Combined 2.pdf"))});
    EXPECT_TRUE(alerts.messages.isEmpty());
}

TEST(QuickActions, FailuresAreReportedTogetherAndTheRestIsKept) {
    TempDir dir;
    writePicture(dir, "good.jpg");
    dir.writeFile("bad.jpg", "not a picture");
    Alerts alerts;
    const auto before = OperationCenter::shared().history().size();
    // The bad file comes first on purpose: the good one after it must still be converted. The
    // scale of 0.5 appears in the new name as 50%.
    QuickActions::resize({dir.url("bad.jpg"), dir.url("good.jpg")}, MediaConverter::ResizeTarget::scale(0.5));
    waitForJobs();
    EXPECT_TRUE(exists(dir, "good (50%).jpg"));
    // One record with one step: the failed file adds nothing to undo.
    ASSERT_EQ(OperationCenter::shared().history().size(), before + 1);
    EXPECT_EQ(OperationCenter::shared().history().last()->steps().size(), 1);
    EXPECT_EQ(alerts.messages, QStringList{QStringLiteral("One item couldn't be changed.")});
    ASSERT_EQ(alerts.details.size(), 1);
    EXPECT_TRUE(alerts.details.first().startsWith(QStringLiteral("• bad.jpg: ")));
    EXPECT_TRUE(alerts.details.first().contains(QStringLiteral("couldn't be read as a picture, PDF or video.")));

    // A job that made nothing records nothing.
    QuickActions::resize({dir.url("bad.jpg")}, MediaConverter::ResizeTarget::scale(0.5));
    waitForJobs();
    EXPECT_EQ(OperationCenter::shared().history().size(), before + 1);
    // The second job is reported as well, although it left no record: one alert for each of the
    // two jobs.
    EXPECT_EQ(alerts.messages.size(), 2);
}

TEST(QuickActions, StopEndsTheJobBeforeTheNextFileAndReportsNothing) {
    TempDir dir;
    Alerts alerts;
    // The two semaphores fix the moment of the stop. The job releases "entered" when it reaches
    // the third file and then waits on "carryOn", so stop() is sure to come while that file is in
    // work.
    QSemaphore entered;
    QSemaphore carryOn;
    // Counted on the job's thread and read on the test's, hence atomic.
    std::atomic<int> started{0};
    QList<QUrl> files;
    for (const char* name : {"one", "two", "three", "four"})
        files.append(dir.url(name));
    const auto before = OperationCenter::shared().history().size();
    // The work is handed in as a function, so the job's order and its handling of errors are
    // tested without converting anything. It captures the test's locals by reference and so must
    // have ended before the test returns.
    QuickActions::run(QStringLiteral("Converting"), files,
                      [&](const QUrl& file, const auto&, const std::shared_ptr<CancelFlag>&) -> QUrl {
                          const int n = ++started;
                          // A thrown ConvertError marks this file as failed, and the job goes on
                          // to the third.
                          if (n == 2) throw MediaConverter::ConvertError::failed(FileUrl::lastComponent(file));
                          if (n == 3) {
                              entered.release();
                              carryOn.acquire(); // the user stops meanwhile
                          }
                          const QByteArray made = FileUrl::path(file) + ".out";
                          QFile out(QString::fromUtf8(made));
                          EXPECT_TRUE(out.open(QIODevice::WriteOnly));
                          return FileUrl::fromPath(made);
                      });
    // Polled with tryAcquire(), so that the test's thread isn't blocked while the job gets to its
    // third file.
    ASSERT_TRUE(waitFor([&] { return entered.tryAcquire(); }));
    ProgressPanelController::Job* job = nullptr;
    for (ProgressPanelController::Job* each : OperationCenter::shared().progress().jobs())
        if (each->title() == u"Converting 4 items") job = each;
    ASSERT_TRUE(job);
    job->stop();
    // Released after stop(), not before, or the job could start the fourth file before it hears of
    // the stop.
    carryOn.release();
    waitForJobs();

    EXPECT_EQ(started.load(), 3); // the fourth never started
    ASSERT_EQ(OperationCenter::shared().history().size(), before + 1);
    // The third file was already begun, so it is finished and can be undone like the first. The
    // second is missing because it failed.
    EXPECT_EQ(OperationCenter::shared().history().last()->steps(),
              QList<OperationRecord::Step>({OperationRecord::Step::created(dir.url("one.out")),
                                            OperationRecord::Step::created(dir.url("three.out"))}));
    EXPECT_TRUE(alerts.messages.isEmpty()); // not even the failure of the second
    // The pointer is just compared here, not followed, as the job may no longer exist.
    EXPECT_FALSE(OperationCenter::shared().progress().jobs().contains(job));
}

} // namespace
