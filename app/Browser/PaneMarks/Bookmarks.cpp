/*
 * Keeps the bookmark list in the user defaults and carries out the pane's saved-search commands.
 * Bookmark changes read the whole stored list, alter it and write it back, so no copy is held in
 * memory. The search commands work through one installed SearchServices pointer and the callbacks
 * in SearchPane; callbacks that are not set are skipped or replaced by a default. Saving turns the
 * running search into a SavedSearch, and opening one hands it back to the pane.
 */
#include "Browser/PaneMarks/Bookmarks.h"

#include "Design/Modal.h"
#include "Operations/OperationCenter.h"
#include "Support/Preferences.h"
#include "Support/Sounds.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>

namespace kestrove::Bookmarks {

QList<QUrl> all() {
    const QJsonValue stored = UserDefaults::standard().value(key);
    if (!stored.isArray()) return {};
    QList<QUrl> folders;
    for (const QJsonValue& entry : stored.toArray()) {
        // One entry that isn't a string empties the whole result; it is not skipped.
        if (!entry.isString()) return {};
        folders.append(FileUrl::fromPath(FileName::encode(entry.toString()), true));
    }
    return folders;
}

void setAll(const QList<QUrl>& folders) {
    QJsonArray paths;
    for (const QUrl& folder : folders)
        paths.append(FileName::decode(FileUrl::path(folder)));
    UserDefaults::standard().setValue(key, paths);
}

QUrl target(const QList<FileItem>& selection, const QUrl& paneFolder) {
    for (const FileItem& item : selection)
        if (item.kind == FileItem::Kind::folder) return item.url();
    return paneFolder;
}

void add(const QUrl& folder) {
    QList<QUrl> folders = all();
    const QByteArray path = FileUrl::path(folder);
    // Folders are compared by path, and the old entry goes before the new one is appended, so
    // adding a bookmark again makes it the newest without a duplicate.
    folders.removeIf([&](const QUrl& url) { return FileUrl::path(url) == path; });
    folders.append(folder);
    // With nine stored, a new folder makes ten, and 10 - 9 = 1 entry goes from the front, where
    // the oldest is.
    if (folders.size() > limit) folders.remove(0, folders.size() - limit);
    setAll(folders);
    Sounds::play(Sounds::Sound::tink);
}

std::optional<QUrl> at(qsizetype index) {
    const QList<QUrl> folders = all();
    if (index < 0 || index >= folders.size()) return std::nullopt;
    return folders.at(index);
}

} // namespace kestrove::Bookmarks

namespace kestrove::PaneSearchCommands {

namespace {

// Returns a reference to the static pointer so that setServices() can assign through it. The
// services are not owned here.
SearchServices*& services() {
    static SearchServices* s = nullptr;
    return s;
}

// The save question: the application's alert with a message, a line of
// explanation and the name.
std::optional<QString> askNameInDialog(QWidget* window, const QString& proposed) {
    PaneAlert alert;
    alert.messageText = L("Save this search as a Smart Folder");
    alert.informativeText = L("It stays up to date, and the file manager can open it too.");
    auto* name = new QLineEdit(proposed);
    name->setObjectName(QStringLiteral("SaveSearchName"));
    name->setFixedSize(260, 24);
    alert.accessoryView = name;
    alert.addButton(L("Save"));
    alert.addButton(L("Cancel"));
    alert.panel()->initialFirstResponder = name;
    // The field may be destroyed while the alert runs; the guarded pointer then turns the answer
    // into none instead of reading a deleted widget.
    const QPointer<QLineEdit> alive(name);
    if (alert.run(window) != PaneAlert::firstButton || !alive) return std::nullopt;
    return alive->text();
}

} // namespace

void setServices(SearchServices* s) {
    services() = s;
}

bool available() {
    return services() != nullptr;
}

// Lowercases everything first, so "BIG" becomes "Big". Only white space starts a new word:
// "foo-bar baz" gives "Foo-bar Baz".
QString capitalised(const QString& text) {
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}

void saveSearch(const SearchPane& pane) {
    if (!pane.running || !available()) return;
    const auto& [text, scope] = *pane.running;
    const std::optional<QString> answer =
        pane.askName ? pane.askName(capitalised(text)) : askNameInDialog(pane.window, capitalised(text));
    // None means the user cancelled. An empty name still saves, under the default name below.
    if (!answer) return;
    SearchServices& s = *services();
    SavedSearch saved;
    saved.rawQuery = s.queryForm(text);
    saved.scopes = scope == SearchScope::mac ? QStringList{s.computerScope()}
                                             : QStringList{FileName::decode(FileUrl::path(pane.folder))};
    // The typed text is kept beside the index query so that openSavedSearch() can put it back into
    // the field.
    saved.kestroveText = text;
    const QString name = answer->isEmpty() ? L("Smart Folder") : *answer;
    const QString failure = s.write(saved, name);
    if (!failure.isEmpty())
        (pane.center ? *pane.center : OperationCenter::shared())
            .alert(L("The search couldn't be saved."), failure);
    // After a failure too, so the sidebar lists what is there.
    NotificationCenter::shared().post(Preferences::smartFoldersChanged);
}

void showSearchOptions(const SearchPane& pane, QPointer<QObject> owner) {
    if (!available()) return;
    SearchPane target = pane;
    // The lambda holds its own copy of the pane's callbacks, since `pane` is only a reference and
    // the answer may come after this function has returned. `owner` is checked before they are
    // used.
    services()->askOptions(pane.window, [target, owner](const QString& text, SearchScope scope) {
        if (!owner) return;
        if (target.setFieldText) target.setFieldText(text);
        if (target.setScope) target.setScope(scope);
        if (target.startSearch) target.startSearch(text, scope);
    });
}

void focus(const SearchPane& pane, SearchScope scope) {
    if (pane.setScope) pane.setScope(scope);
    if (pane.focusField) pane.focusField();
}

void openSavedSearch(const SearchPane& pane, const QUrl& file) {
    const std::optional<SavedSearch> saved = available() ? services()->read(file) : std::nullopt;
    if (!saved) {
        QApplication::beep();
        return;
    }
    // A file without typed text empties the field, so no earlier search's words stay there.
    if (pane.setFieldText) pane.setFieldText(saved->kestroveText.value_or(QString()));
    QString title = FileUrl::lastComponent(file);
    const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "Trip.2.ext" becomes "Trip.2". A name whose only dot comes
    // first keeps it, as the title would otherwise be empty.
    if (dot > 0) title.truncate(dot);
    if (pane.startSaved) pane.startSaved(*saved, title);
}

} // namespace kestrove::PaneSearchCommands
