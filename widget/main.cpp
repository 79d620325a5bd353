// kestrove-widget: the recent folders and files of Kestrove on the desktop.
//   kestrove-widget            shows the window and follows the feed file
//   kestrove-widget --dump     prints what the window shows, one line each, and quits

#include "RecentWidget.h"
#include "WidgetFeedReader.h"

#include <QApplication>
#include <QScreen>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrove-widget"));
    QApplication::setApplicationDisplayName(QStringLiteral("Recent in Kestrove"));
    QApplication::setDesktopFileName(QStringLiteral("app.kestrove.Kestrove.Widget"));
    const bool dump = QApplication::arguments().contains(QStringLiteral("--dump"));
    RecentWidget widget(WidgetFeedReader::feedPath());
    if (dump) {
        QTextStream out(stdout);
        for (const QString& line : widget.shownTexts())
            out << line << '\n';
        return 0;
    }
    // Top right of the primary screen, out of the way of normal windows.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        widget.move(area.right() - widget.width() - 24, area.top() + 24);
    }
    widget.show();
    return QApplication::exec();
}
