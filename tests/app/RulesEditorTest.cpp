// The rule editor and its condition and action lines: what choosing a kind
// stores, how typed values are read, and that every edit lands in the bound
// rule and is reported.
#include "Rules/RuleEditor.h"
#include "Rules/RuleRows.h"

#include "DeskTestSupport.h"
#include "FileOps/Rules/RuleText.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kestrove;
using Condition = Rule::Condition;
using Action = Rule::Action;

namespace {

// Chooses the menu item with `index` as the user would.
void choose(QComboBox* menu, int index) {
    ASSERT_NE(menu, nullptr);
    menu->setCurrentIndex(index);
    // QComboBox emits activated only for a choice the user makes, so setCurrentIndex alone would
    // not reach a slot connected to it. The index is set first so that such a slot already finds
    // the new item current.
    Q_EMIT menu->activated(index);
}

// Replaces the text through key events, because setText would not emit textEdited. Each key is an
// edit of its own: a field that had text first reports the empty text, then every prefix of the
// new one, so tests that count changes must count these steps too.
void type(QLineEdit* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

// A condition line bound to a local value.
struct ConditionLine {
    // The callbacks handed to the row capture this, so a line must stay where it was built. The
    // value comes before the row so that it exists when the row first reads it and outlives the
    // row on destruction.
    Condition value;
    int removed = 0;
    ConditionRow row;
    explicit ConditionLine(Condition start)
        : value(std::move(start)), row({[this] { return value; }, [this](const Condition& c) { value = c; }},
                                       [this] { ++removed; }) {}
};

// Works like the condition line but passes no callback for removal, as the tests that use it never
// press the remove button.
struct ActionLine {
    Action value;
    ActionRow row;
    explicit ActionLine(Action start)
        : value(std::move(start)), row({[this] { return value; }, [this](const Action& a) { value = a; }}, {}) {}
};

// An editor bound to a local rule.
struct EditorFixture {
    Rule rule;
    int changes = 0;
    int previews = 0;
    int runs = 0;
    // Declared last so that it is destroyed first, while the rule and the counters its callbacks
    // write to still exist.
    std::unique_ptr<RuleEditor> editor;
    explicit EditorFixture(Rule start, QStringList preview = {}) : rule(std::move(start)) {
        // The binding hands out a copy of the rule and takes a whole rule back, so an edit shows
        // up in the fixture only if the editor writes it through the setter.
        editor = std::make_unique<RuleEditor>(
            Binding<Rule>{[this] { return rule; }, [this](const Rule& r) { rule = r; }}, preview,
            [this] { ++changes; }, [this] { ++previews; }, [this] { ++runs; });
    }
};

// Three lines of each sort let a test remove the middle one and see that both neighbours stay, in
// order; the letters tell them apart.
Rule threeOfEach() {
    return Rule(QStringLiteral("Sort"), QStringLiteral("/tmp/in"), true,
                {Condition::nameContains(QStringLiteral("a")), Condition::nameContains(QStringLiteral("b")),
                 Condition::nameContains(QStringLiteral("c"))},
                {Action::addTag(QStringLiteral("A")), Action::addTag(QStringLiteral("B")),
                 Action::addTag(QStringLiteral("C"))});
}

} // namespace

TEST(RuleLines, ChoosingAConditionKindStoresItsStartingValue) {
    struct Case {
        int index;
        Condition stored;
        QString field; // what the value editor shows; empty for a menu
        QString placeholder;
    };
    // Index 3 is left out because it shows a menu instead of a field and is checked after the
    // loop. Sizes are stored as decimal bytes and shown in megabytes, so 10000000 reads "10" and
    // 1000000 reads "1".
    const QList<Case> cases = {
        {0, Condition::nameContains({}), {}, QStringLiteral("text")},
        {1, Condition::nameMatches({}), {}, QStringLiteral("regular expression")},
        {2, Condition::extensionIs({QStringLiteral("pdf")}), QStringLiteral("pdf"), QStringLiteral("pdf, png")},
        {4, Condition::sizeOver(10000000), QStringLiteral("10"), QStringLiteral("MB")},
        {5, Condition::sizeUnder(1000000), QStringLiteral("1"), QStringLiteral("MB")},
        {6, Condition::olderThanDays(30), QStringLiteral("30"), QStringLiteral("days")},
        {7, Condition::downloadedFrom({}), {}, QStringLiteral("website")},
        {8, Condition::hasTag(QStringLiteral("Red")), QStringLiteral("Red"), QStringLiteral("tag")},
        {9, Condition::words(QStringLiteral("pdfs older than 30 days")), QStringLiteral("pdfs older than 30 days"),
         QStringLiteral("pdfs older than 30 days")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Starting from a kind with a payload of the same type: it is dropped.
        ConditionLine line(Condition::downloadedFrom(QStringLiteral("example.com")));
        // At index 7 the line already has the chosen kind, holding "example.com". Choosing the
        // same item again must still reset it to the empty text.
        choose(line.row.kindMenu(), c.index);
        EXPECT_EQ(line.value, c.stored);
        EXPECT_EQ(line.row.kindMenu()->currentText(), RuleKinds::conditionLabels()[c.index]);
        // Asked for after the choice, because which editor the row has depends on the kind:
        // field() is null for a kind that is picked from a menu.
        ASSERT_NE(line.row.field(), nullptr);
        EXPECT_EQ(line.row.field()->text(), c.field);
        EXPECT_EQ(line.row.field()->placeholderText(), c.placeholder);
    }

    // "kind is" shows the kinds' menu at pdf.
    ConditionLine kind(Condition::nameContains({}));
    choose(kind.row.kindMenu(), 3);
    EXPECT_EQ(kind.value, Condition::kindIs(SearchQuery::Kind::pdf));
    EXPECT_EQ(kind.row.field(), nullptr);
    ASSERT_NE(kind.row.valueMenu(), nullptr);
    EXPECT_EQ(kind.row.valueMenu()->count(), 13);
    EXPECT_EQ(kind.row.valueMenu()->currentText(), QStringLiteral("pdf"));
    // With 13 entries, 12 is the last index. Checking both pdf and the last entry catches a menu
    // whose order drifts from the kinds it stores.
    choose(kind.row.valueMenu(), 12);
    EXPECT_EQ(kind.value, Condition::kindIs(SearchQuery::Kind::screenshot));
}

TEST(RuleLines, ChoosingAnActionKindStoresItsStartingValue) {
    // Built from the same home folder the rows use, so the expected path holds for whichever
    // account runs the test.
    const QString documents = RuleKinds::home() + QStringLiteral("/Documents");
    struct Case {
        int index;
        Action stored;
        bool field;
    };
    const QList<Case> cases = {
        {0, Action::moveTo(documents), true},
        {1, Action::copyTo(documents), true},
        {2, Action::rename(QStringLiteral("{date} {name}")), true},
        {3, Action::addTag(QStringLiteral("Blue")), true},
        {4, Action::trash(), false},
        {5, Action::convertImage(QStringLiteral("jpeg")), false},
        {6, Action::compress(), false},
        {7, Action::notify(), false},
        {8, Action::deleteAfter(30), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Starts from a copy with another folder, so a path carried over into "move to", or kept
        // when "copy to" is chosen again, would show up as a wrong stored value.
        ActionLine line(Action::copyTo(QStringLiteral("/elsewhere")));
        choose(line.row.kindMenu(), c.index);
        EXPECT_EQ(line.value, c.stored);
        EXPECT_EQ(line.row.field() != nullptr, c.field);
        // The bare kinds show nothing between the menu and the remove button.
        const bool bare = c.index == 4 || c.index == 6 || c.index == 7;
        // Kinds 5 and 8 have no text field either, but they aren't bare: one shows a menu of
        // formats and the other a day stepper.
        if (bare) {
            EXPECT_EQ(line.row.valueMenu(), nullptr);
            EXPECT_EQ(line.row.dayStepper(), nullptr);
        }
    }
    // "rename to" stores one template and shows another as the empty field's hint.
    ActionLine rename(Action::notify());
    choose(rename.row.kindMenu(), 2);
    EXPECT_EQ(rename.row.field()->placeholderText(), QStringLiteral("{created:yyyy-MM} {name}"));
    // The formats show in capitals and store in lower case.
    ActionLine convert(Action::notify());
    choose(convert.row.kindMenu(), 5);
    ASSERT_NE(convert.row.valueMenu(), nullptr);
    EXPECT_EQ(convert.row.valueMenu()->currentText(), QStringLiteral("JPEG"));
    // Index 2 is HEIC in the menu, and the rule gets "heic". A label stored as shown would not
    // equal the expected action.
    choose(convert.row.valueMenu(), 2);
    EXPECT_EQ(convert.value, Action::convertImage(QStringLiteral("heic")));
}

TEST(RuleLines, ExtensionTextIsSplitAtCommasAndStrippedOfBlanksAndDots) {
    // Nothing at all between two commas gives no entry, but a piece made only of blanks stays as
    // an empty string: "pdf, , png" gives three entries, while "png,," adds none after png. Dots
    // go from both ends of a piece and stay inside it, as in "tar.gz".
    const QList<std::pair<QString, QStringList>> cases = {
        {QStringLiteral(" .PDF , png,,"), {QStringLiteral("PDF"), QStringLiteral("png")}},
        {QStringLiteral("pdf, , png"), {QStringLiteral("pdf"), QString(), QStringLiteral("png")}},
        {QStringLiteral(",\tjpg.,"), {QStringLiteral("jpg")}},
        {QStringLiteral("tar.gz"), {QStringLiteral("tar.gz")}},
        {QString(), {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(RuleKinds::extensions(text), expected) << text.toStdString();

    ConditionLine line(Condition::extensionIs({QStringLiteral("pdf")}));
    // The text arrives key by key while the list is stored each time, so the field has to keep
    // what was typed. If it were rewritten from the stored list, the comma just typed would vanish
    // and the two extensions would run together.
    type(line.row.field(), QStringLiteral(" .PDF , png,,"));
    EXPECT_EQ(line.value, Condition::extensionIs({QStringLiteral("PDF"), QStringLiteral("png")}));
}

TEST(RuleLines, NumberFieldsReadTheLocaleAndLeaveUnreadableTextAlone) {
    // The default locale belongs to the whole process, so it is kept here and put back at the end
    // for the tests that follow.
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    // A megabyte is 1000000 bytes: 1.5 gives 1500000, and 0.0000001 is a tenth of a byte and
    // becomes 0. A negative number is read as it stands. No value means the text can't be used,
    // which is different from zero.
    const QList<std::pair<QString, std::optional<int64_t>>> megabytes = {
        {QStringLiteral("1.5"), 1500000},
        {QStringLiteral("0.0000001"), 0},
        {QStringLiteral("-2"), -2000000},
        {QStringLiteral("lots"), std::nullopt},
        {QStringLiteral("1e20"), std::nullopt}, // beyond 64-bit bytes
    };
    for (const auto& [text, bytes] : megabytes)
        EXPECT_EQ(RuleKinds::bytes(text), bytes) << text.toStdString();

    ConditionLine size(Condition::sizeOver(10000000));
    type(size.row.field(), QStringLiteral("1.5"));
    EXPECT_EQ(size.value, Condition::sizeOver(1500000));
    // Clearing the field and typing each letter all give unreadable texts, the empty one included.
    // None of them may replace the last size that could be read.
    type(size.row.field(), QStringLiteral("abc"));
    EXPECT_EQ(size.value, Condition::sizeOver(1500000));

    ConditionLine age(Condition::olderThanDays(30));
    type(age.row.field(), QStringLiteral("7"));
    EXPECT_EQ(age.value, Condition::olderThanDays(7));
    // Days are whole numbers. The keys pass through "7", which is stored, and then "7." and "7.5",
    // which can't be read and leave the 7 in place.
    type(age.row.field(), QStringLiteral("7.5"));
    EXPECT_EQ(age.value, Condition::olderThanDays(7));

    // A comma is the decimal point where the locale says so.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Reading and showing must use the same locale: "2,5" becomes 2500000 bytes and goes back to
    // "2,5". A mismatch would make a size the editor shows unreadable to it.
    EXPECT_EQ(RuleKinds::bytes(QStringLiteral("2,5")), 2500000);
    EXPECT_EQ(RuleKinds::megabytesText(2500000), QStringLiteral("2,5"));
    // Only EXPECT checks stand in this test's own body, and a failed one doesn't leave the test,
    // so the locale is put back after a failure too.
    QLocale::setDefault(before);
}

TEST(RuleLines, TextEditsKeepTheCaseAndTheDayStepperStaysInRange) {
    ActionLine copy(Action::copyTo(QStringLiteral("/a")));
    // The blank at the end and the "~" must both survive: the path is stored as typed, neither
    // trimmed nor expanded to the home folder.
    type(copy.row.field(), QStringLiteral("~/Backup "));
    EXPECT_EQ(copy.value, Action::copyTo(QStringLiteral("~/Backup ")));

    ConditionLine text(Condition::nameMatches(QStringLiteral("x")));
    type(text.row.field(), QStringLiteral("^Inv.*"));
    EXPECT_EQ(text.value, Condition::nameMatches(QStringLiteral("^Inv.*")));

    ActionLine later(Action::deleteAfter(30));
    QSpinBox* days = later.row.dayStepper();
    ASSERT_NE(days, nullptr);
    EXPECT_EQ(days->text(), QStringLiteral("30 days"));
    days->setValue(1);
    EXPECT_EQ(later.value, Action::deleteAfter(1));
    EXPECT_EQ(days->text(), QStringLiteral("1 day"));
    // The stepper runs from 1 to 3650 days. A step down from 1 stays at 1, and a step up from 3650
    // stores nothing larger.
    days->stepDown();
    EXPECT_EQ(days->value(), 1);
    days->setValue(3650);
    days->stepUp();
    EXPECT_EQ(later.value, Action::deleteAfter(3650));
}

// The folder buttons ask the desk for one folder with "Choose", modal to the
// whole application; the action's button offers New Folder, the rule's own
// folder doesn't. A cancel changes nothing; the folder chosen keeps its bytes.
TEST(RuleLines, TheFolderButtonOffersNewFoldersAndACancelChangesNothing) {
    // Has to exist before the first click so that it receives the question. With no answer queued
    // it plays the user who cancels.
    test::AnsweringDesk desk;
    ActionLine move(Action::moveTo(QStringLiteral("/a")));
    move.row.folderButton()->click();
    ASSERT_EQ(desk.asked.size(), 1);
    // Used only before the second click, because another question added to the list could move its
    // elements and leave this reference dangling.
    const Desk::FileQuestion& asked = desk.asked.first();
    EXPECT_EQ(asked.pick, Desk::FileQuestion::Pick::folder);
    EXPECT_EQ(asked.acceptLabel, QStringLiteral("Choose"));
    EXPECT_TRUE(asked.newFolders);
    EXPECT_FALSE(asked.windowModal);
    EXPECT_EQ(asked.parent, move.row.window());
    EXPECT_EQ(move.value, Action::moveTo(QStringLiteral("/a")));
    // Neither 0xE9 before a space nor 0xFF is valid UTF-8, so a plain conversion to QString would
    // lose these bytes. The path must go through FileName both ways to come back unchanged.
    const QByteArray chosen("/data/Caf\xE9 \xFF");
    desk.answers.push_back({FileUrl::fromPath(chosen, true)});
    move.row.folderButton()->click();
    EXPECT_EQ(move.value, Action::moveTo(FileName::decode(chosen)));
    EXPECT_EQ(FileName::encode(move.row.field()->text()), chosen);
}

TEST(RuleEditor, AddingAndRemovingLinesEditsTheRuleAndReportsIt) {
    EditorFixture f(threeOfEach());
    ASSERT_EQ(f.editor->conditionRows().size(), 3);

    f.editor->conditionRows()[1]->removeButton()->click();
    // Gives the event loop a turn before the lines are looked at, so that rows replaced after the
    // click has returned are counted as well.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.rule.conditions, (QList<Condition>{Condition::nameContains(QStringLiteral("a")),
                                                   Condition::nameContains(QStringLiteral("c"))}));
    EXPECT_EQ(f.changes, 1);
    ASSERT_EQ(f.editor->conditionRows().size(), 2);
    // The lines after the removed one now edit their new positions.
    type(f.editor->conditionRows()[1]->field(), QStringLiteral("z"));
    EXPECT_EQ(f.rule.conditions[1], Condition::nameContains(QStringLiteral("z")));

    f.editor->actionRows()[1]->removeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.rule.actions, (QList<Action>{Action::addTag(QStringLiteral("A")), Action::addTag(QStringLiteral("C"))}));

    Rule empty = threeOfEach();
    empty.conditions.clear();
    empty.actions.clear();
    EditorFixture blank(empty);
    blank.editor->addConditionButton()->click();
    blank.editor->addActionButton()->click();
    EXPECT_EQ(blank.rule.conditions, QList<Condition>{Condition::nameContains({})});
    EXPECT_EQ(blank.rule.actions, QList<Action>{Action::addTag(QStringLiteral("Blue"))});
    // Read straight after the clicks with no events processed in between, so an added line has to
    // be there at once.
    ASSERT_EQ(blank.editor->conditionRows().size(), 1);
    EXPECT_EQ(blank.editor->conditionRows()[0]->kindMenu()->currentText(), QStringLiteral("name contains"));
    EXPECT_EQ(blank.editor->actionRows()[0]->field()->text(), QStringLiteral("Blue"));
    EXPECT_EQ(blank.changes, 2);
}

TEST(RuleEditor, FieldsEditTheRuleAsTheUserTypesAndTheSummaryFollows) {
    EditorFixture f(threeOfEach());
    EXPECT_EQ(f.changes, 0); // showing the editor changes nothing
    EXPECT_EQ(f.editor->summaryLabel()->text(), f.rule.summary());

    type(f.editor->nameField(), QStringLiteral("Tidy"));
    EXPECT_EQ(f.rule.name, QStringLiteral("Tidy"));
    EXPECT_EQ(f.changes, 5); // the clearing, then one per letter

    // Item 1 means that any one condition is enough, which the summary words as "or". The rule has
    // several conditions, so there is something to join.
    choose(f.editor->matchMenu(), 1);
    EXPECT_FALSE(f.rule.matchAll);
    EXPECT_TRUE(f.editor->summaryLabel()->text().contains(QStringLiteral(" or ")));
    EXPECT_EQ(f.editor->summaryLabel()->text(), f.rule.summary());

    f.editor->onToggle()->click();
    EXPECT_FALSE(f.rule.enabled);

    test::AnsweringDesk desk;
    // Remembered so that the cancelled choice below can be shown to report no change, besides
    // leaving the folder alone.
    const int before = f.changes;
    f.editor->chooseButton()->click();
    ASSERT_EQ(desk.asked.size(), 1);
    EXPECT_FALSE(desk.asked.first().newFolders);
    EXPECT_EQ(desk.asked.first().acceptLabel, QStringLiteral("Choose"));
    EXPECT_EQ(desk.asked.first().parent, f.editor->window());
    EXPECT_EQ(f.rule.folder, QStringLiteral("/tmp/in"));
    EXPECT_EQ(f.changes, before);
    const QString inbox = RuleKinds::home() + QStringLiteral("/Inbox");
    desk.answers.push_back({FileUrl::fromPath(FileName::encode(inbox), true)});
    f.editor->chooseButton()->click();
    EXPECT_EQ(f.rule.folder, inbox); // kept in full, not shortened with "~"
    EXPECT_EQ(f.editor->folderField()->text(), inbox);

    f.editor->previewButton()->click();
    f.editor->runNowButton()->click();
    EXPECT_EQ(f.previews, 1);
    EXPECT_EQ(f.runs, 1);
}

TEST(RuleEditor, ThePreviewLineListsTwelveNamesThenAnEllipsis) {
    QStringList names;
    for (int i = 1; i <= 13; ++i)
        names.append(QStringLiteral("f%1").arg(i));
    const QString twelve = QStringLiteral("Would apply to: ") + names.mid(0, 12).join(QStringLiteral(", "));
    // Twelve names are the most that fit without an ellipsis. The thirteenth is replaced by the
    // mark, which follows the twelfth directly with no comma before it.
    EXPECT_EQ(RuleEditor::previewText(names.mid(0, 12)), twelve);
    EXPECT_EQ(RuleEditor::previewText(names), twelve + QStringLiteral("…"));
    EXPECT_EQ(RuleEditor::previewText({}), QString());

    EditorFixture none(threeOfEach());
    // The editor is never shown here, so isVisible would be false in both cases. isHidden tells
    // whether the label itself was hidden.
    EXPECT_TRUE(none.editor->previewLabel()->isHidden());
    EditorFixture some(threeOfEach(), {QStringLiteral("a.pdf")});
    EXPECT_FALSE(some.editor->previewLabel()->isHidden());
    EXPECT_EQ(some.editor->previewLabel()->text(), QStringLiteral("Would apply to: a.pdf"));
}
