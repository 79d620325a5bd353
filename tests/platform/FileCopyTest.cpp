#include "platform/FileCopy.h"
#include "platform/FileCalls.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <vector>

using namespace kestrove;

namespace {

// Bytes that differ from one mebibyte to the next, so a piece copied twice
// or left out shows.
QByteArray varied(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i >> 20) * 37 + (i & 0xff));
    return data;
}

} // namespace

// A file longer than one copy call (several calls, of growing length) comes
// over whole, with progress told in order up to its size; a stop told by the
// progress leaves no copy behind.
TEST(FileCopy, BigFileIsCopiedWholeWithProgressAndStops) {
    test::TempDir dir;
    const QByteArray data = varied(48 << 20);
    dir.writeFile("big.bin", data);
    FileCalls::Descriptor folder(::open(dir.path().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.isOpen());

    std::vector<int64_t> told;
    ASSERT_EQ(FileCopy::copyItem(folder.get(), "big.bin", folder.get(), "copy.bin",
                                 [&](int64_t copied) {
                                     told.push_back(copied);
                                     return true;
                                 }),
              0);
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.back(), data.size());
    QFile copy(QString::fromUtf8(dir.path("copy.bin")));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll() == data);
    if (told.size() == 1) return; // the volume shares extents: one clone, nothing to stop


    int calls = 0;
    EXPECT_EQ(FileCopy::copyItem(folder.get(), "big.bin", folder.get(), "stopped.bin",
                                 [&](int64_t copied) {
                                     ++calls;
                                     return copied >= data.size();
                                 }),
              ECANCELED);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(test::exists(dir.path("stopped.bin")));
}
