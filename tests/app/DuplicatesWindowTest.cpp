// The duplicates page: the search on a worker, the groups it lists, the rule
// that one copy of each group stays, and the ticked copies going to the
// Trash in one undoable step.
#include "Browser/Pane/FolderViewController.h"
#include "Browser/Window/BrowserWindowController.h"
#include "Design/Appearance.h"
#include "Design/PagePresenter.h"
#include "Operations/OperationCenter.h"
#include "Tools/Reviews/DuplicatesWindow.h"
#include "UndoSteps.h"
#include "Windows/ProblemsWindow.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrove;
using kestrove::test::TempDir;
using kestrove::test::waitFor;

namespace {

QByteArray content(int size, char fill) {
    QByteArray data(size, fill);
    data[0] = 'x';
    return data;
}

// The duplicates page over a new window of `folder` (put in `window`), its
// search finished; null when the page didn't open or the search didn't end.
QPointer<DuplicatesWindow> searched(const QUrl& folder, BrowserWindowController** window) {
    BrowserWindowController* opened = BrowserWindowController::open(folder);
    *window = opened;
    FolderViewController* pane = opened->folder();
    if (!PagePresenter::of(pane)) new PagePresenter(pane);
    QPointer<DuplicatesWindow> page = DuplicatesWindow::run(folder, pane);
    if (!page || !waitFor([&] { return !page->isSearching(); })) return nullptr;
    return page;
}

TEST(DuplicatesWindow, ListsGroupsKeepsOneCopyAndTrashesTheTickedOnesInOneStep) {
    TempDir dir;
    dir.writeFile("f/big/one", content(5000, 'b'));
    dir.writeFile("f/big/two", content(5000, 'b'));
    dir.writeFile("f/big/three", content(5000, 'b'));
    dir.writeFile("f/small/a", content(2000, 's'));
    dir.writeFile("f/small/b", content(2000, 's'));
    dir.writeFile("f/tiny-1", content(1023, 't')); // below 1 KB
    dir.writeFile("f/tiny-2", content(1023, 't'));
    dir.writeFile("f/.hidden-copy", content(2000, 's')); // hidden: left out

    BrowserWindowController* window = nullptr;
    const QPointer<DuplicatesWindow> page = searched(dir.url("f", true), &window);
    ASSERT_TRUE(page);
    EXPECT_EQ(window->window()->findChild<DuplicatesWindow*>(), page.data());

    ASSERT_EQ(page->groups().size(), 2);
    EXPECT_EQ(page->groups()[0].wasted(), 10000);
    EXPECT_EQ(page->groups()[1].files.size(), 2);
    ASSERT_EQ(page->tree()->topLevelItemCount(), 2);
    EXPECT_EQ(page->tree()->topLevelItem(0)->childCount(), 3);
    // Every copy but the oldest of each group is ticked.
    const auto checked = [&](int g, int f) { return page->fileRow(g, f)->checkState(0) == Qt::Checked; };
    EXPECT_FALSE(checked(0, 0));
    EXPECT_TRUE(checked(0, 1) && checked(0, 2) && checked(1, 1));
    EXPECT_EQ(page->summary()->text(), QStringLiteral("2 groups \u00B7 3 marked \u00B7 12 KB to free"));
    EXPECT_TRUE(page->trashButton()->isEnabled());

    // Ticking the last copy of a group leaves it unticked, and says why.
    page->fileRow(1, 0)->setCheckState(0, Qt::Checked);
    EXPECT_FALSE(checked(1, 0));
    EXPECT_TRUE(page->summary()->text().contains(QStringLiteral("leave at least one of them unticked")));
    page->fileRow(1, 1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(page->summary()->text(), QStringLiteral("2 groups \u00B7 2 marked \u00B7 10 KB to free"));
    const auto button = [&](const char* title) {
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text() == QLatin1String(title)) return b;
        return static_cast<QPushButton*>(nullptr);
    };
    QPushButton* const keepNewest = button("Keep Newest");
    QPushButton* const keepOldest = button("Keep Oldest");
    ASSERT_TRUE(keepNewest && keepOldest);
    ASSERT_TRUE(keepNewest->isEnabled() && keepOldest->isEnabled());
    QTest::mouseClick(keepNewest, Qt::LeftButton);
    EXPECT_TRUE(checked(0, 0) && checked(0, 1) && !checked(0, 2) && checked(1, 0) && !checked(1, 1));
    QTest::mouseClick(keepOldest, Qt::LeftButton);
    const QList<QUrl> ticked = page->ticked();
    ASSERT_EQ(ticked.size(), 3);

    const auto& history = OperationCenter::shared().history();
    const OperationRecordPtr before = history.isEmpty() ? nullptr : history.last();
    QSignalSpy finished(page.data(), &DuplicatesWindow::trashFinished);
    page->trashButton()->click();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    const OperationRecordPtr record = OperationCenter::shared().history().last();
    ASSERT_NE(record, before);
    EXPECT_EQ(record->kind(), OperationRecord::Kind::trash);
    EXPECT_EQ(record->steps().size(), 3);
    for (const QUrl& url : ticked)
        EXPECT_FALSE(test::exists(FileUrl::path(url)));
    // Groups with one file left are gone from the list.
    EXPECT_EQ(page->tree()->topLevelItemCount(), 0);
    EXPECT_EQ(page->summary()->text(), QStringLiteral("No duplicates found."));
    // With no group left there is nothing to keep.
    EXPECT_FALSE(keepNewest->isEnabled());
    EXPECT_FALSE(keepOldest->isEnabled());

    test::undoStep(OperationCenter::shared());
    for (const QUrl& url : ticked)
        EXPECT_TRUE(test::exists(FileUrl::path(url)));
    window->window()->close();
    test::runFor(50);
}

// The copies' names and folders show as written, their line breaks,
// escape sequences, direction overrides and bytes that are no UTF-8 as marks.
TEST(DuplicatesWindow, HostileNamesShowAsMarks) {
    TempDir dir;
    dir.writeFile("f/a\nb\xff", content(2000, 's'));
    dir.writeFile("f/\x1b]0;pwned\x07/\xe2\x80\xae"
                  "txt.exe",
                  content(2000, 's'));
    BrowserWindowController* window = nullptr;
    const QPointer<DuplicatesWindow> page = searched(dir.url("f", true), &window);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->tree()->topLevelItemCount(), 1);
    QStringList shown;
    for (int f = 0; f < 2; ++f)
        shown.append(page->fileRow(0, f)->text(0) + u'|' + page->fileRow(0, f)->text(1).section(u'/', -1));
    shown.sort();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("a\u240Ab\uFFFD|f"),
                                  QStringLiteral("\u27E8RLO\u27E9txt.exe|\u241B]0;pwned\u2407")}));
    EXPECT_FALSE(page->tree()->topLevelItem(0)->text(0).contains(u'\n'));
    window->window()->close();
    test::runFor(50);
}

// Each ticked copy, and the copy kept of its group, is read again right
// before the Trash: what changed since the search stays where it is, and the
// user is told, as after any operation that left items out.
TEST(DuplicatesWindow, CopiesThatChangedSinceTheSearchAreLeftWhereTheyAreAndReported) {
    TempDir dir;
    for (const char* name : {"f/big/one", "f/big/two", "f/big/three"})
        dir.writeFile(name, content(5000, 'b'));
    for (const char* name : {"f/small/a", "f/small/b"})
        dir.writeFile(name, content(2000, 's'));
    BrowserWindowController* window = nullptr;
    const QPointer<DuplicatesWindow> page = searched(dir.url("f", true), &window);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->groups().size(), 2);
    const QList<FileItem> big = page->groups()[0].files;
    const QList<FileItem> small = page->groups()[1].files;
    ASSERT_EQ(page->ticked(), (QList<QUrl>{big[1].url(), big[2].url(), small[1].url()}));

    // A ticked copy edited in place, its size and date kept; the kept copy
    // of the other group edited.
    const struct stat before = test::statOf(big[1].path());
    QByteArray edited = content(5000, 'b');
    edited[100] = 'E';
    dir.writeFile(big[1].path().mid(dir.path().size() + 1), edited);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, big[1].path().constData(), times, 0), 0);
    dir.writeFile(small[0].path().mid(dir.path().size() + 1), content(2000, 'S'));

    // The warning about what was left is answered as a user answers it.
    QStringList told;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* alert = QApplication::activeModalWidget();
        if (!alert) return;
        for (QPushButton* button : alert->findChildren<QPushButton*>()) {
            if (button->text() != QStringLiteral("OK") || !button->isVisible()) continue;
            for (const QLabel* label : alert->findChildren<QLabel*>())
                if (!label->text().isEmpty()) told.append(label->text());
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    });
    answer.start();
    QSignalSpy finished(page.data(), &DuplicatesWindow::trashFinished);
    page->trashButton()->click();
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    answer.stop();

    const OperationRecordPtr record = OperationCenter::shared().history().last();
    ASSERT_EQ(record->steps().size(), 1);
    EXPECT_EQ(record->steps()[0].original(), big[2].url());
    QList<QUrl> reported;
    for (const OperationRecord::Failure& failure : record->failures())
        reported.append(failure.url);
    EXPECT_EQ(reported, (QList<QUrl>{big[1].url(), small[1].url()}));
    EXPECT_TRUE(record->failures()[0].reason.contains(QStringLiteral("changed since the search")));
    EXPECT_EQ(test::readFile(big[1].path()), edited);
    EXPECT_TRUE(test::exists(small[0].path()) && test::exists(small[1].path()));
    EXPECT_FALSE(test::exists(big[2].path()));
    EXPECT_TRUE(told.contains(QStringLiteral("2 items couldn't be changed.")))
        << told.join(u'|').toStdString();
    // … and they are on the Problems list.
    const QList<Problems::Problem>& problems = Problems::shared().items();
    ASSERT_GE(problems.size(), 2);
    EXPECT_EQ((QList<QUrl>{problems[problems.size() - 2].url, problems.last().url}), reported);
    // Only the copy that went leaves the list: both groups still hold two.
    ASSERT_EQ(page->tree()->topLevelItemCount(), 2);
    EXPECT_EQ(page->tree()->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(page->tree()->topLevelItem(1)->childCount(), 2);

    test::undoStep(OperationCenter::shared());
    EXPECT_TRUE(test::exists(big[2].path()));
    window->window()->close();
    test::runFor(50);
}

// A copy edited while the others are going to the Trash is checked when its
// own turn comes, not only before the first one went: it stays, with what
// was written into it, and is named among what was left.
TEST(DuplicatesWindow, ACopyEditedWhileOthersGoToTheTrashStays) {
    TempDir dir;
    for (const char* name : {"f/big/one", "f/big/two", "f/big/three"})
        dir.writeFile(name, content(5000, 'b'));
    for (const char* name : {"f/small/a", "f/small/b"})
        dir.writeFile(name, content(2000, 's'));
    BrowserWindowController* window = nullptr;
    const QPointer<DuplicatesWindow> page = searched(dir.url("f", true), &window);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->groups().size(), 2);
    const QList<FileItem> big = page->groups()[0].files;
    const QList<FileItem> small = page->groups()[1].files;
    ASSERT_EQ(page->ticked(), (QList<QUrl>{big[1].url(), big[2].url(), small[1].url()}));

    // As the first ticked copy goes into the Trash, a copy of each group
    // still to go is edited (its size kept).
    QByteArray editedBig = content(5000, 'b');
    editedBig[10] = 'E';
    QByteArray editedSmall = content(2000, 's');
    editedSmall[10] = 'E';
    std::atomic<int> renames{0};
    FileCalls::setFaultHook([&](FileCalls::Call call, const char* name) {
        if (call == FileCalls::Call::renameNoReplace && std::strstr(name, "/Trash/files/") &&
            renames++ == 0) {
            dir.writeFile(big[2].path().mid(dir.path().size() + 1), editedBig);
            dir.writeFile(small[1].path().mid(dir.path().size() + 1), editedSmall);
        }
        return 0;
    });
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QWidget* alert = QApplication::activeModalWidget())
            for (QPushButton* button : alert->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("OK") && button->isVisible())
                    return QTest::mouseClick(button, Qt::LeftButton);
    });
    answer.start();
    QSignalSpy finished(page.data(), &DuplicatesWindow::trashFinished);
    page->trashButton()->click();
    const bool ended = waitFor([&] { return finished.count() == 1; });
    answer.stop();
    FileCalls::setFaultHook({});
    ASSERT_TRUE(ended);

    const OperationRecordPtr record = OperationCenter::shared().history().last();
    ASSERT_EQ(record->steps().size(), 1);
    EXPECT_EQ(record->steps()[0].original(), big[1].url());
    QList<QUrl> left;
    for (const OperationRecord::Failure& failure : record->failures()) {
        left.append(failure.url);
        EXPECT_TRUE(failure.reason.contains(QStringLiteral("changed since the search")))
            << failure.reason.toStdString();
    }
    EXPECT_EQ(left, (QList<QUrl>{big[2].url(), small[1].url()}));
    // Each is named in what the user is told.
    EXPECT_TRUE(record->failures()[0].reason.startsWith(u'\u201C' + big[2].name + u'\u201D'));
    EXPECT_TRUE(record->failures()[1].reason.startsWith(u'\u201C' + small[1].name + u'\u201D'));
    EXPECT_EQ(test::readFile(big[2].path()), editedBig);
    EXPECT_EQ(test::readFile(small[1].path()), editedSmall);

    test::undoStep(OperationCenter::shared());
    EXPECT_TRUE(test::exists(big[1].path()));
    window->window()->close();
    test::runFor(50);
}

// In a small window and in one of a common size the columns share the
// list's width: no sideways scroll bar, every column ends inside the list,
// long names and folders shortened instead.
TEST(DuplicatesWindow, TheColumnsFitTheListsWidth) {
    TempDir dir;
    const QByteArray deep = "f/Client work 2024/Quarterly reports and summaries for the board/";
    for (const char* name : {"one", "two"})
        dir.writeFile(deep + "an-archive-of-the-quarterly-figures-copy-" + name + ".zip", content(5000, 'b'));
    dir.writeFile("f/an-archive-of-the-quarterly-figures-copy-three.zip", content(5000, 'b'));
    for (const QSize size : {QSize(800, 600), QSize(1000, 715)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        BrowserWindowController* window = nullptr;
        const QPointer<DuplicatesWindow> page = searched(dir.url("f", true), &window);
        ASSERT_TRUE(page);
        window->window()->resize(size);
        QApplication::processEvents();
        QTreeWidget* tree = page->tree();
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
        QHeaderView* header = tree->header();
        for (int column = 0; column < tree->columnCount(); ++column)
            EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                      tree->viewport()->width())
                << column;
        // A column the user sized keeps its width when the window changes.
        header->resizeSection(0, 150);
        window->window()->resize(size + QSize(60, 0));
        QApplication::processEvents();
        EXPECT_EQ(header->sectionSize(0), 150);
        window->window()->close();
        test::runFor(50);
    }
}

// A copy's folder takes the grey of the scheme shown when the scheme changes
// while the page is open: it kept the other scheme's (black at half
// strength on a dark list), and a tick stays as it was.
TEST(DuplicatesWindow, TheFoldersGreyFollowsASwitchOfScheme) {
    TempDir dir;
    dir.writeFile("f/a", content(3000, 'a'));
    dir.writeFile("f/b", content(3000, 'a'));
    const Appearance::Scheme before = Appearance::shared().scheme();
    Appearance::shared().force(Appearance::Scheme::light);
    BrowserWindowController* window = nullptr;
    const QPointer<DuplicatesWindow> page = searched(dir.url("f", true), &window);
    ASSERT_TRUE(page);
    QTreeWidget* tree = page->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* copy = tree->topLevelItem(0)->child(1);
    ASSERT_TRUE(copy);
    const Qt::CheckState ticked = copy->checkState(0);
    for (const auto scheme : {Appearance::Scheme::dark, Appearance::Scheme::light}) {
        Appearance::shared().force(scheme);
        EXPECT_EQ(copy->foreground(1).color(), QApplication::palette().color(QPalette::PlaceholderText))
            << (scheme == Appearance::Scheme::dark ? "dark" : "light");
        EXPECT_EQ(copy->checkState(0), ticked);
    }
    Appearance::shared().force(before);
    window->window()->close();
    test::runFor(50);
}

TEST(DuplicatesWindow, ANewSearchDropsTheOldOnesResult) {
    TempDir dir;
    dir.writeFile("f/a", content(3000, 'a'));
    dir.writeFile("f/b", content(3000, 'a'));
    DuplicatesWindow page(dir.url("f", true));
    QSignalSpy finished(&page, &DuplicatesWindow::searchFinished);
    page.start();
    page.start();
    ASSERT_TRUE(waitFor([&] { return !page.isSearching(); }));
    test::runFor(100);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(page.groups().size(), 1);
}

} // namespace
