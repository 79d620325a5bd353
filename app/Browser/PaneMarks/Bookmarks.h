#pragma once

#include "FileCore/FileItem.h"

#include "Design/HeaderSearch.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QWidget;

namespace kestrove {

class OperationCenter;

// The bookmarked folders, oldest first, kept in the user defaults under
// "Bookmarks" as their paths. Readers read the stored list each time.
namespace Bookmarks {

inline const QString key = QStringLiteral("Bookmarks");
// "Add Bookmark" keeps the newest this many.
inline constexpr qsizetype limit = 9;

// Empty when the value is missing or not an array of strings.
QList<QUrl> all();
void setAll(const QList<QUrl>& folders);

// What "Add Bookmark" bookmarks: the first folder of the selection, else the pane's folder.
QUrl target(const QList<FileItem>& selection, const QUrl& paneFolder);
// Moves the folder to the end of the list (or appends it), keeps the newest
// nine, stores the list and plays the bookmark sound.
void add(const QUrl& folder);
// The bookmark of a Go-menu item's index; none out of range.
std::optional<QUrl> at(qsizetype index);

} // namespace Bookmarks

// A saved-search file's content: the index query, where it searches (folder
// paths or the computer scope) and, in files of our own, the typed text.
struct SavedSearch {
    QString rawQuery;
    QStringList scopes;
    std::optional<QString> kestroveText;
};

// What the pane's saved-search commands need of the search subsystem, which
// installs it once (it outlives the panes). Until it is set the commands are
// unavailable and the pane disables them.
class SearchServices {
public:
    virtual ~SearchServices() = default;
    virtual QString computerScope() const = 0;
    // The typed text's form for the search index.
    virtual QString queryForm(const QString& text) = 0;
    // None when the file cannot be read.
    virtual std::optional<SavedSearch> read(const QUrl& file) = 0;
    // Writes into the saved-searches folder under the name (made unique);
    // gives the reason on failure, empty on success.
    virtual QString write(const SavedSearch& search, const QString& name) = 0;
    // The search options dialog; calls back with the text and scope chosen, never on Cancel.
    virtual void askOptions(QWidget* window, std::function<void(const QString&, SearchScope)> chosen) = 0;
};

// The pane's side of those commands: its session's search and its header.
struct SearchPane {
    QUrl folder;
    // The search the session runs: its text and scope; none without one.
    std::optional<std::pair<QString, SearchScope>> running;
    std::function<void(SearchScope scope)> setScope;
    std::function<void()> focusField; // the header's field becomes the focus when in a window
    std::function<void(const QString& text)> setFieldText;
    std::function<void(const QString& text, SearchScope scope)> startSearch;
    std::function<void(const SavedSearch& search, const QString& title)> startSaved;
    // The name asked for before saving; none on Cancel. Empty: a modal dialog over `window`.
    std::function<std::optional<QString>(const QString& proposed)> askName;
    QWidget* window = nullptr;
    OperationCenter* center = nullptr; // the shared one when none
};

// The pane's commands for remembered places and its search field.
namespace PaneSearchCommands {

// None: the commands are unavailable.
void setServices(SearchServices* services);
// Whether the search subsystem is there.
bool available();

// Saves the running search as a smart folder the user names; nothing without one.
void saveSearch(const SearchPane& pane);
// Asks for a search with the options dialog and runs it, unless `owner` went meanwhile.
void showSearchOptions(const SearchPane& pane, QPointer<QObject> owner);
// Puts the header's field into a mode and the focus into it; the search goes on.
void focus(const SearchPane& pane, SearchScope scope);
// Runs a saved-search file in the pane; beeps when it cannot be read.
void openSavedSearch(const SearchPane& pane, const QUrl& file);

// "my big search" → "My Big Search".
QString capitalised(const QString& text);

} // namespace PaneSearchCommands
} // namespace kestrove
