/*
 * Tests sharing copies of files from which hidden details are removed: metadata in a photo,
 * document details in a PDF and the extended attribute that holds a download's origin. Helpers
 * write files that carry such details; the first test calls the cleaning directly and examines the
 * copies with Exiv2 and qpdf, the others go through the context menu and the share command and
 * wait for the offer menu. The copies lie together in a new folder outside the test's own, so each
 * test removes that folder itself.
 */
#include "Share/ShareSafely.h"
#include "Menus/ContextMenu.h"
#include "PaneCommandsTestSupport.h"
#include "Share/ShareCommands.h"
#include "WindowThreadLookups.h"
#include "platform/ExtendedAttributes.h"

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <exiv2/exiv2.hpp>
#ifndef POINTERHOLDER_TRANSITION
// The qpdf headers read this macro, so it has to be defined before they are included. The guard
// keeps a value given by the build.
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>

namespace kestrove::test {
namespace {

using ShareSafelyTest = PaneFileCommandsTest;

// Writes one or more entries of each kind of metadata, Exif, IPTC and XMP, so that a cleaner which
// forgets one kind is noticed. The JPEG must exist before Exiv2 opens it, and the entries reach
// the file only with writeMetadata(). The folder A is made here too.
QByteArray photoWithLocation(const TempDir& dir) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QByteArray path = dir.path("A/photo.jpg");
    dir.makeFolder("A");
    EXPECT_TRUE(image.save(QString::fromLocal8Bit(path), "JPEG"));
    auto file = Exiv2::ImageFactory::open(path.toStdString());
    file->readMetadata();
    // Latitude is stored as three fractions for degrees, minutes and seconds: 51/1 30/1 0/1 is 51°
    // 30′ 0″, or 51.5 degrees.
    file->exifData()["Exif.GPSInfo.GPSLatitude"] = "51/1 30/1 0/1";
    file->exifData()["Exif.Image.Model"] = "Camera";
    file->iptcData()["Iptc.Application2.City"] = "Somewhere";
    file->xmpData()["Xmp.dc.creator"] = "Someone";
    file->writeMetadata();
    return path;
}

// The folder A must exist already, as the writer doesn't create it; the test calls
// photoWithLocation() first. Two pages are drawn so that it can be checked that none is lost.
QByteArray pdfWithInfo(const TempDir& dir) {
    const QByteArray path = dir.path("A/paper.pdf");
    QPdfWriter writer(QString::fromLocal8Bit(path));
    writer.setTitle(QStringLiteral("Secret Title"));
    writer.setCreator(QStringLiteral("Secret Author"));
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("page one"));
    writer.newPage();
    painter.drawText(100, 100, QStringLiteral("page two"));
    painter.end();
    return path;
}

TEST_F(ShareSafelyTest, CopiesLoseHiddenDetailsAndOriginalsStay) {
    const QByteArray photo = photoWithLocation(dir);
    const QByteArray pdf = pdfWithInfo(dir);
    const QByteArray text = dir.writeFile("A/notes.txt", "plain words");
    // Not every file system takes user attributes. If this one doesn't, the check of the copy's
    // attribute is left out below instead of passing for nothing.
    const bool marked = ExtendedAttributes::set(text, "user.xdg.origin.url", "https://example.com/notes.txt");
    const QByteArray photoBefore = readFile(photo);
    const QByteArray pdfBefore = readFile(pdf);

    const QList<QUrl> copies =
        ShareSafely::cleanCopies({FileUrl::fromPath(photo), FileUrl::fromPath(pdf), FileUrl::fromPath(text)});
    // The copies come in the order of the originals, so 0 is the photo, 1 the PDF and 2 the text.
    ASSERT_EQ(copies.size(), 3);
    // Remembered for the clean-up at the end, since all copies of one call share this folder.
    const QByteArray folder = FileUrl::path(FileUrl::parent(copies[0]));
    EXPECT_TRUE(FileUrl::lastComponent(FileUrl::parent(copies[0])).startsWith(u"Kestrove Share "));
    EXPECT_EQ(FileUrl::lastComponent(copies[0]), QStringLiteral("photo.jpg"));

    auto image = Exiv2::ImageFactory::open(FileUrl::path(copies[0]).toStdString());
    image->readMetadata();
    EXPECT_TRUE(image->exifData().empty());
    EXPECT_TRUE(image->iptcData().empty());
    EXPECT_TRUE(image->xmpData().empty());
    // Cleaning must not change the picture: both files are decoded and compared at one pixel,
    // which is enough for an image of a single colour.
    EXPECT_EQ(QImage(QString::fromLocal8Bit(FileUrl::path(copies[0]))).pixelColor(5, 5),
              QImage(QString::fromLocal8Bit(photo)).pixelColor(5, 5));

    QPDF cleaned;
    cleaned.processFile(FileUrl::path(copies[1]).constData());
    // A PDF's title and creator are found through the /Info entry of its trailer, so the entry
    // itself must be gone.
    EXPECT_FALSE(cleaned.getTrailer().hasKey("/Info"));
    EXPECT_EQ(cleaned.getAllPages().size(), 2u);
    EXPECT_FALSE(readFile(FileUrl::path(copies[1])).contains("Secret Title"));

    EXPECT_EQ(readFile(FileUrl::path(copies[2])), "plain words");
    if (marked) {
        EXPECT_FALSE(ExtendedAttributes::get(FileUrl::path(copies[2]), "user.xdg.origin.url"));
    }
    // The originals are untouched.
    EXPECT_EQ(readFile(photo), photoBefore);
    EXPECT_EQ(readFile(pdf), pdfBefore);

    // Two items of one name: the second can't join the first.
    dir.writeFile("B/notes.txt", "other");
    // Both are called notes.txt and would land in the same folder under the same name. The call
    // throws rather than overwrite one or rename it.
    EXPECT_THROW(ShareSafely::cleanCopies({FileUrl::fromPath(text), dir.url("B/notes.txt")}), std::exception);
    removeTree(folder);
}

TEST_F(ShareSafelyTest, TheContextMenuOffersTheCleanCopies) {
    photoWithLocation(dir);
    Wiring::installShare();
    routeCommandsThroughWindows();
    BrowserWindowController* window = BrowserWindowController::open(dir.url("A", true));
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    choose(*pane, "A", {"photo.jpg"});
    std::unique_ptr<QMenu> menu(ContextMenu::build(pane->selectedItems(), pane));
    // It sits in the Share submenu, with the other ways of sharing.
    QMenu* sharing = nullptr;
    for (QAction* action : menu->actions())
        if (action->menu() && action->text() == u"Share") sharing = action->menu();
    ASSERT_TRUE(sharing);
    QAction* share = nullptr;
    for (QAction* action : sharing->actions())
        if (action->objectName() == u"shareSafely:") share = action;
    ASSERT_TRUE(share);
    // The submenu is never shown here, so the signal that opening it would send is sent by hand
    // before the item is triggered.
    Q_EMIT sharing->aboutToShow();
    share->trigger();
    // The copies are made in the background, and the offer menu appears only when they are ready.
    ASSERT_TRUE(waitFor([] { return ShareCommands::lastOffer() != nullptr; }));
    QMenu* offer = ShareCommands::lastOffer();
    QAction* copy = offer->findChild<QAction*>(QStringLiteral("shareSafelyCopy"));
    ASSERT_TRUE(copy);
    copy->trigger();
    const QList<QUrl> copied = FileClipboard::read();
    ASSERT_EQ(copied.size(), 1);
    // The clipboard must hold the cleaned copy: the same name, but not the path of the original.
    EXPECT_NE(FileUrl::path(copied[0]), dir.path("A/photo.jpg"));
    EXPECT_EQ(FileUrl::lastComponent(copied[0]), QStringLiteral("photo.jpg"));
    offer->close();
    removeTree(FileUrl::path(FileUrl::parent(copied[0])));
    closeWindowsAndForget();
}

// The originals are read on the pool of their volume, where a mount that
// stops answering holds back nothing but its own work.
TEST_F(ShareSafelyTest, TheOriginalsAreReadOnThePoolOfTheirVolume) {
    const QByteArray photo = photoWithLocation(dir);
    const QByteArray text = dir.writeFile("A/notes.txt", "plain words");
    // An offer from an earlier test may still be there, so the wait below asks for a different
    // one. The QPointer turns null if the old menu is deleted, so a new menu at the same address
    // isn't taken for it.
    QPointer<QMenu> before = ShareCommands::lastOffer();
    // Must exist before the share command starts, so that the first reads are recorded as well.
    const LookupPools lookups(dir.path("A"));
    ShareCommands::shareSafely(nullptr, {FileUrl::fromPath(photo), FileUrl::fromPath(text)});
    ASSERT_TRUE(waitFor([&] { return ShareCommands::lastOffer() && ShareCommands::lastOffer() != before; }));
    QMenu* offer = ShareCommands::lastOffer();
    // The set names one pool only: a read of the folder's files on any other would add a second
    // name.
    EXPECT_EQ(lookups.of(dir.path("A")), QSet<QString>{LookupPools::volumePool(photo)});
    QAction* copy = offer->findChild<QAction*>(QStringLiteral("shareSafelyCopy"));
    ASSERT_TRUE(copy);
    copy->trigger();
    const QList<QUrl> copied = FileClipboard::read();
    ASSERT_EQ(copied.size(), 2);
    offer->close();
    removeTree(FileUrl::path(FileUrl::parent(copied[0])));
}

} // namespace
} // namespace kestrove::test
