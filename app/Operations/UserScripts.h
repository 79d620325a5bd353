#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace kestrove {

// The user's executable files in the support folder's Scripts folder, run on
// the selected items from the context menu's "Scripts" submenu. A script is
// started directly (its first line names the interpreter) with the items'
// paths as its arguments and the pane's folder as its working folder;
// standard output and error go into one pipe, and what it printed, or a
// failing exit status, comes back in one warning.
namespace UserScripts {

inline constexpr int outputLimit = 4000; // characters shown

// The Scripts folder; on first use it is made with the example script
// "Count Lines.sh". Worker threads: this touches the disk.
QUrl folder();
// The Scripts folder's URL without making it.
QUrl folderURL();
// Worker threads: the executable, visible entries, sorted as the file
// manager sorts names (digit runs by value, case ignored).
QList<QUrl> list();
// Sorts names the same way.
void sortNames(QList<QByteArray>& names);

// The "Scripts" submenu: one entry per script (filled in once the folder is
// read on a worker), a separator, then "Open Scripts Folder".
QMenu* menu(const QList<QUrl>& items, const QUrl& workingFolder, QWidget* parent);

// What a finished run produced.
struct Outcome {
    QString output;            // decoded, invalid UTF-8 replaced; at most the first `outputLimit` characters
    std::optional<int> status; // exit status, or the signal's number; none when it never started
    bool stopped = false;      // ended by stop()
};

// The warning for a run: title and text, or none when the script printed
// nothing but white space and exited with 0.
std::optional<std::pair<QString, QString>> warning(const QString& scriptName, const Outcome& outcome);

// One running script. stop() kills its whole process group (the programs
// it started too); it acts only while the script has not been reaped.
class Run {
public:
    Run();
    ~Run();
    void stop();
    bool stopped() const;
    // Worker thread: starts and waits for the script; returns what it did.
    Outcome execute(const QUrl& script, const QList<QUrl>& items, const QUrl& workingFolder);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Starts the script on a worker and returns at once. The warning goes to
// `show` on the main thread (the operation centre's alert by default);
// `finished` is called there too. After stop() no warning is shown.
using Show = std::function<void(const QString& title, const QString& text)>;
std::shared_ptr<Run> run(const QUrl& script, const QList<QUrl>& items, const QUrl& workingFolder,
                         Show show = {}, std::function<void(const Outcome&)> finished = {});

} // namespace UserScripts
} // namespace kestrove
