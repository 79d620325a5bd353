/*
 * Checks the stage drawn behind a window's panes and the cards laid on it: which glass mode is in
 * force, and what the stage and the cards actually paint. Stored settings, a simulated display and
 * the reduced-transparency switch go in through WindowGlass; results are read back from
 * StageView's and PaneCard's getters and from pixels rendered into images. Those settings are
 * shared by the whole process, so the fixture resets them around each test. Where drawing is
 * judged, helpers render the live widget and compare it with a fresh painting or with theme
 * colours. Drag events are sent straight to a card, without a real drag.
 */
#include "Design/Appearance.h"
#include "Design/ColorViews.h"
#include "Design/Stage.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;
using WindowGlass::Mode;

namespace {

// Gives each test an empty settings store. The window mode and tint live in that store, so a value
// set by one test is gone when the next begins.
class DesignStageTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::resetAllForTesting();
        ::unlink(UserDefaults::standard().filePath().constData());
        // The reset is repeated because asking standard() for its path uses the store while the
        // old file still exists; this one comes after the file is deleted.
        UserDefaults::resetAllForTesting();
    }
    void TearDown() override {
        // Both overrides are set through static functions and would outlive the test; a later test
        // would then see a display or a transparency setting it never chose.
        WindowGlass::setReduceTransparency(false);
        WindowGlass::setDisplayForTesting(std::nullopt);
    }
    UserDefaults& d() { return UserDefaults::standard(); }
};

// The alpha of the stage's drawing at its centre.
int stageAlpha(StageView& stage) {
    // The image starts fully transparent and DrawChildren leaves out the widget's window
    // background, so the alpha read at the centre comes from the painting itself. 255 means
    // opaque, and less means the desktop could show through.
    QImage image(stage.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    stage.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return qAlpha(image.pixel(stage.width() / 2, stage.height() / 2));
}

TEST_F(DesignStageTest, StoredBackgroundReadsSafely) {
    // Mode names match exactly, so "Clear", an unknown name or a number gives solid. A numeric
    // tint is held between 0.3 and 0.9: 0.1 reads as 0.3 and 1.5 as 0.9. A tint that isn't a
    // number, even the string "0.7" or true, reads as the default 0.55. Mode and tint are judged
    // separately, so 0.62 survives beside the unknown mode "glass".
    const struct {
        std::optional<QJsonValue> mode, tint;
        Mode expectedMode;
        double expectedTint;
    } cases[] = {
        {std::nullopt, std::nullopt, Mode::solid, 0.55},
        {QJsonValue(QStringLiteral("frosted")), QJsonValue(0.1), Mode::frosted, 0.3},
        {QJsonValue(QStringLiteral("clear")), QJsonValue(1.5), Mode::clear, 0.9},
        {QJsonValue(QStringLiteral("Clear")), QJsonValue(QStringLiteral("0.7")), Mode::solid, 0.55},
        {QJsonValue(QStringLiteral("glass")), QJsonValue(0.62), Mode::solid, 0.62},
        {QJsonValue(2), QJsonValue(true), Mode::solid, 0.55},
    };
    for (const auto& c : cases) {
        // An empty optional removes the key, or the row would read the value left by the row
        // before it.
        c.mode ? d().setValue(WindowGlass::modeKey, *c.mode) : d().remove(WindowGlass::modeKey);
        c.tint ? d().setValue(WindowGlass::tintKey, *c.tint) : d().remove(WindowGlass::tintKey);
        EXPECT_EQ(WindowGlass::mode(), c.expectedMode);
        EXPECT_DOUBLE_EQ(WindowGlass::tint(), c.expectedTint);
    }
    // Writing keeps the value as given; reading clamps it.
    WindowGlass::setTint(0.1);
    EXPECT_DOUBLE_EQ(d().doubleValue(WindowGlass::tintKey), 0.1);
    EXPECT_DOUBLE_EQ(WindowGlass::tint(), 0.3);
}

TEST_F(DesignStageTest, StagesFollowTheSettingBeforeTheSetterReturns) {
    // A compositor that blurs: every mode can be shown.
    WindowGlass::setDisplayForTesting(WindowGlass::Display{true, true});
    int posts = 0;
    const QMetaObject::Connection token =
        QObject::connect(&WindowGlass::notifier(), &WindowGlass::Notifier::changed, [&] { ++posts; });
    QWidget window;
    // The window is prepared before it is shown, because Qt needs WA_TranslucentBackground set
    // before the native window is created.
    WindowGlass::prepareWindow(&window);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    auto* stage = new StageView(&window);
    window.resize(400, 300);
    stage->resize(400, 300);
    window.show();
    // Compares what the stage reports with what it paints, so a getter that changes without the
    // drawing, or the other way round, fails. Blurring goes with frosted alone: clear is
    // see-through but expects no blur.
    const auto expect = [&](Mode glass, bool seeThrough, bool blurs) {
        EXPECT_EQ(stage->glass(), glass);
        EXPECT_EQ(stage->windowSeeThrough(), seeThrough);
        EXPECT_EQ(stage->windowBlurs(), blurs);
        // A solid window fills itself; a see-through one leaves its backing clear for the wash.
        EXPECT_EQ(window.autoFillBackground(), !seeThrough);
        if (seeThrough)
            EXPECT_LT(stageAlpha(*stage), 255);
        else
            EXPECT_EQ(stageAlpha(*stage), 255);
    };
    expect(Mode::solid, false, false);

    WindowGlass::setMode(Mode::frosted);
    // No event loop runs between the setter and these checks, so the notification and the stage's
    // update must both happen inside setMode.
    EXPECT_EQ(posts, 1);
    expect(Mode::frosted, true, true);

    // Reduced transparency overrides the chosen mode without replacing it: the stage turns solid,
    // and frosted returns once the switch is off, with no second setMode.
    WindowGlass::setReduceTransparency(true);
    expect(Mode::solid, false, false);
    WindowGlass::setReduceTransparency(false);
    expect(Mode::frosted, true, true);

    WindowGlass::setMode(Mode::clear);
    expect(Mode::clear, true, false);
    // The tint sets how much of the stage lies over the desktop.
    WindowGlass::setTint(0.3);
    // Only the order of the two alphas is checked, a tint of 0.3 against 0.9, so the exact colours
    // of the stage can change without breaking this.
    const int sheer = stageAlpha(*stage);
    WindowGlass::setTint(0.9);
    EXPECT_GT(stageAlpha(*stage), sheer);

    WindowGlass::setMode(Mode::solid);
    expect(Mode::solid, false, false);
    EXPECT_EQ(d().stringValue(WindowGlass::modeKey), QStringLiteral("solid"));
    // The lambda holds a reference to the local posts while the notifier outlives the test, so a
    // connection left in place would write to a dead variable at the next change.
    QObject::disconnect(token);
}

TEST_F(DesignStageTest, WhatTheDisplayLacksKeepsTheWindowSolid) {
    using WindowGlass::Display;
    using WindowGlass::Fallback;
    // Clear needs only a compositor, while frosted needs a compositor and a blur. On a {true,
    // false} display clear therefore stays clear and frosted falls back to solid with noBlur.
    // Reduced transparency turns even a fully able display solid. A fallback is reported only when
    // the chosen mode was refused: solid chosen with transparency reduced gives no reason.
    const struct {
        Display display;
        Mode chosen;
        bool reduced;
        Mode inForce;
        std::optional<Fallback> why;
    } cases[] = {
        {{false, false}, Mode::clear, false, Mode::solid, Fallback::noCompositor},
        {{false, false}, Mode::frosted, false, Mode::solid, Fallback::noCompositor},
        {{true, false}, Mode::clear, false, Mode::clear, std::nullopt},
        {{true, false}, Mode::frosted, false, Mode::solid, Fallback::noBlur},
        {{true, true}, Mode::frosted, false, Mode::frosted, std::nullopt},
        {{true, true}, Mode::clear, true, Mode::solid, Fallback::reduced},
        {{true, true}, Mode::solid, true, Mode::solid, std::nullopt},
    };
    // Mode, switch and display are all passed as arguments, so these rows need no window and leave
    // the shared settings untouched.
    for (const auto& c : cases) {
        EXPECT_EQ(WindowGlass::inForce(c.chosen, c.reduced, c.display), c.inForce) << int(c.chosen);
        EXPECT_EQ(WindowGlass::fallback(c.chosen, c.reduced, c.display), c.why) << int(c.chosen);
    }

    // A display that doesn't composite: the window gets no alpha channel and stays opaque.
    WindowGlass::setDisplayForTesting(Display{false, false});
    QWidget window;
    WindowGlass::prepareWindow(&window);
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground));
    auto* stage = new StageView(&window);
    window.resize(300, 200);
    stage->resize(300, 200);
    window.show();
    WindowGlass::setMode(Mode::clear);
    EXPECT_EQ(stage->glass(), Mode::solid);
    EXPECT_FALSE(stage->windowSeeThrough());
    EXPECT_EQ(stageAlpha(*stage), 255);

    // A compositor without a blur: frosted stays solid, clear shows through.
    WindowGlass::setDisplayForTesting(Display{true, false});
    // A new window is needed here: the first one was prepared while nothing composited and so has
    // no alpha channel. The mode is still clear from the first half, so this stage starts
    // see-through without another setMode.
    QWidget glassy;
    WindowGlass::prepareWindow(&glassy);
    auto* second = new StageView(&glassy);
    glassy.resize(300, 200);
    second->resize(300, 200);
    glassy.show();
    EXPECT_EQ(second->glass(), Mode::clear);
    EXPECT_TRUE(second->windowSeeThrough());
    WindowGlass::setMode(Mode::frosted);
    EXPECT_EQ(second->glass(), Mode::solid);
    EXPECT_FALSE(second->windowSeeThrough());
    EXPECT_FALSE(second->windowBlurs());
}

TEST_F(DesignStageTest, GlowsSitOnOppositeEdges) {
    // Centres scale with the width and the height, radii with the longer side. At 1000 by 600 the
    // first glow sits at 12% of the width on the top edge with radius 0.55 * 1000 = 550, the
    // second at 95% on the bottom edge with radius 500. At 300 by 800 the height is longer, so the
    // radii are 0.55 * 800 = 440 and 0.5 * 800 = 400.
    const auto glows = StageView::glows(QSizeF(1000, 600));
    EXPECT_EQ(glows[0].center, QPointF(120, 0));
    EXPECT_DOUBLE_EQ(glows[0].radius, 550);
    EXPECT_EQ(glows[1].center, QPointF(950, 600));
    EXPECT_DOUBLE_EQ(glows[1].radius, 500);
    const auto tall = StageView::glows(QSizeF(300, 800));
    EXPECT_DOUBLE_EQ(tall[0].radius, 440);
    EXPECT_DOUBLE_EQ(tall[1].radius, 400);
}

// The stage alone (no cards drawn over it), as its paint leaves it.
QImage stageOnly(StageView& stage) {
    QImage image(stage.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty flags drop both the window background and the children; the default flags would paint
    // the cards over the shadows being compared.
    stage.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The same drawn afresh: the stage and the shadows of the given cards, to
// be compared around the cards.
QImage freshStage(QSize size, const QList<QRect>& cards) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    StageView::paint(p, QRectF(QPointF(), QSizeF(size)), 1.0);
    // Shadows go on after the stage, since they have to darken what is already painted there.
    for (const QRect& card : cards)
        StageView::paintCardShadow(p, QRectF(card));
    return image;
}

// Around the cards: everything but what lies under a card inside its rounded corners.
int largestDifferenceAround(const QImage& a, const QImage& b, const QList<QRect>& cards) {
    // No channel can differ by more than 255, so 256 marks a size mismatch that fails whatever
    // limit the caller sets.
    if (a.size() != b.size()) return 256;
    // Each card is shrunk by its corner radius on every side before its pixels are skipped. The
    // band just inside its edges is still compared, because the rounded corners leave parts of it
    // uncovered.
    const int corner = int(PaneCard::cornerRadius);
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (std::any_of(cards.begin(), cards.end(), [&](const QRect& card) {
                    return card.adjusted(corner, corner, -corner, -corner).contains(x, y);
                }))
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return most;
}

TEST_F(DesignStageTest, StageDrawingFollowsItsCardsAndSize) {
    QWidget window;
    auto* stage = new StageView(&window);
    stage->setGeometry(0, 0, 400, 300);
    auto* first = new PaneCard(stage);
    first->setGeometry(20, 20, 160, 200);
    auto* second = new PaneCard(stage);
    second->setGeometry(220, 20, 150, 200);
    // A child hidden explicitly stays hidden when its parent is shown, so the first step sees one
    // card only.
    second->hide();
    window.resize(400, 300);
    window.show();
    // The steps build on each other: each change starts from the state the last one left, and the
    // row lists the stage size and the visible cards expected after it.
    const struct {
        const char* step;
        std::function<void()> change;
        QSize size;
        QList<QRect> cards;
    } steps[] = {
        {"as laid out", [] {}, {400, 300}, {{20, 20, 160, 200}}},
        {"a card moves", [&] { first->move(40, 30); }, {400, 300}, {{40, 30, 160, 200}}},
        {"a card grows", [&] { first->resize(170, 240); }, {400, 300}, {{40, 30, 170, 240}}},
        {"a card shows", [&] { second->show(); }, {400, 300}, {{40, 30, 170, 240}, {220, 20, 150, 200}}},
        {"a card hides", [&] { first->hide(); }, {400, 300}, {{220, 20, 150, 200}}},
        {"the stage grows", [&] { stage->resize(500, 340); }, {500, 340}, {{220, 20, 150, 200}}},
    };
    for (const auto& s : steps) {
        s.change();
        // A difference of 1 per channel is allowed for rounding. Drawing kept from before a change
        // shows up here: after "a card moves", a shadow still lying around 20,20 instead of 40,30
        // would exceed it.
        EXPECT_LE(largestDifferenceAround(stageOnly(*stage), freshStage(s.size, s.cards), s.cards), 1) << s.step;
    }
}

TEST_F(DesignStageTest, CardBorderShowsState) {
    // Being a drop target wins over being active: with both set the width is 3, not 1.5. The
    // colour is a theme role, so it is checked against both the light and the dark palette.
    const struct {
        bool active, dropTarget;
        double width;
        Theme::Role color;
    } cases[] = {
        {false, false, 1, Theme::Role::cardBorder},
        {true, false, 1.5, Theme::Role::accent},
        {false, true, 3, Theme::Role::accent},
        {true, true, 3, Theme::Role::accent},
    };
    for (bool dark : {false, true})
        for (const auto& c : cases) {
            const PaneCard::Border b = PaneCard::border(c.active, c.dropTarget, dark);
            EXPECT_DOUBLE_EQ(b.width, c.width);
            EXPECT_EQ(b.color, Theme::color(c.color, dark));
        }
}

// The caller owns the returned object. Drag events keep only a bare pointer to it, so it has to
// live as long as any event made from it.
QMimeData* paneDrag(const QByteArray& id) {
    auto* mime = new QMimeData;
    mime->setData(PaneCard::paneType, id);
    return mime;
}


TEST_F(DesignStageTest, CardBorderDrawnFollowsTheCardsState) {
    PaneCard card;
    card.resize(300, 200);
    card.show();
    std::unique_ptr<QMimeData> pane(paneDrag("1"));
    QDragEnterEvent enter(QPoint(50, 50), Qt::MoveAction, pane.get(), Qt::LeftButton, Qt::NoModifier);
    QDragLeaveEvent leave;
    const QColor accent = Theme::color(Theme::Role::accent, false);
    // Allows 2 per channel, enough for rounding but not for another theme colour close to the
    // accent to be let through by a wide margin.
    const auto near = [](QRgb p, const QColor& c) {
        return std::abs(qRed(p) - c.red()) <= 2 && std::abs(qGreen(p) - c.green()) <= 2 &&
               std::abs(qBlue(p) - c.blue()) <= 2;
    };
    // Along the top edge, a 1-point border fills the first row, 1.5 points the
    // first row too, 3 points the first three.
    const struct {
        // The third row tells the two accent borders apart: 1.5 points never reach it, while 3
        // points fill it. The leave comes while the card is still active, so the border must fall
        // back to the active one, not to the inactive one.
        const char* state;
        std::function<void()> change;
        bool firstRowAccent, thirdRowAccent;
    } steps[] = {
        {"inactive", [] {}, false, false},
        {"active", [&] { card.setActive(true); }, true, false},
        {"drop target", [&] { QCoreApplication::sendEvent(&card, &enter); }, true, true},
        {"active again", [&] { QCoreApplication::sendEvent(&card, &leave); }, true, false},
        {"inactive again", [&] { card.setActive(false); }, false, false},
    };
    for (const auto& s : steps) {
        s.change();
        // Column 150 is the middle of the 300-wide card, well away from the rounded corners, where
        // the top row would not be fully covered.
        const QImage drawn = card.grab().toImage();
        EXPECT_EQ(near(drawn.pixel(150, 0), accent), s.firstRowAccent) << s.state;
        EXPECT_EQ(near(drawn.pixel(150, 2), accent), s.thirdRowAccent) << s.state;
    }
}

TEST_F(DesignStageTest, CardTakesOnlyPaneDrags) {
    PaneCard card;
    card.resize(300, 200);
    card.show();
    QStringList dropped;
    card.onPaneDrop = [&](const QString& id) { dropped.append(id); };
    EXPECT_EQ(card.body()->color().resolve(false), Theme::color(Theme::Role::canvas, false));

    // Files (or any other drag) leave the card alone.
    QMimeData files;
    files.setUrls({QUrl(QStringLiteral("file:///tmp/a.txt"))});
    QDragEnterEvent fileEnter(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton,
                              Qt::NoModifier);
    QCoreApplication::sendEvent(&card, &fileEnter);
    EXPECT_FALSE(fileEnter.isAccepted());
    EXPECT_FALSE(card.dropTarget());
    QDropEvent fileDrop(QPointF(50, 50), Qt::CopyAction | Qt::MoveAction, &files, Qt::LeftButton,
                        Qt::NoModifier);
    // A drop after a refused enter must change nothing: the event stays unaccepted and onPaneDrop
    // isn't called.
    QCoreApplication::sendEvent(&card, &fileDrop);
    EXPECT_FALSE(fileDrop.isAccepted());
    EXPECT_TRUE(dropped.isEmpty());

    // A pane's header: the card lights up, and a leave turns it off again.
    std::unique_ptr<QMimeData> pane(paneDrag("140234"));
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction | Qt::MoveAction, pane.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(&card, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // Both copy and move are offered; the card has to settle on move.
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
    EXPECT_TRUE(card.dropTarget());
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&card, &leave);
    EXPECT_FALSE(card.dropTarget());

    // Dropping it reports the pane's identifier once.
    QCoreApplication::sendEvent(&card, &enter);
    // The enter is sent again because the leave ended the earlier drag, and QApplication hands a
    // drop to the widget that last accepted an enter.
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction | Qt::MoveAction, pane.get(), Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(&card, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // No leave follows a drop, so the drop itself has to turn the highlight off.
    EXPECT_FALSE(card.dropTarget());
    EXPECT_EQ(dropped, QStringList{QStringLiteral("140234")});
}

TEST_F(DesignStageTest, CardBorderIsDrawnAlongTheEdgesAtEverySize) {
    PaneCard card;
    card.setActive(true);
    card.resize(300, 200);
    card.show();
    // An opaque view under the border, as a pane's rows are.
    auto* content = new QWidget(card.body());
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::white);
    content->setPalette(palette);
    content->setGeometry(card.body()->rect());
    content->show();
    const QColor border = PaneCard::border(true, false, Appearance::shared().isDark()).color;
    // The three channel differences are added up here, so the limit of 90 averages 30 per channel.
    // That leaves room for edge pixels blended with the white view beneath.
    const auto near = [](QRgb a, const QColor& b) {
        return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue()) < 90;
    };
    for (const QSize size : {QSize(300, 200), QSize(420, 260), QSize(200, 500)}) {
        card.resize(size);
        // The view isn't in a layout, so it is fitted to the body by hand after each resize;
        // otherwise the old size would leave part of the border with nothing under it.
        content->setGeometry(card.body()->rect());
        QCoreApplication::processEvents();
        const QImage image = card.body()->grab().toImage();
        const int w = image.width(), h = image.height();
        // The four sides at their middles and beyond the corners' curves, and
        // far down the long sides (past the first pieces of the border).
        for (const QPoint at : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1),
                                QPoint(0, h - 30), QPoint(w - 1, 30)})
            EXPECT_TRUE(near(image.pixel(at), border)) << size.width() << "x" << size.height() << " at " << at.x()
                                                        << "," << at.y();
        // Inside, the view shows.
        EXPECT_EQ(image.pixel(w / 2, h / 2), QColor(Qt::white).rgb());
        // Twenty pixels in from the left edge must already be pure white, so the border can't
        // spread inwards.
        EXPECT_EQ(image.pixel(20, h / 2), QColor(Qt::white).rgb());
    }
}

TEST_F(DesignStageTest, CardBorderStaysOverThePane) {
    PaneCard card;
    card.resize(300, 200);
    card.show();
    auto* content = new QWidget(card.body());
    content->setGeometry(card.body()->rect());
    content->show();
    QCoreApplication::processEvents();
    // Qt keeps sibling widgets in stacking order, lowest first, so the end of this list is what
    // gets painted on top. The view was added after the card was built and would otherwise be last
    // itself.
    const QList<QWidget*> children = card.body()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // The last child is drawn last: the border, not the pane's view.
    ASSERT_FALSE(children.isEmpty());
    EXPECT_NE(children.last(), content);
    // The border lies over the whole pane, so it must let mouse events through or the pane could
    // not be clicked.
    EXPECT_TRUE(children.last()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

} // namespace
