#pragma once

#include <functional>

class QVBoxLayout;
class QWidget;

namespace kestrove {

class DesktopOpener;
class FolderViewController;
class InspectorView;
class MediaStripMaker;
class PagePresenter;

// What a pane lays over and beside its file area: the pages (tool pages,
// the start page, the Library) over the card's body, and the inspector
// beside the files. Both are made once, by the pane's construction. The
// inspector's media strips and its map links come from the slots of the
// pane's services that it is given (an empty one leaves its part out).
class PaneOverlays {
public:
    PaneOverlays(FolderViewController& pane, MediaStripMaker* const& mediaStrips, DesktopOpener* const& desktop);

    // The pages over `body` (the card's body): a page covers all of it.
    void buildPages(QWidget* body);
    // Puts the file area (`content` above the terminal drawer, made by
    // `fileArea` once `content` left `box`) and the inspector side by side
    // in `box`, where `content` stood.
    void buildInspector(QVBoxLayout* box, QWidget* content, const std::function<QWidget*()>& fileArea);
    PagePresenter* pages() const { return m_pages; }
    InspectorView* inspector() const { return m_inspector; }
    // Closes a page laid over the pane.
    void hideOverlay();
    // Whether a page is laid over the pane now.
    bool showsOverlay() const;

    void toggleInspector();
    // Places the divider before the inspector so that it gets its stored width.
    void layoutInspector();
    // Shows the selected items in the inspector, else the pane's folder.
    void updateInspector();

private:
    FolderViewController& m_pane;
    MediaStripMaker* const& m_mediaStrips;
    DesktopOpener* const& m_desktop;
    PagePresenter* m_pages = nullptr;
    InspectorView* m_inspector = nullptr;
};

} // namespace kestrove
