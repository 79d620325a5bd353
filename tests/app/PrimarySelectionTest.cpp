// The desktop's primary selection (X11): what is selected in the terminal
// and in text fields becomes the selection, and a middle click pastes it,
// the clipboard left alone. Platforms without a primary selection
// (offscreen, most Wayland sessions) skip these; PrimarySelectionX11.sh runs
// them on an X11 display.
#include "Design/CompletingField.h"
#include "PaneStandIns.h"
#include "TerminalViewTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

using namespace kestrove;
using namespace kestrove::test::terminal;
using kestrove::test::waitFor;

namespace {

QClipboard* board() {
    return QGuiApplication::clipboard();
}

bool hasPrimarySelection() {
    return board()->supportsSelection();
}

} // namespace

TEST(PrimarySelection, TheTerminalOffersItsSelectionAndPastesItOnAMiddleClick) {
    if (!hasPrimarySelection()) GTEST_SKIP() << "this platform has no primary selection";
    Fixture f; // hidden: no shell starts
    board()->setText(QStringLiteral("on the clipboard"));
    f.feed("hello world");

    f.mouse(QEvent::MouseButtonPress, f.point(0, 1));
    f.mouse(QEvent::MouseMove, f.point(0, 5));
    f.mouse(QEvent::MouseButtonRelease, f.point(0, 5));
    EXPECT_TRUE(waitFor([] { return board()->text(QClipboard::Selection) == u"ello"; }));

    // Far from the drag's press: a double click of its own, however soon it comes.
    ASSERT_GT((f.point(0, 8) - f.point(0, 1)).manhattanLength(), QApplication::startDragDistance());
    f.click(f.point(0, 8));
    f.click(f.point(0, 8));
    EXPECT_TRUE(waitFor([] { return board()->text(QClipboard::Selection) == u"world"; }));
    EXPECT_EQ(board()->text(), QStringLiteral("on the clipboard"));

    f.written.clear();
    f.mouse(QEvent::MouseButtonPress, f.point(0, 0), Qt::MiddleButton);
    f.mouse(QEvent::MouseButtonRelease, f.point(0, 0), Qt::MiddleButton);
    EXPECT_EQ(f.written, QByteArray("world"));

    // A program that follows the mouse: Shift still pastes.
    f.feed("ESC[?1000hESC[?1006h");
    f.written.clear();
    f.mouse(QEvent::MouseButtonPress, f.point(0, 0), Qt::MiddleButton, Qt::ShiftModifier);
    EXPECT_EQ(f.written, QByteArray("world"));
}

TEST(PrimarySelection, PathAndNameFieldsOfferTheirSelectionAndPasteIt) {
    if (!hasPrimarySelection()) GTEST_SKIP() << "this platform has no primary selection";
    CompletingField path;
    QLineEdit name;
    for (QLineEdit* field : {static_cast<QLineEdit*>(&path), &name}) {
        field->setText(QStringLiteral("alpha beta"));
        field->resize(300, 30);
        field->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(field));
        board()->setText(QStringLiteral("on the clipboard"));
        board()->setText(QStringLiteral("before"), QClipboard::Selection);
        // A double click, as the user's button comes up.
        QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(12, 15));
        QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(12, 15));
        EXPECT_TRUE(waitFor([] { return board()->text(QClipboard::Selection) == u"alpha"; }))
            << board()->text(QClipboard::Selection).toStdString();
        field->setCursorPosition(int(field->text().size()));
        field->deselect();
        QTest::mouseClick(field, Qt::MiddleButton, {}, QPoint(290, 15));
        EXPECT_EQ(field->text(), QStringLiteral("alpha betaalpha"));
        EXPECT_EQ(board()->text(), QStringLiteral("on the clipboard"));
    }
}
