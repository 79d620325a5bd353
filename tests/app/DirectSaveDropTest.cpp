// Files dropped by programs that write them themselves once told where
// (archive managers): received through the list view's drop events.

#include "AlertAnswers.h"
#include "Browser/ListView/ListViewController.h"
#include "Browser/ViewSupport/DirectSaveDrop.h"
#include "ListViewTestSupport.h"
#include "Support/DirectSave.h"
#include "Support/SpringLoader.h"
#include "common/TestSupport.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <xcb/xcb.h>

namespace kestrove::test {
namespace {

// The dragging program: offers a name, then writes what it holds wherever
// it is told and answers.
struct ArchiveManager final : DirectSaveDrop::Exchange {
    std::optional<QByteArray> name;
    QByteArray contents = "extracted";
    // "S" is the one answer that makes save() write the file. With any other, such as "E" or "F"
    // here, nothing is written and the answer is handed back as it is.
    QByteArray answer = "S";
    // Kept for the whole test, in the order the URLs came, so last() belongs to the current drop
    // and size() counts every target handed out so far.
    QList<QByteArray> targets;
    std::optional<QByteArray> offeredName() override { return name; }
    bool setTarget(const QByteArray& url) override {
        targets.append(url);
        return true;
    }
    bool writeLate = false;
    QByteArray save(const QMimeData*) override {
        if (answer != "S") return answer;
        // The path goes through UTF-8, so this can't write a name that isn't. The one drop with
        // such a name uses the answer "F", which has already returned by here.
        const QString path = QString::fromUtf8(FileUrl::path(QUrl::fromEncoded(targets.last())));
        // Path and contents are copied in, because a late write runs after save() has returned and
        // its locals are gone.
        const auto write = [path, contents = contents] {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
        };
        if (writeLate) {
            // Answers "S" while the file doesn't exist yet. The result of the write is lost here,
            // so a failed late write shows up only as a file that never arrives.
            QTimer::singleShot(50, write);
            return answer;
        }
        return write() ? answer : QByteArray("E");
    }
};

class DirectSaveDropTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points at a member of this fixture, so TearDown() has to clear it before the fixture
        // goes away.
        DirectSaveDrop::setExchange(&source);
        // Answers with the first button, so no alert waits for a click, and keeps both texts
        // joined by " | " for the tests to compare as one string.
        answerAlerts([this](PaneAlert& alert) {
            alerts.append(alert.messageText + QStringLiteral(" | ") + alert.informativeText);
            return PaneAlert::firstButton;
        });
        dir.makeFolder("f/box");
        dir.writeFile("f/plain.txt", "already here");
        pane.emplace(dir.url("f", true));
        pane->resize(700, 400);
        pane->show();
        // onRow() needs the rows to be there. A failure here also keeps the test body from
        // running.
        ASSERT_TRUE(listed(*pane));
    }
    void TearDown() override {
        // The pane goes first, while the alert answers and the exchange it may use are still in
        // place.
        pane.reset();
        answerAlerts({});
        DirectSaveDrop::setExchange(nullptr);
        // The loader is shared between tests, so nothing a drag over a folder row has started may
        // carry over into the next one.
        SpringLoader::shared().cancel();
    }
    // Drops a drag that offers the direct-save type, and `others`, at `at`.
    bool dropAt(const QPoint& at, const QList<QPair<QString, QByteArray>>& others = {}) {
        QMimeData data;
        // The type carries no data: the name comes from the exchange instead. Other types are
        // added after it in the order given, which is the order QMimeData lists them in.
        data.setData(QStringLiteral("XdndDirectSave0"), QByteArray());
        for (const auto& [type, bytes] : others)
            data.setData(type, bytes);
        FileOutlineView* outline = listOf(*pane).outlineView();
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &enter);
        QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &move);
        // As in a real drag, a refused move means no drop is sent. False therefore stands for
        // either a refused move or a drop that wasn't accepted.
        if (!move.isAccepted()) return false;
        QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(outline->viewport(), &drop);
        return drop.isAccepted();
    }
    QPoint onRow(const char* name) {
        ListViewController& list = listOf(*pane);
        return list.outlineView()->visualRect(rowNamed(list.model(), QString::fromUtf8(name))).center();
    }
    QPoint belowRows() {
        FileOutlineView* outline = listOf(*pane).outlineView();
        // Five pixels above the bottom edge, in the blank space under the few rows, so the drop is
        // meant for the folder being shown and not for a row.
        return QPoint(20, outline->viewport()->height() - 5);
    }

    TempDir dir;
    ArchiveManager source;
    QStringList alerts;
    // Optional so that SetUp() can fill the folder before the pane opens it, and TearDown() can
    // destroy it at a chosen moment.
    std::optional<RecordingPane> pane;
};

TEST_F(DirectSaveDropTest, TheFileIsWrittenPrivatelyThenMovedWhereItWasDropped) {
    source.name = QByteArray("notes.txt");
    ASSERT_TRUE(dropAt(belowRows()));
    ASSERT_TRUE(waitFor([&] { return test::readFile(dir.path("f/notes.txt")) == "extracted"; }));
    // The dragging program was sent to a private folder, not the user's.
    ASSERT_EQ(source.targets.size(), 1);
    const QByteArray staged = FileUrl::path(QUrl::fromEncoded(source.targets.first()));
    EXPECT_FALSE(staged.startsWith(dir.path("f")));
    EXPECT_EQ(FileUrl::lastPathComponent(staged), "notes.txt");
    // The private copy has to disappear as well: the file is moved, not left behind as a second
    // copy.
    EXPECT_TRUE(waitFor([&] { return !FileStatus::read(staged); }));

    // A program that answers first and writes afterwards.
    source.name = QByteArray("late.txt");
    source.writeLate = true;
    // The drop is accepted on the answer alone, about 50 ms before there is a file to move.
    ASSERT_TRUE(dropAt(belowRows()));
    EXPECT_TRUE(waitFor([&] { return test::readFile(dir.path("f/late.txt")) == "extracted"; }));
    source.writeLate = false;

    // Onto a folder row: into that folder.
    source.name = QByteArray("inner.txt");
    ASSERT_TRUE(dropAt(onRow("box")));
    EXPECT_TRUE(waitFor([&] { return test::readFile(dir.path("f/box/inner.txt")) == "extracted"; }));
    EXPECT_TRUE(alerts.isEmpty());
    // Nothing reached the pane as a drop of file URLs.
    EXPECT_TRUE(pane->drops.isEmpty());
}

TEST_F(DirectSaveDropTest, OfferedNamesAreCutToTheirLastPart) {
    const struct {
        const char* offered;
        const char* saved; // null: refused
    } cases[] = {
        {"../../outside.txt", "outside.txt"},
        {"/etc/passwd", "passwd"},
        {"folder/", "folder"},
        {"caf\xe9.txt", "caf\xe9.txt"}, // not UTF-8: kept as it is
        {"", nullptr},
        {"..", nullptr},
        {".", nullptr},
        {"/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        const std::optional<QByteArray> name = DirectSaveDrop::safeName(QByteArray(c.offered));
        if (c.saved)
            EXPECT_EQ(name, QByteArray(c.saved));
        else
            EXPECT_FALSE(name);
    }
    // Through a drop: nothing lands outside the folder.
    source.name = QByteArray("../escaped.txt");
    ASSERT_TRUE(dropAt(belowRows()));
    EXPECT_TRUE(waitFor([&] { return test::readFile(dir.path("f/escaped.txt")) == "extracted"; }));
    // Joined uncut, "f/../escaped.txt" would be this path, right beside f.
    EXPECT_FALSE(FileStatus::read(dir.path("escaped.txt")));
    source.name = QByteArray("..");
    EXPECT_FALSE(dropAt(belowRows()));
}

TEST_F(DirectSaveDropTest, AFailedSaveSaysTheDroppedItemCouldntBeSaved) {
    source.name = QByteArray("broken.txt");
    source.answer = "E";
    // The alert is raised before the drop event returns, so it can be counted without waiting.
    EXPECT_FALSE(dropAt(belowRows()));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first(), QStringLiteral("A dropped item couldn't be saved. | The program it was dragged "
                                             "from couldn't save \u201Cbroken.txt\u201D."));
    EXPECT_FALSE(FileStatus::read(dir.path("f/broken.txt")));
}

TEST_F(DirectSaveDropTest, AProgramThatCantWriteTheFileSendsItsBytesInstead) {
    source.answer = "F";
    const char raw[] = "\x89PNG\r\n\x1a\n\0\xff picture";
    // The length is passed because the bytes contain a NUL: all 18 are kept, where QByteArray(raw)
    // would stop after 8. The 1 taken off is the literal's own terminator.
    const QByteArray picture(raw, sizeof raw - 1);
    const QString plain = QStringLiteral("application/octet-stream");
    const QString png = QStringLiteral("image/png");
    // Plain data wins even when listed second. In the second case text/plain comes first but holds
    // only the file's name, and the image is what gets saved.
    const struct {
        const char* name;
        const char* offered;
        QList<QPair<QString, QByteArray>> types;
        const char* saved;
        QByteArray contents;
    } cases[] = {
        {"plain data first", "picture.dat", {{png, "other"}, {plain, picture}}, "f/picture.dat", picture},
        {"else the type offered",
         "photo.dat",
         {{QStringLiteral("text/plain"), "photo.dat"}, {png, picture}},
         "f/photo.dat",
         picture},
        {"a name that isn't UTF-8", "caf\xe9.bin", {{plain, "bytes"}}, "f/caf\xe9.bin", "bytes"},
        {"onto a folder row", "../inner.bin", {{plain, "inside"}}, "f/box/inner.bin", "inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.name = QByteArray(c.offered);
        // The expected path picks the drop point. "../inner.bin" dropped on box must end up in
        // f/box, not one level up in f.
        const bool ontoFolder = QByteArray(c.saved).startsWith("f/box/");
        ASSERT_TRUE(dropAt(ontoFolder ? onRow("box") : belowRows(), c.types));
        EXPECT_TRUE(waitFor([&] { return test::readFile(dir.path(c.saved)) == c.contents; }));
    }
    // Written where the program was told to write, then moved.
    EXPECT_TRUE(
        waitFor([&] { return !FileStatus::read(FileUrl::path(QUrl::fromEncoded(source.targets.last()))); }));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(pane->drops.isEmpty());

    // No bytes offered, or none sent: the drop failed, and nothing is made.
    const QList<QPair<QString, QByteArray>> nothing[] = {
        {}, {{plain, QByteArray()}}, {{QStringLiteral("text/plain"), "x"}}};
    // In turn: no other type, plain data that is empty, and text/plain alone, which doesn't count
    // as the file's bytes. The answer is still "F", so save() writes nothing either.
    for (const auto& types : nothing) {
        alerts.clear();
        source.name = QByteArray("missing.bin");
        EXPECT_FALSE(dropAt(belowRows(), types));
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts.first(),
                  QStringLiteral("A dropped item couldn't be saved. | The program it was dragged "
                                 "from couldn't save \u201Cmissing.bin\u201D."));
        EXPECT_FALSE(FileStatus::read(dir.path("f/missing.bin")));
    }
}

// Under X11 (the tests run offscreen unless told otherwise): the name and
// the target travel on the window that owns the drag's selection.
TEST(DirectSave, TheExchangeTravelsOnTheDragWindow) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // c is null when the platform has no X11 interface, and the skip leaves the test before
    // anything uses it.
    if (!c || QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "not under X11";
    QWindow window;
    // Gives the window an X id without showing it, which is enough to own a selection.
    window.create();
    const char selection[] = "XdndSelection";
    // xcb allocates replies with malloc, hence free as the deleter. The name is sent with its
    // length, 13, without the terminator.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof selection - 1, selection), nullptr),
        &std::free);
    ASSERT_TRUE(atom);
    xcb_set_selection_owner(c, xcb_window_t(window.winId()), atom->atom, XCB_CURRENT_TIME);
    // xcb buffers requests, so the ownership is pushed out before the exchange looks for the
    // owner.
    xcb_flush(c);

    // Both ends run in this one process: the name goes out and is read back, then the target
    // travels the other way. The byte \xe9 must come back unchanged.
    ASSERT_TRUE(DirectSave::announce("caf\xe9.txt"));
    EXPECT_EQ(DirectSave::offeredName(), QByteArray("caf\xe9.txt"));
    ASSERT_TRUE(DirectSave::setTarget("file:///somewhere/else.txt"));
    EXPECT_EQ(DirectSave::requestedTarget(), QByteArray("file:///somewhere/else.txt"));
    // Leaves the selection without an owner before the window is destroyed.
    xcb_set_selection_owner(c, XCB_WINDOW_NONE, atom->atom, XCB_CURRENT_TIME);
    xcb_flush(c);
}

} // namespace
} // namespace kestrove::test
