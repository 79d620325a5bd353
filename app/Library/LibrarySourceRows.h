#pragma once

#include "FileCore/Library/LibraryFile.h"
#include "FileCore/Search/DriveCatalog.h"
#include "FileCore/Search/SearchQuery.h"
#include "Library/LibraryActions.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QLayout;
class QToolButton;

namespace kestrove {

class FlowRow;
class LibrarySearch;

// The decisions of the Library's chip rows, as plain functions.
namespace LibraryRows {

// How many source groups get a chip of their own; the rest go in a menu.
inline constexpr qsizetype chipGroups = 7;

// The source in force: the one named in the search text, else the picked one.
std::optional<DownloadSource> effectiveSource(const SearchQuery& typed,
                                              const std::optional<DownloadSource>& picked);
// Two sources are the same source when their identifiers are.
bool sameSource(const std::optional<DownloadSource>& a, const std::optional<DownloadSource>& b);
// What a group chip's click picks: none when the row was drawn with that
// group's source in force (the click lifts it), else the group's source.
std::optional<DownloadSource> chipChoice(const std::optional<DownloadSource>& drawnEffective,
                                         const DownloadSource& group);
// The overflow menu's label ("3 more") and an item's title ("Slack (12)").
QString moreTitle(qsizetype hidden);
QString menuItemTitle(const LibrarySourceGroup& group);
// The query a disk chip hands on: the typed query, with the picked source
// when the text names none.
SearchQuery diskQuery(const SearchQuery& typed, const std::optional<DownloadSource>& picked);
// A disk chip's tooltip.
QString diskTooltip(const QString& driveName);

// Takes every item out of a layout; their widgets go once the current event
// is over, so a chip may rebuild the row it sits in from its own click.
void clearLater(QLayout* layout);

} // namespace LibraryRows

// A chip of the source row: a title and an optional count on a capsule,
// tinted with the accent while selected.
class LibrarySourceChip : public QAbstractButton {
    Q_OBJECT
public:
    LibrarySourceChip(const QString& title, std::optional<qsizetype> count, bool selected,
                      QWidget* parent = nullptr);
    QString title() const { return text(); }
    std::optional<qsizetype> count() const { return m_count; }
    QString countText() const;
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    std::optional<qsizetype> m_count;
    bool m_selected;
};

// "DOWNLOADED FROM", "Anywhere", a chip for each of the first seven source
// groups and a menu for the rest; a click narrows the listing to a source or
// lifts the narrowing.
class LibrarySourceRow : public QWidget {
    Q_OBJECT
public:
    explicit LibrarySourceRow(LibrarySearch* search, QWidget* parent = nullptr);
    // Draws the listing's groups and the source in force again (only when they changed).
    void refresh();
    void draw(const QList<LibrarySourceGroup>& groups, const std::optional<DownloadSource>& effective);

    LibrarySourceChip* anywhere() const { return m_anywhere; }
    QList<LibrarySourceChip*> chips() const { return m_chips; } // the group chips
    QToolButton* more() const { return m_more; }                // none with seven groups or fewer

private:
    QPointer<LibrarySearch> m_search;
    FlowRow* m_flow;
    QList<LibrarySourceGroup> m_groups;
    std::optional<DownloadSource> m_effective;
    bool m_built = false;
    LibrarySourceChip* m_anywhere = nullptr;
    QList<LibrarySourceChip*> m_chips;
    QToolButton* m_more = nullptr;
};

// A chip of the other-disks row: a drive symbol, the drive's name and the
// number of matches on it.
class LibraryDiskChip : public QAbstractButton {
    Q_OBJECT
public:
    LibraryDiskChip(const DriveCatalog::Drive& drive, qsizetype count, QWidget* parent = nullptr);
    const DriveCatalog::Drive& drive() const { return m_drive; }
    QString countText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    DriveCatalog::Drive m_drive;
    qsizetype m_count;
};

// "ALSO ON YOUR DISKS" and a chip per catalogued drive holding matches; a
// click shows the drive's catalogue filtered by the search.
class LibraryDisksRow : public QWidget {
    Q_OBJECT
public:
    LibraryDisksRow(LibrarySearch* search, LibraryActions actions, QWidget* parent = nullptr);
    // Draws the model's drive matches again (only when they changed).
    void refresh();
    void draw(const QList<std::pair<DriveCatalog::Drive, qsizetype>>& disks);
    QList<LibraryDiskChip*> chips() const { return m_chips; }

private:
    QPointer<LibrarySearch> m_search;
    LibraryActions m_actions;
    FlowRow* m_flow;
    QList<std::pair<DriveCatalog::Drive, qsizetype>> m_drawn;
    bool m_built = false;
    QList<LibraryDiskChip*> m_chips;
};

} // namespace kestrove
