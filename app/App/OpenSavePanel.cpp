/*
 * Sends another program's file dialog to a folder by putting the path on the clipboard and typing
 * timed keys. A hot key press enters jump(), which picks the pane, checks the active window and
 * then starts the steps of script() on timers. The timers fire after jump() has returned, so
 * presses can overlap; one shared ClipboardKeeper counts the runs and decides what the last one
 * puts back. Each begin() therefore needs its matching end(), which the final step makes.
 */
#include "App/OpenSavePanel.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Session/FolderSession.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Support/DesktopKeys.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QWindow>

namespace kestrove::DialogHelper {

bool enabled() {
    return Preferences::boolForKey(settingKey, true);
}

QKeySequence hotKey() {
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_G);
}

namespace {

// One keeper for all runs, since overlapping presses share the same clipboard.
ClipboardKeeper& keeper() {
    static ClipboardKeeper k;
    return k;
}

// No value means the clipboard holds no text, which is kept apart from an empty text.
std::optional<QString> clipboardText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

QString helperText(const char* english) {
    return QCoreApplication::translate("DialogHelper", english);
}

} // namespace

void install() {
    if (!enabled() || !DesktopKeys::available()) return;
    // Another program holding the key leaves it to that program.
    DesktopKeys::grab(hotKey(), [] { jump(); });
}

QString unavailableReason() {
    if (DesktopKeys::available()) return {};
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
        return helperText("Not available under Wayland: it lets no program type into another's dialogs.");
    return helperText("Not available here: it needs an X11 desktop.");
}

// Tests go from the window's role to its instance or class and last to its title. Roles match on a
// part, portal names and titles only as a whole, all without regard to case.
bool isFileDialog(const QByteArray& instance, const QByteArray& className, const QByteArray& role,
                  const QString& title) {
    const QByteArray r = role.toLower();
    if (r.contains("filechooser") || r.contains("filedialog") || r.contains("kfilewidget")) return true;
    static const QList<QByteArray> portals = {"xdg-desktop-portal-gtk", "xdg-desktop-portal-gnome",
                                              "xdg-desktop-portal-kde"};
    if (portals.contains(instance.toLower()) || portals.contains(className.toLower())) return true;
    // "Open File — Kate": the title without the program's name.
    QString name = title;
    // Each dash cuts what the one before left, so "Save As - draft — Kate" becomes "Save As -
    // draft", then "Save As". A dash at the very start is kept, as cutting there would leave
    // nothing.
    for (const QString& dash : {QStringLiteral(" \u2014 "), QStringLiteral(" \u2013 "), QStringLiteral(" - ")}) {
        const qsizetype at = name.indexOf(dash);
        if (at > 0) name = name.left(at);
    }
    name = name.trimmed();
    // Menu-style endings go too: "Open File..." is compared as "Open File".
    if (name.endsWith(QStringLiteral("...")))
        name.chop(3);
    else if (name.endsWith(u'\u2026'))
        name.chop(1);
    static const QStringList titles = {
        QStringLiteral("Open"),          QStringLiteral("Open File"),     QStringLiteral("Open Files"),
        QStringLiteral("Open Folder"),   QStringLiteral("Save"),          QStringLiteral("Save File"),
        QStringLiteral("Save As"),       QStringLiteral("Select File"),   QStringLiteral("Select Files"),
        QStringLiteral("Select Folder"), QStringLiteral("Select a File"), QStringLiteral("Choose File"),
        QStringLiteral("Choose Folder"), QStringLiteral("Choose a File"), QStringLiteral("File Upload"),
    };
    return titles.contains(name, Qt::CaseInsensitive);
}

void jump() {
    FolderViewController* pane = targetPane();
    // The active window, as the window manager has it at the press (the
    // program's own idea of being active lags behind a change of focus).
    const std::optional<DesktopKeys::Window> window = DesktopKeys::activeWindow();
    bool ours = false;
    // handle() is tested first because winId() would create a native window for one that has none
    // yet.
    if (window)
        for (QWindow* own : QGuiApplication::allWindows())
            if (own->handle() && own->winId() == window->id) ours = true;
    if (decide(pane != nullptr, ours, DesktopKeys::available()) != Decision::run) return;
    const QUrl folder = targetFolder(pane);
    if (folder.isEmpty()) return;
    // Only a file dialog gets the keys: anywhere else they would type into the user's work.
    if (!window || !isFileDialog(window->instance, window->className, window->role, window->title)) return;
    QString path = FileName::decode(FileUrl::path(folder));
    // "/home/ann/" is pasted as "/home/ann", while the root "/" keeps its only character.
    if (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    // Must come before setText(), or the keeper would record our path as the user's text.
    keeper().begin(clipboardText(), path);
    QGuiApplication::clipboard()->setText(path);
    for (const Step& step : script()) {
        // The keys are copied into the lambda because the step list is gone by the time the timer
        // fires.
        QTimer::singleShot(step.at, qApp, [keys = step.keys] {
            if (!keys.isEmpty()) {
                DesktopKeys::type(keys);
                return;
            }
            // Reads the clipboard now, not at the press, so that a copy made during the run is
            // noticed.
            const ClipboardKeeper::Restore restore = keeper().end(clipboardText());
            if (!restore.change) return;
            if (restore.text)
                QGuiApplication::clipboard()->setText(*restore.text);
            else
                QGuiApplication::clipboard()->clear();
        });
    }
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

// The first failing test names the result: with no pane the answer is noWindow even when this
// program is active.
Decision decide(bool hasBrowserWindow, bool thisProgramActive, bool allowedToType) {
    if (!hasBrowserWindow) return Decision::noWindow;
    if (thisProgramActive) return Decision::ownProgramActive;
    if (!allowedToType) return Decision::notAllowed;
    return Decision::run;
}

QList<Step> script() {
    // Times count from the press, not from the step before: Return comes 200 ms after the paste
    // and the restore 300 ms after Return. The empty entry must stay last, since restoring earlier
    // could take the path away before it is pasted.
    return {
        {0, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {350, QKeySequence(Qt::CTRL | Qt::Key_A)},
        {350, QKeySequence(Qt::CTRL | Qt::Key_V)},
        {550, QKeySequence(Qt::Key_Return)},
        {850, QKeySequence()},
    };
}

// With "abc" on the clipboard, a first run saves "abc" and places "/a". A second press during it
// finds "/a", a path of ours, and keeps "abc"; had the user copied "xyz" in between, "xyz" would
// be saved instead.
void ClipboardKeeper::begin(const std::optional<QString>& now, const QString& path) {
    // While a run is under way the clipboard holds a path of ours, unless
    // the user copied something since: that text is the one to bring back.
    if (m_running == 0 || !(now && m_placed.contains(*now))) m_saved = now;
    m_placed.insert(path);
    ++m_running;
}

// Only the end that brings the count to zero can ask for a change; earlier ones return the
// default, which leaves the clipboard to the runs still going. An end without a begin does the
// same.
ClipboardKeeper::Restore ClipboardKeeper::end(const std::optional<QString>& now) {
    if (m_running == 0) return {};
    --m_running;
    if (m_running > 0) return {};
    Restore restore;
    // Only a path of ours is taken back; anything else is the user's.
    restore.change = now && m_placed.contains(*now);
    // No saved text together with a change makes the caller clear the clipboard.
    restore.text = m_saved;
    // Both are emptied so that the next run starts afresh and an old path copied later by the user
    // counts as the user's.
    m_saved.reset();
    m_placed.clear();
    return restore;
}

} // namespace kestrove::DialogHelper
