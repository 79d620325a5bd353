#include "AlertAnswers.h"
#include "Browser/ColumnView/ColumnLayout.h"
#include "Browser/ColumnView/ColumnTable.h"
#include "Browser/ColumnView/ColumnViewController.h"
#include "Browser/ViewSupport/PaneItemModel.h"
#include "Design/Modal.h"
#include "Support/SpringLoader.h"
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QScrollArea>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

// A pane stand-in that records what the view hands it.
class RecordingHost : public QObject, public FileViewHost {
public:
    explicit RecordingHost(const QUrl& folder) : m_session(folder) {}
    FolderSession& session() override { return m_session; }
    PaneItemModel& itemModel() override { return m_model; }
    void selectionChanged() override {}
    void open(const QList<FileItem>&, bool) override {}
    // Returning true reports success, yet nothing is renamed on disk: later steps can go on using
    // note.txt under its old name.
    bool rename(const FileItem& item, const QString& name) override {
        renames.append({item.name, name});
        return true;
    }
    bool drop(const QList<QUrl>& urls, const QUrl& into, Qt::DropAction operation) override {
        drops.append({urls, into, operation});
        return true;
    }
    // Only the number of items is kept, and the null result means there is no menu to pop up,
    // which would otherwise hold up the test.
    QMenu* contextMenu(const QList<FileItem>& items) override {
        menus.append(items.size());
        return nullptr;
    }

    struct Drop {
        QList<QUrl> urls;
        QUrl into;
        Qt::DropAction operation;
    };
    QList<QPair<QString, QString>> renames;
    QList<Drop> drops;
    QList<qsizetype> menus; // the items of each context menu asked for

private:
    FolderSession m_session;
    PaneItemModel m_model;
};

class ColumnViewHostTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared before the view, so the view is destroyed first and the host it was given is still
    // alive at that moment. The temporary folder, declared earlier still, goes last.
    std::unique_ptr<RecordingHost> host;
    ColumnViewController view;

    void SetUp() override {
        dir.writeFile("f/a/inside.txt");
        dir.makeFolder("f/g");
        dir.writeFile("f/note.txt");
        dir.writeFile("f/plan.txt");
        dir.writeFile("loose.txt");
        host = std::make_unique<RecordingHost>(dir.url("f", true));
        view.setHost(host.get(), host.get());
        // As the pane does: its rows show the listing before the view is told.
        host->session().onChange = [this](FolderSession::ChangeReason reason) {
            host->itemModel().apply(host->session().contents().visible(),
                                    reason == FolderSession::ChangeReason::navigated);
            view.contentsChanged(reason);
        };
        host->session().reload(FolderSession::ChangeReason::navigated);
        // Four rows are a, g, note.txt and plan.txt; loose.txt lies beside f and is kept out of
        // the listing so that it can serve as a dragged item. Listing finishes later, so tests may
        // use row() only after this wait.
        ASSERT_TRUE(waitFor([&] { return view.table(0) && view.table(0)->columnModel()->rowCount() == 4; }));
    }
    void TearDown() override { test::answerAlerts({}); }

    // Gives -1 when the name has no row. That is also the row the drop test passes for a point
    // outside the rows, so a mistyped name would act as a drop on the column itself.
    int row(const char* name) {
        return view.table(0)
            ->columnModel()
            ->rowOf(ColumnLayout::key(dir.url(QByteArray("f/") + name)))
            .value_or(-1);
    }
};

} // namespace

TEST_F(ColumnViewHostTest, DropsGoIntoTheFolderUnderThePointerElseTheColumnsFolder) {
    QMimeData data;
    // The event below holds only a pointer to this data, so the data has to outlive every use of
    // the event.
    data.setUrls({dir.url("loose.txt")});
    QDropEvent event(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton,
                     Qt::NoModifier);
    ColumnTable* table = view.table(0);

    struct Case {
        const char* row;
        QByteArray into;
    };
    // A file cannot hold the drop, so note.txt sends it to the column's folder f, while the folder
    // a takes it itself and gives f/a.
    const QList<Case> cases = {{"note.txt", "f"}, {"a", "f/a"}};
    for (const Case& c : cases) {
        host->drops.clear();
        ASSERT_TRUE(table->acceptDrop(&event, row(c.row))) << c.row;
        ASSERT_EQ(host->drops.size(), 1);
        EXPECT_EQ(ColumnLayout::key(host->drops[0].into), ColumnLayout::key(dir.url(c.into, true))) << c.row;
        EXPECT_EQ(host->drops[0].urls, QList<QUrl>{dir.url("loose.txt")});
        EXPECT_EQ(host->drops[0].operation, Qt::MoveAction); // the same volume, no keys
    }
    // Outside the rows: the column's folder.
    host->drops.clear();
    ASSERT_TRUE(table->acceptDrop(&event, -1));
    EXPECT_EQ(ColumnLayout::key(host->drops[0].into), ColumnLayout::key(dir.url("f", true)));

    // Without the pane nothing is dropped.
    host->drops.clear();
    // The table stays open without a host, so the refusal below comes from the missing pane and
    // not from a missing row: a accepted the same event earlier.
    view.setHost(nullptr, nullptr);
    EXPECT_FALSE(table->acceptDrop(&event, row("a")));
    EXPECT_TRUE(host->drops.isEmpty());
}

TEST_F(ColumnViewHostTest, RestingOnAFolderWhileDraggingOpensItsColumn) {
    QMimeData data;
    data.setUrls({dir.url("loose.txt")});
    QDragMoveEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                         Qt::NoModifier);
    ColumnTable* table = view.table(0);

    EXPECT_EQ(table->validateDrop(&event, row("note.txt")), Qt::MoveAction);
    // Over a file the drop is still allowed, but it is aimed at the whole column and no folder is
    // armed to spring open.
    EXPECT_FALSE(SpringLoader::shared().target().has_value());
    EXPECT_EQ(table->dropRow(), ColumnTable::wholeTable);

    EXPECT_EQ(table->validateDrop(&event, row("g")), Qt::MoveAction);
    EXPECT_EQ(table->dropRow(), row("g"));
    // No further event is sent: the column opens from the resting time alone. g was not selected,
    // so a second column can only come from the spring.
    ASSERT_TRUE(waitFor([&] { return view.columnCount() == 2; }));
    EXPECT_EQ(ColumnLayout::key(view.columnFolder(1)), ColumnLayout::key(dir.url("f/g", true)));
    EXPECT_EQ(ColumnLayout::key(*view.currentFolder()), ColumnLayout::key(dir.url("f/g", true)));
    // The loader is shared by the whole process, so a target left armed here could fire during a
    // later test.
    SpringLoader::shared().cancel();
}

TEST_F(ColumnViewHostTest, RenamingAsksOnlyForASingleSelectedItem) {
    QStringList asked;
    // Captured by reference in the handler, so changing this variable later changes the reply
    // without installing a new handler.
    int answer = PaneAlert::firstButton;
    test::answerAlerts([&](PaneAlert& alert) {
        asked.append(alert.messageText);
        // The new name is typed into the alert's text field before the button is reported, because
        // the caller reads the field after the alert returns.
        if (auto* field = qobject_cast<QLineEdit*>(alert.accessoryView.data())) field->setText("renamed.txt");
        return answer;
    });
    view.select({dir.url("f/note.txt")}, false);
    view.beginRenaming();
    EXPECT_EQ(asked, QStringList{"Rename “note.txt”"});
    ASSERT_EQ(host->renames.size(), 1);
    EXPECT_EQ(host->renames[0], (QPair<QString, QString>("note.txt", "renamed.txt")));

    // Cancel changes nothing.
    answer = PaneAlert::firstButton + 1;
    // note.txt is still selected, so the question is asked a second time; the count of renames
    // staying at 1 shows that the typed name was discarded.
    view.beginRenaming();
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(host->renames.size(), 1);

    // Two items: no question at all.
    view.select({dir.url("f/note.txt"), dir.url("f/plan.txt")}, false);
    ASSERT_EQ(view.selectedItems().size(), 2);
    view.beginRenaming();
    EXPECT_EQ(asked.size(), 2);
}

TEST(ColumnModel, ALateThumbnailGoesOnlyToTheFileItWasMadeFor) {
    TempDir dir;
    auto picture = [&](const char* name, QColor colour) {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(QString::fromUtf8(dir.path(name)), "PNG"));
        // The item is made from the file on disk, so the image has to be saved first.
        return *FileItem::make(dir.url(name));
    };
    const FileItem red = picture("red.png", Qt::red);
    const FileItem blue = picture("blue.png", Qt::blue);
    // Without this a picture cached earlier could answer at once, and the first request would not
    // be a late one.
    Thumbnails::shared().clearMemoryCache();

    ColumnModel model;
    model.setItems({red});
    EXPECT_TRUE(model.thumbnail(0).isNull()); // asked for; made on a worker
    // The row shows another file before the picture arrives.
    model.setItems({blue});
    // Zero pending means the red picture has been finished and had its chance to land on the wrong
    // row.
    ASSERT_TRUE(waitFor([] { return Thumbnails::shared().pendingCount() == 0; }));
    QImage shown = model.thumbnail(0);
    // The call above may itself be the first request for blue, so an empty picture is no failure
    // yet; asking again until one arrives settles it.
    if (shown.isNull()) {
        ASSERT_TRUE(waitFor([&] {
            shown = model.thumbnail(0);
            return !shown.isNull();
        }));
    }
    EXPECT_EQ(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::blue));
}

// A column's rows are as small as the list's: a document's page would show
// there as a blank white box, so a PDF keeps its kind's icon while a picture
// still shows itself.
TEST(ColumnModel, APdfKeepsItsIconWhereAPictureShowsItself) {
    TempDir dir;
    {
        // The inner scope ends the painter and then the writer, in reverse order of declaration,
        // so the PDF is complete on disk before an item is made from it.
        QPdfWriter writer(QString::fromUtf8(dir.path("page.pdf")));
        QPainter painter(&writer);
        painter.drawText(QPointF(100, 100), QStringLiteral("A page"));
    }
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromUtf8(dir.path("red.png")), "PNG"));
    Thumbnails::shared().clearMemoryCache();

    ColumnModel model;
    model.setItems({*FileItem::make(dir.url("page.pdf")), *FileItem::make(dir.url("red.png"))});
    // Called for their side effect: asking for a row's thumbnail is what starts the work, so the
    // results are ignored.
    model.thumbnail(0);
    model.thumbnail(1);
    // Waiting for the picture as well shows that thumbnails do arrive in this model, so the empty
    // result for the PDF is not just an early look.
    ASSERT_TRUE(
        waitFor([&] { return Thumbnails::shared().pendingCount() == 0 && !model.thumbnail(1).isNull(); }));
    EXPECT_TRUE(model.thumbnail(0).isNull());
}

// A right click in the room right of the columns asks for the folder's own
// menu, as on the empty part of a column.
TEST_F(ColumnViewHostTest, ARightClickBesideTheColumnsAsksForTheFoldersMenu) {
    QWidget* root = view.view();
    root->resize(1200, 400);
    root->show();
    auto* scroll = root->findChild<QScrollArea*>(QStringLiteral("ColumnScroll"));
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(waitFor([&] { return view.table(0)->isVisible(); }));
    // Takes the first column's right edge in viewport coordinates and goes 300 further. The check
    // below makes sure the window is wide enough for that point to be inside it.
    const QPoint beside(view.table(0)->mapTo(scroll->viewport(), QPoint(view.table(0)->width(), 0)).x() + 300, 200);
    ASSERT_LT(beside.x(), scroll->viewport()->width());
    // childAt gives null where no child widget lies, and then the viewport itself is the widget
    // under the pointer.
    QWidget* hit = scroll->viewport()->childAt(beside);
    QWidget* target = hit ? hit : scroll->viewport();
    // The position has to be in the target's own coordinates, which differ from the viewport's
    // when a child was hit.
    QContextMenuEvent event(QContextMenuEvent::Mouse, target->mapFrom(scroll->viewport(), beside),
                            target->mapToGlobal(target->mapFrom(scroll->viewport(), beside)));
    QApplication::sendEvent(target, &event);
    // One entry with the value 0: a single menu was asked for, with no items, which stands for the
    // folder.
    EXPECT_EQ(host->menus, QList<qsizetype>{0});
}

