/*
 * Stores which folders are open, as one list of tab paths per window, and opens them again from
 * that list. save() reads the live windows through currentGroups() and writes an array of arrays;
 * restore() checks that value with groups(), drops paths at which nothing exists and opens the
 * rest. The `restoring` flag ties the two together: while it is set save() does nothing, so a
 * half-opened set isn't written over the full one.
 */
#include "Browser/WindowState.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/PaneTree.h"
#include "Browser/TabHost.h"
#include "platform/FileName.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>

namespace kestrove::WindowState {

QList<QStringList> currentGroups() {
    QList<QStringList> result;
    QSet<TabHost*> seen;
    for (BrowserWindowController* controller : BrowserWindowController::all()) {
        TabHost* host = controller->host();
        if (!host || seen.contains(host)) continue;
        seen.insert(host);
        QStringList group;
        // A tab its window still holds but all() no longer lists isn't saved. A group left empty
        // by this is stored all the same, and restore() passes over it.
        for (BrowserWindowController* tab : host->tabs())
            if (BrowserWindowController::all().contains(tab))
                group.append(FileName::decode(localFolderPath(tab->folder())));
        result.append(group);
    }
    return result;
}

void save() {
    if (restoring || frozen) return;
    QJsonArray stored;
    for (const QStringList& group : currentGroups())
        stored.append(QJsonArray::fromStringList(group));
    UserDefaults::standard().setValue(key, stored);
    if (saveTabStyles) saveTabStyles();
}

// One wrong element refuses the whole value: [["/a", "/b"], ["/c"]] gives two groups, [["/a", 5]]
// gives nullopt, and [] is a valid empty list.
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

// An absolute path at which something exists, as a folder URL.
std::optional<QUrl> existing(const QString& text) {
    const QByteArray path = FileName::encode(text);
    // A zero byte would end the path early in the system's calls, so another file than the one
    // named could be looked up.
    if (!path.startsWith('/') || path.contains('\0')) return std::nullopt;
    if (!FileStatus::read(path, true)) return std::nullopt;
    return FileUrl::fromPath(path, true);
}

} // namespace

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
    bool opened = false;
    for (const QStringList& group : *saved) {
        QList<QUrl> urls;
        for (const QString& path : group)
            if (const auto url = existing(path)) urls.append(*url);
        if (urls.isEmpty()) continue;
        BrowserWindowController* first = BrowserWindowController::open(urls.first(), nullptr, true);
        BrowserWindowController* last = first;
        // The first folder is open already, so a group yields at most maximumExtraTabs + 1 tabs.
        for (qsizetype i = 1; i < urls.size() && i <= maximumExtraTabs; ++i)
            last = BrowserWindowController::open(urls.at(i), last, false);
        opened = true;
    }
    // The styles come back once the tabs exist, and before save(), which stores the styles too.
    if (restoreTabStyles) restoreTabStyles();
    // Cleared first, or the save() below would return at once.
    restoring = false;
    save();
    return opened;
}

} // namespace kestrove::WindowState
