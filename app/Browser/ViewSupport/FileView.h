#pragma once

#include "Browser/Session/FolderSession.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

class QKeyEvent;
class QMenu;
class QObject;
class QWidget;

namespace kestrove {

class PaneItemModel;
class PaneRolesUpdater;

// The pane as its file view sees it: the folder session, the pane's item
// model, and the pane operations a view calls.
class FileViewHost {
public:
    virtual ~FileViewHost() = default;
    virtual FolderSession& session() = 0;
    virtual PaneItemModel& itemModel() = 0;
    // What fetches the rows' late data (folder sizes) for the rows the view
    // shows; none where the host has none.
    virtual PaneRolesUpdater* rolesUpdater() { return nullptr; }
    // The local copies of server items the view draws from (none: it draws
    // no pictures of server items).
    virtual ServerCopies* serverCopies() { return PaneServices::application().serverCopies; }
    // After every change of the view's selection, by the user or by the view.
    virtual void selectionChanged() = 0;
    virtual void open(const QList<FileItem>& items, bool newTab) = 0;
    // True when the item was renamed.
    virtual bool rename(const FileItem& item, const QString& name) = 0;
    // Files dropped on a folder of the view; true when the drop was taken.
    virtual bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) = 0;
    // The context menu for these items (none: the folder's background), or
    // none when there is nothing to offer; the caller deletes it.
    virtual QMenu* contextMenu(const QList<FileItem>& items) = 0;
};

// One way of showing a pane's folder (one per view mode). The pane owns the
// view; the view holds its pane weakly as `host`.
class FileView {
public:
    virtual ~FileView() = default;

    virtual QWidget* view() = 0;
    // In the view's display order.
    virtual QList<QUrl> selectedURLs() const = 0;
    virtual QList<FileItem> selectedItems() const = 0;
    // Selects the shown items with these URLs (others are ignored); with
    // `scroll` the first is scrolled into view.
    virtual void select(const QList<QUrl>& urls, bool scroll) = 0;
    // The item the keyboard moves from (the first selected where the view
    // keeps none of its own); empty when there is none.
    virtual QUrl currentURL() const {
        const QList<QUrl> urls = selectedURLs();
        return urls.isEmpty() ? QUrl() : urls.first();
    }
    // Makes the shown item with this URL the one the keyboard moves from,
    // the selection unchanged; nothing when it isn't shown.
    virtual void setCurrentURL(const QUrl& url) { (void)url; }
    // Scrolls the shown item with this URL into the visible area; `atTop`
    // puts it at the area's start (where the view scrolls that way).
    virtual void scrollToURL(const QUrl& url, bool atTop) {
        (void)url;
        (void)atTop;
    }
    // Whether the item with this URL lies at least partly in the visible area.
    virtual bool showsInView(const QUrl& url) const { return selectedURLs().contains(url); }
    // The first item in the visible area, in the view's order; empty when none.
    virtual QUrl firstShownURL() const { return {}; }
    // False where the view marks at most one item of a larger selection.
    virtual bool showsWholeSelection() const { return true; }
    // The folder new items go into when it is not the pane's folder.
    virtual std::optional<QUrl> currentFolder() const { return std::nullopt; }
    // The pane's contents changed: `navigated` clears the selection and
    // scrolls to the top; `refreshed` and `reordered` keep the selection.
    virtual void contentsChanged(FolderSession::ChangeReason reason) = 0;
    virtual void beginRenaming() = 0;
    // Gives the view's main control the keyboard focus.
    virtual void focus() = 0;
    // Whether a space typed now goes on with the name being typed into the
    // view to select an item (some item's name goes on with it); otherwise
    // a space is no part of a name and opens Quick Look. False where the
    // pane types the names.
    virtual bool typesSpace() const { return false; }

    // None once the pane is gone.
    FileViewHost* host() const { return m_hostObject ? m_host : nullptr; }
    // `object` is the host as a QObject, so the reference lapses with it.
    void setHost(FileViewHost* host, QObject* object) {
        m_host = host;
        m_hostObject = object;
        hostChanged();
    }
    // Asked first for every key press; true when it was handled.
    std::function<bool(QKeyEvent*)> keyHandler;

protected:
    virtual void hostChanged() {}

private:
    FileViewHost* m_host = nullptr;
    QPointer<QObject> m_hostObject;
};

} // namespace kestrove
