#pragma once

#include "App/CommandRouter.h"
#include "Media/LookAlike.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <memory>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrove {

class FolderViewController;

// Look-alike photos as a tool page over a pane: it searches a folder on a
// worker, lists each group of photos that look alike with the one to keep
// first, and sends the photos the user ticks to the Trash as one undoable
// operation. After a search every photo but the first of each group is
// ticked; at least one photo of every group always stays unticked.
class LookAlikeWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "look-alike";

    // Shows the page over the pane (another pane when it is in no window)
    // and starts the search; returns the page.
    static LookAlikeWindow* run(const QUrl& folder, FolderViewController* pane = nullptr);

    explicit LookAlikeWindow(const QUrl& folder, QWidget* parent = nullptr);
    ~LookAlikeWindow() override;

    // Starts a search of the folder; an earlier one still running is
    // stopped and its result dropped.
    void start();
    bool isSearching() const { return m_searching; }
    // Shows groups with every photo but the first of each ticked.
    void setGroups(const QList<LookAlike::Group>& groups);
    const QList<LookAlike::Group>& groups() const { return m_groups; }

    QTreeWidget* tree() const { return m_tree; }
    QLabel* summary() const { return m_summary; }
    QPushButton* trashButton() const { return m_trash; }
    // The row of a group's member (its check box is column 0).
    QTreeWidgetItem* photoRow(int group, int photo) const;
    // The ticked photos, group after group.
    QList<QUrl> ticked() const;
    // Sends the ticked photos to the Trash on a worker and records it.
    void trashTicked();

Q_SIGNALS:
    void searchFinished();
    void trashFinished();

private:
    void fill();
    void rowChanged(QTreeWidgetItem* item);
    void updateSummary();
    void showProgress(int index, int count);

    QUrl m_folder;
    QList<LookAlike::Group> m_groups;
    QSet<QByteArray> m_marked; // paths of the ticked photos
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_searching = false;
    bool m_trashing = false;
    bool m_filling = false;
    int m_examined = 0;
    int m_candidates = 0;
    QString m_notice;
    QLabel* m_summary = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_trash = nullptr;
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
