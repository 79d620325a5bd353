/*
 * Exercises the file preview in two layers: QuickLookPreview::load, which turns one file URL into
 * text, a picture or nothing, and QuickLookController, which holds the list of URLs and the panel
 * that shows them. The controller tests drive toggle, selectionChanged and quickLook, then read
 * back the URLs, the beep count and the panel. The list and titles are checked straight after a
 * call, while loaded text is waited for because it may arrive later.
 */
#include "Browser/ViewSupport/QuickLookController.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;
using test::TempDir;

namespace {

TEST(QuickLookPreview, TextIsReadUpToTheCapOnAWholeCharacter) {
    TempDir dir;
    const qsizetype limit = QuickLookPreview::textLimit;
    const struct {
        const char* name;
        QByteArray content;
        qsizetype characters;
        bool truncated;
    } cases[] = {
        {"short.txt", "hello\n", 6, false},
        {"exact.txt", QByteArray(limit, 'a'), limit, false},
        {"long.txt", QByteArray(limit * 3, 'a'), limit, true},
        // "é" is two bytes: the one cut in half by the cap is left out.
        {"cut.txt", QByteArray(limit - 1, 'a') + QByteArray("\xc3\xa9") + "tail", limit - 1, true},
        // "€" is three bytes and ends exactly at the cap: kept.
        {"whole.txt", QByteArray(limit - 3, 'a') + QByteArray("\xe2\x82\xac") + "tail", limit - 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = dir.writeFile(c.name, c.content);
        const QuickLookPreview preview = QuickLookPreview::load(FileUrl::fromPath(path), 512);
        EXPECT_EQ(preview.kind, QuickLookPreview::Kind::text);
        // Sizes count characters while the cap counts bytes. In cut.txt the cap falls after the
        // first byte of "é", which leaves limit - 1 letters; in whole.txt limit - 3 letters plus
        // one "€" make limit - 2 characters out of exactly limit bytes.
        EXPECT_EQ(preview.text.size(), c.characters);
        EXPECT_EQ(preview.truncated, c.truncated);
        EXPECT_FALSE(preview.text.contains(QChar::ReplacementCharacter));
    }

    // A FIFO, a link and a folder show nothing and never wait.
    const QByteArray fifo = dir.path("pipe.txt");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain open would hang the test. The names end in .txt, so the result has to come from what
    // is on disk.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    dir.makeSymlink("link.txt", dir.path("short.txt"));
    dir.makeFolder("folder.txt");
    for (const char* name : {"pipe.txt", "link.txt", "folder.txt", "missing.txt"})
        EXPECT_EQ(QuickLookPreview::load(dir.url(name), 512).kind, QuickLookPreview::Kind::none) << name;
}

TEST(QuickLookPreview, PicturesAreScaledToThePanel) {
    TempDir dir;
    QImage image(1000, 500, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QByteArray path = dir.path("p.png");
    ASSERT_TRUE(QImageWriter(QString::fromUtf8(path), "png").write(image));
    const QuickLookPreview preview = QuickLookPreview::load(FileUrl::fromPath(path), 400);
    EXPECT_EQ(preview.kind, QuickLookPreview::Kind::picture);
    // The longer side is brought to 400, a factor of 0.4, and the shorter follows: 500 * 0.4 =
    // 200.
    EXPECT_EQ(preview.image.size(), QSize(400, 200));
}

// A window with a focused field that records the keys it gets.
class KeyRecorder : public QLineEdit {
public:
    QList<int> keys;

protected:
    // The base class is not called, so a key is recorded and has no editing effect on the field.
    void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

TEST(QuickLookController, TogglesKeepsFilesOnEmptySelectionAndHandsKeysToThePane) {
    TempDir dir;
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt", "a")),
               b = FileUrl::fromPath(dir.writeFile("b.txt", "b"));
    QuickLookController controller;
    QWidget window;
    auto* field = new KeyRecorder();
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    field->setFocus();

    controller.toggle({}, &window); // nothing selected
    EXPECT_EQ(controller.beepCount(), 1);
    EXPECT_FALSE(controller.isPanelVisible());

    controller.toggle({a}, &window);
    ASSERT_TRUE(controller.isPanelVisible());
    EXPECT_EQ(controller.numberOfPreviewItems(), 1);
    EXPECT_EQ(controller.previewItem(0), a);
    ASSERT_TRUE(waitFor([&] { return controller.panel()->current().text == "a"; }));

    controller.selectionChanged({}); // an empty selection keeps the files shown
    EXPECT_EQ(controller.urls(), QList<QUrl>{a});
    controller.selectionChanged({b, a});
    EXPECT_EQ(controller.urls(), (QList<QUrl>{b, a}));
    ASSERT_TRUE(waitFor([&] { return controller.panel()->current().text == "b"; }));
    const auto* counter = controller.panel()->findChild<QLabel*>(QStringLiteral("quickLookCounter"));
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->text(), u"1 of 2");

    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // sendEvent delivers the event before it returns, so the key must already have reached the
    // focused field on the next line.
    QCoreApplication::sendEvent(controller.panel(), &down);
    EXPECT_EQ(field->keys, QList<int>{Qt::Key_Down});

    controller.toggle({}, &window); // open: closes whatever the selection
    EXPECT_FALSE(controller.isPanelVisible());
    // Still 1 from the first call: an empty selection beeps when it would open the panel, not when
    // it closes it.
    EXPECT_EQ(controller.beepCount(), 1);
    controller.selectionChanged({a}); // closed: ignored
    EXPECT_EQ(controller.urls(), (QList<QUrl>{b, a}));
}

TEST(QuickLookController, OpensCentredOnItsWindowTitledWithTheFileName) {
    TempDir dir;
    const QUrl a = FileUrl::fromPath(dir.writeFile("Report 2024.txt", "a")),
               b = FileUrl::fromPath(dir.writeFile("b.txt", "b"));
    QuickLookController controller;
    QWidget window;
    window.setGeometry(40, 20, 740, 580); // the offscreen screen is 800 by 600
    window.show();
    controller.toggle({a}, &window);
    ASSERT_TRUE(controller.isPanelVisible());
    const QPoint offset = controller.panel()->frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 6); // rounding of odd sizes
    EXPECT_EQ(controller.panel()->windowTitle(), u"Report 2024.txt");
    controller.selectionChanged({b});
    EXPECT_EQ(controller.panel()->windowTitle(), u"b.txt");
}

// A name is drawn as it is: never as markup, and a control character, a
// direction override or a byte that is no UTF-8 shows as a mark.
TEST(QuickLookController, HostileNamesShowAsMarksInTheTitle) {
    struct Case {
        QByteArray name;
        QString shown;
    };
    // Control characters show as the symbol at U+2400 plus their code, so 0x1B becomes U+241B and
    // 0x0A becomes U+240A. A lone 0xE9 begins a UTF-8 sequence that is not completed and becomes
    // U+FFFD; the bytes E2 80 AE are U+202E, spelled out as RLO in brackets.
    const Case cases[] = {
        {"<b>bold", QStringLiteral("<b>bold")},
        {"\x1b]0;pwned\x07", QStringLiteral("\u241B]0;pwned\u2407")},
        {"a\nb\tc", QStringLiteral("a\u240Ab\u2409c")},
        {"caf\xe9", QStringLiteral("caf\uFFFD")},
        {"\xe2\x80\xaetxt.exe", QStringLiteral("\u27E8RLO\u27E9txt.exe")},
    };
    TempDir dir;
    QuickLookController controller;
    QWidget window;
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QUrl url = FileUrl::fromPath(dir.writeFile(c.name, "x"));
        // toggle would close an open panel, so the first name goes in through toggle and later
        // ones through selectionChanged; both ways have to set the title.
        if (controller.isPanelVisible())
            controller.selectionChanged({url});
        else
            controller.toggle({url}, &window);
        ASSERT_TRUE(controller.isPanelVisible());
        auto* title = controller.panel()->findChild<QLabel*>(QStringLiteral("QuickLookTitle"));
        ASSERT_TRUE(title);
        // QLabel's default format guesses rich text from the content, and "<b>bold" could then
        // lose its tag.
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(title->text(), c.shown);
        EXPECT_EQ(controller.panel()->windowTitle(), c.shown);
    }
}

TEST(QuickLookController, ServerPanesPreviewLocalCopiesOfFilesOnly) {
    TempDir dir;
    const QUrl copy = FileUrl::fromPath(dir.writeFile("copy.txt", "copy"));
    const QUrl server("kestrove-remote:/.kestrove-remote/0D1E/docs/");
    FileItem folder, file;
    folder.kind = FileItem::Kind::folder, folder.name = "sub", folder.parent = server;
    file.kind = FileItem::Kind::file, file.name = "a.txt", file.parent = server;

    QuickLookController controller;
    int fetches = 0;
    QList<FileItem> asked;
    controller.setRemoteFetcher([&](const QList<FileItem>& items, std::function<void(QList<QUrl>)> done) {
        ++fetches;
        asked = items;
        done({copy});
    });
    controller.quickLook(server, {}, {folder}, nullptr);
    EXPECT_EQ(controller.beepCount(), 1);
    EXPECT_EQ(fetches, 0);

    controller.quickLook(server, {}, {folder, file}, nullptr);
    EXPECT_EQ(fetches, 1);
    // The folder is dropped from the request; the folder on its own, above, beeps and fetches
    // nothing.
    EXPECT_EQ(asked, QList<FileItem>{file});
    EXPECT_TRUE(controller.isPanelVisible());
    EXPECT_EQ(controller.urls(), QList<QUrl>{copy});

    controller.quickLook(server, {}, {file}, nullptr); // open: closes, fetches nothing
    EXPECT_FALSE(controller.isPanelVisible());
    EXPECT_EQ(fetches, 1);
}

} // namespace
