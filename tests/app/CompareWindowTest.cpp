/*
 * Checks a two-file comparison tool at two levels. Its static functions are called directly on
 * files written to a temporary folder, which covers how files are sorted into kinds, worded as
 * problems and digested. The page itself is driven through a fixture that opens a browser window,
 * shows the comparison for that window's folder and waits for loading to end. Results are then
 * read from the line model, the summary, the content widget and child widgets found by object
 * name, so those names are part of what is tested. Teardown also resets state that outlives a
 * single test.
 */
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "FileOps/Sync/LineDiff.h"
#include "Tools/Compare/CompareWindow.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "Tools/ToolKit/ToolWindow.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrove::test {
namespace {

QByteArray png(int width, int height) { return test::pngOf(width, height, Qt::red); }

TEST(CompareWindow, LoadsEachKindOfFile) {
    TempDir dir;
    using Kind = CompareWindow::Loaded::Kind;
    dir.writeFile("text.txt", "one\ntwo\n");
    // The literal is split because a hex escape takes in every hex digit after it, so an E
    // straight after \x7f would become part of the escape. The length is explicit because the data
    // contains zero bytes: 1 + 3 + 3 = 7.
    dir.writeFile("binary.bin", QByteArray("\x7f"
                                           "ELF\0\0\1",
                                           7));
    dir.writeFile("picture.png", png(30, 20));
    dir.writeFile("large.txt", QByteArray(CompareWindow::textLimit + 10, 'x'));
    dir.makeFolder("folder");
    dir.makeSymlink("link.txt", dir.path("text.txt"));
    // A blocking open of a pipe with no writer waits forever, so a load that simply opened this
    // entry would hang here instead of reporting it unreadable.
    ASSERT_EQ(::mkfifo(dir.path("fifo").constData(), 0600), 0);
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"text.txt", Kind::text},      {"binary.bin", Kind::binary},  {"picture.png", Kind::picture},
        {"large.txt", Kind::tooLarge}, {"folder", Kind::unreadable},  {"link.txt", Kind::unreadable},
        {"fifo", Kind::unreadable},    {"missing", Kind::unreadable},
    };
    for (const auto& c : cases) {
        const CompareWindow::Loaded loaded = CompareWindow::load(dir.url(c.name));
        EXPECT_EQ(int(loaded.kind), int(c.kind)) << c.name;
        // The problem text is empty exactly for the two kinds that can be shown. The other kinds
        // must explain themselves.
        EXPECT_EQ(CompareWindow::problem(loaded).isEmpty(), c.kind == Kind::text || c.kind == Kind::picture)
            << c.name;
    }
    const auto text = CompareWindow::load(dir.url("text.txt"));
    // The newline at the end closes the second line and does not start an empty third one.
    EXPECT_EQ(text.lines, (QStringList{"one", "two"}));
    const auto picture = CompareWindow::load(dir.url("picture.png"));
    EXPECT_EQ(picture.pixelSize, QSize(30, 20));
    EXPECT_EQ(CompareWindow::problem(CompareWindow::load(dir.url("binary.bin"))),
              "“binary.bin” is not a text file.");
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and window.
class CompareWindowPage : public ::testing::Test {
protected:
    TempDir dir;
    BrowserWindowController* window = nullptr;

    void SetUp() override {
        window = BrowserWindowController::open(dir.url({}, true));
        settle();
    }
    void TearDown() override {
        // The comparison is closed before the browser window it was opened for. The frozen flag is
        // static, so it has to be cleared again or later tests would inherit it, and settle()
        // comes first so that work left over from closing runs while it is still set. The stored
        // key is removed last.
        ToolWindow::close(CompareWindow::toolIdentifier);
        WindowState::frozen = true;
        window->close();
        settle();
        WindowState::frozen = false;
        UserDefaults::standard().remove(WindowState::key);
    }
    // Returns the page once it has finished loading, so callers can check final content at once.
    // ASSERT macros can't be used in a function that returns a value, so a null page is only
    // recorded here and callers must assert on the result before using it.
    CompareWindow* open(const QByteArray& a, const QByteArray& b) {
        CompareWindow* page = CompareWindow::show(dir.url(a), dir.url(b), window->folder());
        EXPECT_TRUE(page);
        if (page) {
            EXPECT_TRUE(waitFor([&] { return !page->isLoading(); }));
        }
        return page;
    }
};

TEST_F(CompareWindowPage, TextsSideBySideAndUnified) {
    dir.writeFile("a.txt", "alpha\nbeta\ngamma\n");
    dir.writeFile("b.txt", "alpha\nBETA\ngamma\ndelta\n");
    CompareWindow* page = open("a.txt", "b.txt");
    ASSERT_TRUE(page);
    // Only beta is left-only, while BETA and delta are right-only. The count also chooses between
    // "line" and "lines".
    EXPECT_EQ(page->summaryText(), "1 line only on the left · 2 lines only on the right");
    QAbstractTableModel* lines = page->lines();
    ASSERT_TRUE(lines);
    // Side by side: old number, old line, new number, new line.
    ASSERT_EQ(lines->rowCount(), 4);
    ASSERT_EQ(lines->columnCount(), 4);
    // Captures the model pointer by reference, so after lines is reassigned below the same lambda
    // reads the unified model.
    const auto cell = [&](int row, int column) { return lines->index(row, column).data().toString(); };
    EXPECT_EQ(cell(1, 1), "beta");
    EXPECT_EQ(cell(1, 3), "BETA");
    // The added line has no counterpart, so its old number is blank while its new number is 4.
    EXPECT_EQ(cell(3, 0), "");
    EXPECT_EQ(cell(3, 2), "4");
    EXPECT_EQ(cell(3, 3), "delta");
    EXPECT_TRUE(lines->index(1, 1).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(lines->index(0, 1).data(Qt::BackgroundRole).isValid());

    page->findChild<QToolButton*>(QStringLiteral("Unified"))->click();
    EXPECT_EQ(page->mode(), CompareWindow::Mode::unified);
    // The model is fetched again after the switch, since the earlier pointer belongs to the side
    // by side view.
    lines = page->lines();
    // The changed pair now takes two rows, a removal followed by an addition, which makes five
    // rows instead of four.
    ASSERT_EQ(lines->rowCount(), 5);
    QStringList unified;
    for (int row = 0; row < lines->rowCount(); ++row)
        unified.append(cell(row, 2));
    EXPECT_EQ(unified, (QStringList{"  alpha", "- beta", "+ BETA", "  gamma", "+ delta"}));
    EXPECT_NE(lines->index(1, 2).data(Qt::BackgroundRole), lines->index(2, 2).data(Qt::BackgroundRole));
}

TEST_F(CompareWindowPage, PicturesShowTheirSizesAndOtherFilesSaySo) {
    dir.writeFile("one.png", png(40, 30));
    dir.writeFile("two.png", png(8, 6));
    dir.writeFile("same.txt", "x\n");
    dir.writeFile("again.txt", "x\n");
    dir.writeFile("data.bin", QByteArray("\0\1\2", 3));
    CompareWindow* page = open("one.png", "two.png");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content()->objectName(), "ComparePictures");
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("CaptionA"))->text(), "one.png — 40 × 30 pixels");
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("CaptionB"))->text(), "two.png — 8 × 6 pixels");

    page = open("same.txt", "again.txt");
    ASSERT_TRUE(page);
    // Equal texts still get the line view's summary with zero counts, not the message used for
    // identical files of other kinds.
    EXPECT_EQ(page->summaryText(), "0 lines only on the left · 0 lines only on the right");

    page = open("same.txt", "data.bin");
    ASSERT_TRUE(page);
    // One unsuitable file is enough to leave the page without a line model, and the summary names
    // that file.
    EXPECT_FALSE(page->lines());
    EXPECT_EQ(page->summaryText(), "“data.bin” is not a text file.");
}

// Pairs that are neither two texts nor two pictures are told apart by their
// contents' digests; what can't be read never passes for identical.
TEST_F(CompareWindowPage, OtherFilesAreComparedByTheirContents) {
    const QByteArray elf("\x7f"
                         "ELF\0\0\1\2",
                         8);
    dir.writeFile("one.bin", elf);
    dir.writeFile("copy.bin", elf);
    // Shares its first 8 bytes with one.bin and differs only by one extra byte at the end.
    dir.writeFile("other.bin", elf + "x");
    dir.writeFile("picture.png", png(4, 4));
    dir.writeFile("picture.txt", "not a picture\n");
    // Larger than a text is compared line by line and than a file is read whole.
    dir.writeFile("big.dat", QByteArray(CompareWindow::pictureLimit + 5, 'x'));
    dir.writeFile("big copy.dat", QByteArray(CompareWindow::pictureLimit + 5, 'x'));
    // Following the link would give the bytes of one.bin, so the "differ" verdict below shows that
    // links are not followed.
    dir.makeSymlink("link.bin", dir.path("one.bin"));
    ASSERT_EQ(::mkfifo(dir.path("fifo").constData(), 0600), 0);
    const QString identical = "These files are identical, byte for byte.";
    const QString differ = "These files differ. Kestrove can show differences for text files and pictures.";
    // The pipe is paired with itself: even the same path on both sides must not count as identical
    // when it can't be read.
    const struct {
        const char* a;
        const char* b;
        QString verdict;
    } cases[] = {
        {"one.bin", "copy.bin", identical}, {"one.bin", "other.bin", differ},
        {"big.dat", "big copy.dat", identical}, {"picture.png", "picture.txt", differ},
        {"one.bin", "link.bin", differ},    {"missing", "gone", differ},
        {"fifo", "fifo", differ},
    };
    for (const auto& c : cases) {
        CompareWindow* page = open(c.a, c.b);
        ASSERT_TRUE(page) << c.a;
        EXPECT_EQ(page->content()->objectName(), "CompareMessage") << c.a;
        EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("CompareMessage"))->text(), c.verdict)
            << c.a << " " << c.b;
    }
    // Set before the calls, so the cancelled outcome does not depend on timing. Both calls must
    // come back empty, although the files match.
    std::atomic<bool> cancelled{true};
    EXPECT_EQ(CompareWindow::digest(dir.url("one.bin")), CompareWindow::digest(dir.url("copy.bin")));
    EXPECT_FALSE(CompareWindow::digest(dir.url("one.bin"), &cancelled));
    EXPECT_FALSE(CompareWindow::compare(dir.url("one.bin"), dir.url("copy.bin"), &cancelled));
}

TEST_F(CompareWindowPage, TheHeadingNamesBothFiles) {
    dir.writeFile("left.bin", "\1");
    dir.writeFile("right.bin", "\2");
    CompareWindow* page = open("left.bin", "right.bin");
    ASSERT_TRUE(page);
    auto* header = page->findChild<ToolHeader*>();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->titleLabel()->text(), "left.bin ↔ right.bin");
}

// Overlay: the first picture left of the split line, the second right of it;
// dragging moves the line, a click alone does not.
TEST_F(CompareWindowPage, OverlayShowsAPictureEachSideOfTheSplitLine) {
    dir.writeFile("red.png", test::pngOf(40, 40, Qt::red));
    dir.writeFile("blue.png", test::pngOf(20, 10, Qt::blue));
    CompareWindow* page = open("red.png", "blue.png");
    ASSERT_TRUE(page);
    auto* overlayButton = page->findChild<QToolButton*>(QStringLiteral("PicturesOverlay"));
    ASSERT_TRUE(overlayButton);
    // isVisibleTo asks whether the button would show if the page did, so the result does not
    // depend on the window being on screen.
    EXPECT_TRUE(overlayButton->isVisibleTo(page));
    EXPECT_FALSE(page->findChild<QToolButton*>(QStringLiteral("Unified"))->isVisibleTo(page));
    QTest::mouseClick(overlayButton, Qt::LeftButton);
    EXPECT_EQ(page->pictureMode(), CompareWindow::PictureMode::overlay);
    // Fetched after the click because the overlay is the content only in this mode. The cast gives
    // null for any other widget.
    auto* overlay = qobject_cast<PictureOverlay*>(page->content());
    ASSERT_TRUE(overlay);
    // A fixed width of 220 makes the split values below easy to work out from mouse positions.
    overlay->resize(220, 120);
    EXPECT_EQ(overlay->split(), 0.5);
    const QRectF r = overlay->pictureRect();
    // The second picture is stretched into the first one's square.
    EXPECT_DOUBLE_EQ(r.width(), r.height());
    // Sends events straight to the overlay, so their effect can be checked on the next line. The
    // held buttons are passed separately because on release the button is already up. The height
    // of 60 is the middle of the widget.
    const auto mouse = [&](QEvent::Type type, double x, Qt::MouseButtons held) {
        const QPointF at(x, 60);
        QMouseEvent event(type, at, overlay->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(overlay, &event);
    };
    // The fraction runs across the picture's rectangle, not the whole widget, and each call
    // renders the overlay afresh.
    const auto colourAt = [&](double fraction) {
        const QPointF at(r.left() + r.width() * fraction, r.center().y());
        return overlay->grab().toImage().pixelColor(at.toPoint());
    };
    EXPECT_EQ(colourAt(0.25), QColor(Qt::red));
    EXPECT_EQ(colourAt(0.75), QColor(Qt::blue));

    // A split that followed the click would become 22 / 220 = 0.1.
    mouse(QEvent::MouseButtonPress, 22, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, 22, Qt::NoButton);
    EXPECT_EQ(overlay->split(), 0.5);

    mouse(QEvent::MouseButtonPress, 110, Qt::LeftButton);
    // 55 / 220 = 0.25.
    mouse(QEvent::MouseMove, 55, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(overlay->split(), 0.25);
    // The drag leaves the widget on the left and the split stops at 0, so the second picture
    // covers everything, including the quarter point that was red before.
    mouse(QEvent::MouseMove, -30, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, -30, Qt::NoButton);
    EXPECT_EQ(overlay->split(), 0.0);
    EXPECT_EQ(colourAt(0.25), QColor(Qt::blue));
    mouse(QEvent::MouseButtonPress, 10, Qt::LeftButton);
    // 400 is beyond the width of 220, so the split stops at 1 and the first picture covers
    // everything.
    mouse(QEvent::MouseMove, 400, Qt::LeftButton);
    EXPECT_EQ(overlay->split(), 1.0);
    EXPECT_EQ(colourAt(0.75), QColor(Qt::red));

    page->findChild<QToolButton*>(QStringLiteral("PicturesSideBySide"))->click();
    EXPECT_EQ(page->content()->objectName(), "ComparePictures");
}

} // namespace
} // namespace kestrove::test
