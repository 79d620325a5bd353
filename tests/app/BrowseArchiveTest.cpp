// Browse Contents: an archive unpacked into a read-only copy is shown under
// the archive's own name, with the notice that it is a copy in the header.
#include "App/CommandRouter.h"
#include "Browser/Pane/FolderViewController.h"
#include "Browser/ViewSupport/FileView.h"
#include "Browser/Window/BrowserWindowController.h"
#include "BrowserTestSupport.h"
#include "Design/HeaderControls.h"
#include "Design/HeaderView.h"
#include "Support/BrowsedArchives.h"
#include "Support/DisplayName.h"
#include "common/TestSupport.h"
#include "common/ZipFixture.h"
#include "platform/FileUrl.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// The crumbs the window's navigation bar shows (it holds one pane here).
QStringList crumbTexts(QWidget* window) {
    // The chips are gathered in child order, and the check of the last crumbs below depends on
    // that order.
    QStringList texts;
    for (CrumbChip* chip : window->findChildren<CrumbChip*>())
        if (!chip->isHidden()) texts.append(chip->text()); // the old row is hidden, then deleted
    return texts;
}

} // namespace

TEST(BrowseArchive, TheCopyGoesByTheArchivesNameAndTheHeaderSaysItIsACopy) {
    TempDir dir;
    dir.makeFolder("here");
    // One file at the top and one in a folder, so the steps below can select the first and enter
    // the second.
    writeZip(dir.path("here/arch.zip"), {{"inner/read.txt", "x"}, {"top.txt", "y"}});
    routeCommandsThroughWindows();
    BrowserWindowController* window = BrowserWindowController::open(dir.url("here", true));
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
    // The archive must be among the visible items before it can be selected.
    ASSERT_TRUE(waitFor([&] {
        for (const FileItem& item : pane->visibleItems())
            if (item.name == u"arch.zip") return true;
        return false;
    }));
    pane->select({dir.url("here/arch.zip")}, false);
    // The command goes to the active window's targets, so the pane gets the selection and the
    // focus before perform().
    focus(pane->fileView()->view());
    ASSERT_TRUE(CommandRouter::shared().perform(QStringLiteral("browseArchive:")));
    // Reads the pane's folder anew at each call, so the same test serves for entering the copy
    // here and for leaving it at the end.
    const auto inCopy = [&] { return BrowsedArchives::containing(pane->folder()).has_value(); };
    ASSERT_TRUE(waitFor([&] { return inCopy() && pane->isListed(); }));
    settle();
    HeaderView* header = pane->header();
    ASSERT_TRUE(header);
    auto* subtitle = header->findChild<ElidedLabel*>(QStringLiteral("subtitle"));
    ASSERT_TRUE(subtitle);
    const QString notice = QStringLiteral("Inside “arch.zip” — a read-only copy; drag items out to keep them");
    // The copy's folder is named by a 40-character key. It must be read now, while the pane shows
    // the top of the copy; once inside "inner" the last component would be "inner".
    const QByteArray key = FileUrl::lastPathComponent(FileUrl::standardizedPath(FileUrl::path(pane->folder())));
    ASSERT_EQ(key.size(), 40);
    const auto showsKey = [&](const QString& text) { return text.contains(QString::fromLatin1(key)); };

    struct Step {
        const char* what;
        std::function<void()> act;
        QString title;
        QStringList lastCrumbs;
    };
    // The steps build on each other: each starts where the one before left the pane. The lambdas
    // read pane->folder() only when they run, so "top.txt" and "inner" are both appended to the
    // top of the copy.
    const Step steps[] = {
        {"the copy itself", [] {}, QStringLiteral("arch.zip"), {QStringLiteral("arch.zip")}},
        // A status change (a selection) keeps the notice.
        {"a selection in it",
         [&] { pane->select({FileUrl::appending(pane->folder(), QStringLiteral("top.txt"))}, false); },
         QStringLiteral("arch.zip"),
         {QStringLiteral("arch.zip")}},
        {"a folder inside it",
         [&] { pane->goTo(FileUrl::appending(pane->folder(), QStringLiteral("inner"), true)); },
         QStringLiteral("inner"),
         {QStringLiteral("arch.zip"), QStringLiteral("inner")}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_TRUE(waitFor([&] { return pane->isListed() && header->titleLabel()->text() == step.title; }))
            << header->titleLabel()->text().toStdString();
        // For the selection the wait above is met at once, since the title was "arch.zip" already.
        // This gives the status change time to reach the header before the notice is checked.
        settle();
        EXPECT_EQ(subtitle->text(), notice);
        const QStringList crumbs = crumbTexts(window->window());
        QStringList expected;
        for (const QString& name : step.lastCrumbs)
            expected.append(DisplayName::shown(name));
        // Only the tail is compared, because the crumbs before it depend on where the copy lies.
        // Inside "inner" the last two must be the archive and the folder.
        EXPECT_EQ(crumbs.mid(crumbs.size() - expected.size()), expected)
            << crumbs.join(u'|').toStdString();
        // The key must not show anywhere, including the crumbs left out of the comparison above
        // and the window's title.
        for (const QString& text : crumbs + QStringList{header->titleLabel()->text(), subtitle->text(),
                                                        window->window()->windowTitle()})
            EXPECT_FALSE(showsKey(text)) << text.toStdString();
    }
    // Out of the copy the header tells the status again.
    pane->goTo(dir.url("here", true));
    ASSERT_TRUE(waitFor([&] { return !inCopy() && pane->isListed(); }));
    settle();
    EXPECT_NE(subtitle->text(), notice);
    closeWindowsAndForget();
}
