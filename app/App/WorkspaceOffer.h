#pragma once

#include "App/Workspaces.h"

#include <QFrame>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <optional>

class QPushButton;

namespace kestrove {

class FolderViewController;

// The bar at the top of a pane that offers to open a saved workspace: its
// name and summary, "Not Now" and "Open".
class WorkspaceOfferBar : public QFrame {
    Q_OBJECT
public:
    WorkspaceOfferBar(const QString& name, const QString& summary, QWidget* parent = nullptr);
    // The offered workspace's name and the folder the offer was made for.
    QString workspace;
    QString path;
    QPushButton* openButton() const { return m_open; }
    QPushButton* notNowButton() const { return m_notNow; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_open = nullptr;
    QPushButton* m_notNow = nullptr;
};

// When a pane goes into a folder of a saved workspace that is not open, a
// bar over that pane offers the whole workspace, each workspace once per
// run. Not for a pane's first folder, a return to the same folder, a server
// folder or a pane that is searching; not when the workspace's folders are
// all open in other panes. Main thread only.
class WorkspaceOffer : public QObject {
    Q_OBJECT
public:
    static WorkspaceOffer& shared();
    // Starts watching the panes' navigation; again does nothing.
    void start();
    // This run offers that workspace no more (it was opened).
    void markOffered(const QString& name);

    // The workspace the pane's bar offers, or none.
    std::optional<QString> offerShown(FolderViewController* pane) const;
    WorkspaceOfferBar* bar(FolderViewController* pane) const;
    void resetForTesting();

    // "/a/b/../c/" → "/a/c".
    static QString standardized(const QString& path);

private:
    void navigated(FolderViewController* pane);
    bool isOpen(const Workspaces::Workspace& workspace, FolderViewController* besides) const;
    void show(const Workspaces::Workspace& workspace, FolderViewController* pane, const QString& path);
    void removeBar(FolderViewController* pane);
    void accept(const QString& name);
    void forget(QObject* pane);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void place(FolderViewController* pane);

    QSet<QString> m_offered;
    QHash<FolderViewController*, QPointer<WorkspaceOfferBar>> m_bars;
    QHash<FolderViewController*, QString> m_lastPath;
    bool m_started = false;
};

} // namespace kestrove
