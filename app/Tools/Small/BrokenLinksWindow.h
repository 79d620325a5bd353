#pragma once

#include "FileCore/BrokenLinks.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QPushButton;
class QTreeWidget;

namespace kestrove {

class FolderViewController;

// The links below a folder that point to nothing, as a tool page over a
// pane: each link with the path it holds. Activating a row (double click,
// Return) shows the link selected in its folder; "Re-link…" points the
// selected link at an item the user chooses; "Move to Trash" sends the
// selected links to the Trash. Both changes go through the operation centre
// and can be undone.
class BrokenLinksWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "BrokenLinksWindow";

    // Shows the links as a page over the pane (another pane when it is gone
    // or in no window), or the "No broken aliases" alert when there are none.
    static void show(const QList<BrokenLinks::Link>& links, const QUrl& folder,
                     FolderViewController* pane = nullptr);

    BrokenLinksWindow(const QList<BrokenLinks::Link>& links, const QUrl& folder, FolderViewController* pane,
                      QWidget* parent = nullptr);

    QTreeWidget* list() const { return m_list; }
    QPushButton* trashButton() const { return m_trash; }
    QPushButton* relinkButton() const { return m_relink; }
    QList<BrokenLinks::Link> links() const { return m_links; }
    // The page leaves and the pane shows the link of the row in its folder.
    void reveal(int row);
    // Sends the selected links to the Trash (on a worker) and records it.
    void trashSelected();
    // Asks for the new target of the link selected last and, unless the
    // question is cancelled, replaces the link with one to it (on a worker);
    // the row leaves the list when that worked.
    void relink();


Q_SIGNALS:
    // A re-link ended (true when the row left the list).
    void relinked(bool done);

private:
    void fill();
    void updateButtons();

    QList<BrokenLinks::Link> m_links;
    QUrl m_folder;
    QPointer<FolderViewController> m_pane;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_trash = nullptr;
    QPushButton* m_relink = nullptr;
    bool m_trashing = false;
    bool m_relinking = false;
};

} // namespace kestrove
