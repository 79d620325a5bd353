// The pane's Set Custom Icon… and Remove Custom Icon with the desktop's real
// metadata service keeping the icon: what the pane stores, what its listing
// then shows and when each command can be chosen.
#include "metadata/MetadataBus.h"

#include "Browser/Pane/FolderViewController.h"
#include "DeskTestSupport.h"
#include "Operations/OperationCenter.h"
#include "PaneStandIns.h"
#include "common/TestSupport.h"
#include "platform/CustomIcon.h"
#include "platform/FileUrl.h"

#include <QAction>
#include <QImage>
#include <gtest/gtest.h>
#include <memory>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Registered during static initialization, so the bus is up before the first test's SetUp.
// GoogleTest owns and deletes the environment; the variable exists only to make the call run.
const auto* const metadataBus = ::testing::AddGlobalTestEnvironment(new MetadataBus);

// Members are built anew for each test, so no folder, queued answer or beep count carries over.
class CustomIconPaneTest : public ::testing::Test {
protected:
    TempDir dir;
    AnsweringDesk desk;
    int beeps = 0;

    void SetUp() override {
        if (!MetadataBus::unavailable().isEmpty()) GTEST_SKIP() << MetadataBus::unavailable().toStdString();
        test::standInSounds([this] { ++beeps; });
    }
    void TearDown() override {
        waitFor([] { return OperationCenter::shared().changesRunning() == 0; });
        test::standInSounds(nullptr);
    }

    static bool validate(FolderViewController& pane, const QString& command) {
        QAction item(QStringLiteral("-"));
        return pane.validate(command, &item);
    }
    // Returns a copy, which stays usable after the pane relists. An item that is not listed gives
    // nullopt, so the waits below test for presence before reading the icon.
    static std::optional<FileItem> shown(FolderViewController& pane, const QString& name) {
        for (const FileItem& item : pane.visibleItems())
            if (item.name == name) return item;
        return std::nullopt;
    }
};

TEST_F(CustomIconPaneTest, AChosenPictureBecomesTheIconUntilItIsRemoved) {
    dir.writeFile("f/report.txt", "words");
    dir.makeFolder("f/Projects");
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromUtf8(dir.path("pic.png")), "PNG"));
    const QString stored = QString::fromLatin1(CustomIcon::uriOf(dir.path("pic.png")));
    FolderViewController pane(dir.url("f", true));
    // Two items, since pic.png lies beside f and not in it.
    ASSERT_TRUE(waitFor([&] { return pane.isListed() && pane.visibleItems().count() == 2; }));

    for (const QString& name : {QStringLiteral("report.txt"), QStringLiteral("Projects")}) {
        SCOPED_TRACE(name.toStdString());
        const std::optional<FileItem> item = shown(pane, name);
        ASSERT_TRUE(item.has_value());
        pane.select({item->url()}, false);
        EXPECT_TRUE(validate(pane, QStringLiteral("setCustomIcon:")));
        EXPECT_FALSE(validate(pane, QStringLiteral("removeCustomIcon:")));

        // The answer is queued before the command runs, ready for when it asks for a picture.
        desk.answers.push_back({FileUrl::fromPath(dir.path("pic.png"))});
        pane.perform(QStringLiteral("setCustomIcon:"));
        // The pane relists its folder: the item now carries the picture.
        ASSERT_TRUE(waitFor([&] { return shown(pane, name) && shown(pane, name)->customIcon == stored; }));
        // Asks the store itself, so a pane that changed only its own listing would fail here.
        EXPECT_EQ(CustomIcon::read(item->path()), stored);
        pane.select({item->url()}, false);
        EXPECT_TRUE(validate(pane, QStringLiteral("removeCustomIcon:")));

        pane.perform(QStringLiteral("removeCustomIcon:"));
        ASSERT_TRUE(waitFor([&] { return shown(pane, name) && shown(pane, name)->customIcon.isEmpty(); }));
        EXPECT_TRUE(CustomIcon::read(item->path()).isEmpty());
        pane.select({item->url()}, false);
        EXPECT_FALSE(validate(pane, QStringLiteral("removeCustomIcon:")));
    }
    EXPECT_EQ(beeps, 0);
    // The icon is of the first selected item only.
    const std::optional<FileItem> report = shown(pane, QStringLiteral("report.txt"));
    const std::optional<FileItem> projects = shown(pane, QStringLiteral("Projects"));
    pane.select({projects->url(), report->url()}, false);
    desk.answers.push_back({FileUrl::fromPath(dir.path("pic.png"))});
    // Copied before the command, and taken from the pane because its order may differ from the
    // order given to select: first and last here are the pane's own.
    const QList<FileItem> chosen = pane.selectedItems();
    pane.perform(QStringLiteral("setCustomIcon:"));
    ASSERT_TRUE(waitFor([&] { return shown(pane, chosen.first().name)->customIcon == stored; }));
    EXPECT_TRUE(shown(pane, chosen.last().name)->customIcon.isEmpty());
    // Several selected items have no one icon to remove.
    pane.select({projects->url(), report->url()}, false);
    // One of the two still has its icon, so the refusal comes from the number selected and not
    // from a lack of icons.
    EXPECT_FALSE(validate(pane, QStringLiteral("removeCustomIcon:")));
}

} // namespace
