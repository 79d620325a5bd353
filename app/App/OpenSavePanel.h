#pragma once

#include <QKeySequence>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrove {

class FolderViewController;

// The helper that sends another program's Open or Save dialog to the folder
// of the active pane: Ctrl+Alt+G anywhere on an X11 desktop, while a file
// dialog is the active window, types the location key, the folder's path and
// Return into it as the user would. Which pane and folder it offers, when a
// press does nothing, the keys it types and how the user's clipboard text
// survives. A Wayland desktop lets no program do this.
namespace DialogHelper {

// Settings key; the helper is on when it is missing or not a Boolean.
inline const QString settingKey = QStringLiteral("DialogHelper");
bool enabled();

// The system-wide key: Ctrl+Alt+G.
QKeySequence hotKey();

// Grabs the key at launch when the setting is on and the desktop allows it;
// a change of the setting counts from the next launch.
void install();
// What a press does: the active pane's folder into the active file dialog.
void jump();
// Why the helper can't work in this session ("" when it can).
QString unavailableReason();

// Whether a window is another program's file dialog, by what it says of
// itself: GTK's and Qt's dialogs by their window role, the desktop portals'
// by their class, the others by the usual titles.
bool isFileDialog(const QByteArray& instance, const QByteArray& className, const QByteArray& role,
                  const QString& title);

// The pane a press serves: the active pane of the active browser window,
// else of the first browser window; none without a browser window.
FolderViewController* targetPane();
// The folder offered for a pane: its folder when local; for a server pane
// the latest local folder of its history, else the home folder.
QUrl targetFolder(FolderViewController* pane);

// What a press does.
enum class Decision : uint8_t { run, noWindow, ownProgramActive, notAllowed };
Decision decide(bool hasBrowserWindow, bool thisProgramActive, bool allowedToType);

// One step of the keys typed into the dialog, `at` milliseconds after the
// press: the location field (Ctrl+L, which the desktop's file dialogs share),
// select its text, paste the path, go; then the clipboard is put back.
struct Step {
    int at = 0;
    QKeySequence keys; // empty for the clipboard's restore
    bool operator==(const Step&) const = default;
};
QList<Step> script();

// The clipboard text of runs that overlap: the text the user had before the
// first run is what comes back after the last one, never a path a run put
// there; text the user copied meanwhile is left alone.
class ClipboardKeeper {
public:
    // A run begins: `now` is the clipboard's text (none when it holds no
    // text); the run then puts `path` there.
    void begin(const std::optional<QString>& now, const QString& path);
    // What the clipboard should hold when a run ends.
    struct Restore {
        bool change = false;         // false: leave the clipboard as it is
        std::optional<QString> text; // when changing: this text, or empty it
    };
    Restore end(const std::optional<QString>& now);
    int running() const { return m_running; }

private:
    int m_running = 0;
    std::optional<QString> m_saved;
    QSet<QString> m_placed;
};

} // namespace DialogHelper
} // namespace kestrove
