/*
 * Answers two search commands for whichever folder pane is active and hands the work to
 * PaneSearchCommands. The pane goes over as a SearchPane: a few values read at once, plus
 * callbacks that reach the pane later. validate decides whether a command applies, and perform
 * asks it again before acting.
 */
#include "Browser/Window/SearchCommands.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/HeaderView.h"

#include <QPointer>
#include <QSignalBlocker>

namespace kestrove {

namespace {

const QString saveCommand = QStringLiteral("saveSearch:");
const QString optionsCommand = QStringLiteral("showSearchOptions:");

} // namespace

SearchCommands& SearchCommands::shared() {
    static SearchCommands commands;
    return commands;
}

// `pane` must not be null here. The callbacks may run after the pane has closed, so each one
// checks the weak pointer and then does nothing.
SearchPane SearchCommands::paneFor(FolderViewController* pane) {
    QPointer<FolderViewController> weak(pane);
    SearchPane target;
    target.folder = pane->folder();
    target.window = pane->window();
    // Set only for a typed search. The two scope enums are converted by number, here and in
    // startSearch, so their values have to stay in step.
    if (const auto& search = pane->session().search(); search && showsTypedSearch(pane))
        target.running = std::pair{search->text, SearchScope(int(search->scope))};
    target.setScope = [weak](SearchScope scope) {
        if (weak && weak->header()) weak->header()->setScope(scope);
    };
    target.focusField = [weak] {
        if (weak && weak->header()) weak->header()->filter()->setFocus();
    };
    target.setFieldText = [weak](const QString& text) {
        if (!weak || !weak->header()) return;
        // A plain set of the field's text: the search that follows replaces the filter.
        const QSignalBlocker quiet(weak->header()->filter());
        weak->header()->filter()->setText(text);
    };
    target.startSearch = [weak](const QString& text, SearchScope scope) {
        if (!weak) return;
        weak->hideOverlay();
        weak->search(text, SearchDriver::Scope(int(scope)));
    };
    target.startSaved = [weak](const SavedSearch& saved, const QString& title) {
        if (!weak) return;
        weak->hideOverlay();
        weak->session().startSaved({saved.rawQuery, saved.scopes, saved.kestroveText}, title);
    };
    return target;
}

// Compares the field with the running search, ignoring outer spaces, so "report " matches
// "report". Text edited since the search began no longer counts.
bool SearchCommands::showsTypedSearch(FolderViewController* pane) {
    const auto& search = pane->session().search();
    if (!search || pane->session().catalog() || !pane->header()) return false;
    // Saved and tag searches run under a title that the field doesn't hold.
    return pane->header()->filter()->text().trimmed() == search->text.trimmed();
}

bool SearchCommands::respondsTo(const QString& command) const {
    return command == saveCommand || command == optionsCommand;
}

bool SearchCommands::validate(const QString& command, QAction*) {
    FolderViewController* pane = BrowserWindowController::activeFolder();
    // Both commands need a local session; saving also needs a typed search.
    if (!pane || !PaneSearchCommands::available() || pane->session().isRemote()) return false;
    if (command == saveCommand) return showsTypedSearch(pane);
    return command == optionsCommand;
}

void SearchCommands::perform(const QString& command) {
    FolderViewController* pane = BrowserWindowController::activeFolder();
    // The active pane may have changed since the menu was validated. The check also turns away
    // unknown commands, so the else branch only gets the options command.
    if (!pane || !validate(command, nullptr)) return;
    if (command == saveCommand)
        PaneSearchCommands::saveSearch(paneFor(pane));
    else
        PaneSearchCommands::showSearchOptions(paneFor(pane), QPointer<QObject>(pane));
}

} // namespace kestrove
