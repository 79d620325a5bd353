/*
 * Drives the inspector's tag, permission and locked controls against real files in temporary
 * folders, then checks both the widgets and what ended up on disk. The controls get an operation
 * centre whose hooks record problem reports, questions and administrator requests in plain lists,
 * so no window or password prompt takes part. Editors fill themselves in after construction, so
 * the tests wait on a condition before they touch a control, and wait again after a click before
 * they read files back. Modes are set before an editor is built, because its boxes show what was
 * read at that time. Some checks run only as root, since they need a file owned by somebody else
 * or an immutable one.
 */
#include "AlertAnswers.h"
#include "Design/Appearance.h"
#include "Design/InspectorParts.h"
#include "DrawnInk.h"
#include "FileOps/Journal/UndoStore.h"
#include "FileOps/Transfer/BasicOperations.h"
#include "FileOps/Trash/TrashCan.h"
#include "Inspector/InspectorView.h"
#include "Inspector/PermissionsEditor.h"
#include "Inspector/TagEditor.h"
#include "InspectorTestSupport.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "WindowThreadLookups.h"
#include "common/TestSupport.h"
#include "platform/FileStatus.h"
#include "platform/FileUrl.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrove;
using namespace kestrove::test;
using Failure = OperationRecord::Failure;

namespace {

// A centre whose reports, questions and administrator runs are the test's own.
struct Centre {
    TempDir dir;
    // One entry per report: the failures, then the verb that the centre passed with them, such as
    // "change".
    QList<QPair<QList<Failure>, QString>> reports;
    QList<OperationCenter::Question> questions;
    // Replies for the questions to come, used from the front. A test must fill this before the
    // click that leads to the question; with the list empty the reply is -1.
    QList<int> answers;
    QList<PrivilegedOperation> privileged;
    // Declared last so that it is destroyed first: the hooks write into the lists above, which
    // must outlive the centre that calls them.
    std::unique_ptr<OperationCenter> center;
    // The hooks capture this, so a Centre has to stay at the address where it was made. They are
    // handed over when the operation centre is constructed, which is why they are filled in first.
    Centre() {
        OperationCenter::Hooks hooks;
        hooks.addProblems = [this](const QList<Failure>& failures, const QString& verb, const auto&) {
            reports.append({failures, verb});
        };
        hooks.showProblems = [] {};
        hooks.ask = [this](const OperationCenter::Question& q) {
            questions.append(q);
            return answers.isEmpty() ? -1 : answers.takeFirst();
        };
        hooks.runPrivileged = [this](const PrivilegedOperation& op) { privileged.append(op); };
        hooks.endToEnd = true;
        hooks.makeUndoStore = [this] { return std::make_unique<UndoStore>(false); };
        center = std::make_unique<OperationCenter>(hooks);
    }
};

// Keeps the nine permission bits and the set-user-id, set-group-id and sticky bits, and drops the
// file type: 0104755 becomes 04755. For a symbolic link this gives the mode of the link itself, as
// statOf does not follow it.
uint32_t modeOf(const QByteArray& path) {
    return statOf(path).st_mode & 07777;
}

// A failed assertion leaves only this helper, as it returns void; the calling test is marked as
// failed but runs on.
void setModeOf(const QByteArray& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.constData(), mode), 0);
}

// ---- Tags ----

QList<FileTag> tags(std::initializer_list<const char*> names) {
    // Tags are equal only when both name and colour match, so a standard name such as "Red" must
    // get its standard colour here or comparisons with the editor would fail. Other names, such as
    // "Work", keep no colour.
    QList<FileTag> list;
    for (const char* name : names) {
        const QString n = QString::fromUtf8(name);
        FileTag::Color color = FileTag::Color::none;
        for (const FileTag& standard : FileTag::standard())
            if (standard.name == n) color = standard.color;
        list.append(FileTag(n, color));
    }
    return list;
}

TEST(InspectorTags, SharedTagsNeedNameAndColourAndSortByCodePoint) {
    const FileTag projectBlue("Project", FileTag::Color::blue), projectRed("Project", FileTag::Color::red);
    // Same name but different colours: nothing is shared.
    EXPECT_TRUE(TagEditor::sharedTags({{projectBlue}, {projectRed}}).isEmpty());
    const FileTag beta("beta", FileTag::Color::none), upper("Alpha", FileTag::Color::none),
        lower("alpha", FileTag::Color::none);
    // The files list their tags in different orders, and the result follows neither. Capital "A"
    // is U+0041, "a" is U+0061 and "b" is U+0062, so "Alpha" comes before "alpha" and "beta" last;
    // sorting without regard to case could not tell the first two apart.
    EXPECT_EQ(TagEditor::sharedTags({{beta, lower, upper}, {upper, beta, lower}}),
              (QList<FileTag>{upper, lower, beta}));
    // No files means no shared tags, and a single file shares all of its own.
    EXPECT_TRUE(TagEditor::sharedTags({}).isEmpty());
    EXPECT_EQ(TagEditor::sharedTags({{upper}}), QList<FileTag>{upper});
}

// A file's tag is drawn on its button as written: a "&" stays and a line
// break or a direction change shows as a mark.
TEST(InspectorTags, AHostileTagShowsAsWrittenOnItsButton) {
    TempDir dir;
    Centre centre;
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt"));
    Tags::write({FileTag(QStringLiteral("R&D\n\u202Eexe"), FileTag::Color::none)}, a);
    TagEditor editor({a}, centre.center.get());
    ASSERT_TRUE(waitUntil([&] { return !editor.shownTags().isEmpty(); }));
    const QList<QToolButton*> removals = editor.findChildren<QToolButton*>("tagRemove");
    ASSERT_EQ(removals.size(), 1);
    // Qt takes a single "&" in a button's text as the mark of a shortcut key, so it is doubled to
    // be drawn once. The line feed turns into the symbol U+240A, and U+202E into the letters RLO
    // in angle brackets, so neither can break or reverse the text.
    EXPECT_EQ(removals.first()->text(), QStringLiteral("  R&&D\u240A\u27E8RLO\u27E9exe  \u00D7"));
}

TEST(InspectorTags, RemovingASharedTagIsOneUndoStepForAllFiles) {
    TempDir dir;
    Centre centre;
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt")), b = FileUrl::fromPath(dir.writeFile("b.txt"));
    // "Red" is on both files while "Work" and "Home" are on one each, so only "Red" may be shown
    // and only its dot filled.
    Tags::write(tags({"Red", "Work"}), a);
    Tags::write(tags({"Red", "Home"}), b);
    TagEditor editor({a, b}, centre.center.get());
    ASSERT_TRUE(waitUntil([&] { return !editor.shownTags().isEmpty(); }));
    EXPECT_EQ(editor.shownTags(), tags({"Red"}));
    const QList<QToolButton*> removals = editor.findChildren<QToolButton*>("tagRemove");
    ASSERT_EQ(removals.size(), 1);
    EXPECT_EQ(removals.first()->text(), "  Red  ×");
    int filled = 0;
    for (QToolButton* dot : editor.findChildren<QToolButton*>("tagDot"))
        filled += dot->property("filled").toBool();
    EXPECT_EQ(filled, 1);

    removals.first()->click();
    // The wait covers the undo step as well as the emptied list, because the checks below need
    // both to be there. A count of 1 for two files shows that they were changed as one step.
    ASSERT_TRUE(
        waitUntil([&] { return editor.shownTags().isEmpty() && centre.center->undoManager().count() == 1; }));
    EXPECT_EQ(Tags::read(a), tags({"Work"}));
    EXPECT_EQ(Tags::read(b), tags({"Home"}));
    EXPECT_EQ(centre.center->undoManager().undoText(), "Tags");
    centre.center->undoManager().undo();
    ASSERT_TRUE(waitForChanges(*centre.center));
    // Undo brings back each file's own list in its old order, not just the tag that they had in
    // common.
    EXPECT_EQ(Tags::read(a), tags({"Red", "Work"}));
    EXPECT_EQ(Tags::read(b), tags({"Red", "Home"}));
}

TEST(InspectorTags, StandardDotTogglesOnAllFiles) {
    TempDir dir;
    Centre centre;
    const QUrl a = FileUrl::fromPath(dir.writeFile("a.txt")), b = FileUrl::fromPath(dir.writeFile("b.txt"));
    Tags::write(tags({"Blue"}), a);
    TagEditor editor({a, b}, centre.center.get());
    ASSERT_TRUE(waitUntil([&] { return editor.findChildren<QToolButton*>("tagDot").size() == 7; }));
    // Finds the dot anew at each call, so no pointer to a button is kept across a change of tags.
    // It accepts only a visible button, which is why the editor is shown before the first call.
    const auto blueDot = [&] {
        for (QToolButton* dot : editor.findChildren<QToolButton*>("tagDot"))
            if (dot->toolTip() == "Blue" && dot->isVisible()) return dot;
        return static_cast<QToolButton*>(nullptr);
    };
    editor.show();
    ASSERT_TRUE(blueDot());
    // Only one of the two files is blue, so the dot starts empty and the first click adds the tag
    // to the other file. Once both have it the dot is filled, and the second click takes it off
    // both, as a second undo step.
    EXPECT_FALSE(blueDot()->property("filled").toBool());
    blueDot()->click();
    ASSERT_TRUE(waitUntil([&] { return editor.shownTags() == tags({"Blue"}); }));
    EXPECT_EQ(Tags::read(b), tags({"Blue"}));
    ASSERT_TRUE(waitUntil([&] { return blueDot() && blueDot()->property("filled").toBool(); }));
    blueDot()->click();
    ASSERT_TRUE(
        waitUntil([&] { return editor.shownTags().isEmpty() && centre.center->undoManager().count() == 2; }));
    EXPECT_TRUE(Tags::read(a).isEmpty());
    EXPECT_TRUE(Tags::read(b).isEmpty());
}

// ---- Permissions ----

TEST(InspectorPermissions, ModeRules) {
    using namespace Permissions;
    // The first number in bits is what gets turned on, the second what gets turned off; in these
    // rows the two together make 0666, the six boxes. For the first row, 0644 without 0062 is
    // 0604, and turning on 0604 leaves it so. Execute and set-user-id lie outside 0666 and come
    // through, while the file type in old is absent from the result.
    struct Case {
        uint32_t old;
        Bits bits;
        uint16_t expected;
    };
    const QList<Case> cases = {
        {0100644, {0644 & ~040, 040 | 0022 | 0002}, 0604}, // untick group read
        {0100600, {0646, 0020}, 0646},                     // a second file gets the same bits
        {0104755, {0644, 0022}, 04755},                    // set-user-id kept
        {0100700, {0600, 0066}, 0700},                     // execute untouched
    };
    for (const Case& c : cases)
        EXPECT_EQ(newMode(c.old, c.bits), c.expected) << std::oct << c.old;
    // On a folder, execute is the right to enter it, so whoever may read gets it too: 0604 becomes
    // 0705, where the group, with no read, gets nothing.
    EXPECT_EQ(enclosedFolderMode(0604), 0705);
    EXPECT_EQ(enclosedFolderMode(0644), 0755);
    EXPECT_EQ(enclosedFolderMode(0600), 0700);
}

// Wraps a PermissionsEditor and returns from construction once its boxes exist, so tests can index
// them at once. It suits only items whose first one can be read: for others no boxes appear and
// the wait fails.
struct Editor {
    PermissionsEditor editor;
    Editor(const QList<QUrl>& urls, OperationCenter* center) : editor(urls, center) {
        EXPECT_TRUE(waitUntil([&] { return !editor.boxes().isEmpty(); }));
    }
    QString modeLine() const {
        auto* label = editor.findChild<QLabel*>("permissionsMode");
        return label ? label->text() : QString();
    }
    // Rows are owner, group and everyone; column 0 is read and column 1 is write. The signal is
    // connected before the click so that an early finish is not missed, and disconnected at the
    // end because the lambda refers to a local variable.
    void click(int row, int column) {
        bool finished = false;
        auto c = QObject::connect(&editor, &PermissionsEditor::changeFinished, [&] { finished = true; });
        editor.boxes()[row][column]->click();
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        QObject::disconnect(c);
    }
};

// The owner, the group and everyone read in either scheme, also when it
// changes while the inspector is open: they kept the text colour of the
// scheme they were made in, near-black on the dark one.
TEST(InspectorPermissions, TheClassesReadAfterASwitchOfScheme) {
    using S = Appearance::Scheme;
    // The appearance is shared by the whole process, so the scheme found here is put back at the
    // end for the tests that follow.
    const S before = Appearance::shared().scheme();
    Appearance::shared().force(S::light);
    TempDir dir;
    Centre centre;
    Editor e({FileUrl::fromPath(dir.writeFile("one.txt"))}, centre.center.get());
    e.editor.show();
    QCoreApplication::processEvents();
    // The editor was made in the light scheme. Going dark, light and dark again checks a switch in
    // both directions, and a return to a scheme already seen.
    for (const S scheme : {S::dark, S::light, S::dark}) {
        SCOPED_TRACE(scheme == S::dark ? "dark" : "light");
        Appearance::shared().force(scheme);
        QCoreApplication::processEvents();
        const QList<QLabel*> classes = e.editor.findChildren<QLabel*>("permissionsClass");
        ASSERT_EQ(classes.size(), 3);
        for (QLabel* label : classes)
            EXPECT_GE(labelInkContrast(label), 4.5) << label->text().toStdString();
    }
    Appearance::shared().force(before);
}

TEST(InspectorPermissions, BoxesShowTheFirstItemAndChangeEveryItem) {
    TempDir dir;
    Centre centre;
    const QByteArray one = dir.writeFile("one.txt"), two = dir.writeFile("two.txt"),
                     target = dir.writeFile("target");
    // Three different modes, so it shows which item the boxes follow: they match 0644 of the
    // first, not 0600 or 0640.
    setModeOf(one, 0644);
    setModeOf(two, 0600);
    setModeOf(target, 0640);
    dir.makeSymlink("link", "target");
    Editor e({FileUrl::fromPath(one), FileUrl::fromPath(two), dir.url("link")}, centre.center.get());
    EXPECT_EQ(e.modeLine(), "Mode 644");
    const bool expected[3][2] = {{true, true}, {true, false}, {true, false}};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column) {
            EXPECT_EQ(e.editor.boxes()[row][column]->isChecked(), expected[row][column]) << row << column;
            EXPECT_TRUE(e.editor.boxes()[row][column]->isEnabled());
        }
    EXPECT_FALSE(e.editor.findChild<QPushButton*>("permissionsApplyEnclosed"));
    EXPECT_FALSE(e.editor.findChild<QPushButton*>("permissionsUnlock"));
    e.click(2, 1); // everyone may write
    // With write for everyone ticked, the boxes stand for 0646. The second file goes from 0600 to
    // the same value, since all six bits are applied and not just the one clicked.
    EXPECT_EQ(modeOf(one), 0646u);
    EXPECT_EQ(modeOf(two), 0646u);
    EXPECT_EQ(modeOf(target), 0640u); // the link's target is left alone
    e.click(1, 0);                    // the group may no longer read
    // The boxes keep their state between clicks: everyone's write is still on, so dropping the
    // group's read gives 0606 and not 0604.
    EXPECT_EQ(modeOf(one), 0606u);
    EXPECT_EQ(e.modeLine(), "Mode 644"); // read once, at build time
    EXPECT_TRUE(centre.reports.isEmpty());
}

TEST(InspectorPermissions, SetUserIdBitSurvivesAChange) {
    TempDir dir;
    Centre centre;
    const QByteArray tool = dir.writeFile("tool");
    setModeOf(tool, 04755);
    Editor e({FileUrl::fromPath(tool)}, centre.center.get());
    EXPECT_EQ(e.modeLine(), "Mode 4755");
    e.click(1, 0);
    // Only the group's read goes: its digit falls from 5 to 1, as execute has no box here and
    // stays. The leading 4 is set-user-id.
    EXPECT_EQ(modeOf(tool), 04715u);
}

// With administrator rights, each item's mode is read on the pool of its
// volume before the change is asked for: on the system pool, an item on a
// mount that stops answering would hold back program starts and bus calls.
TEST(InspectorPermissions, AnAdministratorsChangeReadsTheItemsOnTheirVolumesPool) {
    TempDir dir;
    Centre centre;
    const QByteArray file = dir.writeFile("file.txt");
    setModeOf(file, 0644);
    Editor e({FileUrl::fromPath(file)}, centre.center.get());
    e.editor.unlockEditing();
    QList<PrivilegedOperation> ran;
    e.editor.setPrivilegedRunner([&ran](const PrivilegedOperation& op) { ran.append(op); });
    // Made after the editor has been built, so that the lookups checked below are those of the
    // change and not those that filled the boxes.
    const LookupPools lookups(file);
    e.click(2, 1);
    ASSERT_EQ(ran.size(), 1);
    EXPECT_EQ(ran.first().mode(), 0646);
    // The sets must be equal, so a lookup of this file on a further pool would fail the test as
    // well.
    EXPECT_EQ(lookups.of(file), QSet<QString>{LookupPools::volumePool(file)});
}

TEST(InspectorPermissions, AnotherOwnersItemNeedsAdministratorRights) {
    TempDir dir;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    Centre centre;
    const QByteArray theirs = dir.writeFile("theirs.txt"), mine = dir.writeFile("mine.txt");
    setModeOf(theirs, 0644);
    ASSERT_EQ(::chown(theirs.constData(), 65534, 65534), 0);
    const uint32_t mineBefore = modeOf(mine);
    Editor e({FileUrl::fromPath(theirs), FileUrl::fromPath(mine)}, centre.center.get());
    // One item with another owner is enough to disable the boxes for the whole selection, although
    // the second file belongs to the user. This holds even for root, under whom the test runs.
    for (const auto& row : e.editor.boxes())
        for (QCheckBox* box : row)
            EXPECT_FALSE(box->isEnabled());
    auto* note = e.editor.findChild<QLabel*>("permissionsOwner");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->text().startsWith("Owned by ")) << note->text().toStdString();
    EXPECT_TRUE(note->text().endsWith(". Changes need administrator rights."));
    ASSERT_TRUE(e.editor.findChild<QPushButton*>("permissionsTakeOwnership"));
    ASSERT_TRUE(e.editor.findChild<QPushButton*>("permissionsUnlock"));

    e.editor.findChild<QPushButton*>("permissionsUnlock")->click();
    EXPECT_TRUE(e.editor.asAdmin());
    EXPECT_TRUE(e.editor.boxes()[2][1]->isEnabled());
    // The password prompt is refused for the first item: it is reported, the second is not tried.
    QList<PrivilegedOperation> ran;
    e.editor.setPrivilegedRunner([&ran](const PrivilegedOperation& op) {
        ran.append(op);
        throw OperationError::system(QStringLiteral("The password prompt was cancelled."), ECANCELED);
    });
    // The runner throws for the first item, which ends the run: one request, one failure reported,
    // and the user's own file left as it was. The mode asked for is 0644 with everyone's write
    // added, 0646.
    e.click(2, 1);
    ASSERT_EQ(ran.size(), 1);
    EXPECT_EQ(ran.first().type(), PrivilegedOperation::Case::setMode);
    EXPECT_EQ(ran.first().mode(), 0646);
    ASSERT_EQ(centre.reports.size(), 1);
    EXPECT_EQ(centre.reports.first().first.size(), 1);
    EXPECT_EQ(centre.reports.first().second, "change");
    EXPECT_EQ(modeOf(mine), mineBefore); // never tried

    // Accepted: every item, in order.
    ran.clear();
    centre.reports.clear();
    // This runner only records, so the files keep their modes; what counts is that a request is
    // made for both items and in the order of the selection.
    e.editor.setPrivilegedRunner([&ran](const PrivilegedOperation& op) { ran.append(op); });
    e.click(2, 0);
    ASSERT_EQ(ran.size(), 2);
    EXPECT_EQ(FileUrl::path(ran[1].item()), mine);
    EXPECT_TRUE(centre.reports.isEmpty());

    // "Make Me the Owner" asks first, then gives every item to the user.
    bool finished = false;
    QObject::connect(centre.center.get(), &OperationCenter::administratorFinished, [&] { finished = true; });
    // The 0 is the reply to the confirmation. It must be in place before the click, or the hook
    // would answer -1.
    centre.answers = {0};
    e.editor.findChild<QPushButton*>("permissionsTakeOwnership")->click();
    // The user's name is read off the window's thread: the question follows.
    EXPECT_TRUE(centre.questions.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !centre.questions.isEmpty(); }));
    ASSERT_EQ(centre.questions.size(), 1);
    EXPECT_TRUE(
        centre.questions.first().informative.startsWith("They can only be given to you with administrator"));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // These requests arrive through the centre's own hook and not through the runner set on the
    // editor. There is one for each item, and the user named is root because the test runs as
    // root.
    ASSERT_EQ(centre.privileged.size(), 2);
    EXPECT_EQ(centre.privileged[0].type(), PrivilegedOperation::Case::setOwner);
    EXPECT_EQ(centre.privileged[0].user(), "root");
    EXPECT_FALSE(centre.privileged[0].recursive());
}

TEST(InspectorPermissions, ApplyToEnclosedItemsSkipsLinksAndOthersAndCountsFailures) {
    TempDir dir;
    Centre centre;
    dir.makeFolder("box/sub");
    const QByteArray sub = dir.path("box/sub"), file = dir.writeFile("box/file", "x"),
                     outside = dir.writeFile("outside", "x"), hidden = dir.writeFile("box/sub/.hidden", "x");
    setModeOf(sub, 0700);
    setModeOf(file, 0600);
    setModeOf(hidden, 0600);
    setModeOf(outside, 0600);
    // Both links lead out of the box. The second points to the folder that holds it, so a walk
    // that followed links would reach "outside" and come back to the box again.
    dir.makeSymlink("box/link", "../outside");
    dir.makeSymlink("box/linkdir", "..");
    const bool root = ::geteuid() == 0;
    QByteArray theirs, stuck;
    if (root) {
        theirs = dir.writeFile("box/theirs", "x");
        setModeOf(theirs, 0600);
        ASSERT_EQ(::chown(theirs.constData(), 65534, 65534), 0);
        // An immutable file can't change its mode, not even for root.
        stuck = dir.writeFile("box/stuck", "x");
        setModeOf(stuck, 0600);
        // A non-empty result means the flag could not be set, for instance on a file system
        // without it. The file is then removed and its path cleared, and the checks at the end
        // expect no failure.
        if (!BasicOperations::setLocked(true, {FileUrl::fromPath(stuck)}).isEmpty()) {
            ::unlink(stuck.constData());
            stuck.clear();
        }
    }
    const QByteArray box = dir.path("box");
    setModeOf(box, 0700);
    Editor e({FileUrl::fromPath(box, true)}, centre.center.get());
    auto* apply = e.editor.findChild<QPushButton*>("permissionsApplyEnclosed");
    ASSERT_TRUE(apply);
    // owner read and write, everyone read (group nothing)
    e.editor.boxes()[0][0]->setChecked(true);
    e.editor.boxes()[0][1]->setChecked(true);
    e.editor.boxes()[1][0]->setChecked(false);
    e.editor.boxes()[1][1]->setChecked(false);
    e.editor.boxes()[2][0]->setChecked(true);
    e.editor.boxes()[2][1]->setChecked(false);

    QStringList asked;
    test::answerAlerts([&](PaneAlert& alert) {
        asked.append(alert.messageText);
        QStringList buttons;
        for (const ModalButton* button : alert.buttons())
            buttons.append(button->text());
        EXPECT_EQ(buttons, (QStringList{"Apply", "Cancel"}));
        return asked.size() == 1 ? 1001 : 1000; // first "Cancel", then "Apply"
    });
    // Stays empty until the signal comes, which tells a run that has not happened from one that
    // ended with no changes.
    std::optional<QPair<int, int>> finished;
    QObject::connect(&e.editor, &PermissionsEditor::enclosedFinished,
                     [&](int changed, int failed) { finished = QPair<int, int>(changed, failed); });
    apply->click();
    // The condition is never true, so this simply runs events for the given time. A run started in
    // spite of "Cancel" would get its chance to show up before the two checks that follow.
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(finished);
    EXPECT_EQ(modeOf(file), 0600u);
    apply->click();
    ASSERT_TRUE(waitUntil([&] { return finished.has_value(); }));
    // Takes the handler away again, as it refers to the local list of messages.
    test::answerAlerts({});

    EXPECT_EQ(asked.first(), "Apply these permissions to everything inside?");
    // The bits are 0604. The subfolder also gets execute for everyone and ends at 0705, while the
    // files get 0604, the hidden one in the subfolder included.
    EXPECT_EQ(modeOf(sub), 0705u);
    EXPECT_EQ(modeOf(file), 0604u);
    EXPECT_EQ(modeOf(hidden), 0604u);
    EXPECT_EQ(modeOf(outside), 0600u); // reached only through a link
    EXPECT_EQ(modeOf(box), 0700u);     // the inspected folder itself is not changed
    EXPECT_EQ(statOf(dir.path("box/link")).st_mode & S_IFMT, unsigned(S_IFLNK));
    // The other owner's file is passed over without counting as a failure: the number checked
    // below is 1 for the stuck file alone, or 0 without it.
    if (!theirs.isEmpty()) {
        EXPECT_EQ(modeOf(theirs), 0600u);
    }
    if (!stuck.isEmpty()) {
        EXPECT_EQ(finished->second, 1);
        ASSERT_EQ(centre.reports.size(), 1);
        EXPECT_EQ(centre.reports.first().first.size(), 1);
        EXPECT_EQ(FileUrl::path(centre.reports.first().first.first().url), stuck);
        EXPECT_EQ(centre.reports.first().second, "change");
        // An immutable file can't be deleted, so the flag has to come off before the temporary
        // folder is cleaned up.
        EXPECT_TRUE(BasicOperations::setLocked(false, {FileUrl::fromPath(stuck)}).isEmpty());
    } else {
        EXPECT_EQ(finished->second, 0);
        EXPECT_TRUE(centre.reports.isEmpty());
    }
}

TEST(InspectorPermissions, PackageNeverOffersApplyToEnclosedAFolderAmongFilesDoes) {
    TempDir dir;
    Centre centre;
    dir.makeFolder("Tool.app/Contents");
    dir.writeFile("Tool.app/Contents/Info.plist", "<plist/>");
    dir.makeFolder("plain");
    const QUrl file = FileUrl::fromPath(dir.writeFile("a.txt"));
    {
        // The inner block ends this editor before the next one is built. A package is a folder on
        // disk, yet it gets no button, whereas one plain folder next to a file is enough for it to
        // appear.
        Editor e({dir.url("Tool.app", true)}, centre.center.get());
        EXPECT_FALSE(e.editor.findChild<QPushButton*>("permissionsApplyEnclosed"));
    }
    Editor e({file, dir.url("plain", true)}, centre.center.get());
    EXPECT_TRUE(e.editor.findChild<QPushButton*>("permissionsApplyEnclosed"));
}

TEST(InspectorPermissions, UnreadableFirstItemLeavesTheSectionEmpty) {
    TempDir dir;
    Centre centre;
    // Made directly, because the wrapper above waits for boxes that never come here. The end of
    // the build is signalled even when nothing could be read, so a caller waiting for it is not
    // left hanging.
    PermissionsEditor editor({dir.url("missing")}, centre.center.get());
    bool built = false;
    QObject::connect(&editor, &PermissionsEditor::built, [&] { built = true; });
    ASSERT_TRUE(waitUntil([&] { return built; }));
    EXPECT_TRUE(editor.boxes().isEmpty());
    EXPECT_FALSE(editor.findChild<QLabel*>("permissionsMode"));
}

// ---- Locked ----

TEST(InspectorLocked, BoxIsOnOnlyWhenEveryItemIsLockedAndReportsFailures) {
    TempDir dir;
    Centre centre;
    InspectorView view;
    InspectorView::Services services;
    services.operations = centre.center.get();
    view.setServices(services);
    const QByteArray a = dir.writeFile("a.txt");
    std::optional<FileItem> first = FileItem::make(FileUrl::fromPath(a));
    ASSERT_TRUE(first);
    // Only this copy carries the flag; the file on disk is not locked. The box is therefore seen
    // to follow the items it is given.
    FileItem locked = *first;
    locked.flags |= FileItem::immutableFlag;
    // "Every item is locked" is true of an empty list, so the box is checked with no items at all.
    // The caller owns the returned widgets, hence the unique pointers.
    std::unique_ptr<QWidget> none(view.flagToggles({}));
    EXPECT_TRUE(none->findChild<QCheckBox*>("inspectorLocked")->isChecked());
    std::unique_ptr<QWidget> both(view.flagToggles({locked, locked}));
    EXPECT_TRUE(both->findChild<QCheckBox*>("inspectorLocked")->isChecked());

    // One item is gone: its failure is reported; the other is locked.
    FileItem gone = *first;
    // A new name makes the copy's address point to a file that does not exist, so locking it has
    // to fail.
    gone.name = QStringLiteral("gone.txt");
    std::unique_ptr<QWidget> mixed(view.flagToggles({*first, gone}));
    auto* box = mixed->findChild<QCheckBox*>("inspectorLocked");
    EXPECT_FALSE(box->isChecked());
    box->click();
    // The box shows the new state right after the click; the failure is reported later and has to
    // be waited for.
    EXPECT_TRUE(box->isChecked());
    ASSERT_TRUE(waitUntil([&] { return !centre.reports.isEmpty(); }));
    EXPECT_EQ(centre.reports.first().first.size(), 1);
    EXPECT_EQ(centre.reports.first().first.first().url, gone.url());
    EXPECT_EQ(centre.reports.first().second, "change");
    const std::optional<FileStatus> status = FileStatus::read(a);
    // The lock may really have been set on the file, and then it must be taken off so that the
    // temporary folder can be deleted.
    if (::geteuid() == 0 && status && status->isImmutable()) {
        EXPECT_TRUE(BasicOperations::setLocked(false, {FileUrl::fromPath(a)}).isEmpty());
    }
}

} // namespace
