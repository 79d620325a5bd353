/*
 * Checks, against the real support folder, how the templates folder is created, seeded, ordered
 * and loaded, and then how the placeholder over an empty pane shows its texts and button. The
 * template tests share one folder on disk, so their fixture removes it around each test; whether
 * it exists decides if seeding happens. The placeholder tests build a small pane, show it, let the
 * event loop lay it out and only then read geometry or send clicks.
 */
#include "Design/EmptyStateView.h"
#include "Design/Templates.h"
#include "platform/FileUrl.h"
#include "platform/SupportPaths.h"

#include "common/TestSupport.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kestrove;

namespace {

QByteArray templatesPath() {
    return SupportPaths::supportFolder() + "/Templates";
}

// Keeps the order of the URLs, so comparing the result checks sorting as well as content.
QStringList names(const QList<QUrl>& urls) {
    QStringList result;
    for (const QUrl& url : urls)
        result.append(FileUrl::lastComponent(url));
    return result;
}

class TemplatesTest : public ::testing::Test {
protected:
    // Removed before the test too, since a run that stopped early may have left a folder, and an
    // existing folder would suppress the seeding.
    void SetUp() override { test::removeTree(templatesPath()); }
    void TearDown() override { test::removeTree(templatesPath()); }
};

TEST_F(TemplatesTest, FirstUseMakesAndSeedsTheFolder) {
    // This call creates the folder, so the file checks below depend on it coming first.
    EXPECT_EQ(names(Templates::list()), (QStringList{"Empty.txt", "Notes.md"}));
    EXPECT_EQ(test::readFile(templatesPath() + "/Notes.md"), QByteArray("# Notes\n\n"));
    EXPECT_EQ(test::readFile(templatesPath() + "/Empty.txt"), QByteArray());

    // Seeded files the user removed stay removed.
    ASSERT_EQ(::unlink((templatesPath() + "/Notes.md").constData()), 0);
    EXPECT_EQ(names(Templates::list()), QStringList{"Empty.txt"});
}

TEST_F(TemplatesTest, ListsInNaturalOrderWithoutHiddenFiles) {
    ASSERT_TRUE(SupportPaths::makeFolders(templatesPath()));
    // Plain byte order would put "Report 10" before "Report 9" ('1' sorts below '9') and both
    // before "b.md" ('R' sorts below 'b'); the expected list has neither, so it tells natural
    // order from byte order.
    for (const char* name : {"Report 10.txt", "Report 9.txt", ".hidden", "b.md", "A.md"}) {
        FILE* file = ::fopen((templatesPath() + '/' + name).constData(), "w");
        ASSERT_NE(file, nullptr);
        ::fclose(file);
    }
    // An existing folder is never seeded.
    EXPECT_EQ(names(Templates::list()), (QStringList{"A.md", "b.md", "Report 9.txt", "Report 10.txt"}));
}

TEST_F(TemplatesTest, AnExistingFolderKeepsTheUserTemplates) {
    ASSERT_TRUE(SupportPaths::makeFolders(templatesPath()));
    const QByteArray notes = templatesPath() + "/Notes.md";
    FILE* file = ::fopen(notes.constData(), "w");
    ASSERT_NE(file, nullptr);
    ::fputs("mine", file);
    ::fclose(file);
    EXPECT_EQ(names(Templates::list()), QStringList{"Notes.md"});
    EXPECT_EQ(test::readFile(notes), QByteArray("mine"));
}

TEST_F(TemplatesTest, LoadDeliversOnTheMainThread) {
    QObject context;
    QList<QUrl> got;
    bool done = false;
    Templates::load(&context, [&](const QList<QUrl>& urls) {
        got = urls;
        done = true;
    });
    // The wait keeps processing events, which a result queued to this thread needs in order to
    // arrive; a plain sleep would hold it back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(names(got), (QStringList{"Empty.txt", "Notes.md"}));
}

TEST(EmptyStateView, ShowFillsTheTextsAndTheButton) {
    QWidget pane;
    pane.resize(500, 400);
    EmptyStateView view(&pane);
    view.resize(500, 400);
    // A child counts as visible only when its ancestors are shown, so the pane must be up before
    // isVisible() means anything.
    pane.show();
    view.show(QStringLiteral("folder"), QStringLiteral("Empty Folder"), QStringLiteral("Nothing here."));
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.title()->text(), QStringLiteral("Empty Folder"));
    EXPECT_EQ(view.detail()->text(), QStringLiteral("Nothing here."));
    EXPECT_TRUE(view.button()->isHidden());
    EXPECT_TRUE(view.button()->text().isEmpty());

    // A second show() on the same view replaces the first: the detail is now empty, and a button
    // text brings back the button that was hidden without one.
    view.show(QStringLiteral("magnifyingglass"), QStringLiteral("No Results"), {},
              QStringLiteral("Clear Filter"));
    EXPECT_TRUE(view.button()->isVisible());
    EXPECT_EQ(view.button()->text(), QStringLiteral("Clear Filter"));
    int pressed = 0;
    view.onAction = [&] { ++pressed; };
    QTest::mouseClick(view.button(), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);

    view.hide();
    EXPECT_FALSE(view.button()->isVisible());
}

// A server's long explanation, with a fingerprint as one long word, shows
// whole in panes of every width: wrapped, nothing cut off at the bottom or
// the side.
TEST(EmptyStateView, ALongExplanationShowsWholeAndWrapped) {
    const QString reason = QStringLiteral(
        "The server's host key has changed, so Kestrove didn't connect. Someone may be intercepting the "
        "connection, or the server was set up anew.\n"
        "Trusted until now: ED25519 key fingerprint is SHA256:ygr19gmNjnE5pQJ2U+yimKzlbM9Ko1iEwrwBIKZNTLk "
        "(line 1 of “/home/u/.local/share/Kestrove/known_hosts”).\n"
        "Offered now: ED25519 key fingerprint is SHA256:Qm1vX0e0pXyGkq2s3kVb7d9mTz6q1a2b3c4d5e6f7g8.\n"
        "Only if the server's administrator confirms the new key, forget the old one and connect again.");
    for (const int width : {240, 330, 420, 900}) {
        // Laid out as a pane lays it: over the file view, in one grid cell.
        QWidget pane;
        auto* grid = new QGridLayout(&pane);
        // With no margins the view's origin is the pane's, so the button and text positions
        // compared below share one coordinate system.
        grid->setContentsMargins(0, 0, 0, 0);
        grid->addWidget(new QWidget(&pane), 0, 0);
        auto* view = new EmptyStateView(&pane);
        grid->addWidget(view, 0, 0);
        pane.resize(width, 600);
        pane.show();
        view->show(QStringLiteral("exclamationmark.icloud"), QStringLiteral("“Photos” can't be listed"),
                   reason, QStringLiteral("Retry"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        // Layout requests are posted events, and handling one can post another, so a few rounds
        // run before any geometry is read.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QLabel* detail = view->detail();
        const QRect shown = detail->geometry();
        // heightForWidth() is the height the wrapped text needs at the label's actual width; a
        // smaller label would cut off its last lines.
        EXPECT_GE(shown.height(), detail->heightForWidth(shown.width())) << width;
        EXPECT_TRUE(view->rect().contains(shown)) << width;
        EXPECT_LE(shown.width(), width) << width;
        // Every piece of every line fits the label's width.
        const QFontMetrics metrics(detail->font());
        // The zero-width space U+200B is named separately because \s doesn't match it. It marks
        // places where a long word may break, so a fingerprint is measured piece by piece rather
        // than as one word.
        for (const QString& word :
             detail->text().split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]+"))))
            EXPECT_LE(metrics.horizontalAdvance(word), detail->contentsRect().width())
                << width << " " << word.toStdString();
        // The words read as given.
        EXPECT_EQ(detail->text().remove(QChar(0x200B)), reason) << width;
        // The button stays below the text.
        EXPECT_GE(view->button()->geometry().top(), view->mapTo(&pane, shown.bottomLeft()).y()) << width;
    }
}

// A file view beneath the placeholder that counts what reaches it.
class Beneath : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    // Doesn't call the base class, which would ignore the press and let it travel on to the
    // parent.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(EmptyStateView, ThePointerPassesThroughAllButTheButton) {
    QWidget pane;
    pane.resize(500, 400);
    Beneath files(&pane);
    files.setGeometry(0, 0, 500, 400);
    EmptyStateView view(&pane);
    view.setGeometry(0, 0, 500, 400);
    pane.show();
    view.show(QStringLiteral("folder"), QStringLiteral("Empty"), QStringLiteral("Drop files here."),
              QStringLiteral("New Folder"));
    QCoreApplication::processEvents();

    // childAt() passes over widgets that are transparent to the mouse, so it finds the file view
    // although the placeholder, created later, is stacked above it.
    EXPECT_EQ(pane.childAt(view.title()->geometry().center()), &files);
    EXPECT_EQ(pane.childAt(QPoint(5, 5)), &files);
    EXPECT_EQ(pane.childAt(view.button()->geometry().center()), view.button());
    // mouseClick() delivers straight to the widget it is given, so childAt() has to pick the
    // target first, as a real pointer would; the press count then confirms that the file view
    // received it.
    QWidget* target = pane.childAt(QPoint(250, 30));
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton);
    EXPECT_EQ(files.presses, 1);
}

} // namespace
