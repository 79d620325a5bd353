/*
 * Tracks running jobs and, for those that outlast a short delay, builds a row in one shared panel
 * window. start() registers a job and arms the delay; update() stores each report and writes it
 * into the widgets once show() has built them. finish() deletes the row, while fail() detaches it
 * from the job and keeps it until it is dismissed or retried. A timer in each job rewrites the
 * detail line when bytes stop coming. The running jobs' rows, the failed rows and the hold count
 * together decide whether the panel is shown.
 */
#include "Operations/ProgressPanel.h"

#include "Design/Symbols.h"
#include "Support/DisplayName.h"
#include "Support/Format.h"
#include "Support/Preferences.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace kestrove {

using Job = ProgressPanelController::Job;

Job::Job(QString title, Action cancel, Action pause, Action resume, bool pausable, QObject* parent)
    : QObject(parent), m_title(std::move(title)), m_cancel(std::move(cancel)), m_pause(std::move(pause)),
      m_resume(std::move(resume)), m_pausable(pausable) {
    m_started.start();
    m_sinceMoved.start();
    m_stallCheck = new QTimer(this);
    m_stallCheck->setInterval(1000);
    connect(m_stallCheck, &QTimer::timeout, this, &Job::checkStalled);
    m_stallCheck->start();
}

QString Job::stalledDetail(const TransferProgress& p, double seconds) {
    return L("%1 of %2 \u2014 not answering: nothing has come through for %3", Format::byteCount(p.doneBytes),
             Format::byteCount(p.totalBytes), duration(seconds));
}

void Job::checkStalled() {
    if (!m_detail || !m_hasProgress || m_paused) return;
    // Without a byte total, or with all bytes done, silence says nothing, so jobs that count only
    // items don't get this text.
    if (m_last.totalBytes <= 0 || m_last.doneBytes >= m_last.totalBytes) return;
    const qint64 quiet = m_sinceMoved.elapsed();
    if (quiet < stalledAfterMs) return;
    // Checked once a second, so with the default of 5000 ms the text appears 5 to 6 seconds after
    // the last byte, counts up, and is replaced by the next update().
    m_detail->setText(stalledDetail(m_last, double(quiet) / 1000.0));
}

QString Job::duration(double seconds) {
    // Seconds and minutes are cut to whole numbers: 0.4 is raised to 1 second, 150 gives 2
    // minutes; 5400 gives 1.5 hours.
    if (seconds < 60) return LN("%n second", "%n seconds", std::max<qint64>(1, qint64(seconds)));
    if (seconds < 3600) return LN("%n minute", "%n minutes", qint64(seconds / 60));
    return L("%1 hours", QLocale().toString(seconds / 3600, 'f', 1));
}

double Job::fraction(const TransferProgress& p) {
    // Only a total of exactly 0 falls through to the next measure; a negative one gives 0. 30 of
    // 120 bytes gives 0.25, and 3 of 4 items without bytes 0.75.
    if (p.totalBytes != 0)
        return p.totalBytes > 0 ? std::min(1.0, double(p.doneBytes) / double(p.totalBytes)) : 0;
    if (p.totalItems != 0)
        return p.totalItems > 0 ? std::min(1.0, double(p.doneItems) / double(p.totalItems)) : 0;
    return -1;
}

QString Job::detail(const TransferProgress& p, bool pausable, bool paused, double elapsed) {
    QString text;
    if (p.totalBytes != 0 || pausable) {
        text = L("%1 of %2", Format::byteCount(p.doneBytes), Format::byteCount(p.totalBytes));
    } else {
        text = DisplayName::visible(p.currentName);
    }
    // The last test also keeps a total of 0 or less out. The rate is the average over `elapsed`:
    // 50 MB of 200 MB in 10 seconds is 5 MB/s, so the other 150 MB take about 30 seconds.
    if (elapsed > 1 && p.doneBytes > 0 && p.doneBytes < p.totalBytes) {
        const double rate = double(p.doneBytes) / elapsed;
        const double left = double(p.totalBytes - p.doneBytes) / rate;
        text = L("%1 (%2/s) \u2014 about %3 left", text, Format::byteCount(int64_t(rate)), duration(left));
    }
    if (paused) text = L("Paused \u2014 %1", text);
    return text;
}

QString Job::detailText() const {
    // A label's text is given as it stands, a stall message included. Without one the line is made
    // from the last report, and the 0 elapsed seconds leave out rate and time left.
    return m_detail ? m_detail->text()
                    : (m_hasProgress ? detail(m_last, m_pausable, m_paused, 0) : QString());
}

double Job::barValue() const {
    return m_hasProgress ? fraction(m_last) : -1;
}

void Job::update(const TransferProgress& progress) {
    // Compared before m_last is overwritten. A report that repeats the byte count leaves the clock
    // running, and so does show() when it replays the last report.
    if (!m_hasProgress || progress.doneBytes != m_last.doneBytes) m_sinceMoved.restart();
    m_last = progress;
    m_hasProgress = true;
    // Reports that come before the row are only stored; show() puts the last one into the widgets.
    if (!m_row) return;
    const double f = fraction(progress);
    if (f < 0) {
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, 1000);
        m_bar->setValue(int(std::lround(f * 1000)));
    }
    m_detail->setText(detail(progress, m_pausable, m_paused, double(m_started.elapsed()) / 1000.0));
}

void Job::togglePause() {
    const bool wasPaused = m_paused;
    // Flipped before the callback, so an update() made from within it already writes the new
    // state.
    m_paused = !m_paused;
    if (wasPaused) {
        m_sinceMoved.restart(); // a pause is no silence of the other side
        if (m_resume) m_resume();
    } else if (m_pause) {
        m_pause();
    }
    refreshPauseButton();
}

void Job::stop() {
    if (m_cancel) m_cancel();
}

void Job::refreshPauseButton() {
    // There is no button before the row is built, nor after finish() or fail() has let go of it.
    if (!m_pauseButton) return;
    m_pauseButton->setIcon(
        Symbols::icon(m_paused ? QStringLiteral("play.circle") : QStringLiteral("pause.circle")));
    const QString name = m_paused ? L("Resume") : L("Pause");
    m_pauseButton->setToolTip(name);
    m_pauseButton->setAccessibleName(name);
}

ProgressPanelController::ProgressPanelController(QObject* parent) : QObject(parent) {}

ProgressPanelController::~ProgressPanelController() {
    // The panel has no parent widget to delete it; its rows go with it.
    delete m_panel;
}

Job* ProgressPanelController::start(const QString& title, Action cancel, Action pause, Action resume,
                                    bool pausable) {
    Job* job = new Job(title, std::move(cancel), std::move(pause), std::move(resume), pausable, this);
    m_order.append(job);
    QPointer<Job> weak(job);
    QTimer::singleShot(showDelay, this, [this, weak] {
        // The pointer covers a deleted job, the list one that has ended but still waits for its
        // deferred deletion.
        if (weak && m_order.contains(weak.data())) show(weak.data());
    });
    return job;
}

QList<Job*> ProgressPanelController::shownJobs() const {
    QList<Job*> shown;
    for (Job* job : m_order)
        if (job->m_row) shown.append(job);
    return shown;
}

namespace {

// The main window the panel belongs above: the active window's own top
// level (past any dialog it has open), else the first shown top level. None
// when no window is shown.
QWindow* hostWindow(const QWidget* panel) {
    QWidget* active = QApplication::activeWindow();
    while (active && active->parentWidget())
        active = active->parentWidget()->window();
    if (active && active != panel && active->isVisible()) return active->windowHandle();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != panel && top->isVisible() && !top->parentWidget() && top->isWindow() &&
            !(top->windowFlags() & Qt::Popup) && !top->isModal())
            return top->windowHandle();
    return nullptr;
}

} // namespace

void ProgressPanelController::show(Job* job) {
    // Built and centred with the first row, then hidden and reused rather than deleted, so it
    // isn't centred again.
    if (!m_panel) {
        m_panel = new QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        m_panel->setWindowTitle(L("Copy"));
        // Shown as work goes on, it leaves the keys where they are: typing
        // in the window it came from keeps going there.
        m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
        m_stack = new QVBoxLayout(m_panel);
        m_stack->setSpacing(14);
        m_stack->setContentsMargins(16, 14, 16, 14);
        m_stack->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        m_panel->resize(440, 80);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            m_panel->move(screen->availableGeometry().center() - m_panel->rect().center());
    }
    job->m_row = new QWidget(m_panel);
    auto* row = new QHBoxLayout(job->m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // The names the title quotes show their line breaks and direction
    // overrides as marks: a row stays one line, read as written.
    job->m_label = new QLabel(DisplayName::quoted(job->m_title), job->m_row);
    QFont titleFont = job->m_label->font();
    titleFont.setPointSize(12);
    titleFont.setWeight(QFont::Medium);
    job->m_label->setFont(titleFont);
    job->m_label->setTextFormat(Qt::PlainText);
    job->m_bar = new QProgressBar(job->m_row);
    job->m_bar->setFixedWidth(360);
    job->m_bar->setTextVisible(false);
    job->m_bar->setRange(0, 1000);
    job->m_bar->setValue(0);
    job->m_detail = new QLabel(job->m_row);
    job->m_detail->setTextFormat(Qt::PlainText);
    QFont detailFont = job->m_detail->font();
    detailFont.setPointSize(11);
    job->m_detail->setFont(detailFont);
    job->m_detail->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(job->m_label);
    texts->addWidget(job->m_bar);
    texts->addWidget(job->m_detail);
    row->addLayout(texts);

    job->m_pauseButton = new QToolButton(job->m_row);
    job->m_pauseButton->setAutoRaise(true);
    job->m_pauseButton->setVisible(job->m_pausable);
    job->refreshPauseButton();
    // The job as context ends the connection with it, which matters after fail(), where the row
    // outlives the job.
    connect(job->m_pauseButton, &QToolButton::clicked, job, [job] { job->togglePause(); });
    job->m_stopButton = new QToolButton(job->m_row);
    job->m_stopButton->setAutoRaise(true);
    job->m_stopButton->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill")));
    job->m_stopButton->setToolTip(L("Stop"));
    job->m_stopButton->setAccessibleName(L("Stop"));
    connect(job->m_stopButton, &QToolButton::clicked, job, [job] { job->stop(); });
    row->addWidget(job->m_pauseButton);
    row->addWidget(job->m_stopButton);
    row->addStretch();
    m_stack->addWidget(job->m_row);
    if (job->m_hasProgress) job->update(job->m_last);

    m_panel->adjustSize();
    // Transient for the main window, so the window manager keeps it above
    // that window: shown while a question is open (a name conflict), it must
    // not sink behind the window when the question closes and the window is
    // activated again. (A transient parent is no owner: the panel outlives a
    // window that closes.)
    m_panel->winId();
    // The winId() call above creates the panel's native window, without which windowHandle() could
    // be null.
    if (QWindow* panelWindow = m_panel->windowHandle()) {
        QWindow* host = hostWindow(m_panel);
        if (host && panelWindow->transientParent() != host) panelWindow->setTransientParent(host);
    }
    // Where the window system gives the panel the focus as it appears
    // anyway, it goes back to the window that had it: the first change of
    // focus, within a second, and only to the panel (a later click on the
    // panel keeps it).
    const QPointer<QWidget> previous = QApplication::activeWindow();
    if (!m_panel->isVisible() && previous && previous != m_panel) {
        // This object carries the connection: deleting it, after the first focus change or after
        // 1000 ms, ends the listening.
        auto* once = new QObject(m_panel);
        QPointer<QWidget> panel(m_panel);
        connect(qApp, &QGuiApplication::focusWindowChanged, once, [once, previous, panel](QWindow* focused) {
            if (panel && previous && focused && focused == panel->windowHandle()) previous->activateWindow();
            once->deleteLater();
        });
        QTimer::singleShot(1000, once, &QObject::deleteLater);
    }
    // Tested last, so a job whose delay ends during a hold still gets its row, for release() to
    // show.
    if (isHeld()) return;
    m_panel->show();
    m_panel->raise();
}

void ProgressPanelController::hold() {
    ++m_held;
    if (m_panel) m_panel->hide();
}

void ProgressPanelController::release() {
    // At 0 an extra release changes nothing; from 2 the count drops to 1 and the panel stays
    // hidden; from 1 it reaches 0 and goes on.
    if (m_held == 0 || --m_held > 0) return;
    if (!m_panel || (shownJobs().isEmpty() && m_failed.isEmpty())) return;
    m_panel->adjustSize();
    m_panel->show();
    m_panel->raise();
}

void ProgressPanelController::finish(Job* job) {
    // Removal from the list is also the guard: a second finish(), or one after fail(), does
    // nothing.
    if (!job || !m_order.removeOne(job)) return;
    if (job->m_row) {
        m_stack->removeWidget(job->m_row);
        delete job->m_row;
        job->m_row = nullptr;
        // Deleting the row took these widgets with it, while the job lives on until its deferred
        // deletion; the nulls stop a late update() or stall check from touching them.
        job->m_label = job->m_detail = nullptr;
        job->m_bar = nullptr;
        job->m_pauseButton = job->m_stopButton = nullptr;
    }
    job->deleteLater();
    fitOrHide();
}

void ProgressPanelController::fitOrHide() {
    if (!m_panel) return;
    if (shownJobs().isEmpty() && m_failed.isEmpty()) {
        m_panel->hide();
    } else {
        m_panel->adjustSize();
    }
}

void ProgressPanelController::fail(Job* job, const QString& text, Action retry) {
    if (!job || !m_order.contains(job)) return;
    QWidget* row = job->m_row;
    // The job failed before its row was built, so there is nothing to keep, and `text` and `retry`
    // go unused.
    if (!row) {
        finish(job);
        return;
    }
    row->setObjectName(QStringLiteral("progressFailedRow"));
    job->m_bar->hide();
    job->m_detail->setText(text);
    job->m_detail->setWordWrap(true);
    job->m_detail->setFixedWidth(360);
    job->m_detail->setForegroundRole(QPalette::WindowText);
    job->m_pauseButton->hide();
    job->m_stopButton->hide();
    // The row leaves the job, which goes as a finished one does.
    job->m_row = nullptr;
    job->m_label = job->m_detail = nullptr;
    job->m_bar = nullptr;
    job->m_pauseButton = job->m_stopButton = nullptr;
    // finish() can't serve here, as it would delete the row.
    m_order.removeOne(job);
    job->deleteLater();
    auto* layout = qobject_cast<QHBoxLayout*>(row->layout());
    QPointer<QWidget> weakRow(row);
    if (retry) {
        auto* again = new QPushButton(L("Retry"), row);
        again->setObjectName(QStringLiteral("progressRetry"));
        // The row goes first, but dismiss() only defers its deletion, so this button and the
        // `retry` it captured last until the click is handled.
        connect(again, &QPushButton::clicked, this, [this, weakRow, retry] {
            if (weakRow) dismiss(weakRow.data());
            retry();
        });
        if (layout) layout->insertWidget(1, again, 0, Qt::AlignVCenter);
    }
    auto* close = new QToolButton(row);
    close->setObjectName(QStringLiteral("progressDismiss"));
    close->setAutoRaise(true);
    close->setIcon(Symbols::icon(QStringLiteral("xmark")));
    close->setToolTip(L("Dismiss"));
    close->setAccessibleName(L("Dismiss"));
    connect(close, &QToolButton::clicked, this, [this, weakRow] {
        if (weakRow) dismiss(weakRow.data());
    });
    // Index 0 holds the texts. The close button goes to 2, behind Retry, or to 1 without it, ahead
    // of the hidden buttons.
    if (layout) layout->insertWidget(retry ? 2 : 1, close, 0, Qt::AlignVCenter);
    // Listed before fitOrHide(), which would otherwise find nothing left and hide the panel when
    // this was the last row.
    m_failed.append(row);
    fitOrHide();
}

void ProgressPanelController::dismiss(QWidget* failedRow) {
    if (!m_failed.removeOne(failedRow)) return;
    // Taken out of the layout now, since the row is deleted later and adjustSize() must not count
    // it.
    m_stack->removeWidget(failedRow);
    failedRow->deleteLater();
    fitOrHide();
}

} // namespace kestrove
