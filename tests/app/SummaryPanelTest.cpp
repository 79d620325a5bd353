#include "Support/Preferences.h"
#include "Tools/Small/SummaryPanel.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <gtest/gtest.h>

using namespace kestrove;

namespace {

class SummaryPanelTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (SummaryPanel* panel : SummaryPanel::openPanels())
            panel->close();
        test::runFor(10);
    }
};

} // namespace

TEST_F(SummaryPanelTest, APanelShowsAtOnceWaitingForItsSummary) {
    SummaryPanel* panel = SummaryPanel::show(FileUrl::fromPath("/docs/Lease.pdf"));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Summary \u2014 Lease.pdf"));
    EXPECT_EQ(panel->text(), L("Reading…"));
    EXPECT_EQ(panel->size(), SummaryPanel::initialSize);
    auto* footnote = panel->findChild<QLabel*>(QStringLiteral("SummaryFootnote"));
    ASSERT_NE(footnote, nullptr);
    EXPECT_EQ(footnote->text(), L("Made on this computer. Nothing was sent anywhere."));
    EXPECT_TRUE(panel->textLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(SummaryPanel::openPanels(), (QList<SummaryPanel*>{panel}));
}

TEST_F(SummaryPanelTest, PanelsAreIndependentAndLeaveTheListWhenClosed) {
    const QUrl url = FileUrl::fromPath("/docs/Same.txt");
    SummaryPanel* first = SummaryPanel::show(url);
    SummaryPanel* second = SummaryPanel::show(url);
    ASSERT_NE(first, second);
    EXPECT_EQ(SummaryPanel::openPanels(), (QList<SummaryPanel*>{first, second}));
    second->set(QStringLiteral("Second"));
    EXPECT_EQ(first->text(), L("Reading…"));

    QPointer<SummaryPanel> closed(first);
    first->close();
    test::runFor(10);
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(SummaryPanel::openPanels(), (QList<SummaryPanel*>{second}));
    EXPECT_TRUE(second->isVisible());
}

TEST_F(SummaryPanelTest, TheWindowFitsItsText) {
    SummaryPanel* panel = SummaryPanel::show(FileUrl::fromPath("/docs/a.txt"));
    panel->set(QStringLiteral("• Short."));
    const QSize small = panel->size();
    EXPECT_LT(small.width(), SummaryPanel::initialSize.width());
    EXPECT_LT(small.height(), SummaryPanel::initialSize.height());

    QString long_;
    for (int i = 0; i < 40; ++i)
        long_ += QStringLiteral("Every sentence of this summary adds a few more words. ");
    panel->set(long_);
    test::runFor(10);
    EXPECT_GT(panel->height(), SummaryPanel::initialSize.height());
    EXPECT_LE(panel->textLabel()->width(), SummaryPanel::textWidth);
    EXPECT_GE(panel->textLabel()->height(),
              panel->textLabel()->heightForWidth(panel->textLabel()->width()) - 1);
    EXPECT_LE(panel->width(), SummaryPanel::textWidth + 36 + 2);
}
