// The list's columns at the window's first size: every column other than the
// name shows its title and its texts whole; the name takes the rest.
#include "Browser/BrowserWindowController.h"
#include "Browser/FolderViewController.h"
#include "Browser/ListCells.h"
#include "Browser/ListColumns.h"
#include "Browser/WindowState.h"
#include "BrowserTestSupport.h"
#include "Design/Theme.h"
#include "common/TestSupport.h"
#include "platform/UserDefaults.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace kestrove;
using namespace kestrove::test;

TEST(ListColumnsFit, AtTheFirstWindowSizeNoColumnButTheNameIsCut) {
    TempDir dir;
    dir.makeFolder("F/Folder");
    dir.makeFolder("F/Another folder");
    dir.writeFile("F/notes.txt", "n");
    dir.writeFile("F/readme.md", "# r");
    dir.writeFile("F/picture.png", "");
    dir.writeFile("F/a name long enough to want more room than the pane has left for it.pdf", "%PDF");
    BrowserWindowController* window = BrowserWindowController::open(dir.url("F", true));
    window->window()->resize(1000, 675);
    window->window()->show();
    settle();
    FolderViewController* pane = window->folder();
    pane->setViewMode(ViewMode::list, false);
    ASSERT_TRUE(waitFor([&] { return pane->isListed() && pane->visibleItems().size() == 6; }));
    settle();
    auto* header = window->window()->findChild<QHeaderView*>(QStringLiteral("ListHeader"));
    ASSERT_TRUE(header);
    // The fitting runs shortly after the rows change.
    QTest::qWait(200);
    settle();

    // Exact widths: a text is cut when its exact width is over its label's.
    const QFontMetricsF metrics(Theme::metaFont());
    int shown = 0;
    for (int section = 0; section < header->count(); ++section) {
        if (section == ListOutlineModel::name || header->isSectionHidden(section)) continue;
        ++shown;
        const auto column = ListColumns::Column(section);
        const int width = header->sectionSize(section);
        SCOPED_TRACE(ListColumns::info(column).identifier.toStdString());
        EXPECT_GE(width, header->sectionSizeHint(section));
        for (const FileItem& item : pane->visibleItems()) {
            if (column == ListColumns::Column::size && item.isContainer()) continue; // a measured bar
            const QString text = ListColumns::text(item, column);
            EXPECT_LE(metrics.horizontalAdvance(column == ListColumns::Column::size
                                                    ? ListCellRules::sizeLook(item, std::nullopt, 0).text
                                                    : text),
                      double(ListCellPainter::labelWidth(column, width)))
                << text.toStdString();
        }
    }
    EXPECT_GE(shown, 3); // date, size and kind at first launch
    EXPECT_GE(header->sectionSize(ListOutlineModel::name), 200);

    WindowState::frozen = true;
    window->close();
    settle();
    WindowState::frozen = false;
    UserDefaults::standard().remove(WindowState::key);
}
