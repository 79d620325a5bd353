// Shared by the terminal view tests: a view that starts no shell, with
// helpers to feed it, paint it and point at its cells.
#pragma once

#include "Terminal/TerminalView.h"
#include "Design/Appearance.h"
#include "Design/ThemePreset.h"
#include "FileCore/Terminal/PseudoTerminal.h"
#include "Terminal/TerminalFindBar.h"
#include "Terminal/TerminalPalette.h"
#include "Terminal/TerminalSession.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace kestrove::test::terminal {

using Position = TerminalView::Position;

inline QByteArray esc(const char* text) {
    return QByteArray(text).replace("ESC", "\x1b");
}

// A terminal view that starts no shell: it stays hidden (or too narrow to
// start) and hands the bytes it would write to the shell to `written`.
struct Fixture {
    std::unique_ptr<TerminalView> view = std::make_unique<TerminalView>();
    QByteArray written;

    Fixture() {
        Appearance::shared().force(Appearance::Scheme::light);
        view->resize(400, 300);
        view->writesForTesting = [this](const QByteArray& bytes) { written += bytes; };
    }
    TerminalScreen& screen() { return view->screen(); }
    void feed(const char* text) { screen().feed(esc(text)); }
    // The view painted into a picture of its size (or larger).
    QImage render(QSize size = {}) {
        QImage image(size.isEmpty() ? view->size() : size, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        view->draw(painter, QRectF(image.rect()));
        return image;
    }
    // The colour a little inside the top-left corner of a visible cell.
    QPoint corner(int row, int column) const {
        const QSizeF cell = view->cell();
        return QPointF(10 + column * cell.width() + 1, 8 + row * cell.height() + 1).toPoint();
    }
    QPoint centre(int row, int column) const {
        const QSizeF cell = view->cell();
        return QPointF(10 + (column + 0.5) * cell.width(), 8 + (row + 0.5) * cell.height()).toPoint();
    }
    QPointF point(int row, int column) const { return centre(row, column); }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, modifiers);
        QApplication::sendEvent(view.get(), &event);
    }
    void click(QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
        mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, modifiers);
    }
};

inline uint32_t rgbAt(const QImage& image, QPoint p) {
    return image.pixel(p) & 0xFFFFFF;
}

// Lines "line 0" … on the main screen, enough to fill a scrollback.
inline void printLines(TerminalScreen& screen, int count, const char* prefix = "line ") {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += prefix + QByteArray::number(i) + "\r\n";
    screen.feed(out);
}

} // namespace kestrove::test::terminal
