// Apple's sparse images written as the format lays them out (the header's
// table, further index nodes, bands in the order written), converted back
// into the disk they hold; damaged ones are refused, not half-copied.
#include "platform/SparseImage.h"
#include "common/SparseImageFixture.h"
#include "common/TestSupport.h"

#include <QFile>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrove::test {
namespace {

// Converts the image; the outcome, and the copy's bytes when done.
std::pair<SparseImage::Outcome, QByteArray> converted(const TempDir& dir, const QByteArray& image) {
    dir.writeFile("image.sparseimage", image);
    const int in = ::open(dir.path("image.sparseimage").constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dir.path("disk.img").constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const SparseImage::Outcome outcome = SparseImage::convert(in, out);
    ::close(in);
    ::close(out);
    return {outcome, readFile(dir.path("disk.img"))};
}

TEST(SparseImage, TheDiskComesBackWithUnwrittenBandsAsZeros) {
    TempDir dir;
    // Five sectors in bands of two: bands 3 (its last sector past the disk's end), then 1; band 2 never
    // written.
    const QByteArray raw = distinctSectors(5);
    const auto [outcome, copy] = converted(dir, sparseImage(raw, 2, {3, 1}));
    ASSERT_EQ(outcome, SparseImage::Outcome::done);
    QByteArray expected = raw;
    expected.replace(1024, 1024, QByteArray(1024, '\0'));
    EXPECT_TRUE(copy == expected) << copy.size() << " bytes";
    const int fd = ::open(dir.path("image.sparseimage").constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(SparseImage::diskSize(fd), 5 * 512);
    ::close(fd);

    // A disk larger than one table holds: 1010 bands of one sector, the last two after an index node.
    QList<quint32> all;
    for (quint32 n = 1010; n >= 1; --n)
        all.append(n);
    const QByteArray large = distinctSectors(1010);
    const auto [chained, whole] = converted(dir, sparseImage(large, 1, all));
    ASSERT_EQ(chained, SparseImage::Outcome::done);
    EXPECT_TRUE(whole == large) << whole.size() << " bytes";
}

TEST(SparseImage, OtherFilesAndDamagedTablesAreRefused) {
    const QByteArray raw = distinctSectors(4);
    const QByteArray good = sparseImage(raw, 2, {1, 2});
    QByteArray pastEnd = sparseImage(raw, 2, {1, 2});
    pastEnd.replace(64 + 4, 4, bigEndianBytes(3, 4)); // a band beyond the disk
    QByteArray selfLoop = sparseImage(raw, 1, {1, 2, 3, 4}, 2);
    selfLoop.replace(4096 + 2 * 512 + 12, 8,
                     bigEndianBytes(4096 + 2 * 512 - 512, 8)); // the node names one before it
    QByteArray noSize = good;
    noSize.replace(16, 4, bigEndianBytes(0, 4));
    noSize.replace(28, 8, bigEndianBytes(0, 8));
    const struct {
        const char* what;
        QByteArray image;
        SparseImage::Outcome outcome;
    } cases[] = {
        {"a disk image of another kind", raw, SparseImage::Outcome::notSparse},
        {"only the signature", "sprs", SparseImage::Outcome::notSparse},
        {"no disk size", noSize, SparseImage::Outcome::notSparse},
        {"the last band cut short", good.chopped(1), SparseImage::Outcome::damaged},
        {"a band beyond the disk", pastEnd, SparseImage::Outcome::damaged},
        {"an index node pointing back", selfLoop, SparseImage::Outcome::damaged},
    };
    TempDir dir;
    for (const auto& c : cases)
        EXPECT_EQ(converted(dir, c.image).first, c.outcome) << c.what;
}

} // namespace
} // namespace kestrove::test
