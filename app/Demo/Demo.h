#pragma once

#include "App/AppDelegate.h"
#include "Support/ScriptedSteps.h"
#include "Tour/TourPages.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace kestrove {

class BrowserWindowController;
class FolderViewController;

// `kestrove --demo`: a captioned walk through the application that plays by
// itself on a demo folder of its own ("Kestrove Demo" in the temporary
// folder), then quits. It runs as one coroutine on the GUI thread: every
// wait suspends it and is bounded. KESTROVE_DEMO_PACE (a number above 0)
// scales the time each step stays on screen, for tests.
namespace Demo {

using Task = ScriptedSteps::Task<void>;

struct Context;
struct Step {
    QString title;
    QString detail;
    double hold = 0; // seconds on screen after the action
    Task (*run)(Context context) = nullptr;
};

// What a step's caption shows; the panel follows it.
class CaptionModel : public QObject {
    Q_OBJECT
public:
    void set(const QString& step, const QString& title, const QString& detail);
    void setDetail(const QString& detail);
    QString step, title, detail;
Q_SIGNALS:
    void changed();
};

// The dark rounded caption floating over the demo window.
class CaptionPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize panelSize{760, 96};
    explicit CaptionPanel(CaptionModel* model);
    QLabel* counter() const { return m_counter; }
    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QPointer<CaptionModel> m_model;
    QLabel* m_counter;
    QLabel* m_title;
    QLabel* m_detail;
};

CaptionModel& caption();
CaptionPanel* panel();
// Makes the panel and places it 26 points above the window's bottom edge,
// centred on it (at the screen's origin without a window), in front.
void showCaption(QWidget* over);
void placeCaption(QWidget* over);

// With "--demo": plays the demo and quits the application at its end (with
// status 1 when it couldn't be played).
void runIfRequested();
// Runs `runIfRequested` at the end of the launch.
class AtLaunch final : public LaunchScript {
public:
    void start() override { runIfRequested(); }
};
// Plays the demo; false when its folder couldn't be made, which the user is
// told, and nothing was shown.
ScriptedSteps::Task<bool> run();
// A pause on the GUI thread.
ScriptedSteps::Pause wait(double seconds);
// The time scale of the holds (KESTROVE_DEMO_PACE; 1 without it).
double pace();
// The demo window's frame on a screen's available area: inset 6% left and
// right, 7% top and bottom, raised by 3% of the height.
QRect frameFor(const QRect& available);

// Makes the demo folder afresh (run on a worker), leaving out a file that
// can't be written; the folder that couldn't be made, when one couldn't.
std::optional<TourFixtures::Failure> makeDemoFolder(const QByteArray& root);

// What the steps act on.
struct Context {
    QPointer<BrowserWindowController> window;
    QUrl root;
    QUrl folder(const char* name) const;
    FolderViewController* pane() const;
    // Hides the pane's page, goes to the folder and waits until it is listed (5 s at most).
    Task go(QUrl url) const;
    void select(const QStringList& names, const QUrl& in) const;
};
QList<Step> makeSteps(const Context& context);

} // namespace Demo
} // namespace kestrove
