/*
 * Checks how a cloud status is decided from values already read plus the file's flags, which paths
 * count as cloud storage, and what a real local file reads as. The decision table hands made-up
 * values straight to decide, so no sync service is needed; the last test goes through read with a
 * temporary file. Rows that set several values at once pin which one wins.
 */
#include "FileCore/CloudStatus.h"

#include "platform/FileName.h"
#include "platform/SupportPaths.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace kestrove;
using kestrove::test::TempDir;
using Values = CloudStatus::Values;

TEST(CloudStatus, DecisionOverReadValues) {
    // The flag counts as a single bit: 0x2 set beside it changes nothing, and 0x8000 without it
    // still gives local.
    constexpr uint32_t dataless = CloudStatus::datalessFlag;
    // Starts each row from default values marked as synced, so a row names only what it changes.
    // The optional matches the table's column, where nullopt means the values could not be read.
    auto synced = [](auto change) {
        Values v;
        v.isUbiquitous = true;
        change(v);
        return std::optional<Values>(v);
    };
    const struct {
        const char* what;
        std::optional<Values> values;
        uint32_t flags;
        CloudStatus expected;
    } cases[] = {
        {"unreadable, dataless", std::nullopt, dataless, CloudStatus::cloudOnly()},
        {"unreadable", std::nullopt, 0, CloudStatus::local()},
        {"placeholder outside a synced folder", Values{}, dataless | 0x2, CloudStatus::cloudOnly()},
        {"plain local item", Values{}, 0x8000, CloudStatus::local()},
        {"conflict wins over an upload error", synced([](Values& v) {
             v.hasUnresolvedConflicts = true;
             v.uploadingError = QStringLiteral("Quota");
         }),
         0, CloudStatus::conflict()},
        {"upload error before download error", synced([](Values& v) {
             v.uploadingError = QStringLiteral("Up");
             v.downloadingError = QStringLiteral("Down");
         }),
         0, CloudStatus::error(QStringLiteral("Up"))},
        {"download error", synced([](Values& v) { v.downloadingError = QStringLiteral("Down"); }), 0,
         CloudStatus::error(QStringLiteral("Down"))},
        {"downloading wins over not-downloaded", synced([](Values& v) {
             v.isDownloading = true;
             v.isUploading = true;
             v.downloadingStatus = CloudStatus::notDownloaded;
         }),
         0, CloudStatus::downloading()},
        {"uploading", synced([](Values& v) { v.isUploading = true; }), 0, CloudStatus::uploading()},
        {"not downloaded", synced([](Values& v) { v.downloadingStatus = CloudStatus::notDownloaded; }), 0,
         CloudStatus::cloudOnly()},
        {"current, dataless", synced([](Values& v) { v.downloadingStatus = QStringLiteral("Current"); }),
         dataless, CloudStatus::cloudOnly()},
        {"current", synced([](Values& v) { v.downloadingStatus = QStringLiteral("Current"); }), 0,
         CloudStatus::local()},
        {"nothing set", synced([](Values&) {}), 0, CloudStatus::local()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudStatus::decide(c.values, c.flags), c.expected) << c.what;

    // The table relies on equality, so equality must look at the progress and the error text and
    // not just at the kind of status.
    EXPECT_NE(CloudStatus::downloading(0.5), CloudStatus::downloading());
    EXPECT_NE(CloudStatus::error(QStringLiteral("a")), CloudStatus::error(QStringLiteral("b")));
    EXPECT_NE(CloudStatus::downloading(), CloudStatus::uploading());
}

TEST(CloudStatus, CloudPaths) {
    // Built on the real home folder, because the same subfolders under another home must not
    // match. The two cloud folders themselves are not cloud paths, only what lies below them, and
    // letter case matters.
    const QString home = FileName::decode(SupportPaths::home());
    const struct {
        QString path;
        bool expected;
    } cases[] = {
        {home + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs/a.txt"), true},
        {home + QStringLiteral("/Library/CloudStorage/Drive/b"), true},
        {home + QStringLiteral("/Library/CloudStorage"), false},
        {home + QStringLiteral("/Library/Mobile Documents"), false},
        {home + QStringLiteral("/library/CloudStorage/x"), false},
        {QStringLiteral("/home/someone-else/Library/CloudStorage/x"), false},
        {QStringLiteral("/tmp/x"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudStatus::isCloudPath(c.path), c.expected) << qPrintable(c.path);
}

TEST(CloudStatus, LocalFiles) {
    TempDir dir;
    // writeFile gives the full path while url takes a relative one, so the folder and the slash
    // after it are cut off.
    const QUrl file = dir.url(dir.writeFile("a.txt", "x").mid(dir.path().size() + 1));
    EXPECT_EQ(CloudStatus::read(file, 0), CloudStatus::local());
    EXPECT_EQ(CloudStatus::read(file, CloudStatus::datalessFlag), CloudStatus::cloudOnly());
    EXPECT_TRUE(CloudStatus::isDataless(0x40000000));
    EXPECT_FALSE(CloudStatus::isDataless(0x8002));
}
