/*
 * Checks how thumbnails are keyed, made, cached and refused, using real files and the one
 * Thumbnails::shared() object. The key tests compare plain values, while the fixture tests mostly
 * go through fetch(), which requests a picture and runs the event loop until the answer is in. A
 * picture can come from memory, from the shared cache on disk or from the file itself, so the
 * cache tests give these sources different colours and read the middle pixel to see which one
 * answered. Memory and disk caches outlive a test, so SetUp() empties both before the next one
 * starts.
 */
#include "Support/Thumbnails.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace kestrove;
using kestrove::test::runFor;
using kestrove::test::waitFor;
using test::TempDir;

namespace {

// The CRC-32 that PNG chunks end with, worked out bit by bit without a table. The mask 0u - (c &
// 1) is all ones when the lowest bit is set and 0 otherwise, so the polynomial is mixed in just
// for set bits. The cast to uchar keeps bytes from 0x80 up from being sign-extended into the upper
// bits.
uint32_t crc(const QByteArray& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (char b : bytes) {
        c ^= uchar(b);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Type, key, a zero byte and value, without the length and checksum of a full chunk. That lets
// png() compute the checksum over it, and lets tests search a stored file for the same bytes.
QByteArray textChunk(const QByteArray& key, const QByteArray& value) {
    return QByteArray("tEXt") + key + '\0' + value;
}

// A PNG as other desktop programs write thumbnails: tEXt chunks after the header.
QByteArray png(const QImage& image, const QList<std::pair<QByteArray, QByteArray>>& texts = {}) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    QByteArray chunks;
    for (const auto& [k, v] : texts) {
        const QByteArray body = textChunk(k, v);
        // The length field counts the data without the 4 type bytes, while the checksum covers
        // both. A 10-byte key with a 20-byte value makes a body of 35 bytes and a length of 31.
        const uint32_t n = body.size() - 4, c = crc(body);
        // Padding to eight hex digits gives exactly four bytes, highest first, as PNG wants them:
        // 31 becomes 0000001f and then the bytes 00 00 00 1F.
        chunks += QByteArray::fromHex(QByteArray::number(n, 16).rightJustified(8, '0'));
        chunks += body;
        chunks += QByteArray::fromHex(QByteArray::number(c, 16).rightJustified(8, '0'));
    }
    // The first 33 bytes are the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13
    // data, 4 checksum). IHDR must stay the first chunk, so the texts go right behind it.
    return out.insert(33, chunks);
}

QImage solid(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QColor centre(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// The result of make() is dereferenced unchecked, so the file has to exist before this is called.
// The item keeps the size and time it was made with; call this again after changing the file.
FileItem itemAt(const QByteArray& path) {
    return *FileItem::make(FileUrl::fromPath(path));
}

class ThumbnailsTest : public ::testing::Test {
protected:
    // With the scale fixed at 1, a requested size of 64 means 64 pixels, which the expected sizes
    // and cache folders below rely on.
    void SetUp() override {
        Thumbnails::shared().cancelAll();
        Thumbnails::shared().clearMemoryCache();
        Thumbnails::shared().setScaleOverride(1);
        // Deletes the whole cache tree before each fixture test, so the root must be a folder that
        // the test run may lose.
        test::removeTree(Thumbnails::DiskCache::root());
    }
    void TearDown() override { Thumbnails::shared().setScaleOverride(0); }

    // Requests a picture and waits for its answer (none when none came).
    std::optional<QImage> fetch(const FileItem& item, double size, bool picturesOnly = true) {
        std::optional<QImage> answer;
        Thumbnails::shared().request(item, size, picturesOnly, [&](const QImage& image) { answer = image; });
        // Stops on an answer or once nothing is pending, so a refused request needn't wait out the
        // time limit. The count covers the whole shared object, so another test's leftover request
        // would prolong the wait; SetUp() cancels those.
        waitFor([&] { return answer || Thumbnails::shared().pendingCount() == 0; });
        // An answer may still be queued when the pending count reaches 0. This pass lets it arrive
        // before the local variable is returned.
        QCoreApplication::processEvents();
        return answer;
    }

    TempDir dir;
};

TEST(ThumbnailKeys, PathFullModificationTimeTruncatedSizeAndPicturesOnly) {
    FileItem item;
    item.parent = FileUrl::fromPath("/data/My Photos", true);
    item.name = "a.jpg";
    // A quarter of a second is exact in binary, so the key's text has no rounding digits.
    item.modified = Date::fromUnix(1700000000.25);
    EXPECT_EQ(Thumbnails::key(item, 64, false), "/data/My%20Photos/a.jpg|1700000000.25|64");
    // Sizes are cut, not rounded: 63.2 and 63.9 both give 63. The flag for pictures only adds
    // "|p", so the two kinds of request don't share an entry.
    EXPECT_EQ(Thumbnails::key(item, 63.2, true), Thumbnails::key(item, 63.9, true));
    EXPECT_EQ(Thumbnails::key(item, 63.9, true), "/data/My%20Photos/a.jpg|1700000000.25|63|p");
    EXPECT_NE(Thumbnails::key(item, 64, false), Thumbnails::key(item, 256, false));
    FileItem saved = item;
    saved.modified = Date::fromUnix(1700000000.5); // within the same second
    EXPECT_NE(Thumbnails::key(item, 64, false), Thumbnails::key(saved, 64, false));
    saved.modified = Date::fromUnix(1700000000);
    EXPECT_EQ(Thumbnails::key(saved, 64, false), "/data/My%20Photos/a.jpg|1700000000.0|64");
}

TEST(ThumbnailKeys, SharedCacheNamesFollowTheDesktopConvention) {
    EXPECT_EQ(Thumbnails::DiskCache::uri("/home/jens/photos/me.png"), "file:///home/jens/photos/me.png");
    // The name is the MD5 of the URI in hex. The escaping therefore has to match other programs'
    // byte for byte, or their thumbnails would not be found.
    EXPECT_EQ(Thumbnails::DiskCache::fileName("file:///home/jens/photos/me.png"),
              "c6ee772d9e49320e97ec29a7eb5b1697.png");
    // Paths are escaped as raw bytes, not as text: 0xFF is not valid UTF-8 and still becomes %FF.
    // Slashes stay as they are.
    EXPECT_EQ(Thumbnails::DiskCache::uri("/a b/100%#\xff.png"), "file:///a%20b/100%25%23%FF.png");
    // The smallest folder that covers the size is chosen: 128 still fits "normal", 129 moves up to
    // "large". Sizes above 1024 stay in "xx-large", the largest.
    const struct {
        int pixels;
        QByteArray folder;
    } sizes[] = {{1, "normal"},    {128, "normal"},    {129, "large"},    {256, "large"},
                 {512, "x-large"}, {1024, "xx-large"}, {4000, "xx-large"}};
    for (const auto& s : sizes)
        EXPECT_EQ(Thumbnails::DiskCache::folderName(s.pixels), s.folder) << s.pixels;
}

TEST(ThumbnailKeys, WhichItemsGetAPicture) {
    auto file = [](const QString& name, int64_t size, uint32_t flags = 0,
                   FileItem::Kind kind = FileItem::Kind::file) {
        FileItem f;
        f.parent = FileUrl::fromPath("/data", true);
        f.name = name;
        f.size = size;
        f.flags = flags;
        f.kind = kind;
        return f;
    };
    // The a.jpg rows vary size, flag or kind under one name, and the rows after them vary the name
    // at a fixed 100 bytes. Sizes count from 1 to 1,999,999,999 bytes; 0 and 2,000,000,000 are
    // both out.
    const struct {
        FileItem item;
        bool wanted;
    } cases[] = {
        {file("a.jpg", 1), true},
        {file("a.jpg", 1'999'999'999), true},
        {file("a.jpg", 0), false},
        {file("a.jpg", 2'000'000'000), false},
        {file("a.jpg", 100, FileItem::datalessFlag), false},
        {file("a.jpg", 100, 0, FileItem::Kind::folder), false},
        {file("a.jpg", 100, 0, FileItem::Kind::symlink), false},
        {file("a.pdf", 100), true},
        {file("a.mp4", 100), true},
        {file("a.txt", 100), false},
        {file("noextension", 100), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Thumbnails::wants(c.item), c.wanted) << c.item.name.toStdString();
    FileItem server = file("a.jpg", 100);
    server.parent = QUrl("kestrove-remote:/.kestrove-remote/0F0F/");
    Thumbnails::shared().setRemoteSource(nullptr); // an earlier test may have installed one
    EXPECT_FALSE(Thumbnails::wants(server)); // no remote previews layer
}

TEST_F(ThumbnailsTest, MakesStoresAndReusesTheSharedCache) {
    const QByteArray path = dir.writeFile("photo.png", png(solid(400, 300, Qt::green)));
    const FileItem item = itemAt(path);
    const QByteArray uri = Thumbnails::DiskCache::uri(path);
    // At scale 1 a 64-pixel request falls in the "normal" folder, whose pictures are up to 128
    // pixels. Hence a 400 × 300 source gives 64 × 48 as the answer and 128 × 96 on disk.
    const QByteArray stored =
        Thumbnails::DiskCache::root() + "/normal/" + Thumbnails::DiskCache::fileName(uri);
    // The tag on disk holds whole seconds, although the key in memory keeps the fraction.
    const int64_t mtime = int64_t(item.modified.unixSeconds());

    auto first = fetch(item, 64);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(64, 48));
    EXPECT_EQ(centre(*first), QColor(Qt::green));

    // On disk (stored once the picture is on its way): 128 pixels, tagged,
    // only for its owner.
    ASSERT_TRUE(waitFor([&] { return test::exists(stored); }));
    EXPECT_EQ(test::statOf(stored).st_mode & 0777, 0600u);
    EXPECT_EQ(QImageReader(QString::fromUtf8(stored)).size(), QSize(128, 96));
    const QByteArray bytes = test::readFile(stored);
    EXPECT_TRUE(bytes.contains(textChunk("Thumb::URI", uri)));
    EXPECT_TRUE(bytes.contains(textChunk("Thumb::MTime", QByteArray::number(mtime))));
    // No temporary file may be left beside the stored picture.
    EXPECT_TRUE(test::hasTemporaryNames(Thumbnails::DiskCache::root() + "/normal") == false);

    // Another program's picture with matching tags is used as it is.
    const QByteArray others =
        png(solid(128, 96, Qt::red), {{"Thumb::URI", uri}, {"Thumb::MTime", QByteArray::number(mtime)}});
    ASSERT_TRUE(test::removeTree(stored));
    {
        // The inner block closes the file, so its bytes are written out before the next fetch
        // reads them.
        QFile f(QString::fromUtf8(stored));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(others);
    }
    // Without this the green picture in memory would answer and the file on disk would not be
    // looked at.
    Thumbnails::shared().clearMemoryCache();
    auto reused = fetch(item, 64);
    ASSERT_TRUE(reused);
    EXPECT_EQ(centre(*reused), QColor(Qt::red));

    // One whose modification time is not the file's is made again and replaced.
    const QByteArray stale =
        png(solid(128, 96, Qt::red), {{"Thumb::URI", uri}, {"Thumb::MTime", QByteArray::number(mtime - 60)}});
    {
        QFile f(QString::fromUtf8(stored));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(stale);
    }
    Thumbnails::shared().clearMemoryCache();
    auto remade = fetch(item, 64);
    ASSERT_TRUE(remade);
    EXPECT_EQ(centre(*remade), QColor(Qt::green));
    // The answer comes before the new thumbnail is stored, so this has to wait. The stale file
    // carries a time 60 seconds older and can't satisfy the check by itself.
    EXPECT_TRUE(waitFor(
        [&] { return test::readFile(stored).contains(textChunk("Thumb::MTime", QByteArray::number(mtime))); }));

    // Saving the file (a new modification time) asks for a new picture.
    QFile(QString::fromUtf8(path)).remove();
    dir.writeFile("photo.png", png(solid(300, 300, Qt::blue)));
    // Moves the time 100 seconds on, since a save within the same second would leave the
    // whole-second tag on disk matching.
    struct timeval times[2] = {{mtime + 100, 0}, {mtime + 100, 0}};
    ASSERT_EQ(::utimes(path.constData(), times), 0);
    // The memory cache is deliberately left filled here: the new time gives a new key. The item is
    // made afresh because the old one still holds the old time.
    auto changed = fetch(itemAt(path), 64);
    ASSERT_TRUE(changed);
    EXPECT_EQ(centre(*changed), QColor(Qt::blue));
}

// A second visit: pictures whose thumbnails are in the shared cache are
// drawn from it, also from a larger size another program made, and never
// read again (here each picture is replaced by bytes that can't be decoded,
// keeping its size and modification time).
TEST_F(ThumbnailsTest, PicturesInTheSharedCacheAreDrawnWithoutDecodingThemAgain) {
    const struct {
        const char* name;
        QColor color;
    } pictures[] = {{"a.png", Qt::green}, {"b.png", Qt::blue}, {"c.png", Qt::yellow}};
    QList<FileItem> items;
    for (const auto& picture : pictures) {
        const QByteArray path = dir.writeFile(picture.name, png(solid(400, 300, picture.color)));
        items.append(itemAt(path));
        ASSERT_TRUE(fetch(items.last(), 64)) << picture.name;
        const QByteArray stored = Thumbnails::DiskCache::root() + "/normal/" +
                                  Thumbnails::DiskCache::fileName(Thumbnails::DiskCache::uri(path));
        // Storing happens after the answer, so each thumbnail must be on disk before its source is
        // overwritten below.
        ASSERT_TRUE(waitFor([&] { return test::exists(stored); })) << picture.name;
    }
    // Only an x-large thumbnail, as another program may have made it.
    const QByteArray other = dir.writeFile("other.png", png(solid(400, 300, Qt::green)));
    const FileItem otherItem = itemAt(other);
    const QByteArray otherURI = Thumbnails::DiskCache::uri(other);
    const QByteArray mtime = QByteArray::number(int64_t(otherItem.modified.unixSeconds()));
    ASSERT_TRUE(QDir().mkpath(QString::fromUtf8(Thumbnails::DiskCache::root() + "/x-large")));
    {
        QFile f(QString::fromUtf8(Thumbnails::DiskCache::root() + "/x-large/" +
                                  Thumbnails::DiskCache::fileName(otherURI)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Red here against green in the source tells the two apart. This file is not fetched
        // before its bytes are replaced, so a red answer can come just from this thumbnail.
        f.write(png(solid(512, 384, Qt::red), {{"Thumb::URI", otherURI}, {"Thumb::MTime", mtime}}));
    }
    items.append(otherItem);

    for (const FileItem& item : items) {
        const QByteArray path = FileUrl::path(item.url());
        const int64_t seconds = int64_t(item.modified.unixSeconds());
        QFile f(QString::fromUtf8(path));
        // ReadWrite does not truncate, so writing item.size bytes replaces the content in place
        // and leaves the size as it was.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(QByteArray(int(item.size), 'x'));
        // Closing writes out the buffered bytes, which sets a new modification time. It must come
        // before utimes(), or the restored time would be lost.
        f.close();
        // Restores the whole seconds and drops the fraction, which is enough to match the tag on
        // disk.
        struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimes(path.constData(), times), 0);
    }
    Thumbnails::shared().clearMemoryCache();
    const QColor expected[] = {Qt::green, Qt::blue, Qt::yellow, Qt::red};
    for (qsizetype i = 0; i < items.size(); ++i) {
        const std::optional<QImage> again = fetch(itemAt(FileUrl::path(items[i].url())), 64);
        ASSERT_TRUE(again) << items[i].name.toStdString();
        EXPECT_EQ(again->size(), QSize(64, 48));
        EXPECT_EQ(centre(*again), expected[i]) << items[i].name.toStdString();
    }
    // The larger picture served the request; nothing smaller was made from the file.
    EXPECT_FALSE(
        test::exists(Thumbnails::DiskCache::root() + "/normal/" + Thumbnails::DiskCache::fileName(otherURI)));
}

TEST_F(ThumbnailsTest, RequestsForAPendingKeyShareOneGenerationAndAllGetTheAnswer) {
    const QByteArray path = dir.writeFile("photo.png", png(solid(200, 100, Qt::green)));
    const FileItem item = itemAt(path);
    // The counter belongs to the shared object and includes earlier tests, so the checks compare
    // against this starting value.
    const int before = Thumbnails::shared().generationsStarted();
    int calls = 0;
    auto count = [&](const QImage& image) { calls += !image.isNull(); };
    Thumbnails::shared().request(item, 64, true, count);
    // 64.7 is cut to 64 and so has the same key as the request before it.
    Thumbnails::shared().request(item, 64.7, true, count);
    auto* context = new QObject();
    Thumbnails::shared().request(item, 64, true, context, count);
    delete context; // a caller that went away is not called
    EXPECT_EQ(Thumbnails::shared().generationsStarted(), before + 1);
    ASSERT_TRUE(waitFor([&] { return calls == 2; }));
    // One more pass gives a wrong third call, such as one for the deleted context, the chance to
    // show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 2);
    // Now cached: answered before request() returns.
    Thumbnails::shared().request(item, 64, true, count);
    // No events run between the request and this check, so the third call must have been made
    // inside request().
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(Thumbnails::shared().generationsStarted(), before + 1);
    // Another size is another picture.
    Thumbnails::shared().request(item, 256, true, count);
    EXPECT_EQ(Thumbnails::shared().generationsStarted(), before + 2);
    ASSERT_TRUE(waitFor([&] { return calls == 4; }));
}

TEST_F(ThumbnailsTest, CancelAllDropsPendingAnswersAndKeepsCachedPictures) {
    const QByteArray a = dir.writeFile("a.png", png(solid(50, 50, Qt::green)));
    const QByteArray b = dir.writeFile("b.png", png(solid(50, 50, Qt::blue)));
    ASSERT_TRUE(fetch(itemAt(a), 32));
    int calls = 0;
    Thumbnails::shared().request(itemAt(b), 32, true, [&](const QImage&) { ++calls; });
    Thumbnails::shared().cancelAll();
    EXPECT_EQ(Thumbnails::shared().pendingCount(), 0);
    // The condition is never true, so this just runs the event loop for the given time, in which a
    // late answer would be counted.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(calls, 0);
    Thumbnails::shared().request(itemAt(a), 32, true, [&](const QImage&) { ++calls; });
    EXPECT_EQ(calls, 1); // still in memory
    // Cancelling must not leave the key marked as pending or failed: the same picture can be asked
    // for again.
    auto again = fetch(itemAt(b), 32);
    ASSERT_TRUE(again);
    EXPECT_EQ(centre(*again), QColor(Qt::blue));
}

TEST_F(ThumbnailsTest, HostileAndUnreadableFilesGiveNoPictureAndNeverHang) {
    // Both the longer side and the pixel count are limited. 32769 × 10 is few pixels but one too
    // wide for a side of 32768. 20000 × 20000 has allowed sides but 400,000,000 pixels, while
    // 14142 × 14142 passes with 199,996,164.
    const struct {
        QSize size;
        bool acceptable;
    } sizes[] = {{{1, 1}, true},       {{32768, 6000}, true},   {{0, 10}, false},      {{10, -1}, false},
                 {{32769, 10}, false}, {{20000, 20000}, false}, {{14142, 14142}, true}};
    for (const auto& s : sizes)
        EXPECT_EQ(Thumbnails::pictureSizeAcceptable(s.size), s.acceptable) << s.size.width();

    // A PNG whose header claims 60,000 × 60,000 pixels: refused from the header.
    QByteArray header = png(solid(1, 1, Qt::black));
    // Width and height follow the 8-byte signature and the 4-byte length and type of IHDR, so they
    // start at offset 16. Each takes four bytes, highest first, and 0000EA60 is 60,000.
    header.replace(16, 8, QByteArray::fromHex("0000EA600000EA60"));
    const QByteArray huge = dir.writeFile("huge.png", header);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(Thumbnails::makePicture(huge, 128));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(fetch(itemAt(huge), 64));
    // It is remembered as failing, in this program's own fail folder.
    EXPECT_TRUE(test::exists(Thumbnails::DiskCache::failFile(Thumbnails::DiskCache::uri(huge))));

    // Starts with the genuine PNG signature, so a check of the first bytes alone would accept it.
    const QByteArray broken = dir.writeFile("broken.png", "\x89PNG\r\n\x1a\n not really");
    EXPECT_FALSE(Thumbnails::makePicture(broken, 128));
    // A plain blocking open of a pipe for reading waits until someone opens it for writing. Nobody
    // does here, so such an open would hang the test.
    const QByteArray fifo = dir.path("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_FALSE(Thumbnails::makePicture(fifo, 128));
    EXPECT_FALSE(Thumbnails::makePdfPage(fifo, 128));
    const QByteArray link = dir.makeSymlink("link.png", dir.path("broken.png"));
    EXPECT_FALSE(Thumbnails::makePicture(link, 128));
}

// Server files come as local copies from the remote previews layer.
class FakeRemote : public RemoteThumbnailSource {
public:
    QUrl copy;
    int asked = 0;
    bool wantsThumbnail(const FileItem& item) const override {
        return item.kind == FileItem::Kind::file && item.size >= 1 && item.size <= 12'000'000;
    }
    // Answers through the event loop, after local() has returned, as a real download would. The
    // address is copied at the time of the call, so changing it later does not alter an answer
    // already on its way.
    void local(const FileItem&, std::function<void(std::optional<QUrl>)> done) override {
        ++asked;
        QMetaObject::invokeMethod(
            qApp, [done, copy = copy] { done(copy); }, Qt::QueuedConnection);
    }
};

TEST_F(ThumbnailsTest, ServerItemsUseTheirLocalCopyUnderTheirOwnKey) {
    auto remote = std::make_shared<FakeRemote>();
    remote->copy = FileUrl::fromPath(dir.writeFile("copy.png", png(solid(90, 60, Qt::green))));
    Thumbnails::shared().setRemoteSource(remote);
    FileItem server;
    server.parent = QUrl("kestrove-remote:/.kestrove-remote/0D1E/pics/");
    server.name = "a.png";
    server.size = 100;
    EXPECT_TRUE(Thumbnails::wants(server));

    int calls = 0;
    auto count = [&](const QImage& image) { calls += !image.isNull(); };
    Thumbnails::shared().request(server, 64, true, count);
    Thumbnails::shared().request(server, 64, true, count);
    ASSERT_TRUE(waitFor([&] { return calls == 2; }));
    // The second request came while the first was pending, so the two share one local copy as well
    // as one picture.
    EXPECT_EQ(remote->asked, 1);
    Thumbnails::shared().request(server, 64, true, count); // cached under the server item's key
    EXPECT_EQ(calls, 3);

    FileItem folder = server, big = server;
    folder.name = "sub", folder.kind = FileItem::Kind::folder;
    // One byte above the limit in wantsThumbnail(). Both this item and the folder must be refused
    // before local() is called, which the unchanged count shows.
    big.name = "big.png", big.size = 12'000'001;
    EXPECT_FALSE(Thumbnails::wants(folder));
    EXPECT_FALSE(fetch(folder, 64));
    EXPECT_FALSE(fetch(big, 64));
    EXPECT_EQ(remote->asked, 1);

    // A copy that cannot be had: no answer.
    remote->copy = dir.url("missing.png");
    // A new name gives a new key; a.png would be answered from memory without asking for the
    // missing copy.
    server.name = "b.png";
    EXPECT_FALSE(fetch(server, 64));
    // The source is held by the shared object and would otherwise still be installed for later
    // tests.
    Thumbnails::shared().setRemoteSource(nullptr);
}

TEST_F(ThumbnailsTest, PdfFirstPageOnWhite) {
    const QByteArray path = dir.path("doc.pdf");
    {
        QPdfWriter writer(QString::fromUtf8(path));
        writer.setPageSize(QPageSize(QPageSize::A4));
        // The painter is declared after the writer and so is destroyed first, which ends the
        // painting. The PDF is complete when the block closes.
        QPainter painter(&writer);
        painter.fillRect(QRect(0, 0, 200, 200), Qt::black);
    }
    auto page = Thumbnails::makePdfPage(path, 128);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->height(), 128);
    // A4 is 210 × 297 mm, so a height of 128 gives a width of about 90.5; the tolerance allows for
    // rounding either way.
    EXPECT_NEAR(page->width(), 128 * 210.0 / 297, 1.5);
    // Nothing was painted in this corner, so white here means the page was laid on a white ground.
    EXPECT_EQ(page->pixelColor(page->width() - 2, page->height() - 2), QColor(Qt::white));
    auto fetched = fetch(itemAt(path), 64);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->height(), 64);
}

TEST_F(ThumbnailsTest, VideoFramesComeFromAChildProgramWithATimeLimit) {
    const QByteArray video = dir.writeFile("clip.mp4", "not decoded by us");
    const QByteArray frame = dir.writeFile("frame.png", png(solid(320, 180, Qt::magenta)));
    const QByteArray bin = dir.makeFolder("bin");
    const QByteArray oldPath = qgetenv("PATH");

    // A stand-in that answers with a frame and records its arguments.
    const QByteArray args = dir.path("args");
    // Writes one argument per line, so the check below, with a line break on both sides, matches a
    // whole argument and not a part of one.
    dir.writeFile("bin/ffmpeg",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\nexec cat '" + frame + "'\n");
    ::chmod((bin + "/ffmpeg").constData(), 0755);
    qputenv("PATH", bin);
    auto image = Thumbnails::makeVideoFrame(video, 128);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(128, 72));
    EXPECT_TRUE(test::readFile(args).contains("\nfile:" + video + "\n"));

    // One that never answers is stopped at the limit.
    dir.writeFile("bin/ffmpeg", "#!/bin/sh\nexec sleep 60\n");
    QElapsedTimer timer;
    timer.start();
    // The script would sleep for 60 seconds, so finishing within 20 shows that the limit of 300 ms
    // ended the wait and not the script. The wide margin allows for slow machines.
    EXPECT_FALSE(Thumbnails::makeVideoFrame(video, 128, 300));
    EXPECT_LT(timer.elapsed(), 20000);
    qputenv("PATH", oldPath);
}

} // namespace
