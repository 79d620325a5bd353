#pragma once

#include "Browser/Window/PaneTree.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>

class QMimeData;

namespace kestrove {

// An invisible drop zone along the left, right or bottom edge of a folder
// pane: a single folder dragged over it lights it up, and dropping it there
// asks for a new pane on that side showing the folder. Clicks, scrolling and
// pointer movement pass through to the pane underneath.
class EdgeDropView : public QWidget {
    Q_OBJECT
public:
    static constexpr int thickness = 28; // width of a side zone, height of the bottom zone
    static constexpr int topInset = 60;  // side zones start below the pane's header

    // Gives the pane its three zones, once; later calls change nothing.
    static void install(QWidget* pane, std::function<void(PaneEdge, const QUrl&)> onDrop);
    // The one folder a drag carries (a directory that is not a package), else none.
    static std::optional<QUrl> folder(const QMimeData* data);
    // Where the zone of `edge` lies in a pane of this size.
    static QRect zoneRect(PaneEdge edge, const QSize& pane);

    PaneEdge edge() const { return m_edge; }
    bool isHovering() const { return m_hovering; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EdgeDropView(PaneEdge edge, QWidget* pane, std::function<void(PaneEdge, const QUrl&)> onDrop);
    void place();
    void setHovering(bool hovering);
    // Starts asking whether the drag carries one folder.
    void check(const QMimeData* data);

    PaneEdge m_edge;
    QPointer<QWidget> m_pane;
    std::function<void(PaneEdge, const QUrl&)> m_onDrop;
    bool m_hovering = false;
    // The answer of `folder` for the drag under way, so moves do not look again.
    const QMimeData* m_checked = nullptr;
    std::optional<QUrl> m_checkedFolder;
    bool m_asking = false; // the answer is still out
    bool m_inZone = false; // the drag is over this zone now
    quint64 m_request = 0;
};

} // namespace kestrove
