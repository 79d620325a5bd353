#pragma once

#include "Media/LookAlike.h"
#include "Support/Commands.h"
#include "Tools/Reviews/GroupReviewPage.h"

#include <QList>
#include <QUrl>

class QPushButton;

namespace kestrove {

class FolderViewController;

// Look-alike photos as a tool page over a pane: it searches a folder on a
// worker, lists each group of photos that look alike with the one to keep
// first, and sends the photos the user ticks to the Trash as one undoable
// operation. Nothing is ticked after a search: "Keep the Best" ticks every
// photo but the best of each group. At least one photo of every group
// always stays unticked.
class LookAlikeWindow : public GroupReviewPage {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "look-alike";

    // Shows the page over the pane (another pane when it is in no window)
    // and starts the search; returns the page.
    static LookAlikeWindow* run(const QUrl& folder, FolderViewController* pane = nullptr);

    explicit LookAlikeWindow(const QUrl& folder, QWidget* parent = nullptr);

    // Starts a search of the folder; an earlier one still running is
    // stopped and its result dropped.
    void start();
    // Shows groups with nothing ticked.
    void setGroups(const QList<LookAlike::Group>& groups);
    // Ticks every photo but the first (the best) of each group.
    void keepBest();
    const QList<LookAlike::Group>& groups() const { return m_groups; }

    // The row of a group's member (its check box is column 0).
    QTreeWidgetItem* photoRow(int group, int photo) const { return memberRow(group, photo); }

protected:
    QString searchingText() const override;
    void removeGone(const QSet<QByteArray>& gone) override;

private:
    void showProgress(int index, int count);
    QList<GroupReviewPage::Group> reviewed() const;
    // Every photo but the first of each group.
    QSet<QByteArray> marks() const;

    QUrl m_folder;
    QList<LookAlike::Group> m_groups;
    int m_examined = 0;
    int m_candidates = 0;
    bool m_progressed = false; // a progress report came in this search
    QPushButton* m_keepBest = nullptr;
};

// Answers "findLookAlikePhotos:" on the active pane: the page for the one
// selected folder, else for the pane's folder. Asked after the focus chain,
// as the application's responder.
class LookAlikeCommands : public CommandResponder {
public:
    static LookAlikeCommands& shared();
    bool respondsTo(const QString& command) const override;
    bool validate(const QString& command, QAction* item) override;
    void perform(const QString& command) override;
};

} // namespace kestrove
