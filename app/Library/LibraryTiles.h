#pragma once

#include "FileCore/Library/LibraryIndex.h"
#include "FileCore/Library/LibrarySavedSearches.h"
#include "Start/LiftStyle.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <array>

namespace kestrove {

class AdaptiveGridLayout;
class FlowRow;
class LibrarySearch;

// The arithmetic and texts of the overview block, as plain functions.
namespace LibraryTiles {

// The files of the listing that a tab holds, with their bytes; zero when the
// listing has no entry for the tab.
LibraryTotals::Slice slice(const LibraryListing& listing, LibraryTab tab);

// One part of the spectrum: a kind tab and its bytes.
struct SpectrumPart {
    LibraryTab tab = LibraryTab::other;
    double bytes = 0;
    bool operator==(const SpectrumPart&) const = default;
};
// The kind tabs with bytes, in the kind tabs' order (tabs of 0 bytes left out).
QList<SpectrumPart> spectrumParts(const LibraryListing& listing);
// The widths of the parts in a bar `width` wide with `gap` between them: the
// room left after the gaps shared by bytes, each at least `minimum`.
inline constexpr double spectrumGap = 2;
inline constexpr double spectrumMinimum = 4;
QList<double> spectrumWidths(const QList<double>& bytes, double width);
// Whether a part is drawn at full strength while `chosen` is the page's tab.
bool isLit(LibraryTab part, LibraryTab chosen);

// A tile's detail: "None", or the count, " · " and the size ("1,234 · 2.4 GB").
QString detail(const LibraryTotals::Slice& slice);
// A tile's accessible name: "Pictures, 1234 files".
QString accessibleName(LibraryTab tab, const LibraryTotals::Slice& slice);

} // namespace LibraryTiles

// The thin bar that splits the listing's bytes across the kinds of file.
class LibrarySpectrum : public QWidget {
    Q_OBJECT
public:
    explicit LibrarySpectrum(QWidget* parent = nullptr);
    void setParts(const QList<LibraryTiles::SpectrumPart>& parts, LibraryTab chosen);
    const QList<LibraryTiles::SpectrumPart>& parts() const { return m_parts; }
    LibraryTab chosen() const { return m_chosen; }
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<LibraryTiles::SpectrumPart> m_parts;
    LibraryTab m_chosen = LibraryTab::everything;
};

// One tab's tile: its symbol on a coloured square, its name and its count
// and size. A click chooses the tab.
class LibraryTile : public LiftButton {
    Q_OBJECT
public:
    explicit LibraryTile(LibraryTab tab, QWidget* parent = nullptr);
    LibraryTab tab() const { return m_tab; }
    void setState(const LibraryTotals::Slice& slice, bool selected);
    const LibraryTotals::Slice& slice() const { return m_slice; }
    bool isSelected() const { return m_selected; }
    QString detail() const { return LibraryTiles::detail(m_slice); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return 50; }
    QSize sizeHint() const override { return {220, 50}; }
    QSize minimumSizeHint() const override { return {120, 50}; }

protected:
    QPainterPath shape(const QRectF& rect) const override;
    void paintLabel(QPainter& painter, const QRectF& rect) override;

private:
    LibraryTab m_tab;
    LibraryTotals::Slice m_slice;
    bool m_selected = false;
};

// The spectrum above the grid of nine tiles, drawn from the search model.
class LibraryTilesSection : public QWidget {
    Q_OBJECT
public:
    explicit LibraryTilesSection(LibrarySearch* search, QWidget* parent = nullptr);
    // Draws the model's listing and tab again.
    void refresh();
    // Draws a listing's counts with a tab chosen.
    void draw(const LibraryListing& listing, LibraryTab chosen);
    LibrarySpectrum* spectrum() const { return m_spectrum; }
    LibraryTile* tile(LibraryTab tab) const;

private:
    QPointer<LibrarySearch> m_search;
    LibrarySpectrum* m_spectrum;
    std::array<LibraryTile*, 9> m_tiles{};
};

// A saved search's chip: a bookmark and the name on a capsule.
class LibrarySavedChip : public QAbstractButton {
    Q_OBJECT
public:
    LibrarySavedChip(const LibrarySavedSearch& saved, QWidget* parent = nullptr);
    const LibrarySavedSearch& saved() const { return m_saved; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    LibrarySavedSearch m_saved;
};

// "SAVED SEARCHES" and one chip per saved search: a click runs it again, its
// menu's "Remove" forgets it.
class LibrarySavedRow : public QWidget {
    Q_OBJECT
public:
    explicit LibrarySavedRow(LibrarySearch* search, QWidget* parent = nullptr);
    // Draws the model's saved searches again (only when they changed).
    void refresh();
    QList<LibrarySavedChip*> chips() const;
    // What the chip's "Remove" does.
    void remove(const QString& id);

Q_SIGNALS:
    // A saved search was removed here; the page draws itself again.
    void removed();

private:
    QPointer<LibrarySearch> m_search;
    FlowRow* m_flow;
    QList<LibrarySavedChip*> m_chips;
    QList<LibrarySavedSearch> m_drawn;
    bool m_built = false;
};

} // namespace kestrove
