/*
 * Tests the card that shows one library file: its texts, the FileItem made from it, its mouse and
 * menu handling and its thumbnail. The static functions are tested on LibraryFile values with
 * made-up paths; the interaction tests build cards whose callbacks write into Calls, then compare
 * the log. The thumbnail test needs a real picture on disk and depends on order: the first card
 * has to finish loading before a second can take the picture from memory.
 */
#include "Library/LibraryCard.h"
#include "Design/Theme.h"
#include "Library/LibraryCenter.h"
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

const Date modified = Date::fromUnix(1'700'000'000.0);

// Every file made here has the same modified date, which tests with an added date rely on. A
// cloud-only file needs nullopt passed for added and source, as cloudOnly comes last.
LibraryFile make(const QString& path, int64_t bytes = 1000, std::optional<Date> added = std::nullopt,
                 std::optional<DownloadSource> source = std::nullopt, bool cloudOnly = false) {
    return LibraryFile(path, bytes, modified, added, false, false, source, cloudOnly);
}

const DownloadSource mail{QStringLiteral("mail"), QStringLiteral("Mail"), true};

// Records which callback ran with which URL.
struct Calls {
    QStringList log;
    QList<bool> hovers;
    // The callbacks hold this object's address, so it must stay in place and outlive the card
    // using it; the tests declare it before the card.
    LibraryActions actions() {
        LibraryActions a;
        a.open = [this](const QUrl& url) { log.append(QStringLiteral("open ") + url.toString()); };
        a.reveal = [this](const QUrl& url) { log.append(QStringLiteral("reveal ") + url.toString()); };
        a.quickLook = [this](const QUrl& url) { log.append(QStringLiteral("quickLook ") + url.toString()); };
        return a;
    }
    std::function<void(bool)> hover() {
        return [this](bool inside) { hovers.append(inside); };
    }
};

// Hovering is simulated, so it doesn't depend on the real pointer. sendEvent returns after
// delivery, and the result can be checked at once.
void enter(QWidget* widget) {
    QEnterEvent event(QPointF(10, 10), widget->mapToGlobal(QPointF(10, 10)),
                      widget->mapToGlobal(QPointF(10, 10)));
    QCoreApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

TEST(LibraryCard, KindLabels) {
    // A short extension becomes the label in capitals, whatever its case in the name: pages, with
    // five letters, stays, while numbers, with seven, gives DOCUMENT. README, without an
    // extension, and the long crdownload give FILE.
    const struct {
        const char* path;
        const char* label;
    } cases[] = {
        {"/h/photo.heic", "HEIC"},         {"/h/Report.Pdf", "PDF"}, {"/h/Talk.pages", "PAGES"},
        {"/h/Budget.numbers", "DOCUMENT"}, {"/h/README", "FILE"},    {"/h/a.crdownload", "FILE"},
        {"/h/film.mpeg", "MPEG"},          {"/h/tune.mp3", "MP3"},   {"/h/x.tiff", "TIFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryCard::kindLabel(make(QString::fromUtf8(c.path))), QString::fromUtf8(c.label))
            << c.path;
}

TEST(LibraryCard, FactsOriginAndLabels) {
    const LibraryFile empty = make(QStringLiteral("/data/notes.txt"), 0);
    EXPECT_EQ(LibraryCard::sizeText(empty), QStringLiteral("Zero bytes"));
    EXPECT_EQ(LibraryCard::accessibilityLabel(empty), QStringLiteral("notes.txt, Zero bytes"));
    EXPECT_EQ(LibraryCard::originText(empty), LibraryCenter::shown(QStringLiteral("/data")));
    EXPECT_EQ(LibraryCard::toolTipText(empty), LibraryCenter::shown(QStringLiteral("/data/notes.txt")));

    // Sizes count in thousands, so 1'200'000 bytes read as 1.2 MB. A source replaces the folder as
    // the origin and adds to both the tooltip and the accessible label.
    const LibraryFile downloaded =
        make(QStringLiteral("/data/Downloads/report.pdf"), 1'200'000, std::nullopt, mail);
    EXPECT_EQ(LibraryCard::accessibilityLabel(downloaded), QStringLiteral("report.pdf, 1.2 MB, from Mail"));
    EXPECT_EQ(LibraryCard::originText(downloaded), QStringLiteral("from Mail"));
    EXPECT_EQ(LibraryCard::toolTipText(downloaded),
              LibraryCenter::shown(QStringLiteral("/data/Downloads/report.pdf")) +
                  QStringLiteral("\nDownloaded from Mail"));

    // A file added to its folder after its last change shows the added date.
    const Date later = Date::fromUnix(1'700'500'000.0);
    EXPECT_EQ(LibraryCard::dateText(make(QStringLiteral("/d/old.jpg"), 5, later)), Theme::shortDate(later));
    EXPECT_EQ(LibraryCard::dateText(make(QStringLiteral("/d/new.jpg"), 5, Date::fromUnix(1'600'000'000.0))),
              Theme::shortDate(modified));

    LibraryCard card(downloaded, {}, {});
    EXPECT_EQ(card.accessibleName(), QStringLiteral("report.pdf, 1.2 MB, from Mail"));
    EXPECT_EQ(card.toolTip(), LibraryCard::toolTipText(downloaded));
}

TEST(LibraryCard, FileItemAndWhoGetsAThumbnail) {
    const LibraryFile cloud =
        make(QStringLiteral("/d/Pictures/beach.jpg"), 5000, std::nullopt, std::nullopt, true);
    // The path is made up, so the item's facts have to come from the LibraryFile. The allocated
    // size equals the size even for a cloud-only file.
    const FileItem item = LibraryCard::fileItem(cloud);
    EXPECT_EQ(item.name, QStringLiteral("beach.jpg"));
    EXPECT_EQ(item.parent, FileUrl::fromPath("/d/Pictures", true));
    EXPECT_EQ(item.kind, FileItem::Kind::file);
    EXPECT_EQ(item.size, 5000);
    EXPECT_EQ(item.allocatedSize, 5000);
    EXPECT_EQ(item.modified, modified);
    EXPECT_EQ(item.flags, FileItem::datalessFlag);
    EXPECT_EQ(LibraryCard::fileItem(make(QStringLiteral("/d/a.jpg"))).flags, 0u);

    // Two refusals differ from an accepted file in one point: cloud is a .jpg like the first case
    // but cloud-only, and empty.png is a picture with 0 bytes. The others are refused by type.
    const struct {
        LibraryFile file;
        bool wanted;
    } cases[] = {
        {make(QStringLiteral("/d/a.jpg")), true},
        {make(QStringLiteral("/d/a.pdf")), true},
        {cloud, false},
        {make(QStringLiteral("/d/song.mp3")), false},
        {make(QStringLiteral("/d/cover.flac")), false},
        {make(QStringLiteral("/d/empty.png"), 0), false},
        {make(QStringLiteral("/d/setup.zip")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryCard::wantsThumbnail(c.file), c.wanted) << c.file.path.toStdString();
}

TEST(LibraryCard, NamesWithBytesThatAreNotTextKeepThem) {
    // A lone e9 byte is not valid UTF-8; a plain conversion to QString would replace it, and the
    // path would no longer name the file. FileName::decode keeps it, and FileUrl::path gives the
    // same bytes back.
    const QByteArray bytes("/d/caf\xe9.txt");
    const LibraryFile file = make(FileName::decode(bytes));
    EXPECT_EQ(FileUrl::path(LibraryCard::fileUrl(file)), bytes);
    const FileItem item = LibraryCard::fileItem(file);
    EXPECT_EQ(FileUrl::path(item.url()), bytes);
}

TEST(LibraryCard, ClickOpensAndTheEyeButtonPreviews) {
    Calls calls;
    const LibraryFile file = make(QStringLiteral("/d/a.txt"));
    const QString url = LibraryCard::fileUrl(file).toString();
    LibraryCard card(file, calls.actions(), calls.hover());
    card.resize(240, card.heightForWidth(240));
    card.show();
    QTest::mouseClick(&card, Qt::LeftButton, {}, card.rect().center());
    EXPECT_EQ(calls.log, QStringList{QStringLiteral("open ") + url});

    // isVisibleTo looks only at hiding below the card, so the answer doesn't depend on the card
    // being on screen.
    EXPECT_FALSE(card.quickLookButton()->isVisibleTo(&card));
    enter(&card);
    EXPECT_TRUE(card.hovering());
    ASSERT_TRUE(card.quickLookButton()->isVisibleTo(&card));
    EXPECT_EQ(card.quickLookButton()->toolTip(), QStringLiteral("Quick Look (Space)"));
    QTest::mouseClick(card.quickLookButton(), Qt::LeftButton, {}, card.quickLookButton()->rect().center());
    // Just one new entry: the click on the button must not also open the file.
    EXPECT_EQ(calls.log.size(), 2);
    EXPECT_EQ(calls.log.value(1), QStringLiteral("quickLook ") + url);
    leave(&card);
    EXPECT_FALSE(card.hovering());
    EXPECT_FALSE(card.quickLookButton()->isVisibleTo(&card));
    EXPECT_EQ(calls.hovers, (QList<bool>{true, false}));
}

TEST(LibraryCard, CloudOnlyFilesOfferNoEyeButton) {
    Calls calls;
    LibraryCard card(make(QStringLiteral("/d/a.jpg"), 10, std::nullopt, std::nullopt, true), calls.actions(),
                     calls.hover());
    card.resize(240, card.heightForWidth(240));
    card.show();
    // Hovering is still tracked and reported for a cloud-only file; only the button is withheld.
    enter(&card);
    EXPECT_TRUE(card.hovering());
    EXPECT_FALSE(card.quickLookButton()->isVisibleTo(&card));
    EXPECT_EQ(calls.hovers, QList<bool>{true});
}

TEST(LibraryCard, ContextMenu) {
    Calls calls;
    const LibraryFile file = make(QStringLiteral("/d/sub/a b.txt"));
    const QString url = LibraryCard::fileUrl(file).toString();
    LibraryCard card(file, calls.actions(), {});
    std::unique_ptr<QMenu> menu(card.makeMenu());
    const QList<QAction*> actions = menu->actions();
    QStringList titles;
    for (QAction* action : actions)
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    // An ASSERT, because the triggers below go by position: 3 is the separator, so Copy Path is 4.
    ASSERT_EQ(titles, (QStringList{QStringLiteral("Open"), QStringLiteral("Quick Look"),
                                   QStringLiteral("Show in Folder"), QStringLiteral("-"),
                                   QStringLiteral("Copy Path")}));
    actions[0]->trigger();
    actions[1]->trigger();
    actions[2]->trigger();
    EXPECT_EQ(calls.log, (QStringList{QStringLiteral("open ") + url, QStringLiteral("quickLook ") + url,
                                      QStringLiteral("reveal ") + url}));
    // Known text goes in first, so a copy that does nothing can't pass. The path is copied plain,
    // without a file scheme.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    actions[4]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/d/sub/a b.txt"));
}

TEST(LibraryCard, DrawingTheCardLoadsItsThumbnailOnce) {
    test::TempDir dir;
    QImage picture(64, 40, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QByteArray path = dir.path("shot.png");
    ASSERT_TRUE(picture.save(QString::fromUtf8(path), "PNG"));
    // Size and date, down to the nanoseconds, are read back so that the LibraryFile agrees with
    // the file just written.
    const struct ::stat status = test::statOf(path);
    const LibraryFile file(FileName::decode(path), status.st_size,
                           Date::fromUnix(int64_t(status.st_mtim.tv_sec), int64_t(status.st_mtim.tv_nsec)));
    ASSERT_TRUE(LibraryCard::wantsThumbnail(file));

    LibraryCard card(file, {}, {});
    EXPECT_TRUE(card.image().isNull()); // nothing asked before it is drawn
    card.resize(240, card.heightForWidth(240));
    card.show();
    // Drawing starts the load, and repaint() draws at once instead of waiting for the event loop.
    // The picture arrives later, hence the wait.
    card.repaint();
    ASSERT_TRUE(test::waitFor([&] { return !card.image().isNull(); }));

    // Another card of the same file takes the picture from memory at once.
    LibraryCard again(file, {}, {});
    // No wait follows, so the picture has to be there when load() returns.
    again.load();
    EXPECT_FALSE(again.image().isNull());

    // Music never asks, whatever it is.
    const int started = Thumbnails::shared().generationsStarted();
    const QByteArray song = dir.path("song.mp3");
    // PNG data behind an .mp3 name, with a size other than 0 given below: only the type in the
    // name can turn this file away.
    ASSERT_TRUE(picture.save(QString::fromUtf8(song), "PNG"));
    LibraryCard music(LibraryFile(FileName::decode(song), 100, modified), {}, {});
    music.load();
    EXPECT_EQ(Thumbnails::shared().generationsStarted(), started);
    EXPECT_TRUE(music.image().isNull());
}
