#include "App/OpenSavePanel.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"
#include "Support/Preferences.h"

namespace kestrove::DialogHelper {

bool enabled() {
    return Preferences::boolForKey(settingKey, true);
}

QKeySequence hotKey() {
    return QKeySequence(Qt::META | Qt::ALT | Qt::Key_G);
}

FolderViewController* targetPane() {
    if (BrowserWindowController* active = BrowserWindowController::active())
        if (active->folder()) return active->folder();
    const QList<BrowserWindowController*>& all = BrowserWindowController::all();
    return all.isEmpty() ? nullptr : all.first()->folder();
}

QUrl targetFolder(FolderViewController* pane) {
    return pane ? pane->session().localURL() : QUrl();
}

Decision decide(bool hasBrowserWindow, bool thisProgramActive, bool allowedToType) {
    if (!hasBrowserWindow) return Decision::noWindow;
    if (thisProgramActive) return Decision::ownProgramActive;
    if (!allowedToType) return Decision::notAllowed;
    return Decision::run;
}

QList<Step> script() {
    return {
        {0, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {350, QKeySequence(Qt::CTRL | Qt::Key_A)},
        {350, QKeySequence(Qt::CTRL | Qt::Key_V)},
        {550, QKeySequence(Qt::Key_Return)},
        {850, QKeySequence()},
    };
}

void ClipboardKeeper::begin(const std::optional<QString>& now, const QString& path) {
    // While a run is under way the clipboard holds a path of ours, unless
    // the user copied something since: that text is the one to bring back.
    if (m_running == 0 || !(now && m_placed.contains(*now))) m_saved = now;
    m_placed.insert(path);
    ++m_running;
}

ClipboardKeeper::Restore ClipboardKeeper::end(const std::optional<QString>& now) {
    if (m_running == 0) return {};
    --m_running;
    if (m_running > 0) return {};
    Restore restore;
    // Only a path of ours is taken back; anything else is the user's.
    restore.change = now && m_placed.contains(*now);
    restore.text = m_saved;
    m_saved.reset();
    m_placed.clear();
    return restore;
}

} // namespace kestrove::DialogHelper
