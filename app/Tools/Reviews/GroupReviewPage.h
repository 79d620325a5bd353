#pragma once

#include "FileCore/FileItem.h"
#include "Tools/Reviews/GroupTrash.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrove {

// A tool page that reviews groups of alike files (duplicates, look-alike
// photos): one heading row per group, a ticked or unticked row per member,
// a summary of what the ticks free, and a button that sends the ticked
// members to the Trash as one undoable operation. At least one member of
// every group always stays unticked. Pages derive from it, search on a
// worker and hand their groups over with `review`.
class GroupReviewPage : public QWidget {
    Q_OBJECT
public:
    struct Member {
        FileItem item;
        QStringList columns; // the texts after the name and folder columns
    };
    struct Group {
        QString title;
        QList<Member> members;
    };
    // What differs from page to page.
    struct Texts {
        QString objectPrefix; // "duplicates" names "duplicatesTree", "duplicatesSummary", "duplicatesTrash"
        QString title;
        QString explanation;
        QStringList headers; // all columns, the name and folder first
        int nameWidth = 300;
        int whereWidth = 240;
        QString searching; // "Looking for duplicates…"
        QString none;      // "No duplicates found."
        QString keepOne;   // said when the last member of a group is ticked
        // Said after the group count while nothing is ticked since the groups
        // were shown (empty: the counts are said as always).
        QString nothingMarked;
    };

    explicit GroupReviewPage(Texts texts, QWidget* parent = nullptr);
    ~GroupReviewPage() override;

    bool isSearching() const { return m_searching; }
    QTreeWidget* tree() const { return m_tree; }
    QLabel* summary() const { return m_summary; }
    QPushButton* trashButton() const { return m_trash; }
    // The row of a group's member (its check box is column 0).
    QTreeWidgetItem* memberRow(int group, int member) const;
    // The ticked members, group after group.
    QList<QUrl> ticked() const;
    // Sends the ticked members to the Trash on a worker and records it.
    void trashTicked();

Q_SIGNALS:
    void searchFinished();
    void trashFinished();

protected:
    // A new search: an earlier one is told to stop and its result will not
    // be current; the list empties and the summary says it is searching.
    struct Search {
        quint64 generation = 0;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    Search beginSearch();
    bool isCurrent(quint64 generation) const { return generation == m_generation; }
    // Ends the current search with the groups found.
    void endSearch(QList<Group> groups, QSet<QByteArray> ticked);
    // Shows the groups with the members whose paths are in `ticked` ticked.
    void review(QList<Group> groups, QSet<QByteArray> ticked);
    // What the summary says while searching (the page's text by default).
    virtual QString searchingText() const;
    // Called after the Trash took `gone`: the page drops those members from
    // its own groups and reviews what is left.
    virtual void removeGone(const QSet<QByteArray>& gone) = 0;
    // Puts a button that chooses among the groups' members ("Keep Oldest")
    // in the button bar, after those added before: it is on only while the
    // page is idle (neither searching nor trashing) and shows a group.
    void addChoice(QPushButton* button);
    // How the ticked members go to the Trash on the worker, each checked
    // right before it goes (by default they go as they are).
    virtual GroupTrash::Send sendToTrash() const;
    void updateSummary();
    QHBoxLayout* buttonBar() const { return m_bar; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The name and folder columns at the page's widths, or shared out in
    // the same proportion when the list is narrower (neither under
    // `narrowest`); the last column takes the rest of the width, at least
    // what its contents need.
    static constexpr int narrowest = 80;
    void fitColumns();
    void fill();
    void rowChanged(QTreeWidgetItem* item);

    Texts m_texts;
    QList<Group> m_groups;
    QSet<QByteArray> m_marked; // paths of the ticked members
    quint64 m_generation = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_searching = false;
    bool m_trashing = false;
    bool m_filling = false;
    bool m_untouched = true; // no box changed by hand since the groups were shown
    bool m_fitting = false;
    bool m_sizedByHand = false; // the user sized a column but the last: widths stay as set
    QString m_notice;
    QLabel* m_summary = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_trash = nullptr;
    QList<QPushButton*> m_choices;
    QHBoxLayout* m_bar = nullptr;
};

} // namespace kestrove
