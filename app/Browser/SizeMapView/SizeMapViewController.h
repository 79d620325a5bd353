#pragma once

#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/ViewLayout.h"
#include "Design/Theme.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QHBoxLayout;
class QTimer;

namespace kestrove {

class KindChip;
class SizeMapView;
struct VisibleItems;

// The size map view mode: the folder's visible items as a squarified map by
// size, under a header line with a caption, a legend of the kinds present
// (a click on a chip brings that kind forward) and the folder's total, which
// also tells how many folders are still being measured. The map follows the
// pane's rows: a changed item that keeps its size and kind redraws only its
// tile; anything else lays the map out again off the main thread (at most
// once per 0.15 s), keeping the selected and hovered tiles. Folder sizes
// and peeks come from the pane's roles updater as changes of their rows.
class SizeMapViewController : public QObject, public FileView {
    Q_OBJECT
public:
    static constexpr int relayoutDelayMs = 150;

    SizeMapViewController();
    ~SizeMapViewController() override;

    QWidget* view() override;
    QList<QUrl> selectedURLs() const override;
    QList<FileItem> selectedItems() const override;
    // Selects the largest item with a tile among these; the map never scrolls.
    void select(const QList<QUrl>& urls, bool scroll) override;
    // The map marks the current item when it has a tile (the pane's
    // current item among several selected).
    void setCurrentURL(const QUrl& url) override;
    // Every tile lies in view: the map fits its area.
    bool showsInView(const QUrl& url) const override;
    QUrl firstShownURL() const override;
    // The map marks one item of a larger selection.
    bool showsWholeSelection() const override { return false; }
    void contentsChanged(FolderSession::ChangeReason reason) override;
    void beginRenaming() override;
    void focus() override;

    // Gathers the rows and lays the map out now, off the main thread; the
    // map, the legend and the total change when that pass ends (a newer
    // pass wins over an older one).
    void relayout();
    // One relayout 0.15 s from now, unless one is already due.
    void relayoutSoon();
    // A relayout is due or under way.
    bool relayoutPending() const;
    // How many layout passes were started (for tests).
    quint64 layoutPasses() const { return m_generation; }

    SizeMapView* map() const { return m_map; }
    QLabel* caption() const { return m_caption; }
    QLabel* total() const { return m_total; }
    // The legend's chips, largest kind first.
    QList<KindChip*> chips() const;

    // What a listing gives the map: the sized items largest first (equal
    // sizes in visible order), the bytes of each kind, and how many folders
    // have no measured size yet. Items of size 0 are left out. `folderSize`
    // answers a folder's measured size, or none after asking for it.
    struct Gathered {
        std::vector<std::pair<FileItem, double>> input;
        std::map<Theme::Category, double> totals;
        int measuring = 0;
    };
    static Gathered gather(const VisibleItems& items,
                           const std::function<std::optional<double>(const FileItem&)>& folderSize);
    // A rounded percent, halves away from zero (0 for no whole).
    static int percent(double part, double whole);
    // The legend chip's tooltip.
    static QString chipTip(Theme::Category category, double bytes, double whole);
    // The total line: the size, and "  ·  measuring N…" while folders are
    // measured; empty when nothing is sized.
    static QString totalText(double whole, int measuring);

protected:
    void hostChanged() override;

private:
    void connectRows();
    void rowsChanged(int first, int last, const QList<int>& roles);
    void reportRows();
    void finishLayout(Gathered gathered, std::vector<std::pair<Theme::Category, double>> kinds,
                      std::vector<Squarify::Cell> cells, const QSize& size);
    void rebuildLegend();

    QPointer<QWidget> m_root;
    SizeMapView* m_map = nullptr;
    QWidget* m_legend = nullptr;
    QHBoxLayout* m_legendLayout = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_total = nullptr;
    QList<QMetaObject::Connection> m_rowConnections;
    QTimer* m_soon = nullptr;
    quint64 m_generation = 0;
    bool m_inFlight = false;
    // The kinds of the last pass, largest first, and what is still measured.
    std::vector<std::pair<Theme::Category, double>> m_kinds;
    int m_measuring = 0;
    // A selection asked for while the tiles were laid out.
    std::optional<QList<QUrl>> m_wanted;
    // Set while the selection asked for before the layout is marked: the
    // host asked for it, so it isn't told of it again.
    bool m_markingWanted = false;
    // The current item asked for before the layout, marked with it.
    QUrl m_wantedCurrent;
};

} // namespace kestrove
