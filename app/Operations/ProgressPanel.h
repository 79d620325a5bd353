#pragma once

#include "FileOps/Transfer/TransferEngine.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace kestrove {

class PauseGate;

// The floating panel that shows one row per long job (copies, moves, remote
// transfers, quick actions). A row appears only when its job still runs half
// a second after it started, so quick work never flashes a row. Main thread
// only.
class ProgressPanelController : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    // One piece of work with its row. Owned by the controller; it is deleted
    // when finished, so callers keep a QPointer when they outlive it.
    class Job : public QObject {
    public:
        const QString& title() const { return m_title; }
        bool paused() const { return m_paused; }
        bool pausable() const { return m_pausable; }
        // The row as shown in the panel; null until shown.
        QWidget* row() const { return m_row; }
        QString detailText() const;
        double barValue() const; // 0…1, or -1 when indeterminate

        // Refreshes the bar and the detail line.
        void update(const TransferProgress& progress);
        // What the pause button does: flips `paused`, calls pause or resume.
        void togglePause();
        // What the stop button does.
        void stop();

        // "N seconds" (at least 1), "N minutes" or "H.H hours".
        static QString duration(double seconds);
        // The detail line for a progress report `elapsed` seconds after the start.
        static QString detail(const TransferProgress& progress, bool pausable, bool paused, double elapsed);
        // The bar's value: bytes, else items, else -1 (indeterminate).
        static double fraction(const TransferProgress& progress);
        // The detail line of a transfer whose bytes stopped coming `seconds` ago.
        static QString stalledDetail(const TransferProgress& progress, double seconds);
        // How long a running transfer may go without a byte before its row
        // says the other side isn't answering.
        static inline int stalledAfterMs = 5000;

    private:
        friend class ProgressPanelController;
        Job(QString title, Action cancel, Action pause, Action resume, bool pausable, QObject* parent);
        void refreshPauseButton();
        void checkStalled();

        QString m_title;
        Action m_cancel;
        Action m_pause;
        Action m_resume;
        bool m_paused = false;
        bool m_pausable = false;
        TransferProgress m_last;
        bool m_hasProgress = false;
        QElapsedTimer m_started;
        QElapsedTimer m_sinceMoved; // since the bytes last moved
        QTimer* m_stallCheck = nullptr;
        QWidget* m_row = nullptr;
        QLabel* m_label = nullptr;
        QLabel* m_detail = nullptr;
        QProgressBar* m_bar = nullptr;
        QToolButton* m_pauseButton = nullptr;
        QToolButton* m_stopButton = nullptr;
    };

    explicit ProgressPanelController(QObject* parent = nullptr);
    ~ProgressPanelController() override;

    // Registers a job at once; its row is shown after `showDelay` ms when the
    // job still runs then.
    Job* start(const QString& title, Action cancel, Action pause, Action resume, bool pausable);
    // Removes the job and its row; hides the panel after the last one.
    void finish(Job* job);
    // The job ended with a failure: it is finished, and when its row was
    // shown the row stays as a failed row saying `text`, with Retry when
    // `retry` is set (the row goes, then the retry runs) and Dismiss.
    void fail(Job* job, const QString& text, Action retry);
    // The failed rows still shown, oldest first.
    const QList<QWidget*>& failedRows() const { return m_failed; }
    // Removes a failed row; hides the panel when nothing is left.
    void dismiss(QWidget* failedRow);

    // The panel, null until the first row is shown.
    QWidget* panel() const { return m_panel; }
    QList<Job*> jobs() const { return m_order; }
    // The jobs with a row, in the panel's order.
    QList<Job*> shownJobs() const;

    static constexpr int showDelay = 500; // ms

    // While a question about a job is open (a name already taken) the panel
    // stays hidden, so it never covers the question's buttons: the question
    // shows the job's row itself. Holds nest; the last release shows the
    // panel again when rows are left.
    void hold();
    void release();
    bool isHeld() const { return m_held > 0; }

private:
    void show(Job* job);
    void fitOrHide();

    QWidget* m_panel = nullptr;
    QVBoxLayout* m_stack = nullptr;
    QList<Job*> m_order;
    QList<QWidget*> m_failed;
    int m_held = 0;
};

} // namespace kestrove
