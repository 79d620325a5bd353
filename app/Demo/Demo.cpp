/*
 * Plays the demo: builds a sample folder on a worker, closes the open windows, opens one on that
 * folder and runs the steps in order, each under a caption. The steps share a Context with the
 * window and the folder. The caption's text lives in one CaptionModel, whose signal makes the
 * panel refresh. Steps also change settings outside the demo window, so the end of run() takes
 * back the screenshot folders and the Delete After date before the folder is removed.
 * runIfRequested() starts it all and turns the result into the exit status.
 */
#include "Demo/Demo.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Modal.h"
#include "Housekeeping/DeleteAfter.h"
#include "Housekeeping/ScreenshotTidy.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Tour/TourPages.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"
#include "platform/PathCalls.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace kestrove::Demo {

namespace {

// A weak pointer: once the panel is deleted, panel() gives null, which placeCaption() and run()
// test for.
QPointer<CaptionPanel>& panelHolder() {
    static QPointer<CaptionPanel> holder;
    return holder;
}

QByteArray demoRootPath() {
    return FileUrl::joinPath(QFile::encodeName(QDir::tempPath()), "Kestrove Demo");
}

void removeDemoFolder(const QByteArray& root) {
    PathCalls::removeTree(root);
}

QLabel* captionLabel(double points, QFont::Weight weight, double opacity) {
    auto* label = new QLabel;
    // A caption can carry words read from a picture, and those mustn't be taken for markup.
    label->setTextFormat(Qt::PlainText);
    QFont f = QApplication::font();
    // A size of 19 becomes a font of 14.25 points.
    f.setPointSizeF(points * 0.75);
    f.setWeight(weight);
    label->setFont(f);
    QPalette pal = label->palette();
    QColor c(Qt::white);
    c.setAlphaF(opacity);
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
    return label;
}

} // namespace

// MARK: - Caption

void CaptionModel::set(const QString& s, const QString& t, const QString& d) {
    // All three change before the one signal, so the panel doesn't show a new title over an old
    // detail.
    step = s;
    title = t;
    detail = d;
    Q_EMIT changed();
}

// Keeps the counter and the title, for a step that learns its result only while it runs.
void CaptionModel::setDetail(const QString& d) {
    detail = d;
    Q_EMIT changed();
}

CaptionModel& caption() {
    // Made on first use and not deleted, so the reference stays good until the process ends.
    static CaptionModel* model = new CaptionModel;
    return *model;
}

CaptionPanel* panel() {
    return panelHolder().data();
}

CaptionPanel::CaptionPanel(CaptionModel* model)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_model(model) {
    setObjectName(QStringLiteral("demoCaption"));
    // Lets the desktop show through outside the rounded shape that paintEvent() fills.
    setAttribute(Qt::WA_TranslucentBackground);
    // With WindowDoesNotAcceptFocus this leaves the keyboard to the demo window when the caption
    // appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(panelSize);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 16, 22, 16);
    row->setSpacing(14);
    m_counter = captionLabel(12, QFont::Bold, 0.7);
    // A fixed width keeps the title in place when the counter grows from "9 of 12" to "10 of 12".
    m_counter->setFixedWidth(64);
    m_counter->setContentsMargins(0, 3, 0, 0);
    m_counter->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont digits = m_counter->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    m_counter->setFont(digits);
    row->addWidget(m_counter, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_title = captionLabel(19, QFont::Bold, 1.0);
    m_detail = captionLabel(13.5, QFont::Normal, 0.88);
    m_detail->setWordWrap(true);
    column->addWidget(m_title);
    column->addWidget(m_detail);
    column->addStretch(1);
    row->addLayout(column, 1);
    // The signal covers later changes only, so refresh() is also called once for the text the
    // model already holds.
    connect(model, &CaptionModel::changed, this, &CaptionPanel::refresh);
    refresh();
}

void CaptionPanel::refresh() {
    if (!m_model) return;
    m_counter->setText(m_model->step);
    m_title->setText(m_model->title);
    m_detail->setText(m_model->detail);
    // An empty detail takes no room; the label returns when setDetail() brings text.
    m_detail->setVisible(!m_model->detail.isEmpty());
}

void CaptionPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 18, 18);
    p.fillPath(shape, QColor(0, 0, 0, int(0.82 * 255)));
}

void placeCaption(QWidget* over) {
    CaptionPanel* caption = panel();
    if (!caption) return;
    if (over) {
        // QRect::bottom() is the last row inside, hence the + 1. For a frame with top 100 and
        // height 600 it is 699, and the 96-high panel goes to 699 + 1 - 26 - 96 = 578, ending at
        // 674, 26 above the edge at 700.
        const QRect frame = over->frameGeometry();
        // Inside the window's lower part: Qt's y grows downwards.
        caption->move(frame.center().x() - caption->width() / 2, frame.bottom() + 1 - 26 - caption->height());
    }
    caption->show();
    caption->raise();
}

void showCaption(QWidget* over) {
    // The old panel is deleted later, from the event loop; the holder points to the new one by
    // then.
    if (panel()) panel()->deleteLater();
    panelHolder() = new CaptionPanel(&caption());
    panel()->move(0, 0);
    placeCaption(over);
}

// MARK: - Running

double pace() {
    bool ok = false;
    const double value = qEnvironmentVariable("KESTROVE_DEMO_PACE").toDouble(&ok);
    return ok && std::isfinite(value) && value > 0 && value <= 10 ? value : 1.0;
}

ScriptedSteps::Pause wait(double seconds) {
    return ScriptedSteps::wait(seconds);
}

QRect frameFor(const QRect& a) {
    const double w = a.width(), h = a.height();
    // On an area of 1920 by 1080 at the origin this gives x 115, y 43 (75.6 - 32.4), width 1690
    // and height 929.
    return QRect(int(std::lround(a.x() + 0.06 * w)), int(std::lround(a.y() + 0.07 * h - 0.03 * h)),
                 int(std::lround(0.88 * w)), int(std::lround(0.86 * h)));
}

QUrl Context::folder(const char* name) const {
    return FileUrl::appending(root, QString::fromUtf8(name), true);
}

FolderViewController* Context::pane() const {
    // The active pane wins, so a step follows the focus; the demo window's own folder is the
    // fallback. Null when there is neither.
    if (FolderViewController* active = BrowserWindowController::activeFolder()) return active;
    return window ? window->folder() : nullptr;
}

// The URL is taken by value because the coroutine goes on after the call has returned. The Context
// must live until it ends, which holds in the steps, as they await it on their own copy.
Task Context::go(QUrl url) const {
    QPointer<FolderViewController> p = pane();
    if (!p) co_return;
    p->hideOverlay();
    p->goTo(url);
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < 5000) {
        // Fetched anew each round, since the pane can change or be deleted during a wait. Both
        // locations are standardised so that two spellings of one folder match. After 5 s the loop
        // ends just as on success, and the step carries on.
        p = pane();
        if (p && FolderSession::standardizedLocation(p->folder()) == FolderSession::standardizedLocation(url) &&
            !p->session().isLoading())
            co_return;
        co_await wait(0.2);
    }
}

void Context::select(const QStringList& names, const QUrl& in) const {
    FolderViewController* p = pane();
    if (!p) return;
    QList<QUrl> urls;
    for (const QString& name : names)
        urls.append(FileUrl::appending(in, name));
    p->select(urls, true);
}

ScriptedSteps::Task<bool> run() {
    const QByteArray root = demoRootPath();
    auto making = ScriptedSteps::offThread([root] { return makeDemoFolder(root); });
    const std::optional<TourFixtures::Failure> failure = co_await making;
    if (failure) {
        const QString text = TourFixtures::failureText(*failure);
        std::fprintf(stderr, "demo: its folder couldn't be made: %s\n", qPrintable(text));
        // The making can fail halfway, so what was written is removed before the user is told.
        auto removing = ScriptedSteps::offThread([root] {
            removeDemoFolder(root);
            return true;
        });
        co_await removing;
        OperationCenter::shared().alert(L("The demo's folder couldn't be made."), text);
        co_return false;
    }
    // Walks a copy, because closing a window can change the list itself.
    for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
        c->close();
    Context context;
    context.root = FileUrl::fromPath(root, true);
    context.window = BrowserWindowController::open(context.root, nullptr, false);
    QWidget* window = context.window->window();
    if (QScreen* screen = QGuiApplication::primaryScreen()) window->setGeometry(frameFor(screen->availableGeometry()));
    window->show();
    window->raise();
    window->activateWindow();
    showCaption(window);
    OperationCenter::shared();
    // Nobody watches the demo's questions: each is answered with its Cancel
    // button (else its first), so that no step waits for a person.
    struct Cancelling final : PaneAlert::Answerer {
        int answer(PaneAlert& alert) override {
            QStringList titles;
            for (ModalButton* button : alert.buttons())
                titles.append(button->text());
            // With the buttons "Move" and "Cancel" this gives firstButton + 1; without a Cancel it
            // gives firstButton.
            return PaneAlert::firstButton + PaneAlert::cancelIndex(titles).value_or(0);
        }
    };
    // Static, so that the pointer handed over stays valid after this coroutine has ended.
    static Cancelling cancelling;
    PaneAlert::setAnswerer(&cancelling);
    const QList<Step> steps = makeSteps(context);
    const double scale = pace();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps.at(i);
        // Set before the action, so the caption already explains what is about to happen.
        caption().set(QStringLiteral("%1 of %2").arg(i + 1).arg(steps.size()), step.title, step.detail);
        std::fprintf(stderr, "demo: %s\n", qPrintable(caption().step + QStringLiteral("  ") + step.title));
        if (step.run) co_await step.run(context);
        // Puts the caption back over the window, which may have moved, and in front of what the
        // step opened.
        if (context.window) placeCaption(context.window->window());
        // The hold begins after the action: 5 seconds at a pace of 0.2 last one second.
        co_await wait(step.hold * scale);
    }
    // Both overrides point into the demo folder, which is about to go.
    ScreenshotTidy::sourceOverride.reset();
    ScreenshotTidy::destinationOverride.reset();
    // The empty date takes back the one set by the Delete After step, while the file is still
    // there.
    DeleteAfter::set(std::nullopt, {FileUrl::appending(context.folder("Downloads"), QStringLiteral("brochure.pdf"))});
    if (panel()) panel()->hide();
    auto removing = ScriptedSteps::offThread([root] {
        removeDemoFolder(root);
        return true;
    });
    // Awaited, so that the removal has ended before runIfRequested() quits the application.
    co_await removing;
    co_return true;
}

void runIfRequested() {
    if (!QCoreApplication::arguments().contains(QStringLiteral("--demo"))) return;
    // The lambda captures nothing, because the closure is a temporary: it is gone while its
    // coroutine is still suspended, and captures would go with it.
    []() -> Task {
        const bool played = co_await run();
        QCoreApplication::exit(played ? 0 : 1);
    }()
                .start();
}

} // namespace kestrove::Demo
