/*
 * Lays a tool's page over a folder pane and remembers, per identifier, which pane holds it. Both
 * ways in, a ready-made content widget or the central widget of a window that is never shown, end
 * in one presenting step that wraps the page in a frame with a way back, records the pane and
 * brings its window forward. The record holds weak pointers and can lag behind what a pane
 * displays, so lookups and closing compare it with the pane's current overlay before they act.
 */
#include "Tools/ToolKit/ToolWindow.h"

#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/PagePresenter.h"
#include "Support/DisplayName.h"
#include "Support/Preferences.h"
#include "Tools/ToolKit/ToolFrame.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QVBoxLayout>

namespace kestrove::ToolWindow {

namespace {

// The pointers are weak: panes and windows close on their own, and their entries then read as null
// instead of dangling.
struct State {
    QHash<QString, QPointer<FolderViewController>> hosts;
    QPointer<QWidget> lastShown;
    QPointer<FolderViewController> preferredPane;
};

State& state() {
    static State s;
    return s;
}

const char* const contentKey = "kestroveToolContent";

// A widget without a parent is its own window(), so a pane not yet placed in a browser window
// counts as outside.
bool isInWindow(const QWidget* pane) {
    return pane && pane->window() != pane;
}

// A recorded pane may have since been given another overlay; this asks the presenter what is there
// now.
bool showsTool(FolderViewController* pane, const QString& identifier) {
    PagePresenter* presenter = PagePresenter::of(pane);
    return presenter && presenter->overlay()->kind && presenter->overlay()->kind->isTool(identifier);
}

// The browser window itself, or the browser window a dialog or panel belongs to.
BrowserWindowController* browserOf(QWidget* widget) {
    // Climbs from window to window through parents. For a dialog opened from a browser window, the
    // first pass looks up the dialog and finds no controller, and the second looks up the window
    // of the dialog's parent and finds it.
    for (QWidget* w = widget ? widget->window() : nullptr; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        for (BrowserWindowController* controller : BrowserWindowController::all())
            if (controller->window() == w) return controller;
    }
    return nullptr;
}

// Takes over `content`: it goes into the frame, or is deleted when the pane has no presenter, so
// callers must not use it after a null return.
QWidget* presentPage(const QString& identifier, const QString& title, FolderViewController* pane,
                     QWidget* content) {
    PagePresenter* presenter = PagePresenter::of(pane);
    if (!presenter) {
        delete content;
        return nullptr;
    }
    // Back leaves this page. When the identifier has moved on to another pane
    // since, that pane's page stays and only this one goes.
    auto leave = [identifier, owner = QPointer<FolderViewController>(pane)] {
        if (state().hosts.value(identifier) == owner)
            close(identifier);
        else if (owner && showsTool(owner, identifier))
            PagePresenter::of(owner)->hideOverlay();
    };
    auto* frame = new ToolFrame(title, leave, content);
    presenter->present(PaneOverlay::Kind::tool(identifier, title), std::make_shared<Token>(), frame);
    // Esc works wherever the focus is in the pane, also in the folder view under the page.
    frame->bindEscape(presenter->overlay()->body());
    presenter->reportPageTitle(title);
    // An identifier has one recorded pane. Showing it in a second pane overwrites the entry while
    // the first page stays up, which is the case the second branch of `leave` handles.
    state().hosts.insert(identifier, pane);
    QWidget* window = isInWindow(pane) ? pane->window() : nullptr;
    if (window) {
        window->show();
        window->raise();
        window->activateWindow();
    }
    // Also reset to null when the page went to a pane outside any window.
    state().lastShown = window;
    return window;
}

} // namespace

FolderViewController* target() {
    State& s = state();
    if (s.preferredPane && isInWindow(s.preferredPane)) return s.preferredPane;
    if (BrowserWindowController* active = browserOf(QApplication::activeWindow()))
        if (isInWindow(active->folder())) return active->folder();
    // A visible window wins over list order; hidden ones are considered only in the second loop.
    const QList<BrowserWindowController*>& all = BrowserWindowController::all();
    for (BrowserWindowController* controller : all)
        if (controller->window() && controller->window()->isVisible()) return controller->folder();
    for (BrowserWindowController* controller : all)
        if (controller->window()) return controller->folder();
    return BrowserWindowController::open(Preferences::shared().newWindowFolder())->folder();
}

QWidget* show(const QString& identifier, const QString& title, const QSize&, FolderViewController* pane,
              const std::function<QWidget*()>& content) {
    FolderViewController* chosen = pane && isInWindow(pane) ? pane : target();
    return presentPage(identifier, title, chosen, content ? content() : nullptr);
}

void close(const QString& identifier) {
    State& s = state();
    // The entry is taken out before the overlay hides, so whatever the hiding triggers already
    // finds the identifier without a pane.
    const QPointer<FolderViewController> pane = s.hosts.take(identifier);
    if (pane && showsTool(pane, identifier)) PagePresenter::of(pane)->hideOverlay();
}

QWidget* window(const QString& identifier) {
    State& s = state();
    const QPointer<FolderViewController> pane = s.hosts.value(identifier);
    if (pane && showsTool(pane, identifier)) return isInWindow(pane) ? pane->window() : nullptr;
    // The pane is gone or shows something else, so the outdated entry is dropped during the
    // lookup.
    s.hosts.remove(identifier);
    return nullptr;
}

void setPreferredPane(FolderViewController* pane) {
    state().preferredPane = pane;
}

FolderViewController* preferredPane() {
    return state().preferredPane;
}

QWidget* lastShown() {
    return state().lastShown;
}

void showInPane(QMainWindow* controller, const QString& identifier, bool heading) {
    if (!controller) return;
    // The property tells three cases apart: never set means the first showing, set and alive means
    // the content is reused, set but null means the content was destroyed and there is nothing
    // left to show.
    const QVariant remembered = controller->property(contentKey);
    QPointer<QWidget> content = remembered.value<QPointer<QWidget>>();
    if (remembered.isValid() && !content) return;
    if (!content) {
        if (!controller->centralWidget()) return;
        // takeCentralWidget hands ownership to the caller; the empty widget put in its place keeps
        // the holder with a central widget.
        content = controller->takeCentralWidget();
        controller->setCentralWidget(new QWidget);
        controller->setProperty(contentKey, QVariant::fromValue(content));
    }
    // An earlier page of this window gives its content up.
    content->setParent(nullptr);
    const QString title = controller->windowTitle().isEmpty() ? identifier : controller->windowTitle();

    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    if (heading) {
        // A title quotes names from outside: never markup, its names' line
        // breaks and direction overrides as marks.
        auto* label = new QLabel(DisplayName::quoted(title), page);
        label->setObjectName(QStringLiteral("ToolPageHeading"));
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setPointSizeF(22);
        font.setBold(true);
        label->setFont(font);
        label->setContentsMargins(20, 0, 20, 0);
        stack->addWidget(label);
    }
    stack->addWidget(new ContentHost(content, controller, page), 1);
    presentPage(identifier, title, target(), page);
}

void showContent(QWidget* content, const QString& identifier, const QString& title) {
    if (!content) return;
    QPointer<QMainWindow> holder = content->property("kestroveToolHolder").value<QPointer<QMainWindow>>();
    if (!holder) {
        holder = new QMainWindow;
        holder->setAttribute(Qt::WA_DontShowOnScreen);
        holder->setCentralWidget(content);
        content->setProperty("kestroveToolHolder", QVariant::fromValue(holder));
    }
    // Set before showInPane, which reads the window title for the heading and the page title.
    holder->setWindowTitle(title);
    showInPane(holder, identifier, true);
}

} // namespace kestrove::ToolWindow
