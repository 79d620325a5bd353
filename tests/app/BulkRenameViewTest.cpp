// The Rename page and its before-and-after table: which controls show for
// which values, the footer's words, the chips, and editing names in place.
#include "Design/Appearance.h"
#include "Design/Symbols.h"
#include "Operations/OperationCenter.h"
#include "Support/Format.h"
#include "Tools/Rename/BulkRenameModel.h"
#include "Tools/Rename/BulkRenameView.h"
#include "Tools/Rename/RenamePreviewTable.h"
#include "Tools/ToolKit/ToolFrame.h"
#include "common/TestSupport.h"
#include "platform/FileUrl.h"
#include "platform/MountStall.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>
#include <QUndoStack>
#include <gtest/gtest.h>
#include <mutex>

using namespace kestrove;
using namespace kestrove::test;
using Mode = BulkRenameModel::Mode;

namespace {

// Builds models over real files in a temporary folder. There is no TearDown here, so a test that
// really renames clears the shared undo manager itself at its end.
class BulkRenameViewTest : public ::testing::Test {
protected:
    TempDir dir;

    // Unless a test passes its own readers, the model gets the standard ones. It is returned as a
    // shared pointer because the view is given the model too and the test goes on changing it.
    std::shared_ptr<BulkRenameModel> model(std::initializer_list<const char*> names,
                                           std::shared_ptr<const BulkRenameModel::Readers> readers =
                                               std::make_shared<BulkRenameModel::Readers>()) {
        QList<QUrl> urls;
        for (const char* name : names) {
            dir.writeFile(name, "x");
            urls << dir.url(name);
        }
        return std::make_shared<BulkRenameModel>(urls, std::move(readers));
    }
    // An entry for a plan that is written by hand: the path under /t needn't exist, since footer
    // and table are given the finished plan. Problem and note are independent of each other and
    // empty by default.
    static RenamePlan::Entry entry(const char* from, const char* to, std::optional<QString> problem = {},
                                   std::optional<QString> note = {}) {
        return {FileUrl::fromPath(QByteArray("/t/") + from), to, problem, note};
    }
};

} // namespace

TEST_F(BulkRenameViewTest, NewPageShowsThePatternWithItsNumberingRow) {
    auto m = model({"IMG_1.jpg", "IMG_2.jpg"});
    BulkRenameView view(m);
    view.resize(800, 600);
    // isVisible() is true only for a widget whose window is shown, so without this every
    // visibility check below would be false.
    view.show();
    EXPECT_EQ(view.header()->titleLabel()->text(), "Rename 2 Items");
    // The pages of controls stand in the order of the modes: pattern is 0, number 2 and AI 5. The
    // buttons of the picker use the mode's own value as their id.
    EXPECT_EQ(view.controls()->currentIndex(), 0);
    EXPECT_TRUE(view.modePicker()->button(int(Mode::pattern))->isChecked());
    EXPECT_EQ(view.patternField()->text(), "{name}");
    EXPECT_TRUE(view.numberingRow(0)->isVisible()); // "{name}" holds "{n"
    EXPECT_FALSE(view.patternDateRow()->isVisible());
    EXPECT_EQ(view.message()->text(), "Nothing would change yet.");
    EXPECT_FALSE(view.renameButton()->isEnabled());
    EXPECT_EQ(view.renameButton()->text(), "Rename");

    // Tokens are told apart with case here, not in the plan.
    QTest::keyClicks(view.patternField(), "{N}");
    EXPECT_EQ(m->pattern, "{name}{N}");
    // A change made through the model's set() reaches the controls just as typing does. "{N}"
    // alone hides the numbering row, while the plan still renames both files.
    m->set(m->pattern, QStringLiteral("{N}"));
    EXPECT_FALSE(view.numberingRow(0)->isVisible());
    EXPECT_EQ(BulkRenameView::messageFor(m->plan(), std::nullopt), "2 of 2 will be renamed.");
    m->set(m->pattern, QStringLiteral("{date}"));
    EXPECT_TRUE(view.patternDateRow()->isVisible());
}

TEST_F(BulkRenameViewTest, ChipsAppendTheirTokenAndExplainIt) {
    auto m = model({"a.txt", "b.txt"});
    BulkRenameView view(m);
    view.show();
    // The token goes behind the text that is there, and model and field have to agree afterwards.
    view.tokenChip("{n:3}")->click();
    EXPECT_EQ(m->pattern, "{name}{n:3}");
    EXPECT_EQ(view.patternField()->text(), "{name}{n:3}");
    EXPECT_EQ(view.tokenChip("{ext}")->toolTip(),
              "The extension. Leave it out and the extension is kept anyway.");
    EXPECT_EQ(BulkRenameView::tokenHelp("{other}"), "The name of the folder the item is in");
    // The plan is worked out off the window's thread; Rename waits for it.
    ASSERT_TRUE(waitFor([&] { return view.renameButton()->text() == u"Rename 2 Items"; }));
    EXPECT_TRUE(view.renameButton()->isEnabled());

    // Return in a field presses Rename.
    bool ended = false;
    // Set once the apply is over, whether it worked or not; the names on disk below tell which.
    m->onApplied = [&](bool) { ended = true; };
    QTest::keyClick(view.patternField(), Qt::Key_Return);
    // `renaming` is on as soon as the key press has been handled, and the button is off for as
    // long, so a second press can't start another rename.
    EXPECT_TRUE(m->renaming);
    EXPECT_FALSE(view.renameButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return ended; }));
    // "{name}{n:3}" gives "a" and "001", and the extension follows although the pattern doesn't
    // mention it.
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>({"a001.txt", "b002.txt"}));
    OperationCenter::shared().undoManager().clear();
}

TEST_F(BulkRenameViewTest, FooterMessagesAndButtonTitles) {
    RenamePlan none;
    RenamePlan one;
    // An entry whose name stays the same counts towards the total but not towards the files to be
    // renamed, hence "1 of 2".
    one.entries = {entry("a.txt", "b.txt"), entry("c.txt", "c.txt")};
    RenamePlan problems;
    problems.entries = {entry("a.txt", "x", QStringLiteral("Taken")),
                        entry("b.txt", "x", QStringLiteral("Taken")), entry("c.txt", "d.txt")};
    RenamePlan problem;
    problem.entries = {entry("a.txt", "", QStringLiteral("Empty"))};
    EXPECT_EQ(BulkRenameView::messageFor(none, std::nullopt), "Nothing would change yet.");
    EXPECT_EQ(BulkRenameView::messageFor(one, std::nullopt), "1 of 2 will be renamed.");
    EXPECT_EQ(BulkRenameView::messageFor(problem, std::nullopt), "1 name can't be used. Fix it to rename.");
    EXPECT_EQ(BulkRenameView::messageFor(problems, std::nullopt),
              "2 names can't be used. Fix them to rename.");
    // A failure takes the place of the text about the plan, even when the plan has problems of its
    // own.
    EXPECT_EQ(BulkRenameView::messageFor(problems, QStringLiteral("Disk full. Nothing was changed.")),
              "Disk full. Nothing was changed.");
    // With a single entry that changes, the title carries no number.
    EXPECT_EQ(BulkRenameView::buttonTitle(one), "Rename");
    EXPECT_EQ(BulkRenameView::buttonTitle(problems), "Rename 3 Items"); // every changing entry counts
}

TEST_F(BulkRenameViewTest, ModeControlsFollowTheirValues) {
    auto m = model({"a.txt"});
    BulkRenameView view(m);
    view.show();
    EXPECT_EQ(view.header()->titleLabel()->text(), "Rename 1 Item");
    view.modePicker()->button(int(Mode::number))->click();
    EXPECT_EQ(m->mode, Mode::number);
    EXPECT_EQ(view.controls()->currentIndex(), 2);
    EXPECT_TRUE(view.separatorBox()->isVisible());
    view.placePicker()->setCurrentIndex(view.placePicker()->findData(int(RenameStep::NumberPlace::instead)));
    // Qt sends activated() only when a user picks an item, not for setCurrentIndex(), so the test
    // sends it to have the choice reach the model.
    Q_EMIT view.placePicker()->activated(view.placePicker()->currentIndex());
    EXPECT_EQ(m->place, RenameStep::NumberPlace::instead);
    // A number that stands instead of the name has nothing to be separated from.
    EXPECT_FALSE(view.separatorBox()->isVisible());

    view.modePicker()->button(int(Mode::replace))->click();
    m->set(m->regex, true);
    // An unclosed group is an invalid expression; closing it two lines below has to take the
    // message away again.
    m->set(m->find, QStringLiteral("("));
    EXPECT_TRUE(view.regexProblem()->isVisible());
    m->set(m->find, QStringLiteral("(a)"));
    EXPECT_FALSE(view.regexProblem()->isVisible());

    // A failure stands in the footer until an apply succeeds.
    m->set(m->failure,
           std::optional<QString>(QStringLiteral("“a.txt”: Permission denied Nothing was changed.")));
    EXPECT_EQ(view.message()->text(), "“a.txt”: Permission denied Nothing was changed.");
}

// Every file is suggested "Name".
struct OneNameReaders : BulkRenameModel::Readers {
    // Answers without reading the file. The date still comes from the base class, as only this
    // reader is replaced.
    std::optional<QString> suggestion(const QUrl&, Date) const override { return QStringLiteral("Name"); }
};

TEST_F(BulkRenameViewTest, SuggestionsShowProgressAndDisableRenaming) {
    auto m = model({"a.txt", "b.txt", "c.txt"}, std::make_shared<OneNameReaders>());
    BulkRenameView view(m);
    view.show();
    m->setMode(Mode::ai);
    EXPECT_EQ(view.controls()->currentIndex(), 5);
    EXPECT_TRUE(view.stopButton()->isVisible());
    // Names the file being read, not the number finished: with none done yet it says 1, not 0.
    EXPECT_EQ(view.suggestionText()->text(), "Reading 1 of 3…");
    EXPECT_FALSE(view.renameButton()->isEnabled());
    // The header invites a click in this mode only; with the pattern mode's table it reads just
    // "New name".
    EXPECT_EQ(view.table()->newNameHeader()->text(), "New name (click to edit)");
    ASSERT_TRUE(waitFor([&] { return !m->suggesting; }));
    EXPECT_FALSE(view.stopButton()->isVisible());
}

TEST_F(BulkRenameViewTest, DateFormatItemsShowTodayInEnglish) {
    const QDate today = QDate::currentDate();
    // Built with the C locale, whose month names are English, so the test expects the same on a
    // system set to another language. The fifth of March 2024 would read "5 Mar 2024".
    const QString expected = QString::number(today.day()) + u' ' +
                             QLocale::c().monthName(today.month(), QLocale::ShortFormat) + u' ' +
                             QString::number(today.year());
    EXPECT_EQ(BulkRenameView::example("d MMM yyyy"), expected);
    EXPECT_EQ(BulkRenameView::example("yyyy"), QString::number(today.year()));
}

TEST_F(BulkRenameViewTest, NewNamesAreDrawnByWhatHappensToThem) {
    using Look = RenamePreviewTable::NameLook;
    EXPECT_EQ(RenamePreviewTable::look(entry("a.txt", "b.txt")), (Look{Look::Tone::primary, true}));
    EXPECT_EQ(RenamePreviewTable::look(entry("a.txt", "a.txt")), (Look{Look::Tone::secondary, false}));
    // The letter e with a combining accent and the single character é are the same text in two
    // encodings. Such an entry is drawn like one that doesn't change.
    EXPECT_EQ(RenamePreviewTable::look(entry("e\u0301.txt", "\u00E9.txt")),
              (Look{Look::Tone::secondary, false}));
    // The problem decides the look, although the name would change and a note is there as well.
    EXPECT_EQ(
        RenamePreviewTable::look(entry("a.txt", "b.txt", QStringLiteral("Taken"), QStringLiteral("Date"))),
        (Look{Look::Tone::problem, false}));
}

TEST_F(BulkRenameViewTest, TableRowsCarryProblemOrNoteLines) {
    auto m = model({"a.txt"});
    RenamePreviewTable table(m.get());
    RenamePlan plan;
    // One entry with both a problem and a note, one with only a note, and one with neither that
    // also keeps its name.
    plan.entries = {entry("a.txt", "b.txt", QStringLiteral("Taken"), QStringLiteral("Note")),
                    entry("c.txt", "d.txt", std::nullopt, QStringLiteral("Date from the file")),
                    entry("e.txt", "e.txt")};
    table.setPlan(plan);
    QTableWidget* rows = table.table();
    // Three rows for the names and one extra line each for the first two entries. Because of these
    // lines an entry's index isn't its table row; nameRow() and lineRow() translate, and lineRow()
    // gives -1 where there is no line.
    EXPECT_EQ(rows->rowCount(), 5);
    EXPECT_EQ(rows->item(table.lineRow(0), 0)->text(), "Taken"); // the problem only
    EXPECT_EQ(rows->item(table.lineRow(1), 0)->text(), "Date from the file");
    EXPECT_EQ(table.lineRow(2), -1);
    EXPECT_EQ(rows->item(table.nameRow(1), 2)->text(), "d.txt");
    EXPECT_EQ(rows->item(table.nameRow(2), 0)->text(), "e.txt");
    // The stripe follows position: the second entry is striped under a problem row.
    EXPECT_NE(rows->item(table.nameRow(1), 0)->background(), QBrush());
    EXPECT_NE(rows->item(table.nameRow(0), 0)->background(), QBrush()); // red tint
    EXPECT_EQ(rows->item(table.nameRow(2), 0)->background(), QBrush());
    EXPECT_EQ(table.newNameHeader()->text(), "New name");

    table.setPlan(RenamePlan());
    // An empty plan must also take away the rows of the plan before it.
    EXPECT_EQ(rows->rowCount(), 0);
}

// Each row shows its item's own icon: a folder the folder icon the file
// views draw, not the unknown-type icon a name without an extension gets.
TEST_F(BulkRenameViewTest, TableRowsShowEachItemsOwnIcon) {
    Symbols::install();
    auto m = model({"a.txt"});
    RenamePreviewTable table(m.get());
    RenamePlan plan;
    // Nothing exists at /t/Photos, so the flag that marks the URL as a folder is what tells the
    // table which icon to take.
    plan.entries = {{FileUrl::fromPath("/t/Photos", true), QStringLiteral("Pictures"), std::nullopt, std::nullopt},
                    entry("notes.txt", "old notes.txt")};
    table.setPlan(plan);
    // QIcon has no comparison, so both icons are drawn at the same size and their pixels are
    // compared.
    const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    FileItem folder;
    folder.parent = FileUrl::fromPath("/t", true);
    folder.name = QStringLiteral("Photos");
    folder.kind = FileItem::Kind::folder;
    FileItem file = folder;
    file.name = QStringLiteral("notes.txt");
    file.kind = FileItem::Kind::file;
    const QImage folderIcon = image(Format::icon(folder));
    // These two checks keep the test meaningful: two null images would be equal, and if folder and
    // file shared an icon, a mix-up wouldn't show.
    ASSERT_FALSE(folderIcon.isNull());
    ASSERT_NE(folderIcon, image(Format::icon(file)));
    EXPECT_EQ(image(table.table()->item(table.nameRow(0), 0)->icon()), folderIcon);
    EXPECT_EQ(image(table.table()->item(table.nameRow(1), 0)->icon()), image(Format::icon(file)));
}

// Current and new names show their control and direction characters and
// bytes that are no UTF-8 as marks, and their tips are never markup.
TEST_F(BulkRenameViewTest, TableRowsShowHostileNamesAsMarks) {
    auto m = model({"a.txt"});
    RenamePreviewTable table(m.get());
    RenamePlan plan;
    // A line feed and a byte that isn't UTF-8 in the current name; an escape, a bell and a tag in
    // the new one.
    plan.entries = {{FileUrl::fromPath("/t/a\nb\xff.txt"), QStringLiteral("\x1b]0;pwned\x07 <b>x"),
                     std::nullopt, std::nullopt}};
    table.setPlan(plan);
    QTableWidget* rows = table.table();
    const QTableWidgetItem* current = rows->item(table.nameRow(0), 0);
    const QTableWidgetItem* next = rows->item(table.nameRow(0), 2);
    // A control character is shown as U+2400 plus its code, so the line feed (0A) becomes U+240A
    // and the escape (1B) U+241B. The byte FF, which no UTF-8 text contains, becomes U+FFFD.
    EXPECT_EQ(current->text(), QStringLiteral("a\u240Ab\uFFFD.txt"));
    EXPECT_EQ(next->text(), QStringLiteral("\u241B]0;pwned\u2407 <b>x"));
    QTextDocument tip;
    // Reads the tip the way a rich-text tooltip would. Had "<b>" been left unescaped, it would be
    // taken as a tag and be missing from the plain text.
    tip.setHtml(next->toolTip());
    EXPECT_EQ(tip.toPlainText(), QStringLiteral("\u241B]0;pwned\u2407 <b>x"));
}

// Striped rows stay readable in both schemes: the stripe is a shade of the
// table's own background, the names keep the scheme's text colour.
TEST_F(BulkRenameViewTest, StripedRowsReadInBothSchemes) {
    // A weighted sum of the three channels from 0 for black to 1 for white, enough to compare how
    // light two colours are.
    const auto luminance = [](const QColor& c) {
        return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
    };
    // The scheme belongs to the whole program, so the one found here is put back at the end.
    const Appearance::Scheme before = Appearance::shared().scheme();
    for (const Appearance::Scheme scheme : {Appearance::Scheme::light, Appearance::Scheme::dark}) {
        SCOPED_TRACE(int(scheme));
        // Forced before the table is made, so that palette and stripe are both taken under this
        // scheme.
        Appearance::shared().force(scheme);
        auto m = model({"a.txt"});
        RenamePreviewTable table(m.get());
        RenamePlan plan;
        plan.entries = {entry("a.txt", "b.txt"), entry("c.txt", "d.txt"), entry("e.txt", "f.txt")};
        table.setPlan(plan);
        QTableWidget* rows = table.table();
        const QColor base = rows->palette().color(QPalette::Base);
        const QColor text = rows->palette().color(QPalette::Text);
        const QBrush stripe = rows->item(table.nameRow(1), 0)->background();
        ASSERT_NE(stripe, QBrush());
        // The stripe as drawn over the table's background.
        const QColor s = stripe.color();
        // The stripe may be partly transparent, so it is mixed with the background by its alpha.
        // Black at 0.05 over white, for example, gives 0.95 in each channel, a difference of 0.05.
        const double a = s.alphaF();
        const QColor shown = QColor::fromRgbF(float(s.redF() * a + base.redF() * (1 - a)),
                                              float(s.greenF() * a + base.greenF() * (1 - a)),
                                              float(s.blueF() * a + base.blueF() * (1 - a)));
        // The stripe has to stay close to the background and the text far from the stripe; the two
        // limits are on the same scale of 0 to 1.
        EXPECT_LT(std::abs(luminance(shown) - luminance(base)), 0.12) << shown.name().toStdString();
        EXPECT_GT(std::abs(luminance(shown) - luminance(text)), 0.5)
            << shown.name().toStdString() << " under " << text.name().toStdString();
    }
    Appearance::shared().force(before);
}

TEST_F(BulkRenameViewTest, TypingANameInTheAIModeEditsThatSuggestion) {
    auto m = model({"a.txt", "b.txt"});
    // Assigned directly, so no pass starts and the edit below is the only source of a suggestion.
    m->mode = Mode::ai;
    BulkRenameView view(m);
    view.resize(800, 600);
    view.show();
    QTableWidget* rows = view.table()->table();
    // The table is filled once the plan is in, and item() returns null until then.
    ASSERT_TRUE(waitFor([&] { return rows->item(view.table()->nameRow(1), 2) != nullptr; }));
    QTableWidgetItem* second = rows->item(view.table()->nameRow(1), 2);
    EXPECT_TRUE(second->flags() & Qt::ItemIsEditable);
    // Changing the item's text sends the table's itemChanged signal, as finishing an edit in the
    // cell does, so no editor has to be opened.
    second->setText(QStringLiteral("Letter.txt"));
    ASSERT_TRUE(waitFor([&] { return m->suggested.contains(m->urls[1]); }));
    EXPECT_EQ(m->suggested.value(m->urls[1]), "Letter.txt");
    EXPECT_FALSE(m->suggested.contains(m->urls[0]));
    // a.txt has no suggestion and keeps its name, which leaves one change out of two.
    EXPECT_TRUE(waitFor([&] { return view.message()->text() == u"1 of 2 will be renamed."; }))
        << view.message()->text().toStdString();
}

// The plan lists the items' folder and reads their statuses: on a mount that
// stops answering that must not freeze the window, so neither typing a
// pattern nor Rename looks up the folder on the window's thread.
TEST_F(BulkRenameViewTest, TypingAndRenamingLookNothingUpOnTheWindowsThread) {
    auto m = model({"a.txt", "b.txt"});
    const QByteArray folder = dir.path();
    std::mutex lock;
    // The hook can be called from several threads at once, so this list is touched only under
    // `lock`.
    QList<QByteArray> lookedUpOnWindowsThread;
    MountStall::setHook([&](const QByteArray& path) {
        // Counts the folder itself and what lies under it. The added slash keeps out a neighbour
        // whose name merely begins the same way, such as "/t/ab" beside "/t/a". Lookups on other
        // threads are allowed and are passed over.
        if ((path != folder && !path.startsWith(folder + '/')) ||
            QThread::currentThread() != QCoreApplication::instance()->thread())
            return;
        const std::lock_guard guard(lock);
        lookedUpOnWindowsThread.append(path);
    });
    // The hook refers to locals of this test, so it must be gone before they are, also when an
    // ASSERT returns early.
    const auto unhook = qScopeGuard([] { MountStall::setHook({}); });
    BulkRenameView view(m);
    view.resize(800, 600);
    view.show();
    // Typed key by key, so the plan is asked for again and again as it would be for a user, and
    // each of those requests is watched.
    QTest::keyClicks(view.patternField(), " {n}");
    EXPECT_EQ(m->pattern, "{name} {n}");
    // Waits for the worker's plan to reach the footer, as the button can't be pressed before that.
    ASSERT_TRUE(waitFor([&] { return view.message()->text() == u"2 of 2 will be renamed."; }));
    ASSERT_TRUE(view.renameButton()->isEnabled());
    std::optional<bool> ended;
    m->onApplied = [&](bool ok) { ended = ok; };
    QTest::mouseClick(view.renameButton(), Qt::LeftButton);
    EXPECT_FALSE(view.renameButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); }));
    EXPECT_TRUE(*ended);
    {
        const std::lock_guard guard(lock);
        EXPECT_EQ(lookedUpOnWindowsThread, QList<QByteArray>());
    }
    // Taken off before the test lists the folder itself, which happens on the window's thread. The
    // guard above may then do it a second time without effect.
    MountStall::setHook({});
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>({"a 1.txt", "b 2.txt"}));
    OperationCenter::shared().undoManager().clear();
}
