/*
 * Chooses and shows the note that lies over a pane's file area when there are no items to see.
 * update derives a kind from the session's errors, items, filter and search, and show turns that
 * kind into texts and up to two buttons. The kind is kept in m_kind, which the button callbacks
 * read when clicked, so one pair of callbacks serves every kind.
 */
#include "Browser/Pane/PaneEmptyNote.h"

#include "Browser/Session/FolderSession.h"
#include "Design/EmptyStateView.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace kestrove {

PaneEmptyNote::PaneEmptyNote(QWidget* area, QGridLayout* grid, std::function<void(Kind)> onAction,
                             std::function<void()> onSearchSubfolders) {
    m_view = new EmptyStateView(area);
    m_view->setObjectName(QStringLiteral("EmptyState"));
    m_view->title()->setObjectName(QStringLiteral("EmptyStateTitle"));
    m_view->detail()->setObjectName(QStringLiteral("EmptyStateDetail"));
    m_view->button()->setObjectName(QStringLiteral("EmptyStateButton"));
    m_view->secondButton()->setObjectName(QStringLiteral("EmptyStateSearchSubfolders"));
    grid->addWidget(m_view, 0, 0);
    m_view->hide();
    // m_kind is read at the click, not captured here, so the callback gets the kind on show at
    // that moment.
    m_view->onAction = [this, onAction = std::move(onAction)] {
        if (onAction) onAction(m_kind);
    };
    m_view->onSecondAction = [this, search = std::move(onSearchSubfolders)] {
        if (m_kind == Kind::noMatch && search) search();
    };
}

// The order of the tests decides when several states hold: a listing error wins over a server
// error, and either wins over items still present.
PaneEmptyNote::Kind PaneEmptyNote::kindFor(const FolderSession& session) {
    if (const auto& error = session.error())
        return error->isPermissionDenied() ? Kind::permission : Kind::unreadable;
    if (session.remoteError()) return Kind::server;
    const bool hasItems = !session.contents().visible().isEmpty();
    // Without a search, no visible items and the filter “abc” give noMatch even while loading;
    // with no filter, loading gives none, so “empty” doesn't flash up before the listing arrives.
    // A search with at least one hit also lands here and gives none, though it may still be
    // running.
    if (!session.search() || hasItems) {
        if (!hasItems && !session.contents().filter().isEmpty()) return Kind::noMatch;
        if (hasItems || session.isLoading()) return Kind::none;
        return Kind::empty;
    }
    // Only a search without hits gets here, and the filter plays no part in it.
    return session.searchFinished() ? Kind::nothingFound : Kind::searching;
}

void PaneEmptyNote::update(const FolderSession& session) {
    show(kindFor(session), session);
}

// Each raise puts a widget above its siblings, so the buttons must follow the view.
void PaneEmptyNote::raise() {
    m_view->raise();
    if (QPushButton* button = m_view->button()) button->raise();
    if (QPushButton* button = m_view->secondButton()) button->raise();
}

// The kind must come from kindFor on the same session: the unreadable case dereferences
// session.error() without testing it.
void PaneEmptyNote::show(Kind kind, const FolderSession& session) {
    m_kind = kind;
    if (kind == Kind::none) {
        m_view->hide();
        return;
    }
    const QString folderTitle = DisplayName::visible(session.title());
    QString symbol, heading, detail, button, second;
    switch (kind) {
    case Kind::permission:
        symbol = QStringLiteral("lock.shield");
        heading = L("Kestrove needs permission");
        // The system keeps no list of programs allowed into folders: the
        // folder's own permissions decide.
        detail = L("The system protects “%1”. Its permissions don't let you see its contents.", folderTitle);
        break;
    case Kind::unreadable:
        symbol = QStringLiteral("exclamationmark.triangle");
        heading = L("This folder can't be read");
        detail = session.error()->description();
        break;
    case Kind::server:
        symbol = QStringLiteral("exclamationmark.icloud");
        heading = L("“%1” can't be listed", folderTitle);
        detail = session.remoteError().value_or(QString());
        button = L("Retry");
        break;
    case Kind::noMatch:
        symbol = QStringLiteral("line.3.horizontal.decrease.circle");
        heading = L("No matches");
        detail = L("Nothing here matches “%1”.", session.contents().filter());
        button = L("Clear Filter");
        // The folders below may hold what this one doesn't.
        if (!session.isRemote()) second = L("Search Subfolders");
        break;
    case Kind::empty:
        symbol = QStringLiteral("tray");
        heading = L("This folder is empty");
        detail = L("Drop files here, or paste with Ctrl+V.");
        break;
    case Kind::searching:
        symbol = QStringLiteral("magnifyingglass");
        heading = L("Searching…");
        detail = L("Results appear as they're found.");
        break;
    case Kind::nothingFound:
        symbol = QStringLiteral("magnifyingglass");
        heading = L("Nothing found");
        detail = L("Try fewer words, or search this computer instead.");
        break;
    case Kind::none:
        break;
    }
    // A second text counts only beside a first one. A local folder without matches gets both
    // buttons, a remote one only “Clear Filter”, and an empty folder none.
    if (button.isEmpty())
        m_view->show(symbol, heading, detail);
    else if (second.isEmpty())
        m_view->show(symbol, heading, detail, button);
    else
        m_view->show(symbol, heading, detail, button, second);
    m_view->raise();
}

} // namespace kestrove
