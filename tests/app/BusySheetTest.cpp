// The busy sheet: its cancel flag, Escape and closing.
#include "Design/BusySheet.h"
#include "Design/HeaderControls.h"
#include "Design/Modal.h"
#include "FileOps/CancelFlag.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

// Checks that asking a busy sheet to stop, by Escape or its button, only turns on a flag and
// changes the text, while the panel stays up until close. The helper sends a key's three events in
// the order Qt uses, straight to the target, so the test needs no keyboard focus. The flag is held
// by shared_ptr, so a worker may go on reading it after the sheet is gone.
void type(QWidget* target, int key) {
    QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &override);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

TEST(BusySheetTest, CancelAndEscapeOnlySetTheFlagAndSaySo) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    BusySheet sheet(QStringLiteral("Reading “a.pdf”…"), &window);
    ASSERT_TRUE(sheet.panel());
    EXPECT_TRUE(sheet.panel()->isVisible());
    EXPECT_EQ(sheet.parentWindow(), &window);
    EXPECT_EQ(sheet.detail()->text(), QStringLiteral("Getting ready…"));
    EXPECT_FALSE(sheet.cancelled()->isOn());

    sheet.update(QStringLiteral("page 1 of 3"), 0.5);
    EXPECT_EQ(sheet.detail()->text(), QStringLiteral("page 1 of 3"));
    // The fraction is scaled to the bar's own maximum, so 0.5 lands halfway.
    EXPECT_EQ(sheet.bar()->value(), sheet.bar()->maximum() / 2);

    type(sheet.panel(), Qt::Key_Escape);
    EXPECT_TRUE(sheet.cancelled()->isOn());
    EXPECT_EQ(sheet.detail()->text(), QStringLiteral("Stopping after this page…"));
    EXPECT_TRUE(sheet.panel()->isVisible());

    auto* cancel = sheet.panel()->findChild<QPushButton*>(QStringLiteral("BusySheetCancel"));
    ASSERT_TRUE(cancel);
    // The flag is already on from Escape, so two more requests must change nothing.
    cancel->click();
    cancel->click();
    EXPECT_TRUE(sheet.cancelled()->isOn());
    EXPECT_EQ(sheet.detail()->text(), QStringLiteral("Stopping after this page…"));
    EXPECT_TRUE(sheet.panel()->isVisible());

    sheet.close();
    EXPECT_FALSE(sheet.panel()->isVisible());
}

TEST(BusySheetTest, WithoutAWindowItStandsAloneAndCloses) {
    BusySheet sheet(QStringLiteral("Reading 3 PDFs…"), nullptr);
    EXPECT_TRUE(sheet.panel()->isVisible());
    // With a null window the panel still shows, and parentWindow stays null.
    EXPECT_FALSE(sheet.parentWindow());
    EXPECT_EQ(sheet.titleLabel()->text(), QStringLiteral("Reading 3 PDFs…"));
    sheet.close();
    EXPECT_FALSE(sheet.panel()->isVisible());
}

TEST(BusySheetTest, TheWorkerSideOfTheFlagOutlivesTheSheet) {
    std::shared_ptr<CancelFlag> flag;
    {
        BusySheet sheet(QStringLiteral("x"), nullptr);
        // This copy shares ownership, so the flag remains when the sheet's destructor runs at the
        // end of the block.
        flag = sheet.cancelled();
        sheet.stop();
        sheet.close();
    }
    EXPECT_TRUE(flag->isOn());
}

} // namespace
