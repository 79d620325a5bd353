/*
 * Shows a film and lets the user play it, drag through it and peek at other moments, with all
 * playback going through one Player. A timer reads the player's position four times a second and
 * moves the timeline and the time label, while a drag goes the other way: slider value, then seek.
 * The timeline's tracking flag decides which side is in charge, so the timer stands back during a
 * drag. Hovering or dragging also asks a worker for a bubble picture, one request at a time. Until
 * a usable length is known the duration is 0, and dragging and hovering then have no effect.
 */
#include "Preview/VideoScrubber.h"

#include "Design/FileFacts.h"
#include "Design/Symbols.h"
#include "Design/Theme.h"
#include "Support/MediaPlayback.h"
#include "Support/Preferences.h"
#include "Support/Thumbnails.h"
#include "platform/FileUrl.h"
#include "platform/WorkPools.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace kestrove {

namespace {

constexpr int bubbleWidth = 168;
constexpr int bubbleImageHeight = 92;
// A position this close to the end counts as the end: in a 10 s film, pressing play at 9.95 or
// later starts again from 0. Without it, a player that stops just short of the full length would
// have almost nothing left to play.
constexpr double endSlack = 0.05; // seconds

// The platform's player: sound through the default output, pictures through
// a sink. The film's length is read by ffprobe on a worker; the player itself
// is made only when the film is first played or sought, so a preview that is
// only looked at never starts the media framework.
class MediaPlayer : public VideoScrubber::Player {
public:
    // The worker never follows `this`; it only hands it on to the queued lambda, which tests the
    // weak token before touching a member. That holds as long as the player is destroyed on the
    // application's main thread, where the lambda runs.
    explicit MediaPlayer(const QUrl& url) : m_url(url), m_alive(std::make_shared<bool>(true)) {
        const QByteArray path = FileUrl::path(url);
        std::weak_ptr<bool> alive = m_alive;
        WorkPools::forPath(path)->start([this, alive, path] {
            FileFacts::Raw raw;
            const bool read = FileFacts::readMedia(path, raw, {}, 10000);
            const double seconds = read ? raw.durationSeconds.value_or(0) : 0;
            // Queued delivery means that even a read that ends at once reports only after control
            // is back in the event loop, when the view's constructor has already set onDuration.
            QMetaObject::invokeMethod(
                qApp,
                [this, alive, seconds] {
                    // The token must be tested first, since onDuration is a member. A failed read
                    // or a missing length arrives as 0 and is dropped here, and the negated
                    // comparison drops not-a-number too.
                    if (alive.expired() || !(seconds > 0) || !onDuration) return;
                    onDuration(seconds);
                },
                Qt::QueuedConnection);
        });
    }
    // Expires the token first, so a length still in the queue is ignored, then closes the
    // playback, whose frame callback points back at this object.
    ~MediaPlayer() override {
        m_alive.reset();
        m_player.reset();
    }
    // Before a playback exists this is the last place sought, or 0. Afterwards it is the
    // playback's own time, except while a seek is pending and the film isn't playing.
    double position() const override {
        if (!m_player) return m_at;
        const double now = double(m_player->position()) / 1000.0;
        // A place sought that the playback hasn't reached yet (it may still
        // be opening the film, and then forgets the seek) is where the film
        // is: the timeline stays where the user put it.
        if (m_seeking && !m_player->isPlaying()) {
            // With 42.0 sought, a paused playback that reports 0 gives 42.0. Once it reports 41.9,
            // within 0.3 of the goal, the seek counts as reached and 41.9 is returned.
            if (std::abs(now - m_at) > 0.3) return m_at;
            m_seeking = false;
        }
        return now;
    }
    bool isPlaying() const override { return m_player && m_player->isPlaying(); }
    void play() override {
        if (MediaPlayback::Playback* playing = player()) {
            // A playback that was still opening may have lost the seek, so it is sent again before
            // starting. Clearing the flag makes position() follow the playback from here on.
            if (m_seeking) playing->setPosition(qint64(std::llround(m_at * 1000.0)));
            m_seeking = false;
            playing->play();
        }
    }
    void pause() override {
        if (m_player) m_player->pause();
    }
    void seek(double seconds) override {
        // The place is stored before a playback is asked for, so position() reports it even where
        // none can be made.
        m_at = seconds;
        m_seeking = true;
        if (MediaPlayback::Playback* playing = player()) playing->setPosition(qint64(std::llround(seconds * 1000.0)));
    }

private:
    // None when playing isn't possible here (no media module).
    MediaPlayback::Playback* player() {
        // Opened on the first play or seek and then kept. If opening gives nothing, the next call
        // tries again, so callers must check for null each time.
        if (m_player) return m_player.get();
        MediaPlayback::Player* maker = MediaPlayback::player();
        if (!maker) return nullptr;
        m_player = maker->open(m_url, [this](const QImage& frame) {
            if (onFrame) onFrame(frame);
        });
        return m_player.get();
    }

    QUrl m_url;
    double m_at = 0;
    // Mutable because position(), a const method, clears it on arrival.
    mutable bool m_seeking = false; // m_at was sought and not yet reached
    std::shared_ptr<bool> m_alive;
    std::unique_ptr<MediaPlayback::Playback> m_player;
};

QFont digitFont(double points, QFont::Weight weight) {
    QFont font = Theme::systemFont(points, weight);
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace

// The film's picture, kept to its aspect, rounded; while the film is not
// playing, a play symbol in the middle, and a click plays it.
class VideoScrubber::Film : public QWidget {
public:
    explicit Film(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("VideoScrubberFilm"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumSize(80, 60);
        setCursor(Qt::PointingHandCursor);
    }
    void setFrame(const QImage& frame) {
        m_frame = frame;
        update();
    }
    const QImage& frame() const { return m_frame; }
    void setShowsPlay(bool shows) {
        // tick() sets the same state again and again while the film is paused; returning here
        // saves a repaint each time.
        if (shows == m_showsPlay) return;
        m_showsPlay = shows;
        update();
    }
    bool showsPlay() const { return m_showsPlay; }
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        painter.setClipPath(clip);
        // A film is framed in black in either appearance.
        painter.fillRect(rect(), Qt::black);
        if (!m_frame.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // Fits the picture inside the widget and centres it on the black ground: a 1920 by
            // 1080 frame in an 800 by 600 widget is drawn 800 by 450, with 75 free above and
            // below.
            const QSizeF shown = QSizeF(m_frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
            painter.drawImage(
                QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown),
                m_frame);
        }
        if (!m_showsPlay) return;
        // A light triangle on a dark disc stands out on any picture.
        const double side = std::clamp(std::min(width(), height()) * 0.22, 28.0, 72.0);
        const QPointF centre = QRectF(rect()).center();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawEllipse(centre, side / 2, side / 2);
        // The triangle reaches further right than left of the centre, so that its weight looks
        // centred in the disc. For a disc of 72, t is 25.92 and it spans from about -11.7 to 16.8.
        const double t = side * 0.36;
        QPainterPath triangle;
        triangle.moveTo(centre + QPointF(-t * 0.45, -t * 0.55));
        triangle.lineTo(centre + QPointF(t * 0.65, 0));
        triangle.lineTo(centre + QPointF(-t * 0.45, t * 0.55));
        triangle.closeSubpath();
        painter.setBrush(QColor(255, 255, 255, 235));
        painter.drawPath(triangle);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and only inside the widget, so a press can be called off by dragging
        // away before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
        QWidget::mouseReleaseEvent(event);
    }

private:
    QImage m_frame;
    bool m_showsPlay = true;
};

// The timeline.

VideoScrubber::Timeline::Timeline(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("VideoScrubberTimeline"));
    // The slider holds whole numbers, so the step count sets how finely a drag can seek: in a
    // one-hour film one step is 36 ms.
    setRange(0, steps);
    setTracking(true);
    // Without this, Qt sends move events only while a button is held, and hovering would show no
    // bubble.
    setMouseTracking(true);
    setAccessibleName(L("Timeline"));
    setFocusPolicy(Qt::NoFocus);
}

void VideoScrubber::Timeline::setFraction(double fraction) {
    // Signals are blocked so that a value set by the program isn't taken for a drag. A caller that
    // wants the seek as well, such as scrub(), has to call dragged() itself.
    const QSignalBlocker quiet(this);
    setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * steps)));
}

double VideoScrubber::Timeline::fractionAt(double x, double width) {
    // At a width of 216 the track is 200 long: x = 108 gives 100 / 200 = 0.5, and x = 3 falls
    // before the track and is clamped to 0. A width under 17 leaves no usable track, so the
    // division is skipped.
    const double w = width - 16;
    const double at = x - 8;
    const double fraction = w >= 1 ? at / w : at;
    return std::clamp(fraction, 0.0, 1.0);
}

void VideoScrubber::Timeline::mouseMoveEvent(QMouseEvent* event) {
    if (onHover) onHover(fractionAt(event->position().x(), width()));
    QSlider::mouseMoveEvent(event);
}

void VideoScrubber::Timeline::leaveEvent(QEvent* event) {
    if (onHover) onHover(std::nullopt);
    QSlider::leaveEvent(event);
}

void VideoScrubber::Timeline::mousePressEvent(QMouseEvent* event) {
    // The flag must be set before the base class runs, because the press itself may already move
    // the slider, and valueChanged seeks only while tracking.
    m_tracking = true;
    if (onTracking) onTracking(true);
    QSlider::mousePressEvent(event);
}

void VideoScrubber::Timeline::mouseReleaseEvent(QMouseEvent* event) {
    // The reverse order of the press: the base class goes first, so a last value change still
    // counts as part of the drag. Only then is the flag dropped and the bubble hidden.
    QSlider::mouseReleaseEvent(event);
    m_tracking = false;
    if (onTracking) onTracking(false);
}

// The view.

VideoScrubber::VideoScrubber(const QUrl& url, std::unique_ptr<Player> player, FrameMaker frames,
                             QWidget* parent)
    : QWidget(parent), m_url(url), m_player(std::move(player)), m_frames(std::move(frames)) {
    setObjectName(QStringLiteral("VideoScrubber"));
    setFocusPolicy(Qt::StrongFocus);
    if (!m_player) m_player = std::make_unique<MediaPlayer>(url);
    // A frame maker passed in serves both the poster and the bubble. The default makers differ
    // only in size, since the poster fills the film's place; they capture just the path because
    // they run on a worker.
    FrameMaker poster = m_frames;
    if (!m_frames) {
        const QByteArray path = FileUrl::path(url);
        m_frames = [path](double seconds) { return Thumbnails::makeVideoFrameAt(path, 320, seconds); };
        poster = [path](double seconds) { return Thumbnails::makeVideoFrameAt(path, 960, seconds); };
    }

    m_film = new Film(this);
    m_film->onClick = [this] { togglePlay(); };
    m_play = new QPushButton(this);
    m_play->setObjectName(QStringLiteral("VideoScrubberPlay"));
    m_play->setToolTip(L("Play or pause (Space in this view)"));
    // The button and the timeline take no focus, so Space reaches this view's keyPressEvent() and
    // toggles playback only once.
    m_play->setFocusPolicy(Qt::NoFocus);
    m_play->setAutoDefault(false);
    connect(m_play, &QPushButton::clicked, this, &VideoScrubber::togglePlay);
    m_timeline = new Timeline(this);
    m_time = new QLabel(L("0:00 / 0:00"), this);
    m_time->setObjectName(QStringLiteral("VideoScrubberTime"));
    m_time->setFont(digitFont(11.5, QFont::Normal));
    m_time->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::secondaryText().name(QColor::HexArgb)));
    m_time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setPlaySymbol(false);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(m_play);
    controls->addWidget(m_timeline, 1);
    controls->addWidget(m_time);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_film, 1);
    layout->addLayout(controls);

    // Belongs to no layout: placeBubble() moves it by hand, over the film and above the timeline.
    m_bubble = new QWidget(this);
    m_bubble->setObjectName(QStringLiteral("VideoScrubberBubble"));
    m_bubble->setAttribute(Qt::WA_StyledBackground);
    m_bubble->setStyleSheet(
        QStringLiteral("#VideoScrubberBubble { background: rgba(0, 0, 0, 209); border-radius: 8px; }"));
    m_bubbleImage = new QLabel(m_bubble);
    m_bubbleImage->setAlignment(Qt::AlignCenter);
    m_bubbleImage->setFixedSize(bubbleWidth - 10, bubbleImageHeight);
    m_bubbleTime = new QLabel(m_bubble);
    m_bubbleTime->setFont(digitFont(11, QFont::DemiBold));
    m_bubbleTime->setStyleSheet(QStringLiteral("color: white;"));
    m_bubbleTime->setAlignment(Qt::AlignCenter);
    auto* inner = new QVBoxLayout(m_bubble);
    inner->setContentsMargins(5, 5, 5, 5);
    inner->setSpacing(3);
    inner->addWidget(m_bubbleImage);
    inner->addWidget(m_bubbleTime);
    m_bubble->setFixedWidth(bubbleWidth);
    // Gives the bubble its height before it is first shown, since placeBubble() needs it to set
    // the bubble above the timeline.
    m_bubble->adjustSize();
    // An explicit hide is needed, as Qt would otherwise show this child together with its parent.
    m_bubble->hide();

    // The callbacks are stored in other objects, so they hold a guarded pointer and do nothing
    // once the view is gone.
    QPointer<VideoScrubber> self(this);
    m_timeline->onHover = [self](std::optional<double> fraction) {
        if (self) self->hover(fraction);
    };
    m_timeline->onTracking = [self](bool begins) {
        if (self) self->tracking(begins);
    };
    connect(m_timeline, &QSlider::valueChanged, this, [this] {
        if (m_timeline->isTracking()) dragged();
    });
    m_player->onDuration = [self](double seconds) {
        if (self) self->setDuration(seconds);
    };
    m_player->onFrame = [self](const QImage& frame) {
        if (self) self->m_film->setFrame(frame);
    };
    // The first frame stands in the film's place until it plays.
    WorkPools::run(
        WorkPools::forUrl(m_url), this, [poster] { return poster(0); },
        [this](std::optional<QImage> image) {
            // The player may have delivered a picture while the poster was being made; the poster
            // must not replace it.
            if (image && !image->isNull() && m_film->frame().isNull()) m_film->setFrame(*image);
        });
    m_ticker = new QTimer(this);
    m_ticker->setInterval(250);
    connect(m_ticker, &QTimer::timeout, this, [this] { tick(m_player->position()); });
    m_ticker->start();
}

VideoScrubber::~VideoScrubber() {
    m_ticker->stop();
    if (m_player) {
        // While this destructor runs the guarded pointers are still set, so the callbacks are
        // cleared by hand. A frame sent during the player's own shutdown would otherwise reach a
        // view that is half destroyed.
        m_player->onDuration = nullptr;
        m_player->onFrame = nullptr;
    }
}

QString VideoScrubber::format(double seconds) {
    // Rounds down, so a second shows only once it is complete: 59.9 gives 0:59, and 3725.9 gives
    // 1:02:05.
    const long long s = std::isfinite(seconds) && seconds >= 0 ? (long long)std::floor(seconds) : 0;
    if (s < 3600) return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

QString VideoScrubber::timeText() const {
    return m_time->text();
}

bool VideoScrubber::bubbleShown() const {
    // Asks whether the bubble itself is hidden, not whether it is on screen, so the answer doesn't
    // depend on the window being visible.
    return !m_bubble->isHidden();
}

QString VideoScrubber::bubbleTimeText() const {
    return m_bubbleTime->text();
}

void VideoScrubber::setDuration(double seconds) {
    // An unusable length becomes 0, which the other methods read as unknown. The tick(0) after it
    // puts the new total in the label at once, and the next timer tick brings the real position
    // back.
    m_duration = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    tick(0);
}

void VideoScrubber::setTime(double seconds) {
    m_time->setText(format(seconds) + QStringLiteral(" / ") + format(m_duration));
}

void VideoScrubber::tick(double seconds) {
    // During a drag the timer must not pull the handle away from the pointer or overwrite the time
    // that dragged() shows.
    if (m_timeline->isTracking()) return;
    const bool finite = std::isfinite(seconds);
    // At 30 s of a 120 s film the timeline goes to 0.25. Without a length it stays put, though the
    // label still counts.
    if (finite && m_duration > 0) m_timeline->setFraction(seconds / m_duration);
    setTime(finite ? seconds : 0);
    // Catches playback that stopped by itself, for example at the end of the film. Only the change
    // to the play symbol happens here; the pause symbol comes from togglePlay().
    if (!m_player->isPlaying()) setPlaySymbol(false);
}

bool VideoScrubber::filmShowsPlay() const {
    return m_film->showsPlay();
}

QImage VideoScrubber::filmFrame() const {
    return m_film->frame();
}

QWidget* VideoScrubber::film() const {
    return m_film;
}

void VideoScrubber::setPlaySymbol(bool playing) {
    // Keeps the flag, the symbol over the film and the button in step. The button shows what a
    // click will do, so a playing film gets the pause icon.
    m_showsPause = playing;
    m_film->setShowsPlay(!playing);
    m_play->setIcon(Symbols::icon(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill")));
    m_play->setAccessibleName(playing ? L("Pause") : L("Play"));
}

void VideoScrubber::togglePlay() {
    if (m_player->isPlaying()) {
        m_player->pause();
    } else {
        double now = m_player->position();
        if (!std::isfinite(now)) now = 0;
        // At the end, playing starts again from the beginning.
        if (m_duration > 0 && now >= m_duration - endSlack) m_player->seek(0);
        m_player->play();
    }
    // Asks the player instead of assuming success, since play() does nothing where no playback can
    // be made.
    setPlaySymbol(m_player->isPlaying());
}

void VideoScrubber::scrub(double fraction) {
    // Not-a-number fails the comparison and becomes 0; the clamp in setFraction() would let it
    // through. Unlike a mouse drag, this doesn't pause the film or hide the bubble afterwards.
    m_timeline->setFraction(fraction >= 0 ? fraction : 0);
    dragged();
}

void VideoScrubber::dragged() {
    if (m_duration <= 0) return;
    // Read back from the slider, so the seek matches the step shown: value 25000 in a 200 s film
    // seeks to 50 s.
    const double fraction = m_timeline->fraction();
    const double target = fraction * m_duration;
    m_player->seek(target);
    showBubble(fraction);
    setTime(target);
}

void VideoScrubber::hover(std::optional<double> fraction) {
    if (m_timeline->isTracking()) return;
    if (fraction)
        showBubble(*fraction);
    else
        m_bubble->hide();
}

void VideoScrubber::tracking(bool begins) {
    if (begins) {
        // Each seek of the drag then acts on a paused film. The end of the drag doesn't resume it;
        // the user has to press play.
        m_player->pause();
        setPlaySymbol(false);
    } else {
        m_bubble->hide();
    }
}

void VideoScrubber::placeBubble(double fraction) {
    const QRect line = m_timeline->geometry();
    // Undoes fractionAt(). For a timeline 416 wide at left 40, fraction 0.5 gives x = 208, centre
    // 248 and left edge 164. In a view 500 wide the left edge may go no further than 332, so at
    // fraction 1 the computed 364 is held there.
    const double x = std::max(double(line.width()) - 16, 1.0) * fraction + 8;
    const int centre = line.left() + int(std::lround(x));
    const int left = std::clamp(centre - bubbleWidth / 2, 0, std::max(0, width() - bubbleWidth));
    m_bubble->move(left, line.top() - 6 - m_bubble->height());
}

void VideoScrubber::showBubble(double fraction) {
    if (m_duration <= 0) return;
    placeBubble(fraction);
    m_bubbleTime->setText(format(m_duration * fraction));
    m_bubble->show();
    m_bubble->raise();
    // Place and time change at once, while the picture stays the previous one until the worker
    // delivers.
    wantFrame(m_duration * fraction);
}

void VideoScrubber::wantFrame(double seconds) {
    // Stored before the check, so a running request finds it when it ends. If 11 and then 12 are
    // wished for while frame 10 is being made, 12 overwrites 11 and is made next.
    m_wanted = seconds;
    if (m_generating) return; // the running loop takes it
    m_generating = true;
    makeNextFrame();
}

void VideoScrubber::makeNextFrame() {
    if (!m_wanted) {
        // The only place where the loop ends. Were the flag left set, wantFrame() would never
        // start another request.
        m_generating = false;
        return;
    }
    // The wish is taken out before the worker starts, so a newer one made in the meantime isn't
    // lost.
    const double seconds = *std::exchange(m_wanted, std::nullopt);
    WorkPools::run(
        WorkPools::forUrl(m_url), this, [frames = m_frames, seconds] { return frames(seconds); },
        [this](std::optional<QImage> image) {
            if (image && !image->isNull()) {
                m_bubbleImage->setPixmap(QPixmap::fromImage(*image).scaled(
                    m_bubbleImage->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
                m_lastThumbnail = *image;
                Q_EMIT frameMade();
            }
            // Goes on after a failed frame too; the bubble then keeps its old picture and the next
            // wish is still served.
            makeNextFrame();
        });
}

void VideoScrubber::keyPressEvent(QKeyEvent* event) {
    // Space with a modifier goes to the base class like other keys.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        togglePlay();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VideoScrubber::hideEvent(QHideEvent* event) {
    // A film that leaves the screen stops playing.
    if (m_player->isPlaying()) {
        m_player->pause();
        setPlaySymbol(false);
    }
    QWidget::hideEvent(event);
}

} // namespace kestrove
