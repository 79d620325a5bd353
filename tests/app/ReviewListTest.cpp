/*
 * Tests a model of files that can be ticked and acted on, then the page and the row widgets that
 * show it. The model tests call ReviewModel directly, while the page tests build a ReviewListView
 * on a model and check that clicks change the model and that model changes reach the widgets.
 * Actions are the link between the two: the model hands an action the URLs of the ticked rows, and
 * the URLs it returns decide which rows go. Recorder stands in for a real action, except in the
 * trash test, which works on real files and the shared OperationCenter. The layout tests show the
 * page, change its width and measure the widgets.
 */
#include "AlertAnswers.h"
#include "Design/Modal.h"
#include "DrawnInk.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "Support/Format.h"
#include "Tools/ToolKit/ReviewList.h"
#include "UndoSteps.h"
#include "WholeControls.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrove;

namespace {

// The page filling a window (which sets its width), shown.
ReviewListView* shownIn(QWidget& window, ReviewModel& model) {
    // The window owns the layout and the view, so callers never delete the returned pointer.
    // Callers declare the model before the window, so the view is destroyed while its model still
    // exists.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ReviewListView(&model);
    layout->addWidget(view);
    window.show();
    return view;
}

using Row = ReviewModel::Row;

// The default reason is part of what is tested: RowsFitTheListsWidth looks for "why" in a row made
// without a reason.
Row row(const QString& path, int64_t bytes = 0, const QString& reason = QStringLiteral("why"),
        const QString& detail = {}) {
    return Row{FileUrl::fromPath(path.toUtf8()), bytes, reason, detail};
}

// Names count up from file0, so two lists of different lengths share their first paths. The tests
// of set() use this to offer rows that were there before.
QList<Row> rows(int count, int64_t bytes = 0) {
    QList<Row> result;
    for (int i = 0; i < count; ++i)
        result.append(row(QStringLiteral("/tmp/review/file%1").arg(i), bytes));
    return result;
}

// Keeps the order of the list, so comparing the result checks the order of rows as well as their
// presence.
QStringList paths(const QList<Row>& list) {
    QStringList result;
    for (const Row& r : list)
        result.append(QString::fromUtf8(r.path()));
    return result;
}

// An action that records what it was given and returns a chosen part of it.
struct Recorder {
    // One entry for each run, holding the URLs it was given; the size therefore tells how often an
    // action ran.
    QList<QList<QUrl>> calls;
    // Returns no URLs unless a test replaces it, which means the action dealt with nothing.
    std::function<QList<QUrl>(const QList<QUrl>&)> answer = [](const QList<QUrl>&) { return QList<QUrl>(); };
    ReviewModel::Action action() {
        // The action holds a pointer to this recorder, so the recorder must outlive every use of
        // the action. It looks up the answer when it runs, so a test can change the answer after
        // handing the action over.
        return ReviewModel::Action{.title = QStringLiteral("Act"),
                                   .symbol = QStringLiteral("star"),
                                   .run = [this](const QList<QUrl>& urls) {
                                       calls.append(urls);
                                       return answer(urls);
                                   }};
    }
};

} // namespace

TEST(ReviewModel, SetTicksEveryNewRowOrNoneAndEndsLoading) {
    ReviewModel model(rows(2), true);
    EXPECT_EQ(model.ticked().size(), 2);
    EXPECT_EQ(model.emptyText(), QStringLiteral("Nothing to show."));
    // Loading is switched on here so that the check after set() proves that set() ends it.
    model.setLoading(true);
    model.setStatus(QStringLiteral("Reading…"));

    // Old ticks of paths that are gone are dropped.
    QList<Row> next = {rows(3)[1], row(QStringLiteral("/tmp/review/new"))};
    // file1 was ticked before and stays, file0 goes, and the last path is new. The ticks must end
    // up as exactly the two paths of this list.
    model.set(next, true);
    EXPECT_FALSE(model.loading());
    EXPECT_EQ(model.status(), QStringLiteral("Reading…"));
    EXPECT_EQ(model.ticked(), (QSet<QByteArray>{"/tmp/review/file1", "/tmp/review/new"}));

    // file1 is ticked and is also among these four rows, yet it must lose its tick: passing false
    // clears ticks of paths that stay.
    model.set(rows(4), false);
    EXPECT_TRUE(model.ticked().isEmpty());
    EXPECT_EQ(model.rows().size(), 4);
}

TEST(ReviewModel, TickedRowsFollowRowOrderAndSumTheirBytes) {
    QList<Row> list = rows(10, 500'000);
    ReviewModel model(list, false);
    // Ticked in the order 7, 2, 4, so that the expected 2, 4, 7 can come only from the order of
    // the rows.
    model.setTicked(list[7].path(), true);
    model.setTicked(list[2].path(), true);
    model.setTicked(list[4].path(), true);
    EXPECT_EQ(paths(model.tickedRows()),
              (QStringList{"/tmp/review/file2", "/tmp/review/file4", "/tmp/review/file7"}));
    // Three ticked rows of 500,000 bytes each; the seven others don't count.
    EXPECT_EQ(model.tickedBytes(), 1'500'000);
    EXPECT_EQ(model.summary(), QStringLiteral("3 of 10 ticked · ") + Format::byteCount(1'500'000));

    // This overload replaces the whole set of ticks, so an empty set unticks everything.
    model.setTicked(QSet<QByteArray>());
    EXPECT_EQ(model.summary(), QStringLiteral("0 of 10 ticked · Zero bytes"));
}

TEST(ReviewModel, PerformRemovesExactlyTheRowsTheActionDealtWith) {
    QList<Row> list = rows(6);
    ReviewModel model(list, false);
    for (int i : {0, 1, 3, 4, 5})
        model.setTicked(list[i].path(), true);
    Recorder recorder;
    // Returns two of the five, and one URL that is on no row.
    recorder.answer = [&](const QList<QUrl>& urls) {
        // The indexes count the ticked URLs, not the rows. Row 2 isn't ticked, so the action gets
        // files 0, 1, 3, 4, 5, and urls[3] is file4 while urls[1] is file1.
        return QList<QUrl>{urls[3], urls[1], FileUrl::fromPath("/elsewhere")};
    };
    model.perform(recorder.action());

    ASSERT_EQ(recorder.calls.size(), 1);
    EXPECT_EQ(recorder.calls[0].size(), 5);
    EXPECT_EQ(recorder.calls[0][0], list[0].url);
    EXPECT_EQ(recorder.calls[0][4], list[5].url);
    // Files 1 and 4 are gone. file2 stays because the action never saw it, and the URL that
    // matches no row changes nothing.
    EXPECT_EQ(paths(model.rows()), (QStringList{"/tmp/review/file0", "/tmp/review/file2", "/tmp/review/file3",
                                                "/tmp/review/file5"}));
    // Rows the action was given but didn't return keep their ticks, so the user can try them
    // again.
    EXPECT_EQ(paths(model.tickedRows()),
              (QStringList{"/tmp/review/file0", "/tmp/review/file3", "/tmp/review/file5"}));
    EXPECT_EQ(model.beepCount(), 0);
}

TEST(ReviewModel, PerformWithNothingTickedBeepsAndRunsNothing) {
    ReviewModel model(rows(3), false);
    Recorder recorder;
    model.perform(recorder.action());
    EXPECT_TRUE(recorder.calls.isEmpty());
    EXPECT_EQ(model.beepCount(), 1);
    EXPECT_EQ(model.rows().size(), 3);

    // An action that deals with nothing leaves the page as it was.
    model.tickAllRows();
    // The recorder's default answer is an empty list, so the action runs once and both rows and
    // ticks stay.
    model.perform(recorder.action());
    EXPECT_EQ(recorder.calls.size(), 1);
    EXPECT_EQ(model.rows().size(), 3);
    EXPECT_EQ(model.ticked().size(), 3);
}

TEST(ReviewModel, TrashActionTakesAwayOnlyWhatLeftItsPlace) {
    test::TempDir dir;
    dir.writeFile("a.txt", "a");
    dir.writeFile("b.txt", "b");
    // No file is written under this name, so moving it to the trash has to fail.
    const QUrl missing = dir.url("never-there.txt");
    ReviewModel model(
        {Row{dir.url("a.txt"), 1, {}, {}}, Row{missing, 0, {}, {}}, Row{dir.url("b.txt"), 1, {}, {}}}, true);
    QStringList alerts;
    // The handler writes to the local list of alerts, so the previous handler is put back at the
    // end of the test, before that list goes away.
    const test::AlertAnswer previous = test::answerAlerts([&](PaneAlert& alert) {
        alerts.append(alert.messageText);
        return PaneAlert::firstButton;
    });
    // The undo manager is shared with other tests, so the count is compared with its value before
    // the action, not with a fixed number.
    const int undoBefore = OperationCenter::shared().undoManager().count();
    const ReviewModel::Action trash = ReviewModel::trashAction(QStringLiteral("Move to Trash"));
    EXPECT_TRUE(trash.prominent);
    EXPECT_EQ(trash.symbol, QStringLiteral("trash"));
    model.perform(trash);
    // The files on disk and the rows are checked after this wait, once the changes have finished.
    ASSERT_TRUE(test::waitForChanges());

    struct stat st;
    EXPECT_NE(::lstat(dir.path("a.txt").constData(), &st), 0);
    EXPECT_NE(::lstat(dir.path("b.txt").constData(), &st), 0);
    // The missing file is "gone" as well: nothing is left at its path.
    EXPECT_TRUE(model.rows().isEmpty());
    // Two files were moved but one undo step was added, so a single undo below must bring both
    // back.
    EXPECT_EQ(OperationCenter::shared().undoManager().count(), undoBefore + 1);

    // The missing file's failure was reported.
    EXPECT_EQ(alerts.size(), 1);

    test::undoStep(OperationCenter::shared());
    EXPECT_EQ(::lstat(dir.path("a.txt").constData(), &st), 0);
    EXPECT_EQ(::lstat(dir.path("b.txt").constData(), &st), 0);
    test::answerAlerts(previous);
}

TEST(ReviewListView, WithoutRowsShowsTheEmptyTextAndTheStatusInTheFooter) {
    ReviewModel model;
    model.setStatus(QStringLiteral("Looked in 4 folders"));
    ReviewListView view(&model);
    // The body has three pages: 0 while loading, 1 with the list, 2 with the empty text.
    EXPECT_EQ(view.bodyIndex(), 2);
    EXPECT_EQ(view.emptyLabel()->text(), QStringLiteral("Nothing to show."));
    EXPECT_EQ(view.summaryLabel()->text(), QStringLiteral("Looked in 4 folders"));
    // With no rows, zero of zero are ticked, which counts as all ticked; the button therefore
    // reads "Untick All" but is disabled.
    EXPECT_EQ(view.tickButton()->text(), QStringLiteral("Untick All"));
    EXPECT_FALSE(view.tickButton()->isEnabled());

    // While loading, the status is shown in the middle of the page, and a standard text takes its
    // place when the status is empty.
    model.setLoading(true);
    EXPECT_EQ(view.bodyIndex(), 0);
    EXPECT_EQ(view.loadingLabel()->text(), QStringLiteral("Looked in 4 folders"));
    model.setStatus({});
    EXPECT_EQ(view.loadingLabel()->text(), QStringLiteral("Looking…"));
}

TEST(ReviewListView, TickButtonAndActionButtonsFollowTheTicks) {
    ReviewModel model;
    Recorder first, second;
    ReviewModel::Action prominent = second.action();
    prominent.title = QStringLiteral("Do It");
    prominent.prominent = true;
    model.setActions({first.action(), prominent});
    ReviewListView view(&model);
    // The rows are set after the view was built, so the view has to follow the model's changes and
    // not just read it once.
    model.set(rows(3, 10), false);

    EXPECT_EQ(view.bodyIndex(), 1);
    ASSERT_EQ(view.list()->count(), 3);
    ASSERT_EQ(view.actionButtons().size(), 2);
    EXPECT_EQ(view.actionButtons()[1]->text(), QStringLiteral("Do It"));
    EXPECT_TRUE(view.actionButtons()[1]->isDefault());
    EXPECT_FALSE(view.actionButtons()[0]->isDefault());
    for (QPushButton* button : view.actionButtons())
        EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(view.tickButton()->text(), QStringLiteral("Tick All"));

    // Ticking a row's box ticks its path in the model.
    view.rowView(1)->tickBox()->click();
    EXPECT_TRUE(model.isTicked("/tmp/review/file1"));
    for (QPushButton* button : view.actionButtons())
        EXPECT_TRUE(button->isEnabled());

    // One of three rows is ticked. The button still ticks the rest, and turns to "Untick All" only
    // when no row is left unticked.
    view.tickButton()->click();
    EXPECT_EQ(model.ticked().size(), 3);
    EXPECT_EQ(view.tickButton()->text(), QStringLiteral("Untick All"));
    EXPECT_TRUE(view.rowView(0)->tickBox()->isChecked());

    // An action that deals with one file takes its row away.
    second.answer = [](const QList<QUrl>& urls) { return QList<QUrl>{urls[0]}; };
    view.actionButtons()[1]->click();
    EXPECT_EQ(second.calls.size(), 1);
    EXPECT_EQ(view.list()->count(), 2);
    // Three rows of 10 bytes were ticked and one was taken away, which leaves two ticked rows and
    // 20 bytes.
    EXPECT_EQ(view.summaryLabel()->text(), QStringLiteral("2 of 2 ticked · 20 bytes"));

    view.tickButton()->click();
    EXPECT_TRUE(model.ticked().isEmpty());
    EXPECT_FALSE(view.rowView(0)->tickBox()->isChecked());
}

// However wide the page, every action button shows whole: beside the tick
// button and the summary when they all fit, else on a line under them.
TEST(ReviewListView, ActionButtonsShowWholeAtAnyWidth) {
    ReviewModel model;
    Recorder recorder;
    QList<ReviewModel::Action> actions;
    for (const char* title : {"Shift Date Taken…", "Set Date Taken…", "Use Date Taken for the File"}) {
        ReviewModel::Action action = recorder.action();
        action.title = QString::fromUtf8(title);
        actions.append(action);
    }
    model.setActions(actions);
    model.set(rows(3, 10), false);
    // The page in a window that sets its width.
    QWidget window;
    ReviewListView* view = shownIn(window, model);
    // Wide enough for everything on one line, then only just wide enough
    // for the action buttons within the footer's margins, then wide again.
    int actionsWidth = 0;
    for (QPushButton* button : view->actionButtons())
        actionsWidth += button->sizeHint().width() + 10;
    // The narrow width has 24 pixels beyond the action buttons, too few for the tick button and
    // the summary as well. The wide one has 600 to spare.
    const int narrow = actionsWidth + 24, wide = actionsWidth + 600;
    // The second wide pass checks that the buttons move back up beside the tick button after
    // having been below it.
    for (const auto& [width, below] :
         {std::pair{wide, false}, std::pair{narrow, true}, std::pair{wide, false}}) {
        SCOPED_TRACE(width);
        window.setFixedWidth(width);
        // The layout must run before anything is measured, or the positions would be those of the
        // previous width.
        QApplication::processEvents();
        ASSERT_EQ(view->width(), width);
        ASSERT_EQ(view->actionButtons().size(), 3);
        const QRect tick(view->tickButton()->mapTo(view, QPoint(0, 0)), view->tickButton()->size());
        EXPECT_EQ(test::cutControl(view, view->tickButton()), "");
        for (QPushButton* button : view->actionButtons()) {
            EXPECT_EQ(test::cutControl(view, button), "");
            // Positions are mapped to the view, so they can be compared whichever parent widget
            // each button sits in. On one line the tops may differ by up to 3 pixels.
            const int top = button->mapTo(view, QPoint(0, 0)).y();
            if (below)
                EXPECT_GT(top, tick.bottom());
            else
                EXPECT_LT(std::abs(top - tick.top()), 4);
        }
    }
}

TEST(ReviewListView, RowShowsReasonDetailFolderAndSize) {
    struct Case {
        Row row;
        QString second;
        QString size;
    };
    // The home folder is read from the environment, so the shortened "~/Pictures" is expected
    // whichever account runs the test.
    const QByteArray home = qgetenv("HOME");
    const Case cases[] = {
        {row(QString::fromUtf8(home + "/Pictures/a.jpg"), 0, QStringLiteral("Taken 1 Jan")), "Taken 1 Jan",
         "Zero bytes"},
        {row(QStringLiteral("/srv/b.jpg"), 1, QStringLiteral("Taken"), QStringLiteral("file created")),
         "Taken · file created", "1 byte"},
    };
    for (const Case& c : cases) {
        ReviewRowView view(c.row, false, {});
        // The first case has no detail and shows the reason alone; the second joins both with a
        // dot.
        EXPECT_EQ(view.secondLine(), c.second);
        EXPECT_EQ(view.sizeText(), c.size);
    }
    EXPECT_EQ(ReviewRowView(cases[0].row, false, {}).folderText(), QStringLiteral("~/Pictures"));
    EXPECT_EQ(ReviewRowView(cases[1].row, false, {}).folderText(), QStringLiteral("/srv"));
}

// In the page's list a row's second line reads in grey and its folder in a
// lighter grey, not in the list's black.
TEST(ReviewListView, ARowsSecondLineAndFolderAreDrawnInTheirGreys) {
    ReviewModel model;
    model.set({row(QStringLiteral("/srv/photos/b.jpg"), 1, QStringLiteral("Taken"),
                   QStringLiteral("file created"))},
              false);
    ReviewListView view(&model);
    view.resize(700, 400);
    view.show();
    QLabel* second = nullptr;
    QLabel* folder = nullptr;
    // The labels are found by their exact text, so this also needs both texts to be shown
    // unshortened at this width.
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Taken \u00b7 file created")) second = label;
        if (label->text() == QStringLiteral("/srv/photos")) folder = label;
    }
    ASSERT_TRUE(second && folder);
    for (QLabel* label : {second, folder}) {
        const QColor ink = test::drawnInk(label);
        // Equal red and blue rule out a tint between those two, and the limits rule out both the
        // list's black and a grey too near white to read.
        EXPECT_TRUE(ink.red() == ink.blue() && ink.red() > 60 && ink.red() < 230)
            << label->text().toStdString() << ": " << ink.name().toStdString();
    }
    // A higher value is a lighter grey, so the folder must be lighter than the second line.
    EXPECT_GT(test::drawnInk(folder).red(), test::drawnInk(second).red());
}

// Rows take the list's width, however long their name, second line and
// folder: nothing reaches past the list's right edge or below its row, and
// no sideways scroll bar shows, from a narrow pane to a wide page. A long
// name is shortened in the middle; the second line takes more lines, only
// a part of it with nowhere to break (a path) shortened.
TEST(ReviewListView, RowsFitTheListsWidth) {
    const QString deep = QStringLiteral("/srv/Pictures/Holidays/2023/Summer trip to the coast/originals");
    const QString unbroken =
        QStringLiteral("/srv/an_unbroken_folder_name_much_longer_than_any_row_could_show_on_one_line");
    const QString taken = QStringLiteral("Taken 12 August 2023 but dated 3 March 2024");
    const QString created = QStringLiteral("file created 4 March 2024 at 10:22:31");
    ReviewModel model;
    model.set({row(deep + QStringLiteral("/IMG_20230812_154433_HDR_edited_final_version_two.jpg"), 4'200'000,
                   taken, created),
               row(QStringLiteral("/tmp/short.txt"), 12),
               row(QStringLiteral("/srv/b.txt"), 1, QStringLiteral("Found in"), unbroken)},
              false);
    QWidget window;
    ReviewListView* view = shownIn(window, model);
    // 580 comes twice, once reached by widening and once by narrowing, because rows that grew for
    // 780 must shrink again.
    for (const int width : {380, 580, 780, 580}) {
        SCOPED_TRACE(width);
        window.setFixedSize(width, 400);
        QApplication::processEvents();
        QWidget* viewport = view->list()->viewport();
        EXPECT_FALSE(view->list()->horizontalScrollBar()->isVisible());
        QList<QStringList> shown;
        for (int i = 0; i < view->list()->count(); ++i) {
            ReviewRowView* rowView = view->rowView(i);
            ASSERT_TRUE(rowView);
            // QRect::right() is x + width - 1, so the last column allowed is the viewport's width
            // minus 1.
            EXPECT_LE(rowView->geometry().right(), viewport->width() - 1);
            for (QWidget* part : rowView->findChildren<QWidget*>()) {
                if (!part->isVisible()) continue;
                // The parts may be nested inside the row, so each box is mapped to the row first;
                // the check below adds the row's own x to compare it with the viewport.
                const QRect box(part->mapTo(rowView, QPoint(0, 0)), part->size());
                EXPECT_LE(rowView->x() + box.right(), viewport->width() - 1)
                    << part->metaObject()->className();
                EXPECT_LE(box.bottom(), rowView->height() - 1) << i << " " << part->metaObject()->className();
                if (auto* label = qobject_cast<QLabel*>(part)) {
                    // The height the text needs at the label's present width must fit in the
                    // label, or wrapped lines would be cut off.
                    EXPECT_LE(label->heightForWidth(label->width()), label->height())
                        << label->text().toStdString();
                }
            }
            shown.append(QStringList());
            for (QLabel* label : rowView->findChildren<QLabel*>())
                shown.last().append(label->text());
        }
        ASSERT_EQ(shown.size(), 3);
        // QStringList::contains compares whole strings, so this holds once any part of the name
        // has been left out, at 780 as well as at 380.
        EXPECT_FALSE(
            shown[0].contains(QStringLiteral("IMG_20230812_154433_HDR_edited_final_version_two.jpg")));
        // This second line has spaces to break at, so its full text must still be in the label at
        // every width.
        EXPECT_TRUE(shown[0].contains(taken + QStringLiteral(" \u00B7 ") + created))
            << shown[0].join(u'|').toStdString();
        for (const char* text : {"short.txt", "why", "/tmp"})
            EXPECT_TRUE(shown[1].contains(QString::fromLatin1(text)))
                << text << " in " << shown[1].join(u'|').toStdString();
        // value(0) gives an empty string when no label matches, so the check below fails with a
        // message instead of reading past the end.
        const QString path = shown[2].filter(QStringLiteral("Found in")).value(0);
        // The start of the path stays readable and an ellipsis marks the part left out.
        EXPECT_TRUE(path.startsWith(QStringLiteral("Found in \u00B7 /srv/an_")) && path.contains(u'\u2026'))
            << path.toStdString();
    }
}
