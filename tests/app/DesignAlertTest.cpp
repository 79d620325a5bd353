/*
 * Checks how an alert gets its width, which key presses which button, and how the answer comes
 * back. The rules are tested as static functions over tables; the fixture's tests put real alerts
 * over a small window and send them key events, or let an answerer reply in place of the panel.
 * Answers count up from 1000 in button order, so the second button is 1001. They arrive as the
 * result of run() or in the callback given to beginSheetModal(), and in the second case the
 * PaneAlert itself may already be gone.
 */
#include "Design/Modal.h"
#include "AlertAnswers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kestrove;
using Key = ModalButton::KeyEquivalent;

namespace {

// A key typed into a widget, as the application delivers it.
void type(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Qt offers a key as a ShortcutOverride before the press, so a focused widget can claim it
    // ahead of shortcuts. sendEvent() delivers at once, which is why callers can check the answer
    // right after type() returns.
    QKeyEvent override(QEvent::ShortcutOverride, key, modifiers);
    QCoreApplication::sendEvent(target, &override);
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    // The press may already have closed the panel, yet the release goes to the same target, so the
    // target must not be deleted while the press is handled.
    QCoreApplication::sendEvent(target, &release);
}

// A button counts for at least 84, gaps are 8 and the margins add 48, with the result held between
// 440 and 640. Three buttons of 200 would need 600 + 16 + 48 = 664 and get 640.
TEST(DesignAlertRules, ContentWidthFollowsButtonsAndAccessory) {
    const struct {
        QList<int> buttons;
        // An accessory needs its own width plus 106: 500 gives 606, while 600 would give 706 and
        // is cut to 640. Zero stands for no accessory.
        int accessory;
        int expected;
    } cases[] = {
        {{60, 100, 120}, 0, 440}, // 84 + 100 + 120 + 16 = 320: the 440 minimum
        {{300, 200}, 0, 556},     // 500 + 8 + 48
        {{200, 200, 200}, 0, 640}, {{84}, 500, 606}, {{84}, 600, 640}, {{}, 0, 440},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaneAlert::contentWidth(c.buttons, c.accessory), c.expected) << c.accessory;
}

// Position comes before title: the first button takes Return even when it is called "Cancel".
// Further along, "Cancel" must match in case, and "Don't Save" is known with a straight or a curly
// apostrophe.
TEST(DesignAlertRules, KeyEquivalentsByPositionAndTitle) {
    const struct {
        int index;
        const char* title;
        Key expected;
    } cases[] = {
        {0, "Delete", Key::returnKey},    {0, "Cancel", Key::returnKey},
        {1, "Cancel", Key::escape},       {1, "cancel", Key::none},
        {2, "Don't Save", Key::commandD}, {1, "Don\u2019t Save", Key::commandD},
        {1, "Save", Key::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaneAlert::keyEquivalentFor(c.index, QString::fromUtf8(c.title)), c.expected) << c.title;
    // Enter on the number pad arrives with KeypadModifier set, so that modifier must not spoil the
    // match, whereas Shift must.
    EXPECT_TRUE(ModalButton::matches(Key::returnKey, Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_FALSE(ModalButton::matches(Key::returnKey, Qt::Key_Return, Qt::ShiftModifier));
    EXPECT_TRUE(ModalButton::matches(Key::commandD, Qt::Key_D, Qt::ControlModifier));
    // A plain D must not match, or typing the letter would answer the alert.
    EXPECT_FALSE(ModalButton::matches(Key::commandD, Qt::Key_D, Qt::NoModifier));
}

// A "Cancel" is looked for first, wherever it stands; failing that, a lone button is taken. With
// two buttons and no "Cancel" there is no index, so Escape has nothing to press.
TEST(DesignAlertRules, EscapeFindsCancelElseTheOnlyButton) {
    const struct {
        QStringList titles;
        std::optional<int> expected;
    } cases[] = {
        {{"Delete", "Cancel"}, 1},
        {{"Cancel", "OK"}, 0},
        {{"OK"}, 0},
        {{"Replace", "Keep Both"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaneAlert::cancelIndex(c.titles), c.expected) << c.titles.join(u',').toStdString();
}

// Gives each test a shown window of its own to attach sheets to.
class DesignAlertTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(600, 400);
        window.show();
    }
    // An answerer may hold references to a test's locals, so it must not stay installed for an
    // alert in a later test.
    void TearDown() override { test::answerAlerts({}); }
    QWidget window;
};

// Runs key presses through real sheets, joining the two rules above: the key equivalent by
// position and the search for Cancel. In "Cancel", "OK" the first button has Return as its key,
// yet Escape must press it too and give 1000.
TEST_F(DesignAlertTest, SheetsAnswerKeys) {
    const struct {
        QStringList buttons; // empty: the alert adds "OK"
        bool accessory;      // a focused text field takes the key first
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<int> expected; // none: the alert stays open
    } cases[] = {
        {{"Delete", "Cancel"}, false, Qt::Key_Return, Qt::NoModifier, 1000},
        {{"Delete", "Cancel"}, false, Qt::Key_Escape, Qt::NoModifier, 1001},
        {{"Delete", "Cancel"}, true, Qt::Key_Escape, Qt::NoModifier, 1001},
        {{"Go", "Cancel"}, true, Qt::Key_Return, Qt::NoModifier, 1000},
        {{"Save", "Cancel", "Don\u2019t Save"}, false, Qt::Key_D, Qt::ControlModifier, 1002},
        {{"Save", "Cancel", "Don't Save"}, true, Qt::Key_D, Qt::ControlModifier, 1002},
        {{"Cancel", "OK"}, false, Qt::Key_Escape, Qt::NoModifier, 1000},
        {{"Replace", "Keep Both"}, false, Qt::Key_Escape, Qt::NoModifier, std::nullopt},
        {{"Save", "Cancel"}, false, Qt::Key_D, Qt::ControlModifier, std::nullopt},
        {{}, false, Qt::Key_Return, Qt::NoModifier, 1000},
        {{}, false, Qt::Key_Escape, Qt::NoModifier, 1000},
    };
    for (const auto& c : cases) {
        const std::string label = c.buttons.join(u',').toStdString() + " key " + std::to_string(c.key);
        PaneAlert alert;
        alert.messageText = QStringLiteral("Question");
        for (const QString& title : c.buttons)
            alert.addButton(title);
        QLineEdit* field = nullptr;
        if (c.accessory) {
            field = new QLineEdit;
            field->resize(360, 24);
            // The alert takes over the field and disposes of it, so the test doesn't delete it.
            alert.accessoryView = field;
            alert.panel()->initialFirstResponder = field;
        }
        std::optional<int> answer;
        alert.beginSheetModal(&window, [&](int code) {
            // By the time the callback runs the alert must have stopped being a sheet, so that the
            // callback could go on to show something else on the window.
            EXPECT_FALSE(alert.isSheet()) << label;
            answer = code;
        });
        ASSERT_TRUE(alert.panel()->isVisible()) << label;
        // With an accessory the key goes to the field, not the panel, so these cases show that a
        // text field doesn't swallow Return, Escape or the D shortcut.
        type(field ? static_cast<QWidget*>(field) : alert.panel(), c.key, c.modifiers);
        EXPECT_EQ(answer, c.expected) << label;
        EXPECT_EQ(alert.panel()->isVisible(), !c.expected) << label;
        // An alert left open by its key is answered here, while the locals its callback writes to
        // still exist, and the next case starts with a free window.
        if (!answer) alert.press(0);
    }
}

TEST_F(DesignAlertTest, ModalRunReturnsTheAnswer) {
    PaneAlert alert;
    alert.addButton(QStringLiteral("Delete"))->setHasDestructiveAction(true);
    alert.addButton(QStringLiteral("Cancel"));
    QPointer<ModalPanel> panel = alert.panel();
    // run() doesn't return until the alert is answered, so the key has to be queued beforehand;
    // the timer fires inside the alert's own event loop. The panel is the timer's context, so
    // nothing fires if the panel has gone.
    QTimer::singleShot(0, panel, [panel] {
        ASSERT_TRUE(panel->isVisible());
        type(panel, Qt::Key_Escape);
    });
    EXPECT_EQ(alert.run(&window), 1001);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(alert.buttons().first()->role(), ModalButton::Role::destructive);
    // The destructive mark belongs to the one button it was set on; Cancel stays secondary.
    EXPECT_EQ(alert.buttons().last()->role(), ModalButton::Role::secondary);
}

// With an answerer installed, run() returns its code directly and a sheet's callback gets it later
// from the event loop. The panel isn't shown for the modal alert.
TEST_F(DesignAlertTest, RunnerAnswersWithoutShowing) {
    QStringList seen;
    test::answerAlerts([&](PaneAlert& a) {
        seen.append(a.messageText + u':' + QString::number(a.buttons().size()));
        return 1001;
    });
    PaneAlert modal;
    modal.messageText = QStringLiteral("Modal");
    modal.addButton(QStringLiteral("Empty Trash"));
    modal.addButton(QStringLiteral("Cancel"));
    EXPECT_EQ(modal.run(&window), 1001);
    EXPECT_FALSE(modal.panel()->isVisible());

    std::optional<int> answer;
    {
        PaneAlert sheet;
        sheet.messageText = QStringLiteral("Sheet");
        sheet.addButton(QStringLiteral("Go"));
        sheet.addButton(QStringLiteral("Cancel"));
        // The alert leaves scope before its answer is delivered, so the pending answer can't
        // depend on the alert still being there.
        sheet.beginSheetModal(&window, [&](int code) { answer = code; });
    }
    EXPECT_FALSE(answer); // still after the call, as for a shown sheet
    QCoreApplication::processEvents();
    EXPECT_EQ(answer, 1001);
    // The answerer saw both alerts, in order, with the buttons already added.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Modal:2"), QStringLiteral("Sheet:2")}));

    // A window that goes away first takes the answer with it.
    answer.reset();
    auto* doomed = new QWidget;
    {
        PaneAlert sheet;
        // The pending answer is tied to the window's life: once the window is deleted, the
        // callback must not run, since in real use it could touch the window.
        sheet.beginSheetModal(doomed, [&](int code) { answer = code; });
    }
    delete doomed;
    QCoreApplication::processEvents();
    EXPECT_FALSE(answer);
}

// The panel must keep itself and the callback going after the PaneAlert is destroyed, because
// callers start a sheet from a local alert and return.
TEST_F(DesignAlertTest, SheetOutlivesItsAlert) {
    std::optional<int> answer;
    QPointer<ModalPanel> panel;
    {
        PaneAlert alert;
        alert.addButton(QStringLiteral("Replace"));
        alert.addButton(QStringLiteral("Cancel"));
        alert.beginSheetModal(&window, [&](int code) { answer = code; });
        panel = alert.panel();
    }
    ASSERT_TRUE(panel && panel->isVisible());
    type(panel, Qt::Key_Return);
    EXPECT_EQ(answer, 1000);
    // Deferred deletions are sent by hand because processEvents() doesn't carry them out. Until
    // then the closed panel still exists, which lets type() deliver its key release.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull());
}

TEST_F(DesignAlertTest, WithoutAWindowTheAlertStillAnswers) {
    std::optional<int> answer;
    PaneAlert alert;
    alert.addButton(QStringLiteral("OK"));
    // With no window to attach to, the panel blocks the whole application instead of one window,
    // and the callback is still called.
    alert.beginSheetModal(nullptr, [&](int code) { answer = code; });
    ASSERT_TRUE(alert.panel()->isVisible());
    EXPECT_EQ(alert.panel()->windowModality(), Qt::ApplicationModal);
    type(alert.panel(), Qt::Key_Escape); // the only button
    EXPECT_EQ(answer, 1000);
}

// The panel adds 106 to the accessory's width: 360 + 106 = 466. A field of 600 hits the 640 limit
// and is itself narrowed to 640 - 106 = 534.
TEST_F(DesignAlertTest, SuppressionAndAccessoryRows) {
    const struct {
        int accessoryWidth, panelWidth, fieldWidth;
    } cases[] = {{360, 466, 360}, {500, 606, 500}, {600, 640, 534}};
    for (const auto& c : cases) {
        PaneAlert alert;
        alert.showsSuppressionButton = true;
        auto* field = new QLineEdit;
        field->resize(c.accessoryWidth, 24);
        alert.accessoryView = field;
        alert.addButton(QStringLiteral("Save"));
        alert.addButton(QStringLiteral("Cancel"));
        // An empty callback is allowed; the key below must still close the panel.
        alert.beginSheetModal(&window, {});
        EXPECT_EQ(alert.panel()->width(), c.panelWidth) << c.accessoryWidth;
        EXPECT_EQ(field->width(), c.fieldWidth) << c.accessoryWidth;
        EXPECT_TRUE(alert.suppressionButton()->isVisible());
        alert.suppressionButton()->setChecked(true);
        type(field, Qt::Key_Escape);
        EXPECT_FALSE(alert.panel()->isVisible());
        // The checkbox keeps its state after the panel closes, so a caller can read it once the
        // answer is in.
        EXPECT_TRUE(alert.suppressionButton()->isChecked());
    }
    // An alert never shown still disposes of its accessory.
    QPointer<QLineEdit> unused = new QLineEdit;
    {
        PaneAlert alert;
        alert.accessoryView = unused;
    }
    // QPointer turns null when the field is deleted, which proves that the alert owned it.
    EXPECT_TRUE(unused.isNull());
}

// Without a symbol the tile's colour follows the style, and a destructive button makes it red.
// With a symbol the destructive button no longer counts: the folder on a warning gets the accent
// colour, while a critical alert stays red.
TEST_F(DesignAlertTest, DefaultTileFollowsStyleAndButtons) {
    const struct {
        PaneAlert::Style style;
        bool destructive;
        std::optional<QString> symbol;
        int hue; // of the tile's fill
    } cases[] = {
        {PaneAlert::Style::informational, false, std::nullopt, Theme::accent().hue()},
        {PaneAlert::Style::warning, false, std::nullopt, QColor(0xFF9500).hue()},
        {PaneAlert::Style::critical, false, std::nullopt, QColor(0xFF3B30).hue()},
        {PaneAlert::Style::informational, true, std::nullopt, QColor(0xFF3B30).hue()},
        {PaneAlert::Style::critical, false, QStringLiteral("folder"), QColor(0xFF3B30).hue()},
        {PaneAlert::Style::warning, true, QStringLiteral("folder"), Theme::accent().hue()},
    };
    for (const auto& c : cases) {
        PaneAlert alert;
        alert.alertStyle = c.style;
        alert.symbol = c.symbol;
        alert.addButton(QStringLiteral("Go"))->setHasDestructiveAction(c.destructive);
        // Laying out is enough to build the tile, so the alert is never shown here.
        alert.layout();
        auto* tile = alert.panel()->findChild<QLabel*>(QStringLiteral("PaneAlertTile"));
        ASSERT_NE(tile, nullptr);
        const QImage image = tile->pixmap().toImage();
        // The left edge halfway down: the gradient, clear of the symbol.
        const QColor fill = image.pixelColor(int(4 * image.devicePixelRatio()), image.height() / 2);
        // The fill is a gradient, so its hue may stray a few degrees from the named colour.
        EXPECT_NEAR(fill.hue(), c.hue, 6) << int(c.style) << c.destructive;
    }
}

// The flags are hover, pressed and dark, in that order. Pressing is checked through opacity, which
// falls to 0.8.
TEST(DesignAlertButtons, FillFollowsRoleAndPointer) {
    EXPECT_EQ(ModalButton::fill(ModalButton::Role::secondary, false, false, false),
              Theme::color(Theme::Role::chip, false));
    EXPECT_EQ(ModalButton::fill(ModalButton::Role::secondary, true, false, true),
              Theme::color(Theme::Role::chipHover, true));
    // rgb() leaves the opacity out, so this compares the colours alone.
    EXPECT_EQ(ModalButton::fill(ModalButton::Role::primary, false, false, false).rgb(),
              Theme::color(Theme::Role::accent, false).rgb());
    EXPECT_NEAR(ModalButton::fill(ModalButton::Role::destructive, false, true, false).alphaF(), 0.8, 0.01);
    // Under the pointer a filled button lightens; a secondary one changes colour instead.
    EXPECT_GT(ModalButton::fill(ModalButton::Role::primary, true, false, false).lightness(),
              ModalButton::fill(ModalButton::Role::primary, false, false, false).lightness());
}

} // namespace
