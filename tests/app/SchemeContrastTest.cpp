// The main window read in both colour schemes: text sampled from the drawn
// window stands out from what lies behind it at least 4.5 to 1 (the web's
// accessibility guidelines, level AA, for body text), at start and after
// switching scheme while the window is open, both ways.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/IconCollectionView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Browser/Window/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/Appearance.h"
#include "Design/HeaderControls.h"
#include "Design/Modal.h"
#include "Design/PagePresenter.h"
#include "DrawnInk.h"
#include "ShellWiring.h"
#include "Sidebar/SidebarOutline.h"
#include "Support/Preferences.h"
#include "common/TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

struct Sample {
    QColor text, background;
    double ratio = 0;
};

// In a region holding only text: the background is the commonest colour of
// its top and bottom rows (clear of the glyphs), the text the colour that
// differs from it most (the core of a glyph's strokes).
Sample sample(const QImage& shot, const QRect& region) {
    const QRect inside = region.intersected(shot.rect());
    QHash<QRgb, int> edge;
    for (const int y : {inside.top(), inside.bottom()})
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++edge[shot.pixel(x, y) | 0xFF000000u];
    Sample s;
    int most = 0;
    for (auto it = edge.cbegin(); it != edge.cend(); ++it)
        if (it.value() > most) most = it.value(), s.background = QColor::fromRgb(it.key());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor colour = QColor::fromRgb(shot.pixel(x, y));
            const double ratio = contrast(colour, s.background);
            if (ratio > s.ratio) s.ratio = ratio, s.text = colour;
        }
    return s;
}

QRect inWindow(const QWidget* widget, const QRect& rect) {
    return QRect(widget->mapTo(widget->window(), rect.topLeft()), rect.size());
}

// The text of the first visible label (or elided label) of that name, with a
// little of the background above and below it.
QRect labelRect(QWidget* top, const char* name) {
    for (QWidget* widget : top->findChildren<QWidget*>(QString::fromLatin1(name))) {
        if (!widget->isVisible()) continue;
        QString text;
        QRect box = widget->rect();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
            box = label->contentsRect();
        } else if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
            text = elided->text();
        }
        if (text.isEmpty()) continue;
        box.setWidth(std::min(box.width(), widget->fontMetrics().horizontalAdvance(text)));
        return inWindow(widget, box.adjusted(0, -2, 0, 2));
    }
    return {};
}

// The name on the first kind chip shown under the folder's title.
QRect kindChipNameRect(QWidget* top) {
    for (QWidget* chip : top->findChildren<QWidget*>()) {
        if (!chip->objectName().startsWith(u"kindChip-") || !chip->isVisible()) continue;
        for (QLabel* label : chip->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;
            QRect box = label->contentsRect();
            box.setWidth(std::min(box.width(), label->fontMetrics().horizontalAdvance(label->text())));
            return inWindow(label, box.adjusted(0, -2, 0, 2));
        }
    }
    return {};
}

class SchemeContrastTest : public ::testing::Test {
protected:
    TempDir dir;
    Appearance::Scheme before = Appearance::shared().scheme();
    const ViewModeKept viewMode;

    std::optional<test::ShellWiring> wiring;

    void SetUp() override { wiring.emplace(); }
    void TearDown() override {
        WindowState::frozen = true;
        for (BrowserWindowController* c : QList<BrowserWindowController*>(BrowserWindowController::all()))
            c->close();
        settle();
        WindowState::frozen = false;
        Appearance::shared().force(before);
    }
};

struct Check {
    const char* what;
    std::function<QRect(BrowserWindowController*)> region;
};

struct Screen {
    const char* name;
    std::function<void(BrowserWindowController*)> show;
    QList<Check> checks;
};

TEST_F(SchemeContrastTest, TextIsReadableInBothSchemesAndAfterEverySwitch) {
    dir.makeFolder("Projects");
    dir.writeFile("Quarterly planning notes for the team.txt", "notes");
    dir.writeFile("Budget overview spreadsheet.csv", "a,b\n1,2\n");
    BrowserWindowController* window = BrowserWindowController::open(dir.url({}, true));
    window->window()->resize(1100, 720);
    window->window()->show();
    settle();

    const auto listRow = [](BrowserWindowController* w, int column, int skip) -> QRect {
        auto* list = w->window()->findChild<QAbstractItemView*>(QStringLiteral("ListView"));
        if (!list || !list->isVisible() || !list->model() || list->model()->rowCount() == 0) return {};
        const QRect cell = list->visualRect(list->model()->index(0, column));
        return inWindow(list->viewport(), cell.adjusted(skip, 3, -4, -3));
    };
    const QList<Screen> screens = {
        {"start page",
         [](BrowserWindowController* w) { w->showStart(); },
         {{"greeting", [](auto* w) { return labelRect(w->window(), "StartGreeting"); }},
          {"date", [](auto* w) { return labelRect(w->window(), "StartDate"); }}}},
        {"list",
         [](BrowserWindowController* w) {
             w->folder()->pages()->hideOverlay();
             w->folder()->setViewMode(ViewMode::list, false);
         },
         {{"folder title", [](auto* w) { return labelRect(w->window(), "title"); }},
          {"folder subtitle", [](auto* w) { return labelRect(w->window(), "subtitle"); }},
          {"a kind chip", [](auto* w) { return kindChipNameRect(w->window()); }},
          {"a name", [&](auto* w) { return listRow(w, 0, 44); }},
          {"a kind", [&](auto* w) { return listRow(w, 5, 20); }}}},
        {"icons",
         [](BrowserWindowController* w) {
             w->folder()->pages()->hideOverlay();
             w->folder()->setViewMode(ViewMode::icons, false);
         },
         {{"a name under its icon",
           [](auto* w) -> QRect {
               auto* icons =
                   w->window()->template findChild<IconCollectionView*>(QStringLiteral("IconCollection"));
               if (!icons || !icons->isVisible() || icons->numberOfItems(0) == 0) return {};
               const QRectF item = icons->itemRect({0, 0});
               // The label: the item's lowest quarter, clear of the picture.
               const QPoint top =
                   icons->viewportPoint(QPointF(item.left(), item.bottom() - item.height() / 4));
               return inWindow(icons->viewport(),
                               QRect(top, QSize(int(item.width()), int(item.height() / 4))));
           }}}},
        {"sidebar",
         [](BrowserWindowController*) {},
         {{"a place",
           [](auto* w) -> QRect {
               auto* sidebar =
                   w->window()->template findChild<SidebarOutline*>(QStringLiteral("SidebarOutline"));
               if (!sidebar || !sidebar->isVisible()) return {};
               const QRect row = sidebar->visualRect(sidebar->indexOf(0, 0));
               return inWindow(sidebar->viewport(), row.adjusted(34, 3, -8, -3));
           }},
          {"free space", [](auto* w) { return labelRect(w->window(), "StorageCardDetail"); }}}},
        {"library page",
         [](BrowserWindowController* w) { w->showLibrary(); },
         {{"title", [](auto* w) { return labelRect(w->window(), "LibraryTitle"); }},
          {"subtitle", [](auto* w) { return labelRect(w->window(), "LibrarySubtitle"); }}}},
    };

    using S = Appearance::Scheme;
    for (const S scheme : {S::light, S::dark, S::light}) {
        Appearance::shared().force(scheme);
        for (const Screen& screen : screens) {
            screen.show(window);
            settle();
            const QImage shot = window->window()->grab().toImage();
            for (const Check& check : screen.checks) {
                SCOPED_TRACE(std::string(scheme == S::dark ? "dark, " : "light, ") + screen.name + ", " +
                             check.what);
                const QRect region = check.region(window);
                ASSERT_FALSE(region.isEmpty());
                const Sample s = sample(shot, region);
                EXPECT_GE(s.ratio, 4.5)
                    << s.text.name().toStdString() << " on " << s.background.name().toStdString();
                // The background is the scheme's: light behind light-scheme text, dark behind dark.
                EXPECT_EQ(luminance(s.background) < 0.2, scheme == S::dark)
                    << s.background.name().toStdString();
            }
        }
    }
}

// A check box shows its box, ticked or not, on the window and inside a
// list (the base colour): its edge stands out from the box's inside and
// from what lies around it.
TEST(SchemeContrast, CheckBoxesShowTheirBoxInBothSchemes) {
    using S = Appearance::Scheme;
    const S before = Appearance::shared().scheme();
    for (const S scheme : {S::light, S::dark}) {
        Appearance::shared().force(scheme);
        for (const QPalette::ColorRole behind : {QPalette::Window, QPalette::Base})
            for (const bool ticked : {false, true}) {
                SCOPED_TRACE(std::string(scheme == S::dark ? "dark" : "light") +
                             (behind == QPalette::Base ? ", on the base" : ", on the window") +
                             (ticked ? ", ticked" : ", unticked"));
                QCheckBox box(QStringLiteral("Include subfolders"));
                box.setChecked(ticked);
                box.setBackgroundRole(behind);
                box.setAutoFillBackground(true);
                box.resize(box.sizeHint());
                const QImage shot = box.grab().toImage();
                QStyleOptionButton option;
                option.initFrom(&box);
                const QRect indicator =
                    box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
                ASSERT_GE(indicator.width(), 8);
                // The left edge halfway down; inside, a corner the tick keeps clear of;
                // around, the gap between the box and its title.
                const int middle = indicator.center().y();
                const QColor edge = shot.pixelColor(indicator.left(), middle);
                const QColor inside =
                    shot.pixelColor(indicator.left() + 3, indicator.top() + indicator.height() / 3);
                const QColor around = shot.pixelColor(indicator.right() + 2, middle);
                EXPECT_GE(contrast(edge, inside), 1.5)
                    << edge.name().toStdString() << " against " << inside.name().toStdString();
                EXPECT_GE(contrast(edge, around), 1.4)
                    << edge.name().toStdString() << " against " << around.name().toStdString();
            }
    }
    Appearance::shared().force(before);
}

// A chosen button of a row (a view's range, a rename mode) can be told from
// the others, and its title still reads on it: in the dark scheme Fusion's
// darker shade for it was all but the same as the others' (#28282c on
// #333338).
TEST(SchemeContrast, AChosenButtonStandsApartInBothSchemes) {
    using S = Appearance::Scheme;
    const S before = Appearance::shared().scheme();
    for (const S scheme : {S::light, S::dark}) {
        SCOPED_TRACE(scheme == S::dark ? "dark" : "light");
        Appearance::shared().force(scheme);
        QColor fill[2];
        for (const bool chosen : {false, true}) {
            QPushButton button(QStringLiteral("Month"));
            button.setCheckable(true);
            button.setChecked(chosen);
            button.resize(120, 30);
            const QImage shot = button.grab().toImage();
            // Clear of the title, halfway down.
            fill[chosen] = shot.pixelColor(12, 15);
            if (chosen) {
                const Sample title = sample(shot, QRect(30, 6, 60, 18));
                EXPECT_GE(title.ratio, 4.5)
                    << title.text.name().toStdString() << " on " << title.background.name().toStdString();
            }
        }
        EXPECT_GE(contrast(fill[true], fill[false]), 1.25)
            << fill[true].name().toStdString() << " against " << fill[false].name().toStdString();
    }
    Appearance::shared().force(before);
}

// A dialog's buttons (Empty Trash, Connect, Replace) keep a title that reads
// on their fill: white on the dark scheme's pale accent came to 2.7 to 1.
TEST(SchemeContrast, DialogButtonTitlesReadOnTheirFill) {
    using S = Appearance::Scheme;
    using Role = ModalButton::Role;
    const S before = Appearance::shared().scheme();
    for (const S scheme : {S::light, S::dark})
        for (const Role role : {Role::primary, Role::secondary, Role::destructive}) {
            SCOPED_TRACE(std::string(scheme == S::dark ? "dark, " : "light, ") +
                         (role == Role::primary     ? "primary"
                          : role == Role::secondary ? "secondary"
                                                    : "destructive"));
            Appearance::shared().force(scheme);
            ModalButton button;
            button.setText(QStringLiteral("Empty Trash"));
            button.setRole(role);
            button.resize(button.sizeHint());
            const QImage shot = button.grab().toImage();
            // The title's band, clear of the rounded ends.
            const Sample title = sample(shot, QRect(12, 7, shot.width() - 24, shot.height() - 14));
            EXPECT_GE(title.ratio, 3.0)
                << title.text.name().toStdString() << " on " << title.background.name().toStdString();
        }
    Appearance::shared().force(before);
}

} // namespace
