// Icons of an item's own, as a user meets them: Set Custom Icon… from the
// context menu of a window's file view, the picture chooser it opens, and the
// picture the views draw for an item that has one.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/ViewSupport/FolderArt.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "DeskTestSupport.h"
#include "Inspector/InspectorView.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "ShellWiring.h"
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/CustomIcon.h"
#include "platform/FileUrl.h"
#include "platform/UserDefaults.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrove;
using kestrove::test::waitFor;

namespace {

QString shown(const QAction* action) {
    return QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

QAction* actionTitled(const QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions())
        if (shown(action) == title) return action;
    return nullptr;
}

// Calls `step` with the popup menu once one is up (checked on each turn of
// the event loop, inside the menu's own loop).
void whenPopupIsUp(std::function<void(QMenu*)> step, QMenu* other = nullptr) {
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step = std::move(step), other] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || menu == other || !menu->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        step(menu);
    });
    timer->start();
}

class CustomIconInWindow : public ::testing::Test {
protected:
    test::TempDir dir;
    BrowserWindowController* window = nullptr;
    FolderViewController* pane = nullptr;
    std::optional<test::ShellWiring> wiring;
    test::AnsweringDesk desk;
    int beeps = 0;
    int changesFinished = 0;

    void SetUp() override {
        UserDefaults::standard().remove(QStringLiteral("HiddenContextItems"));
        wiring.emplace();
        test::routeCommandsThroughWindows();
        test::standInSounds([this] { ++beeps; });
        QObject::connect(&OperationCenter::shared(), &OperationCenter::changeFinished, &desk_context,
                         [this] { ++changesFinished; });
        dir.writeFile("f/a.txt", "1");
        QImage red(16, 16, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(QString::fromUtf8(dir.path("f/pic.png")), "PNG"));
        dir.writeFile("f/broken.png", "not a picture at all");
        window = BrowserWindowController::open(dir.url("f", true));
        ASSERT_TRUE(window);
        pane = window->folder();
        pane->setViewMode(ViewMode::list, false);
        window->window()->resize(900, 600);
        window->window()->show();
        test::settle();
        ASSERT_TRUE(waitFor([&] { return pane->visibleItems().count() == 3; }));
    }
    void TearDown() override {
        test::closeWindowsAndForget();
        test::standInSounds(nullptr);
    }

    QAbstractItemView* view() const { return qobject_cast<QAbstractItemView*>(pane->fileView()->view()); }
    QRect rowOf(const QString& name) const { return test::listRowOf(view(), name); }

    // What the Customize submenu offered, and whether the click on `title` took.
    struct Customize {
        QStringList enabled;
        bool chosen = false;
    };
    // A right click on the row, a click on Customize and then on the item of
    // that title. The menus are closed when something isn't there, so that a
    // failure never leaves the test waiting in an open menu.
    Customize rightClickCustomize(const QString& name, const QString& title) {
        test::focus(pane);
        Customize result;
        const QRect row = rowOf(name);
        if (!row.isValid()) return result;
        const QPoint at(row.left() + 40, row.center().y());
        QWidget* viewport = view()->viewport();
        QTest::mouseMove(viewport, at);
        whenPopupIsUp([&](QMenu* menu) {
            QAction* customize = actionTitled(menu, QStringLiteral("Customize"));
            if (!customize || !customize->menu()) {
                menu->close();
                return;
            }
            QPointer<QMenu> top(menu);
            whenPopupIsUp(
                [&, top](QMenu* sub) {
                    for (QAction* action : sub->actions())
                        if (action->isEnabled() && !action->isSeparator())
                            result.enabled.append(shown(action));
                    if (QAction* item = actionTitled(sub, title); item && item->isEnabled()) {
                        QTest::mouseMove(sub, sub->actionGeometry(item).center());
                        QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(item).center());
                        result.chosen = !sub->isVisible();
                    }
                    if (sub->isVisible()) sub->close();
                    if (top && top->isVisible()) top->close();
                },
                menu);
            const QPoint there = menu->actionGeometry(customize).center();
            QTest::mouseMove(menu, there);
            QTest::mouseClick(menu, Qt::LeftButton, {}, there);
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        return result;
    }

private:
    QObject desk_context;
};

TEST_F(CustomIconInWindow, SetCustomIconAsksForAPictureAndBeepsWhereTheSystemKeepsNone) {
    desk.answers.push_back({dir.url("f/pic.png")});
    const Customize offered =
        rightClickCustomize(QStringLiteral("a.txt"), QStringLiteral("Set Custom Icon\u2026"));
    ASSERT_TRUE(offered.chosen);
    // An item without an icon of its own has none to remove.
    EXPECT_EQ(offered.enabled, QStringList{QStringLiteral("Set Custom Icon\u2026")});
    ASSERT_EQ(desk.asked.size(), 1);
    const Desk::FileQuestion& question = desk.asked.first();
    EXPECT_EQ(question.title, QStringLiteral("Choose a picture to use as the icon of \u201Ca.txt\u201D."));
    EXPECT_EQ(question.pick, Desk::FileQuestion::Pick::file);
    // Only pictures can be chosen.
    ASSERT_EQ(question.nameFilters.size(), 1);
    const QString filter = question.nameFilters.first();
    EXPECT_TRUE(filter.startsWith(QStringLiteral("Pictures ("))) << filter.toStdString();
    EXPECT_TRUE(filter.contains(QStringLiteral("*.png"))) << filter.toStdString();
    EXPECT_TRUE(filter.contains(QStringLiteral("*.jpg"))) << filter.toStdString();
    EXPECT_FALSE(filter.contains(QStringLiteral("*.txt"))) << filter.toStdString();
    // The tests' file layer keeps no metadata, as a system without the
    // desktop's metadata service: the refused icon beeps, nothing is stored.
    ASSERT_TRUE(waitFor([&] { return beeps == 1; }));
    EXPECT_TRUE(CustomIcon::read(dir.path("f/a.txt")).isEmpty());
}

TEST_F(CustomIconInWindow, APictureThatCantBeReadChangesNothing) {
    desk.answers.push_back({dir.url("f/broken.png")});
    ASSERT_TRUE(rightClickCustomize(QStringLiteral("a.txt"), QStringLiteral("Set Custom Icon\u2026")).chosen);
    ASSERT_TRUE(waitFor([&] { return changesFinished == 1; }));
    EXPECT_EQ(beeps, 0);
    // Cancelling the chooser starts nothing.
    ASSERT_TRUE(rightClickCustomize(QStringLiteral("a.txt"), QStringLiteral("Set Custom Icon\u2026")).chosen);
    EXPECT_EQ(desk.asked.size(), 2);
    EXPECT_EQ(OperationCenter::shared().changesRunning(), 0);
    EXPECT_EQ(changesFinished, 1);
}

TEST(CustomIconPictures, AnItemWithAnIconOfItsOwnIsDrawnWithThatPicture) {
    test::TempDir dir;
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromUtf8(dir.path("icon.png")), "PNG"));
    dir.writeFile("notes.txt", "words");
    dir.makeFolder("Projects");
    const QString icon = QString::fromLatin1(CustomIcon::uriOf(dir.path("icon.png")));
    for (const QByteArray& name : {QByteArray("notes.txt"), QByteArray("Projects")}) {
        SCOPED_TRACE(name.toStdString());
        std::optional<FileItem> item = FileItem::make(FileUrl::fromPath(dir.path(name)));
        ASSERT_TRUE(item.has_value());
        // Neither a text file nor a folder gets a picture of its own content.
        EXPECT_FALSE(Thumbnails::wants(*item));
        item->customIcon = icon;
        EXPECT_TRUE(Thumbnails::wants(*item));
        std::optional<QImage> drawn;
        Thumbnails::shared().request(*item, 32, false, [&](const QImage& image) { drawn = image; });
        ASSERT_TRUE(waitFor([&] { return drawn.has_value(); }));
        ASSERT_FALSE(drawn->isNull());
        EXPECT_EQ(drawn->pixelColor(drawn->width() / 2, drawn->height() / 2), QColor(Qt::red));
        if (item->kind == FileItem::Kind::folder) {
            // A folder's card in the icon view shows the picture in place of its art.
            FolderCard card;
            card.configure(*item, 200);
            ASSERT_TRUE(waitFor([&] {
                const auto& images = card.mosaic().images;
                return images.size() == 1 && images.first().isPhoto();
            }));
            const QImage& photo = card.mosaic().images.first().photo;
            EXPECT_EQ(photo.pixelColor(photo.width() / 2, photo.height() / 2), QColor(Qt::red));
            // And the inspector's picture of it, with the thumbnails the panes give it.
            InspectorView inspector;
            InspectorView::Services services;
            services.thumbnail = [](const FileItem& shown, int size,
                                    std::function<void(const QImage&)> done) {
                Thumbnails::shared().request(shown, size, false, std::move(done));
            };
            inspector.setServices(services);
            inspector.resize(320, 640);
            inspector.setVisible(true);
            inspector.show({*item}, std::nullopt);
            const auto pictureColor = [&]() -> std::optional<QColor> {
                for (QLabel* label : inspector.findChildren<QLabel*>(QStringLiteral("inspectorIcon")))
                    if (!label->pixmap().isNull()) {
                        const QImage shown = label->pixmap().toImage();
                        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
                    }
                return std::nullopt;
            };
            EXPECT_TRUE(waitFor([&] { return pictureColor() == QColor(Qt::red); }));
        }
        // A stored value that names no picture of this computer draws nothing of it.
        item->customIcon = QStringLiteral("http://example.com/icon.png");
        EXPECT_FALSE(Thumbnails::wants(*item));
    }
}

} // namespace
