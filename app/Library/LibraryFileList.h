#pragma once

#include "FileCore/Library/LibraryFile.h"
#include "Library/LibraryActions.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QProgressBar;
class QVBoxLayout;

namespace kestrove {

class AdaptiveGridLayout;
class LibraryCard;
class LibraryCenter;
class LibraryPill;
class LibrarySearch;

// The texts of the Library's file list and page states.
namespace LibraryListTexts {

// A whole number with the locale's digit grouping.
QString number(qsizetype count);
// "1,234 files · 2.4 GB"; "1 file · Zero bytes".
QString heading(qsizetype count, int64_t bytes);
// "Newest first", "Oldest first", "Largest first", "By name".
QString sortTitle(LibrarySort sort);
// "Show more (760 left)".
QString showMore(qsizetype left);
QString lookingInside();
// "Looking at pictures… 12".
QString lookingAtPictures(qsizetype seen);
// "Names, sizes and dates only" before the first file, then "123 files so far".
QString readingDetail(qsizetype listed);
// The folders the scan could not read, named by their last components.
QString unreadableNote(const QStringList& folders);
QString truncatedNote();
QString privacyNote();

} // namespace LibraryListTexts

// The capsule that shows the current order and opens the menu of orders.
class LibrarySortButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LibrarySortButton(QWidget* parent = nullptr);
    LibrarySort sort() const { return m_sort; }
    void setSort(LibrarySort sort);
    // The menu of orders, the current one checked.
    QMenu* menu() const { return m_menu; }
    // Told when the user picks an order.
    std::function<void(LibrarySort)> onPick;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void fillMenu();
    LibrarySort m_sort = LibrarySort::newest;
    QMenu* m_menu;
};

// The file list of the Library page: the heading with the count and size,
// the progress of looking inside files and pictures and the sort menu; then
// the grid of cards with "Show more", or the empty state when nothing matches.
class LibraryFileList : public QWidget {
    Q_OBJECT
public:
    static constexpr qsizetype morePerPress = 480;

    // What the list draws, read from the centre and the page's search model.
    struct State {
        qsizetype count = 0;      // files in the listing
        int64_t bytes = 0;        // their total size
        qsizetype everything = 0; // matches over all tabs
        QList<LibraryFile> shown; // the first `limit` files of the listing
        qsizetype limit = 240;
        LibraryTab tab = LibraryTab::everything;
        LibrarySort sort = LibrarySort::newest;
        bool lookingInside = false;
        bool seeing = false;
        qsizetype seenCount = 0;
        bool queryHasWords = false; // the current query has free words
        bool queryIsEmpty = true;   // the current query sets no condition
        bool catalogueEmpty = false;
        QString coverage;

        static State of(const LibrarySearch& search);
    };

    // What the list asks of the search model.
    struct Calls {
        std::function<void(qsizetype)> setLimit;
        std::function<void(LibrarySort)> setSort;
        std::function<void(LibraryTab)> setTab;
        std::function<void()> clearSearch;
        // The pointer entered (true) or left (false) the card of a file.
        std::function<void(const QString& path, bool inside)> hover;
    };

    // Bound to a search model: drawn from it and its centre whenever either changes.
    LibraryFileList(LibrarySearch* search, LibraryActions actions, QWidget* parent = nullptr);
    // Unbound: drawn from `setState`, asking through `calls`.
    LibraryFileList(LibraryActions actions, Calls calls, QWidget* parent = nullptr);

    void setState(const State& state);
    const State& state() const { return m_state; }

    // The hover rule: entering a card marks its file; leaving clears the
    // mark only while it is still that file's, so a move straight onto the
    // next card keeps the next one.
    static void track(std::optional<QString>& hovered, const QString& path, bool inside);

    // Parts, for the page and for tests.
    QLabel* title() const { return m_title; }
    QLabel* working() const { return m_workingText; } // hidden without progress
    LibrarySortButton* sortButton() const { return m_sortButton; }
    QList<LibraryCard*> cards() const { return m_cards; }
    LibraryPill* showMoreButton() const { return m_showMore; } // hidden when all are shown
    QWidget* emptyState() const { return m_empty; }
    QLabel* emptySymbol() const { return m_emptySymbol; }
    QLabel* emptyTitle() const { return m_emptyTitle; }
    QLabel* emptyDetail() const { return m_emptyDetail; }      // hidden when none
    LibraryPill* emptyButton() const { return m_emptyButton; } // its row is hidden when none
    bool emptyButtonShown() const;

private:
    void build();
    void updateCards();
    void updateEmpty();
    void bindTo(LibrarySearch* search);

    LibraryActions m_actions;
    Calls m_calls;
    State m_state;
    bool m_stateSet = false;

    QLabel* m_title = nullptr;
    QWidget* m_workingBox = nullptr;
    QProgressBar* m_workingBar = nullptr;
    QLabel* m_workingText = nullptr;
    LibrarySortButton* m_sortButton = nullptr;
    QWidget* m_grid = nullptr;
    AdaptiveGridLayout* m_gridLayout = nullptr;
    QList<LibraryCard*> m_cards;
    QWidget* m_moreRow = nullptr;
    LibraryPill* m_showMore = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptySymbol = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyDetail = nullptr;
    QWidget* m_emptyButtonBox = nullptr;
    LibraryPill* m_emptyButton = nullptr;
    enum class EmptyAction : uint8_t { none, clear, showAll } m_emptyAction = EmptyAction::none;
};

// The state that stands in for the page's middle while the catalogue is read
// for the first time: a busy bar, "Looking through your folders…" and how
// many files were found so far.
class LibraryReading : public QWidget {
    Q_OBJECT
public:
    // Bound to a centre: follows its progress reports.
    explicit LibraryReading(LibraryCenter* center, QWidget* parent = nullptr);
    explicit LibraryReading(QWidget* parent = nullptr);
    void setListed(qsizetype listed);
    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }

private:
    QLabel* m_title;
    QLabel* m_detail;
};

// The notes at the foot of the Library page: folders that could not be read,
// the list's limit, and what looking does and does not do.
class LibraryNotes : public QWidget {
    Q_OBJECT
public:
    explicit LibraryNotes(LibraryCenter* center, QWidget* parent = nullptr);
    explicit LibraryNotes(QWidget* parent = nullptr);
    void setNotes(const QStringList& unreadable, bool truncated);
    // The texts shown, in order.
    QStringList texts() const;

    // One note: a small symbol and a wrapping text.
    static QWidget* note(const QString& symbol, const QString& text, QWidget* parent = nullptr);

private:
    QVBoxLayout* m_layout;
    QStringList m_unreadable;
    bool m_truncated = false;
    bool m_filled = false;
};

} // namespace kestrove
