#pragma once

#include "Design/PaneOverlay.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrove {

// Lays full-pane pages (tool pages, the start page, the Library) over one
// pane and takes them away again. One per pane, made by the pane over the
// widget its pages cover; it owns the pane's `PaneOverlay`. The pane tells
// it what its session shows and how to set its header through the members
// below. Main thread only.
class PagePresenter : public QObject {
    Q_OBJECT
public:
    // What the pane's folder session shows now.
    struct SessionState {
        QUrl url;
        QString title;
        bool canGoBack = false;
        bool canGoForward = false;
        bool searching = false;
    };
    // The header buttons and breadcrumbs while a page is shown or after.
    struct HeaderState {
        bool crumbsVisible = true;
        bool backEnabled = false;
        bool forwardEnabled = false;
        bool operator==(const HeaderState&) const = default;
    };

    explicit PagePresenter(QWidget* body);

    PaneOverlay* overlay() const { return m_overlay; }
    // The presenter of a pane (searched among the pane's descendants), or none.
    static PagePresenter* of(QObject* pane);

    // Set by the pane.
    std::function<SessionState()> session;
    std::function<void(const HeaderState& state)> setHeader;
    std::function<void(const QString& title, const QUrl& url)> onTitleChange;
    // Gives the keyboard focus back to the pane's files once a page that
    // held it (or a page closed while nothing had the focus) is gone.
    std::function<void()> restoreFocus;

    // Lays the page over the pane: whatever was shown goes first (its onHide
    // runs), then the page covers the whole body and the header shows the page
    // state (no breadcrumbs, Back on, Forward off). The page's model lives as
    // long as the page is shown.
    void present(const PaneOverlay::Kind& kind, std::shared_ptr<QObject> model, QWidget* page,
                 std::function<void()> onHide = {});
    // Takes the page away and gives the header and title back to the
    // session; false when no page was shown.
    bool hideOverlay();
    // Back while a page is shown takes the page away instead of moving the
    // session: true when it did.
    bool goBack();
    // After a navigation listing: a page goes when the pane now shows another
    // folder than the one it covered, or when a search runs.
    void sessionChanged();
    // A page reports its title with the folder the pane shows.
    void reportPageTitle(const QString& title);
    // The title the shown page reported last; none without a page or a report.
    std::optional<QString> pageTitle() const { return m_overlay->isShowing() ? m_pageTitle : std::nullopt; }

    bool isShowingStart() const;
    bool isShowingLibrary() const;

private:
    SessionState currentSession() const;

    PaneOverlay* m_overlay;
    std::optional<QString> m_pageTitle;
};

} // namespace kestrove
