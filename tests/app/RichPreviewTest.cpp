/*
 * Drives previews from outside and reads back what they show: which kind a URL gets, how a PDF
 * view turns its pages, and how a film view keeps slider, time text, bubble and frames in step
 * with its player. The film tests need no film, because Scrubber puts the view over a FakePlayer
 * that records seeks and a frame maker that logs the seconds it is asked for. A test plays the
 * part of the player by calling onDuration and tick or by setting the fake's fields. Film times
 * and slider positions mean something only after onDuration, so tests of seeking call it first.
 * Frames and PDF pages arrive later than the call that wants them, hence the waits.
 */
#include "Preview/RichPreview.h"
#include "Preview/PdfPager.h"
#include "Preview/VideoScrubber.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QKeyEvent>
#include <QMutex>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

void writePdf(const QByteArray& path, int pages) {
    QPdfWriter writer(QString::fromUtf8(path));
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The painter starts on a first page that is already there, so three pages take two
        // newPage calls; one more at i = 0 would leave a blank page in front.
        if (i > 0) writer.newPage();
        painter.drawText(100, 100, QStringLiteral("Page %1").arg(i + 1));
    }
}

// Turns the callback of RichPreview::view into a return value by waiting up to 5000 ms for it. The
// view inside the result is a raw pointer, which the caller has to take over.
std::optional<RichPreview::Preview> richPreview(const QUrl& url) {
    QObject context;
    bool answered = false;
    std::optional<RichPreview::Preview> result;
    RichPreview::view(url, &context, [&](std::optional<RichPreview::Preview> preview) {
        answered = true;
        result = preview;
    });
    waitFor([&] { return answered; }, 5000);
    return result;
}

TEST(RichPreview, TheExtensionDecidesTheKind) {
    const struct {
        const char* name;
        std::optional<QString> kind;
    } cases[] = {
        {"a.pdf", QStringLiteral("pdf")},
        {"B.PDF", QStringLiteral("pdf")},
        {"film.MOV", QStringLiteral("video")},
        {"clip.mp4", QStringLiteral("video")},
        {"film", std::nullopt},
        {"notes.txt", std::nullopt},
        {"song.mp3", std::nullopt},
    };
    // Only the name counts here: nothing exists under /x/. Upper and lower case give the same
    // kind, and a name without an extension gives none, even "film".
    for (const auto& c : cases)
        EXPECT_EQ(RichPreview::kindFor(FileUrl::fromPath(QByteArray("/x/") + c.name)), c.kind) << c.name;
}

TEST(RichPreview, APdfTurnsItsPagesAndABadOneGivesNothing) {
    TempDir dir;
    writePdf(dir.path("three.pdf"), 3);
    dir.writeFile("fake.pdf", "not a pdf at all");
    // A plain open of a FIFO for reading blocks until a writer comes, and none comes here, so the
    // name alone must not lead to such an open.
    ASSERT_EQ(::mkfifo(dir.path("pipe.pdf").constData(), 0600), 0);
    EXPECT_FALSE(richPreview(dir.url("fake.pdf")));
    EXPECT_FALSE(richPreview(dir.url("pipe.pdf")));

    const std::optional<RichPreview::Preview> preview = richPreview(dir.url("three.pdf"));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->kind, "pdf");
    // Takes the view before the next assertion can leave the test early; pager below only borrows
    // it.
    std::unique_ptr<QWidget> owner(preview->view);
    auto* pager = qobject_cast<PdfPager*>(preview->view);
    ASSERT_NE(pager, nullptr);
    pager->resize(300, 400);
    EXPECT_EQ(pager->labelText(), "Page 1 of 3");
    EXPECT_FALSE(pager->previousButton()->isEnabled());
    EXPECT_TRUE(pager->nextButton()->isEnabled());
    // The label and buttons are right at once, but the page's picture comes later.
    ASSERT_TRUE(waitFor([&] { return !pager->pageImage().isNull(); }));

    pager->goNext();
    pager->goNext();
    EXPECT_EQ(pager->labelText(), "Page 3 of 3");
    EXPECT_FALSE(pager->nextButton()->isEnabled());
    // Already on the last page, so neither this call nor the Right key may move on.
    pager->goNext();
    QTest::keyClick(pager, Qt::Key_Right);
    EXPECT_EQ(pager->labelText(), "Page 3 of 3");
    QTest::keyClick(pager, Qt::Key_Left);
    EXPECT_EQ(pager->labelText(), "Page 2 of 3");
    QTest::keyClick(pager, Qt::Key_PageUp);
    // currentPage counts from 0 while the label counts from 1: page 0 is "Page 1 of 3".
    EXPECT_EQ(pager->currentPage(), 0);
    QTest::keyClick(pager, Qt::Key_PageDown);
    EXPECT_EQ(pager->currentPage(), 1);
}

// A player without a sound device: it remembers what it was asked.
class FakePlayer : public VideoScrubber::Player {
public:
    double position() const override { return at; }
    bool isPlaying() const override { return playing; }
    void play() override { playing = true; }
    void pause() override { playing = false; }
    // Moves the position at once and keeps the call in the list. Tests that set the position field
    // directly leave no entry, so seeks holds just what the view asked for.
    void seek(double seconds) override {
        at = seconds;
        seeks.append(seconds);
    }
    double at = 0;
    bool playing = false;
    QList<double> seeks;
};

// The view may make frames on other threads while the test reads the list, so both sides take the
// lock.
struct Frames {
    QMutex lock;
    QList<double> asked;
};

struct Scrubber {
    Scrubber() {
        auto fake = std::make_unique<FakePlayer>();
        // Taken before the move below, after which the view owns the player; this pointer is good
        // only as long as the view lives.
        player = fake.get();
        auto frames = std::make_shared<Frames>();
        // Shared with the frame maker's lambda, so the list stays alive for a frame still being
        // made when the Scrubber goes.
        asked = frames;
        view = std::make_unique<VideoScrubber>(FileUrl::fromPath("/nowhere/film.mp4"), std::move(fake),
                                               [frames](double seconds) {
                                                   QMutexLocker locker(&frames->lock);
                                                   frames->asked.append(seconds);
                                                   QImage image(32, 18, QImage::Format_RGB32);
                                                   // The film's whole picture is this one grey, which
                                                   // the painting test looks for again.
                                                   image.fill(Qt::darkGray);
                                                   return std::optional<QImage>(image);
                                               });
        view->resize(400, 300);
    }
    // Returns a copy made under the lock, so the caller can compare it while more frames are asked
    // for.
    QList<double> framesAsked() {
        QMutexLocker locker(&asked->lock);
        return asked->asked;
    }
    FakePlayer* player = nullptr;
    std::shared_ptr<Frames> asked;
    std::unique_ptr<VideoScrubber> view;
};

TEST(VideoScrubber, TimesAreMinutesAndSeconds) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00"},       {59.9, "0:59"}, {125, "2:05"}, {3599, "59:59"},
                 {3600, "1:00:00"}, {-4, "0:00"},   {NAN, "0:00"}, {INFINITY, "0:00"}};
    // Parts of a second are cut, not rounded: 59.9 gives 0:59. Hours appear from 3600 on, and
    // negative or non-finite times read 0:00.
    for (const auto& c : cases)
        EXPECT_EQ(VideoScrubber::format(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(VideoScrubber, WithoutADurationOnlyTheSliderMoves) {
    Scrubber s;
    EXPECT_EQ(s.view->timeText(), "0:00 / 0:00");
    // Half of an unknown length is no time, so there is nothing to seek to or to show in a bubble.
    s.view->scrub(0.5);
    EXPECT_DOUBLE_EQ(s.view->timeline()->fraction(), 0.5);
    EXPECT_TRUE(s.player->seeks.isEmpty());
    EXPECT_FALSE(s.view->bubbleShown());
    s.view->tick(12);
    EXPECT_EQ(s.view->timeText(), "0:12 / 0:00");
    EXPECT_DOUBLE_EQ(s.view->timeline()->fraction(), 0.5); // the timeline doesn't follow
}

TEST(VideoScrubber, ScrubbingSeeksShowsTheBubbleAndMakesTheNewestFrame) {
    Scrubber s;
    // The poster (the frame at 0) is made on its own first; it may run beside the
    // scrubbing frames, so the order of the frames asked is read after it.
    ASSERT_TRUE(waitFor([&] { return s.framesAsked() == QList<double>{0.0}; }));
    s.player->onDuration(100);
    EXPECT_EQ(s.view->duration(), 100);
    EXPECT_EQ(s.view->timeText(), "0:00 / 1:40");

    // Fractions are held to 0 to 1: 1.5 becomes 1, times 100 s is a seek to 100, shown as 1:40.
    // Likewise -1 becomes a seek to 0.
    s.view->scrub(1.5);
    EXPECT_EQ(s.player->seeks.last(), 100);
    EXPECT_EQ(s.view->timeText(), "1:40 / 1:40");
    EXPECT_TRUE(s.view->bubbleShown());
    EXPECT_EQ(s.view->bubbleTimeText(), "1:40");
    s.view->scrub(-1);
    EXPECT_EQ(s.player->seeks.last(), 0);
    EXPECT_EQ(s.view->bubbleTimeText(), "0:00");
    // NaN must not reach the player as a position; the last seek stays 0.
    s.view->scrub(NAN);
    EXPECT_EQ(s.player->seeks.last(), 0);

    // One frame at a time; the wishes in between are dropped for the newest.
    s.view->scrub(0.1);
    s.view->scrub(0.2);
    s.view->scrub(0.5);
    ASSERT_TRUE(waitFor([&] { return s.framesAsked().contains(50.0); }));
    ASSERT_TRUE(waitFor([&] { return s.view->lastThumbnail().has_value(); }));
    // Gives a late frame time to show up before the list is read for its last entry.
    runFor(50);
    const QList<double> asked = s.framesAsked();
    // The three wishes are 10, 20 and 50 s. One of the first two may have been started before the
    // next came, but not both.
    EXPECT_FALSE(asked.contains(10.0) && asked.contains(20.0));
    EXPECT_EQ(asked.last(), 50.0);
}

TEST(VideoScrubber, PlayingRestartsAtTheEndAndTheTickFollowsPlayback) {
    Scrubber s;
    s.player->onDuration(60);
    s.view->togglePlay();
    EXPECT_TRUE(s.player->playing);
    EXPECT_TRUE(s.view->showsPause());
    s.player->at = 30;
    // 30 of 60 s puts the slider at 0.5.
    s.view->tick(30);
    EXPECT_DOUBLE_EQ(s.view->timeline()->fraction(), 0.5);
    EXPECT_EQ(s.view->timeText(), "0:30 / 1:00");
    s.view->togglePlay();
    EXPECT_FALSE(s.player->playing);
    EXPECT_FALSE(s.view->showsPause());

    // Within 0.05 s of the end: back to the start, then play.
    s.player->at = 59.97;
    s.view->togglePlay();
    // The only seek so far: the first togglePlay, at position 0, and the pause at 30 s made none.
    EXPECT_EQ(s.player->seeks, QList<double>({0.0}));
    EXPECT_TRUE(s.player->playing);
    // Playback stopping by itself puts the play symbol back at the next tick.
    s.player->playing = false;
    s.view->tick(60);
    EXPECT_FALSE(s.view->showsPause());
    // Space in the view plays or pauses.
    QTest::keyClick(s.view.get(), Qt::Key_Space);
    EXPECT_TRUE(s.player->playing);
}

TEST(VideoScrubber, ShowsTheFirstFrameUnderAPlaySymbolUntilItPlays) {
    Scrubber s;
    s.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.view.get()));
    ASSERT_TRUE(waitFor([&] { return !s.view->filmFrame().isNull(); }));
    EXPECT_EQ(s.framesAsked().first(), 0.0);
    EXPECT_TRUE(s.view->filmShowsPlay());
    QWidget* film = s.view->film();
    const auto centreAndCorner = [&] {
        const QImage shot = film->grab().toImage();
        // The grab is in device pixels and the widget's size is not, so points are scaled: at a
        // ratio of 2, x = 100 is read at 200.
        const double ratio = shot.devicePixelRatio();
        // A point inside the triangle, and one on the picture beside it.
        const QPoint centre = QPoint(film->width() / 2, film->height() / 2) * ratio;
        const QPoint beside = QPoint(film->width() / 2, film->height() / 8) * ratio;
        return std::pair{shot.pixelColor(centre), shot.pixelColor(beside)};
    };
    auto [centre, beside] = centreAndCorner();
    EXPECT_GT(centre.lightness(), 200);                                   // the symbol
    EXPECT_NEAR(beside.lightness(), QColor(Qt::darkGray).lightness(), 8); // the first frame
    // A click on the film plays it and takes the symbol away; a second pauses.
    QTest::mouseClick(film, Qt::LeftButton, {}, QPoint(film->width() / 2, film->height() / 2));
    EXPECT_TRUE(s.player->playing);
    EXPECT_FALSE(s.view->filmShowsPlay());
    std::tie(centre, beside) = centreAndCorner();
    EXPECT_NEAR(centre.lightness(), QColor(Qt::darkGray).lightness(), 8);
    QTest::mouseClick(film, Qt::LeftButton, {}, QPoint(film->width() / 2, film->height() / 2));
    EXPECT_FALSE(s.player->playing);
    EXPECT_TRUE(s.view->filmShowsPlay());
}

TEST(VideoScrubber, ADragPausesFreezesTheTickAndHidesTheBubbleAtTheEnd) {
    Scrubber s;
    s.player->onDuration(100);
    s.view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.view.get()));
    s.player->playing = true;
    VideoScrubber::Timeline* timeline = s.view->timeline();
    const QPoint middle(timeline->width() / 2, timeline->height() / 2);
    QTest::mousePress(timeline, Qt::LeftButton, {}, middle);
    EXPECT_TRUE(timeline->isTracking());
    EXPECT_FALSE(s.player->playing);
    // Read after the press, so the check holds wherever the press put the slider; without the
    // freeze, tick(90) would move it to 0.9.
    const double held = timeline->fraction();
    s.view->tick(90);
    EXPECT_DOUBLE_EQ(timeline->fraction(), held);
    timeline->onHover(0.9); // hovering doesn't move the bubble during a drag
    QTest::mouseRelease(timeline, Qt::LeftButton, {}, middle);
    EXPECT_FALSE(timeline->isTracking());
    EXPECT_FALSE(s.view->bubbleShown());

    // Hovering shows the bubble at the pointer's time; leaving hides it.
    timeline->onHover(0.25);
    EXPECT_TRUE(s.view->bubbleShown());
    // 0.25 of 100 s.
    EXPECT_EQ(s.view->bubbleTimeText(), "0:25");
    timeline->onHover(std::nullopt);
    EXPECT_FALSE(s.view->bubbleShown());
    // The numbers fit a track that starts 8 in from each end: (108 - 8) / (216 - 16) = 0.5. A
    // pointer past the end counts as 1.
    EXPECT_DOUBLE_EQ(VideoScrubber::Timeline::fractionAt(8, 216), 0.0);
    EXPECT_DOUBLE_EQ(VideoScrubber::Timeline::fractionAt(108, 216), 0.5);
    EXPECT_DOUBLE_EQ(VideoScrubber::Timeline::fractionAt(400, 216), 1.0);
}

} // namespace
