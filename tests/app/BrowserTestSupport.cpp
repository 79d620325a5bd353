#include "BrowserTestSupport.h"

#include "Browser/BrowserWindowController.h"
#include "Browser/FolderSession.h"
#include "Browser/FolderViewController.h"

#include <QApplication>
#include <QElapsedTimer>

namespace kestrove::test {

void settle() {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        bool loading = false;
        for (BrowserWindowController* window : BrowserWindowController::all())
            for (FolderViewController* pane : window->panes())
                loading = loading || pane->session().isLoading();
        if (!loading || timer.elapsed() > 10000) return;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void focus(QWidget* widget) {
    QWidget* top = widget->window();
    top->activateWindow();
    QApplication::setActiveWindow(top);
    if (auto* pane = dynamic_cast<FolderViewController*>(widget))
        pane->focusFileView();
    else
        widget->setFocus();
    settle();
}

} // namespace kestrove::test
