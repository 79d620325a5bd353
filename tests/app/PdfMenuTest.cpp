// The "PDF" menu: which commands the selection of the host pane enables, its
// place and items in the File menu, and a command run through the router.
#include "AlertAnswers.h"
#include "App/CommandRouter.h"
#include "App/MainMenu.h"
#include "Browser/Pane/FolderViewController.h"
#include "FileCore/FileItem.h"
#include "FileOps/Trash/TrashCan.h"
#include "Operations/OperationCenter.h"
#include "Pdf/PdfActions.h"
#include "Pdf/PdfMenu.h"
#include "PdfTestFixtures.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;
using namespace kestrove::test;

namespace {

// Runs the PDF commands against a live folder pane. The fixture fills folder “f” with PDFs,
// pictures, a text file and a folder named like a PDF, shows a pane on it and makes that pane the
// host of the shared PdfActions. Tests then change the selection and look at what the actions, a
// menu or the CommandRouter make of it. PdfActions and CommandRouter live as long as the process,
// so pointers to a test's own objects are taken out of them again when the test ends.
class PdfMenuTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<FolderViewController> pane;

    void SetUp() override {
        // The page counts matter later: the sheets' texts are worked out from one page in a.pdf
        // and two in b.PDF. The upper-case suffix checks that the case of an extension makes no
        // difference.
        ASSERT_TRUE(writePdf(dir.path("f/a.pdf"), 1));
        ASSERT_TRUE(writePdf(dir.path("f/b.PDF"), 2));
        ASSERT_TRUE(writePicture(dir.path("f/c.png")));
        ASSERT_TRUE(writePicture(dir.path("f/d.jpg"), "JPEG"));
        dir.writeFile("f/e.txt", "text");
        // By name alone this folder would pass for a PDF; the tests expect it to be left out.
        dir.makeFolder("f/folder.pdf");
        pane = std::make_unique<FolderViewController>(dir.url("f", true));
        pane->resize(600, 400);
        pane->show();
        // Selecting needs the items to be in the pane, so no test starts before the listing is
        // there.
        ASSERT_TRUE(waitFor([&] { return pane->isListed(); }));
        PdfActions::shared().hostForTesting = pane.get();
    }
    void TearDown() override {
        // Cleared before the pane is destroyed, so the shared actions never point at a dead one.
        // googletest runs TearDown even after an ASSERT stopped SetUp; both statements also work
        // when no pane was made.
        PdfActions::shared().hostForTesting = nullptr;
        pane.reset();
    }
    // Names are relative to “f”. A trailing slash marks a folder: “folder.pdf/” loses the slash
    // and becomes the folder URL of “f/folder.pdf”.
    void select(const QStringList& names) {
        QList<QUrl> urls;
        for (const QString& name : names)
            urls.append(name.endsWith(u'/') ? dir.url(name.chopped(1).toUtf8().prepend("f/"), true)
                                            : dir.url(name.toUtf8().prepend("f/")));
        pane->select(urls, false);
        // Catches a name the pane doesn't have. An ASSERT in a helper leaves only the helper, so
        // the calling test is marked failed but goes on.
        ASSERT_EQ(pane->selectedURLs().size(), urls.size());
    }
};

} // namespace

TEST_F(PdfMenuTest, SelectionEnablesTheCommands) {
    const QString menu;
    const QString edit = QString::fromLatin1(PdfActions::editPagesCommand);
    const QString combine = QString::fromLatin1(PdfActions::combineCommand);
    const QString split = QString::fromLatin1(PdfActions::splitCommand);
    const QString rotate = QString::fromLatin1(PdfActions::rotateCommand);
    // `other` is the expectation for both Split and Rotate, which follow the same rule.
    struct Case {
        QStringList selected;
        bool menu, edit, combine, other;
    };
    // Together the rows fix the rules: Edit needs exactly one PDF, Combine at least two PDFs or
    // pictures with a PDF among them, the others at least one PDF. So a.pdf with e.txt allows Edit
    // but not Combine, and two pictures allow nothing.
    const Case cases[] = {
        {{"a.pdf", "c.png"}, true, true, true, true},
        {{"a.pdf", "b.PDF"}, true, false, true, true},
        {{"a.pdf"}, true, true, false, true},
        {{"a.pdf", "e.txt"}, true, true, false, true},
        {{"c.png", "d.jpg"}, false, false, false, false},
        {{"folder.pdf/"}, false, false, false, false},
        {{"folder.pdf/", "a.pdf"}, true, true, false, true},
        {{}, false, false, false, false},
    };
    PdfActions& actions = PdfActions::shared();
    for (const Case& c : cases) {
        select(c.selected);
        const std::string at = c.selected.join(u',').toStdString();
        EXPECT_EQ(actions.validateCommand(menu), c.menu) << at;
        EXPECT_EQ(actions.validateCommand(edit), c.edit) << at;
        EXPECT_EQ(actions.validateCommand(combine), c.combine) << at;
        EXPECT_EQ(actions.validateCommand(split), c.other) << at;
        EXPECT_EQ(actions.validateCommand(rotate), c.other) << at;
    }
    // Without a pane nothing is chosen.
    actions.hostForTesting = nullptr;
    EXPECT_TRUE(actions.chosen().pdfs.isEmpty());
}

TEST_F(PdfMenuTest, PdfsAmongItemsAreFilesOnly) {
    // The item is made when the lambda is called, so the link created below exists by the time it
    // is asked for.
    auto item = [&](const char* name) { return FileItem::make(dir.url(QByteArray("f/") + name)).value(); };
    dir.makeSymlink("f/link.pdf", "a.pdf");
    EXPECT_FALSE(PdfActions::applies({}));
    EXPECT_TRUE(PdfActions::applies({item("c.png"), item("b.PDF")}));
    // The link leads to a real PDF and still doesn't count, and neither does the picture beside
    // it.
    EXPECT_FALSE(PdfActions::applies({item("c.png"), item("link.pdf")}));
    EXPECT_FALSE(PdfActions::applies({FileItem::make(dir.url("f/folder.pdf", true)).value()}));
}

TEST_F(PdfMenuTest, TheFileMenuHoldsThePdfSubmenu) {
    // Kept in a variable because `found` points into its entries after the loop.
    const QList<CommandRouter::MenuEntry> menus = MainMenu::catalogue();
    const CommandRouter::Entry* found = nullptr;
    for (const CommandRouter::Entry& e : menus.at(1).entries)
        if (e.isSubmenu() && e.title == u"PDF") found = &e;
    ASSERT_TRUE(found);
    QStringList titles;
    QList<QVariant> turns;
    for (const CommandRouter::Entry& e : found->submenu) {
        titles.append(e.isSeparator() ? QStringLiteral("-") : e.title);
        // The three rotate items share one command and differ only in their data, the degrees to
        // turn clockwise.
        if (e.id == QLatin1String(PdfActions::rotateCommand)) turns.append(e.data);
    }
    EXPECT_EQ(titles, QStringList({"Edit Pages…", "Combine into One PDF…", "Split PDF…", "-", "Compress PDF…",
                                   "Make PDF Searchable", "-", "Rotate PDF Left", "Rotate PDF Right",
                                   "Rotate PDF Upside Down"}));
    EXPECT_EQ(turns, QList<QVariant>({-90, 90, 180}));
}

TEST_F(PdfMenuTest, RotateLeftThroughTheRouterTurnsTheSelectedPdfs) {
    TempDir trashDir;
    // A trash folder of its own keeps the test away from the user's trash. It is declared before
    // the center, whose hooks point at it, and so is destroyed after it.
    const TrashCan trash = TrashCan::folder(trashDir.url("Trash", true));
    PdfActions::trashOverride = &trash;
    OperationCenter::Hooks hooks;
    hooks.trash = &trash;
    hooks.endToEnd = true;
    OperationCenter center(hooks);
    PdfActions::centerOverride = &center;
    PdfActions& actions = PdfActions::shared();
    select({"b.PDF", "c.png"});
    int finished = 0;
    // Connected before the command runs so that the signal can't be missed. The lambda refers to a
    // local counter, which is why the connection is cut before the test returns.
    const auto connection = QObject::connect(&actions, &PdfActions::finished, [&] { ++finished; });
    ASSERT_TRUE(actions.respondsTo(QString::fromLatin1(PdfActions::rotateCommand)));
    CommandRouter::shared().setApplicationResponder(&actions);
    EXPECT_TRUE(CommandRouter::shared().perform(QString::fromLatin1(PdfActions::rotateCommand), -90));
    EXPECT_TRUE(waitFor([&] { return finished == 1; }));
    // Turning left adds -90 to a stored 0, which is written as 270. The widths stay 200 and 210
    // because the media box isn't changed, and the result is found under the original name.
    EXPECT_EQ(pagesOf(dir.path("f/b.PDF")), QList<PageFacts>({{200, 270}, {210, 270}}));
    CommandRouter::shared().setApplicationResponder(nullptr);
    QObject::disconnect(connection);
    PdfActions::trashOverride = nullptr;
    PdfActions::centerOverride = nullptr;
    EXPECT_EQ(center.history().size(), 1);
}

TEST_F(PdfMenuTest, ThePdfItemOfAMenuIsEnabledOnlyWithAPdfSelected) {
    PdfMenu::install();
    QMenu file;
    QMenu* pdf = file.addMenu(PdfMenu::title());
    pdf->addAction(QStringLiteral("Edit Pages…"))->setObjectName(QString::fromLatin1(PdfActions::editPagesCommand));
    QAction* other = file.addAction(QStringLiteral("Other"));
    // The same menu is used for both rounds, so the item must be disabled for the picture and then
    // come back for the PDF.
    for (const auto& [names, enabled] : {std::pair{QStringList{"c.png"}, false}, std::pair{QStringList{"a.pdf"}, true}}) {
        select(names);
        file.popup(QPoint(10, 10));
        ASSERT_TRUE(waitFor([&] { return file.isVisible(); }));
        EXPECT_EQ(pdf->menuAction()->isEnabled(), enabled) << names.join(u',').toStdString();
        EXPECT_TRUE(other->isEnabled());
        // Without this the next round's wait would be met by the popup that is still open.
        file.hide();
    }
}

// A sheet shows the page counts of the chosen files; each PDF is read in full
// to count them, which happens on a worker, never on the window's thread (a
// slow or hung disk would freeze the window).
TEST_F(PdfMenuTest, TheCombineAndSplitSheetsCountPagesOffTheWindowsThread) {
    const WindowThreadLookups lookups(dir.path("f") + '/');
    CommandRouter::shared().setApplicationResponder(&PdfActions::shared());
    // A guard, because the ASSERT in the loop can leave the test early. The alert handler refers
    // to locals of the loop and mustn't stay installed.
    const auto restore = qScopeGuard([] {
        CommandRouter::shared().setApplicationResponder(nullptr);
        test::answerAlerts({});
    });

    const auto summary = [](PaneAlert& alert) {
        // Combine shows its count in a label of the accessory view. A missing label gives an empty
        // text, which fails the comparison.
        const QLabel* label = alert.accessoryView->findChild<QLabel*>(QStringLiteral("CombineSummary"));
        return label ? label->text() : QString();
    };
    const auto informative = [](PaneAlert& alert) { return alert.informativeText; };
    // A picture counts as one page, so the first case has 1 + 2 + 1 = 4 pages. For two PDFs the
    // split sheet names the shortest, a.pdf, hence the singular “1 page”.
    const struct {
        const char* command;
        QStringList selected;
        std::function<QString(PaneAlert&)> read;
        QString shows;
    } cases[] = {
        {PdfActions::combineCommand, {"a.pdf", "b.PDF", "c.png"}, summary, "3 files, 4 pages"},
        {PdfActions::splitCommand, {"b.PDF"}, informative,
         "It has 2 pages. The new files appear next to the original, which is kept."},
        {PdfActions::splitCommand, {"a.pdf", "b.PDF"}, informative,
         "The same split is made in each. The shortest has 1 page. The new files appear next to the original, "
         "which is kept."},
    };
    for (const auto& c : cases) {
        const std::string at = std::string(c.command) + " " + c.selected.join(u',').toStdString();
        select(c.selected);
        // Empty until a sheet has been answered, which keeps “no sheet yet” apart from a sheet
        // with an empty text.
        std::optional<QString> shown;
        // The text is read while the alert is being answered. Cancelling leaves the files as they
        // were, so the next case can rely on the same page counts.
        test::answerAlerts([&](PaneAlert& alert) {
            shown = c.read(alert);
            return PaneAlert::firstButton + 1; // Cancel
        });
        EXPECT_TRUE(CommandRouter::shared().perform(QString::fromLatin1(c.command)));
        ASSERT_TRUE(waitFor([&] { return shown.has_value(); })) << at;
        EXPECT_EQ(*shown, c.shows) << at;
        EXPECT_EQ(lookups.paths(true), QList<QByteArray>()) << at;
    }
}
