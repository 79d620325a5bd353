#pragma once

#include <QObject>
#include <QSizeF>
#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;

namespace kestrove {

class BrowserWindowController;
class FolderViewController;

// The screenshot automation: `kestrove --snapshot out.png [--actions a,b,c]
// [--scale 2]` stages a scene word by word once the first window is up, draws
// the front window into the PNG and quits. With CFFIXED_USER_HOME set, the
// run shows that fixture home instead of the user's.
namespace Snapshot {

// ScriptedRun::home.
QUrl home();

struct Request {
    QString output;      // tilde expanded
    QStringList actions; // empty pieces dropped, nothing trimmed
    std::optional<double> scale;
};
// The run asked for by these arguments (the program's own path first), or none.
std::optional<Request> request(const QStringList& arguments, const QByteArray& home);
// "--scale" followed by a number above 0 that gives a sane pixel size; none otherwise.
std::optional<double> scaleArgument(const QStringList& arguments);

// Called once at launch after the first window is open; does nothing
// without "--snapshot <path>".
void runIfRequested();

// The window a scene puts in front: a visible tool window, else the widest
// visible window (over 200 points), else the first browser window.
QWidget* chooseWindow();
// Draws the window into a PNG; false when there was nothing to draw.
bool render(QWidget* window, const QString& path, std::optional<double> scale);

// Runs one action word against the first browser window; false when no
// handler takes the word. `pause` is set to the seconds before the next word.
bool dispatch(const QString& word, double* pause);

// The words for panes, views, layout, windows, dialogs and tools
// (SnapshotWords.cpp); false when no handler takes the word.
bool dispatchPanes(const QString& word, double* pause, BrowserWindowController* window, FolderViewController* pane);

// A word the run could not carry out: the line is logged and the run, which
// goes on to its picture, ends with exit status 1.
void fail(const QString& line);
bool failed();

// For tests: the parts of words that take arguments.
std::optional<int> selectCount(const QString& argument);
std::optional<QSizeF> sizeArgument(const QString& argument);

} // namespace Snapshot
} // namespace kestrove
