/*
 * Offers a tool page to the installed presenter, shows it as a top-level window when there is none
 * or it declines, and hides such a window by its identifier.
 */
#include "Windows/ToolWindow.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

namespace kestrove::ToolWindow {

namespace {

struct State {
    Presenter presenter;
    Closer closer;
    QHash<QString, QPointer<QWidget>> standalone;
};

State& state() {
    static State s;
    return s;
}

} // namespace

void setPresenter(Presenter presenter, Closer closer) {
    state().presenter = std::move(presenter);
    state().closer = std::move(closer);
}

void showInPane(const QString& identifier, QWidget* page, bool title) {
    if (!page) return;
    State& s = state();
    if (s.presenter && s.presenter(identifier, page, title)) return;
    // No pane host: the page is a window of its own, kept (hidden) when closed.
    s.standalone.insert(identifier, page);
    // setParent also resets the window flags, so it has to come before setWindowFlag.
    if (page->parentWidget()) page->setParent(nullptr);
    page->setWindowFlag(Qt::Window, true);
    page->show();
    page->raise();
    page->activateWindow();
}

void close(const QString& identifier) {
    State& s = state();
    if (s.closer) s.closer(identifier);
    // A page deleted meanwhile reads as null through its QPointer and is skipped.
    if (QWidget* page = s.standalone.value(identifier)) page->hide();
}

} // namespace kestrove::ToolWindow
