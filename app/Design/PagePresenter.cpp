/*
 * Shows one page at a time over a pane and, once it goes, sets the header, title and focus from
 * the pane's session again. The overlay holds the page, its kind, its model and the folder it
 * covers; the presenter adds the last reported title and calls the pane's hooks. Each hook may be
 * unset, and its step is then skipped. present() notes the covered folder, and sessionChanged()
 * compares against it later.
 */
#include "Design/PagePresenter.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace kestrove {

PagePresenter::PagePresenter(QWidget* body) : QObject(body), m_overlay(new PaneOverlay(body)) {
    setObjectName(QStringLiteral("PagePresenter"));
    // The overlay's constructor made the body its parent; from here the presenter owns it, while
    // it goes on watching the body.
    m_overlay->setParent(this);
}

PagePresenter* PagePresenter::of(QObject* pane) {
    if (!pane) return nullptr;
    if (auto* self = qobject_cast<PagePresenter*>(pane)) return self;
    return pane->findChild<PagePresenter*>();
}

PagePresenter::SessionState PagePresenter::currentSession() const {
    return session ? session() : SessionState{};
}

void PagePresenter::present(const PaneOverlay::Kind& kind, std::shared_ptr<QObject> model, QWidget* page,
                            std::function<void()> onHide) {
    // Read before the old page is hidden, because that page's onHide may itself change the
    // session.
    const QUrl covered = currentSession().url;
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("PaneOverlayHost"));
    host->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (page) layout->addWidget(page);
    // Hides through the overlay, not hideOverlay(), so the session's header and title don't come
    // back between two pages. It must precede the assignments below, since it clears those same
    // fields.
    m_overlay->hide();
    m_pageTitle.reset();
    m_overlay->attach(host);
    m_overlay->host = host;
    m_overlay->kind = kind;
    m_overlay->model = std::move(model);
    m_overlay->onHide = std::move(onHide);
    m_overlay->overURL = covered;
    if (setHeader) setHeader(HeaderState{false, true, false});
}

bool PagePresenter::hideOverlay() {
    // Where the focus is before the page leaves: hiding a focused widget
    // hands the focus to whichever widget comes next in the window.
    QWidget* focused = QApplication::focusWidget();
    // If no widget has the focus, the page counts as holding it when the body's window is the
    // active one.
    const bool focusInPage =
        focused ? m_overlay->host && (focused == m_overlay->host || m_overlay->host->isAncestorOf(focused))
                : m_overlay->body() && m_overlay->body()->window() == QApplication::activeWindow();
    if (!m_overlay->hide()) return false;
    m_pageTitle.reset();
    const SessionState state = currentSession();
    // A page can be showing again at this point if onHide presented one; Back then stays on.
    if (setHeader)
        setHeader(HeaderState{true, state.canGoBack || m_overlay->isShowing(), state.canGoForward});
    if (onTitleChange) onTitleChange(state.title, state.url);
    if (focusInPage && restoreFocus) restoreFocus();
    return true;
}

bool PagePresenter::goBack() {
    if (!m_overlay->kind) return false;
    hideOverlay();
    return true;
}

void PagePresenter::sessionChanged() {
    if (!m_overlay->isShowing()) return;
    const SessionState state = currentSession();
    // The covered folder was stored at present(), so a fresh listing of that same folder leaves
    // the page up unless a search runs.
    if (m_overlay->overURL && *m_overlay->overURL != state.url)
        hideOverlay();
    else if (state.searching)
        hideOverlay();
}

void PagePresenter::reportPageTitle(const QString& title) {
    if (m_overlay->isShowing()) m_pageTitle = title;
    if (onTitleChange) onTitleChange(title, currentSession().url);
}

bool PagePresenter::isShowingStart() const {
    return m_overlay->kind && m_overlay->kind->which == PaneOverlay::Kind::Case::start;
}

bool PagePresenter::isShowingLibrary() const {
    return m_overlay->kind && m_overlay->kind->which == PaneOverlay::Kind::Case::library;
}

} // namespace kestrove
