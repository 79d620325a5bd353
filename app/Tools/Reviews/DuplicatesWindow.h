#pragma once

#include "FileOps/Sync/Duplicates.h"
#include "Tools/Reviews/GroupReviewPage.h"

#include <QList>
#include <QUrl>

namespace kestrove {

class FolderViewController;

// The duplicate finder as a tool page over a pane: it searches a folder on a
// worker (files of 1 KB or more, hidden ones left out), lists each group of
// identical files, and sends the copies the user ticks to the Trash as one
// undoable operation. After a search every copy but the oldest of each group
// is ticked; at least one copy of every group always stays unticked.
class DuplicatesWindow : public GroupReviewPage {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "duplicates";
    static constexpr int64_t minimumSize = 1024;

    // Shows the page over the pane (another pane when it is in no window)
    // and starts the search; returns the page.
    static DuplicatesWindow* run(const QUrl& folder, FolderViewController* pane = nullptr);

    explicit DuplicatesWindow(const QUrl& folder, QWidget* parent = nullptr);

    // Starts a search of the folder; an earlier one still running is
    // stopped and its result dropped.
    void start();
    // Shows groups with every copy but the first of each ticked.
    void setGroups(const QList<Duplicates::Group>& groups);
    const QList<Duplicates::Group>& groups() const { return m_groups; }

    // The file row of a group's member (its check box is column 0).
    QTreeWidgetItem* fileRow(int group, int file) const { return memberRow(group, file); }
    // Ticks every copy but the first (oldest) or the last (newest) of each group.
    void keepOldest();
    void keepNewest();

protected:
    void removeGone(const QSet<QByteArray>& gone) override;
    // Group by group, each ticked copy goes only when it, and a copy kept of
    // its group, are still what the search found, checked right before it
    // goes; a changed copy is left and named in the result.
    GroupTrash::Send sendToTrash() const override;

private:
    void keep(bool oldest);
    // Every copy but the oldest (or newest) of each group.
    QSet<QByteArray> marks(bool oldest) const;
    QList<GroupReviewPage::Group> reviewed() const;

    QUrl m_folder;
    QList<Duplicates::Group> m_groups;
    QPushButton* m_keepOldest = nullptr;
    QPushButton* m_keepNewest = nullptr;
};

} // namespace kestrove
