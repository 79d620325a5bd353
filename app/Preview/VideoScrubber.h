#pragma once

#include <QImage>
#include <QSlider>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace kestrove {

// A film with a play button, a timeline and the elapsed time; the film shows
// its first frame under a play symbol until it plays, and hovering the
// timeline shows a frame of the film in a small bubble. Playback never starts
// by itself. Frames for the bubble are made on a worker, one at a time, and
// only the newest wish is served.
class VideoScrubber : public QWidget {
    Q_OBJECT
public:
    // What the view needs of a player (QMediaPlayer by default).
    class Player {
    public:
        virtual ~Player() = default;
        virtual double position() const = 0; // seconds
        virtual bool isPlaying() const = 0;
        virtual void play() = 0;
        virtual void pause() = 0;
        virtual void seek(double seconds) = 0;
        // The film's length once known (called on the main thread).
        std::function<void(double seconds)> onDuration;
        // A new picture of the film to show.
        std::function<void(const QImage&)> onFrame;
    };
    // Makes the frame at a time, at most 320 by 320 pixels (on a worker).
    using FrameMaker = std::function<std::optional<QImage>(double seconds)>;

    // The timeline: reports the hovered fraction and the start and end of drags.
    class Timeline : public QSlider {
    public:
        static constexpr int steps = 100000;
        explicit Timeline(QWidget* parent = nullptr);
        std::function<void(std::optional<double>)> onHover;
        std::function<void(bool)> onTracking;
        bool isTracking() const { return m_tracking; }
        double fraction() const { return double(value()) / steps; }
        void setFraction(double fraction);
        // The hovered fraction of a pointer at `x` (the track is inset 8 at each end).
        static double fractionAt(double x, double width);

    protected:
        void mouseMoveEvent(QMouseEvent* event) override;
        void leaveEvent(QEvent* event) override;
        void mousePressEvent(QMouseEvent* event) override;
        void mouseReleaseEvent(QMouseEvent* event) override;

    private:
        bool m_tracking = false;
    };

    explicit VideoScrubber(const QUrl& url, std::unique_ptr<Player> player = {}, FrameMaker frames = {},
                           QWidget* parent = nullptr);
    ~VideoScrubber() override;

    void togglePlay();
    // Puts the timeline at `fraction` (clamped to 0…1; not-a-number is 0) and
    // seeks there as a drag would.
    void scrub(double fraction);
    // Seconds as "m:ss", from an hour on "h:mm:ss"; negative or non-finite is 0.
    static QString format(double seconds);

    // The periodic update with the player's time (every 0.25 s).
    void tick(double seconds);

    double duration() const { return m_duration; }
    QString timeText() const;
    bool bubbleShown() const;
    QString bubbleTimeText() const;
    bool showsPause() const { return m_showsPause; }
    Timeline* timeline() const { return m_timeline; }
    QPushButton* playButton() const { return m_play; }
    Player* player() const { return m_player.get(); }
    const std::optional<QImage>& lastThumbnail() const { return m_lastThumbnail; }
    // The picture in the film's place (its first frame until it plays) and
    // whether the play symbol lies over it.
    QImage filmFrame() const;
    bool filmShowsPlay() const;
    QWidget* film() const;

Q_SIGNALS:
    void frameMade();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Film;
    void setDuration(double seconds);
    void dragged();
    void hover(std::optional<double> fraction);
    void tracking(bool begins);
    void showBubble(double fraction);
    void placeBubble(double fraction);
    void wantFrame(double seconds);
    void makeNextFrame();
    void setPlaySymbol(bool playing);
    void setTime(double seconds);

    QUrl m_url;
    std::unique_ptr<Player> m_player;
    FrameMaker m_frames;
    Film* m_film = nullptr;
    Timeline* m_timeline = nullptr;
    QPushButton* m_play = nullptr;
    QLabel* m_time = nullptr;
    QWidget* m_bubble = nullptr;
    QLabel* m_bubbleImage = nullptr;
    QLabel* m_bubbleTime = nullptr;
    QTimer* m_ticker = nullptr;
    std::optional<double> m_wanted;
    bool m_generating = false;
    double m_duration = 0;
    bool m_showsPause = false;
    std::optional<QImage> m_lastThumbnail;
};

} // namespace kestrove
