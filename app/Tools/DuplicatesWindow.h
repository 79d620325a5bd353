#pragma once

#include "FileOps/Duplicates.h"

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

// The duplicate finder as a tool page over a pane: it searches a folder on a
// worker (files of 1 KB or more, hidden ones left out), lists each group of
// identical files, and sends the copies the user ticks to the Trash as one
// undoable operation. After a search every copy but the oldest of each group
// is ticked; at least one copy of every group always stays unticked.
class DuplicatesWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* toolIdentifier = "duplicates";
    static constexpr int64_t minimumSize = 1024;

    // Shows the page over the pane (another pane when it is in no window)
    // and starts the search; returns the page.
    static DuplicatesWindow* run(const QUrl& folder, FolderViewController* pane = nullptr);

    explicit DuplicatesWindow(const QUrl& folder, QWidget* parent = nullptr);
    ~DuplicatesWindow() override;

    // Starts a search of the folder; an earlier one still running is
    // stopped and its result dropped.
    void start();
    bool isSearching() const { return m_searching; }
    // Shows groups with every copy but the first of each ticked.
    void setGroups(const QList<Duplicates::Group>& groups);
    const QList<Duplicates::Group>& groups() const { return m_groups; }

    QTreeWidget* tree() const { return m_tree; }
    QLabel* summary() const { return m_summary; }
    QPushButton* trashButton() const { return m_trash; }
    // The file row of a group's member (its check box is column 0).
    QTreeWidgetItem* fileRow(int group, int file) const;
    // Ticks every copy but the first (oldest) or the last (newest) of each group.
    void keepOldest();
    void keepNewest();
    // The ticked files, group after group.
    QList<QUrl> ticked() const;
    // Sends the ticked copies to the Trash on a worker and records it.
    void trashTicked();

Q_SIGNALS:
    void searchFinished();
    void trashFinished();

private:
    void fill();
    void keep(bool oldest);
    void rowChanged(QTreeWidgetItem* item);
    void updateSummary();

    QUrl m_folder;
    QList<Duplicates::Group> m_groups;
    QSet<QByteArray> m_marked; // paths of the ticked files
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_searching = false;
    bool m_trashing = false;
    bool m_filling = false;
    QString m_notice;
    QLabel* m_summary = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_keepOldest = nullptr;
    QPushButton* m_keepNewest = nullptr;
    QPushButton* m_trash = nullptr;
};

} // namespace kestrove
