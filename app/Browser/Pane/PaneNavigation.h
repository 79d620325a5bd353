#pragma once

#include "Browser/Session/FolderSession.h"
#include "FileCore/FileItem.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace kestrove {

class DesktopOpener;
class DiskImageOpener;
class FolderViewController;
class PaneAlerts;
class PaneServices;
class SavedSearchOpener;
class ServerPanes;
class TabOpener;

// Where a pane is and how it moves: its folder session (held for the pane's
// whole life), going to a folder and through the history, the folder told to
// the pane's listeners, and opening items (folders entered, saved searches
// run, files handed to the desktop).
class PaneNavigation {
public:
    // What opening items uses of the other parts: the slots of the pane's
    // services, read each time they are used (an empty one leaves its part out).
    struct Services {
        ServerPanes* const& servers;              // opens a server pane's items
        TabOpener* const& tabs;                   // opens folders in new tabs
        PaneAlerts* const& alerts;                // tells of a disk that isn't connected
        SavedSearchOpener* const& savedSearches;  // runs saved searches
        DiskImageOpener* const& diskImages;       // attaches disk images
        DesktopOpener* const& desktop;            // hands files to their programs
        static Services of(PaneServices& services);
    };
    PaneNavigation(FolderViewController& pane, const QUrl& folder, const Services& services,
                   const FolderSession::Services& sessionServices);
    ~PaneNavigation();

    FolderSession& session() const { return *m_session; }

    void goTo(const QUrl& folder);
    // Goes one step back; when that is a folder holding the one left, the
    // folder inside it on the way to the one left (to be selected), else none.
    std::optional<QUrl> goBack();
    void goForward();
    // Goes to the enclosing folder; the folder left, none when there is no way up.
    std::optional<QUrl> goUp();
    // Several steps through the history at once (negative: back).
    void jump(int steps);
    // Tells the pane's listeners the folder when it changed since last told.
    void announceFolder();

    // The session went to `folder`: the folder shown before (none at the
    // first arrival), and `folder` is the one shown from now on.
    std::optional<QUrl> arrive(const QUrl& folder);
    // Whether the session has gone anywhere yet.
    bool hasArrived() const { return m_lastURL.has_value(); }
    // Whether the current listing has arrived (complete or failed).
    bool isListed() const;
    // A listing arrived whole.
    void setListed() { m_hasListed = true; }
    // Why the folder shows nothing (a listing or server failure), else empty.
    QString errorText() const;

    void open(const QList<FileItem>& items, bool newTab);
    void openSelection();
    void openInNewTab();

private:
    void openOthers(const QList<FileItem>& others);

    FolderViewController& m_pane;
    const Services m_services;
    std::unique_ptr<FolderSession> m_session;
    std::optional<QUrl> m_lastURL;
    QUrl m_announcedURL;
    bool m_hasListed = false;
    quint64 m_openRequest = 0;
};

} // namespace kestrove
