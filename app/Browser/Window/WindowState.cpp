/*
 * Turns the open windows into groups of folder paths in the settings and builds windows from them
 * again. save() takes the groups from currentGroups(), and restore() checks the stored value with
 * groups() before it opens anything. The flags `restoring` and `frozen` block save(), so a
 * half-restored set of windows can't replace the stored list. Folders are checked last, by
 * closeMissing(), so a slow disk doesn't hold up the windows.
 */
#include "Browser/Window/WindowState.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/PaneTree.h"
#include "Browser/Window/TabHost.h"
#include "Support/Preferences.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"
#include "platform/WorkPools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QSet>

namespace kestrove::WindowState {

// Tabs share a host, so `seen` keeps a group from being added once per tab: tabs at /a and /b in
// one host and /c in another give [[/a, /b], [/c]]. Groups whose tabs are all left out vanish.
QList<QStringList> currentGroups() {
    QList<QStringList> result;
    QSet<TabHost*> seen;
    for (BrowserWindowController* controller : BrowserWindowController::all()) {
        TabHost* host = controller->host();
        if (!host || seen.contains(host)) continue;
        seen.insert(host);
        QStringList group;
        for (BrowserWindowController* tab : host->tabs())
            if (BrowserWindowController::all().contains(tab) && !tab->isLeftOutOfRestore())
                group.append(FileName::decode(localFolderPath(tab->folder())));
        if (!group.isEmpty()) result.append(group);
    }
    return result;
}

void save() {
    if (restoring || frozen) return;
    QJsonArray stored;
    for (const QStringList& group : currentGroups())
        stored.append(QJsonArray::fromStringList(group));
    // Asked on every change of a pane's listing: the settings file (written
    // and synced to the disk) is rewritten only when the windows changed.
    if (UserDefaults::standard().storedValue(key) != QJsonValue(stored))
        UserDefaults::standard().setValue(key, stored);
    // Outside the comparison above, because a new tab name or colour changes no path.
    if (tabStyles) tabStyles->save();
}

// One wrong element rejects the whole value: [["/a", 1]] gives none. An empty array is valid and
// gives an empty list.
std::optional<QList<QStringList>> groups(const QJsonValue& stored) {
    if (!stored.isArray()) return std::nullopt;
    QList<QStringList> result;
    for (const QJsonValue& groupValue : stored.toArray()) {
        if (!groupValue.isArray()) return std::nullopt;
        QStringList group;
        for (const QJsonValue& path : groupValue.toArray()) {
            if (!path.isString()) return std::nullopt;
            group.append(path.toString());
        }
        result.append(group);
    }
    return result;
}

namespace {

// An absolute path, as a folder URL (whether something is there is asked
// after the windows show).
std::optional<QUrl> absolute(const QString& text) {
    // A zero byte is refused because system calls would end the path there; empty text fails the
    // slash test.
    const QByteArray path = FileName::encode(text);
    if (!path.startsWith('/') || path.contains('\0')) return std::nullopt;
    return FileUrl::fromPath(path, true);
}

} // namespace

// Tabs are grouped by path, so two tabs at one folder cost one question. Weak pointers are kept
// because a tab may close before the answer.
void closeMissing(const QList<BrowserWindowController*>& tabs) {
    QHash<QByteArray, QList<QPointer<BrowserWindowController>>> byPath;
    for (BrowserWindowController* tab : tabs)
        if (tab && tab->folder() && tab->folder()->session().url().isLocalFile())
            byPath[FileUrl::path(tab->folder()->session().url())].append(tab);
    WorkPools::statusOfEach(
        qApp, byPath.keys(), [byPath](const QByteArray& path, const std::optional<FileStatus>& status) {
            if (status) return;
            for (const QPointer<BrowserWindowController>& tab : byPath.value(path)) {
                // Only a tab still showing the folder; the last window stays, at the new-window folder.
                if (!tab || !tab->folder() || FileUrl::path(tab->folder()->session().url()) != path) continue;
                if (BrowserWindowController::all().size() > 1)
                    tab->close();
                else
                    tab->folder()->goTo(Preferences::shared().newWindowFolder());
            }
        });
}

bool restore() {
    UserDefaults& defaults = UserDefaults::standard();
    const QJsonValue stored = defaults.storedValue(key);
    if (stored.isUndefined()) return false;
    const auto saved = groups(stored);
    if (!saved) {
        // Kept for a look later; the next save writes a sound list.
        defaults.setValue(key + QStringLiteral(".corrupt-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                          stored);
        return false;
    }
    if (saved->isEmpty()) return false;
    restoring = true;
    QList<BrowserWindowController*> opened;
    for (const QStringList& group : *saved) {
        QList<QUrl> urls;
        for (const QString& path : group)
            if (const auto url = absolute(path)) urls.append(*url);
        if (urls.isEmpty()) continue;
        BrowserWindowController* last = BrowserWindowController::open(urls.first(), nullptr, true);
        opened.append(last);
        // A group of 40 paths opens 31 tabs, the first plus 30, and the save below then stores
        // only those.
        for (qsizetype i = 1; i < urls.size() && i <= maximumExtraTabs; ++i)
            opened.append(last = BrowserWindowController::open(urls.at(i), last, false));
    }
    // Must precede save(), which also saves the styles and would otherwise store the reopened tabs
    // as unstyled. `restoring` is cleared in between, as save() does nothing while it is set.
    if (tabStyles) tabStyles->restore();
    restoring = false;
    save();
    closeMissing(opened);
    return !opened.isEmpty();
}

} // namespace kestrove::WindowState
