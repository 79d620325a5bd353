#include "FileOps/Transfer/RenameApply.h"
#include "FileOps/Rename/RenamePlan.h"

#include "FileOps/Journal/OperationJournal.h"
#include "FileOps/OperationError.h"
#include "FileOps/Transfer/Undoer.h"
#include "FileOps/Trash/TrashCan.h"
#include "LaunchRecovery.h"
#include "RecordPrinters.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileName.h"
#include "platform/FileUrl.h"

#include <QMap>
#include <QSet>
#include <cerrno>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrove;
using Step = OperationRecord::Step;
using test::namesIn;
using test::readFile;

namespace {

// A folder of files whose contents are their names, and a journal of its own.
class RenameApplyTest : public ::testing::Test {
protected:
    void SetUp() override { OperationJournal::setDirectory(FileUrl::fromPath(journal.path(), true)); }
    void TearDown() override {
        FileCalls::setFaultHook({});
        OperationJournal::setDirectory(std::nullopt);
    }

    QUrl file(const QByteArray& name) {
        if (!test::exists(dir.path(name))) dir.writeFile(name, name);
        return dir.url(name);
    }
    // name → content, for every item of the folder.
    QMap<QByteArray, QByteArray> contents() const {
        QMap<QByteArray, QByteArray> out;
        for (const QByteArray& n : namesIn(dir.path()))
            out.insert(n, readFile(dir.path(n)));
        return out;
    }
    RenamePlan manual(const QList<QPair<QByteArray, QString>>& renames) {
        QList<QUrl> urls;
        QHash<QUrl, QString> edited;
        for (const auto& [from, to] : renames) {
            urls.append(file(from));
            edited.insert(urls.last(), to);
        }
        return RenamePlan(urls, {}, edited);
    }
    bool journalIsEmpty() const {
        return OperationJournal::unfinished(journal.path()).isEmpty() && namesIn(journal.path()).isEmpty();
    }

    test::TempDir dir;
    test::TempDir journal;
    test::TempDir trashFolder;
    TrashCan trash = TrashCan::folder(trashFolder.url({}, true));
};

QMap<QByteArray, QByteArray> named(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    QMap<QByteArray, QByteArray> out;
    for (const auto& [n, c] : pairs)
        out.insert(n, c);
    return out;
}

// Fails the exclusive rename onto `name` with `error`, as an item that can't
// be renamed does.
void failRenameOnto(const QByteArray& name, int error) {
    FileCalls::setFaultHook([name, error](FileCalls::Call call, const char* target) {
        return call == FileCalls::Call::renameNoReplace && FileUrl::lastPathComponent(target) == name ? error
                                                                                                      : 0;
    });
}

// Runs `apply` (handed what to call after each rename) in a child process
// that dies right after its `renames`th rename: whether it died there, rather
// than finishing or failing first.
bool diesAfterRename(int renames, const std::function<void(const std::function<void()>&)>& apply) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        int done = 0;
        try {
            apply([&] {
                if (++done == renames) ::_exit(0);
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST_F(RenameApplyTest, SwapsAndRotatesNames) {
    file("c.txt");
    const auto swap = manual({{"a.txt", "b.txt"}, {"b.txt", "a.txt"}}).apply();
    EXPECT_EQ(contents(), named({{"a.txt", "b.txt"}, {"b.txt", "a.txt"}, {"c.txt", "c.txt"}}));
    EXPECT_EQ(swap->kind(), OperationRecord::Kind::batchRename);
    EXPECT_EQ(swap->steps(), (QList<Step>{Step::renamed(dir.url("a.txt"), dir.url("b.txt")),
                                          Step::renamed(dir.url("b.txt"), dir.url("a.txt"))}));
    EXPECT_TRUE(swap->failures().isEmpty());

    manual({{"a.txt", "b.txt"}, {"b.txt", "c.txt"}, {"c.txt", "a.txt"}}).apply();
    EXPECT_EQ(contents(), named({{"a.txt", "c.txt"}, {"b.txt", "b.txt"}, {"c.txt", "a.txt"}}));
    EXPECT_TRUE(journalIsEmpty());
}

// Only items whose new name another item of the batch holds (swaps, cycles,
// the head of a chain) pass through a temporary name; the others are renamed
// once, straight to their new names.
TEST_F(RenameApplyTest, OnlyHeldNamesTakeATemporaryStep) {
    std::atomic<int> renames = 0;
    std::atomic<int> temporary = 0;
    FileCalls::setFaultHook([&](FileCalls::Call call, const char* target) {
        if (call == FileCalls::Call::renameNoReplace) {
            ++renames;
            if (FileUrl::lastPathComponent(target).startsWith(".kestrove-rename-")) ++temporary;
        }
        return 0;
    });
    manual({{"x.txt", "new.txt"},
            {"a.txt", "b.txt"},
            {"b.txt", "a.txt"},
            {"p.txt", "q.txt"},
            {"q.txt", "r.txt"}})
        .apply();
    FileCalls::setFaultHook({});
    EXPECT_EQ(contents(), named({{"new.txt", "x.txt"},
                                 {"a.txt", "b.txt"},
                                 {"b.txt", "a.txt"},
                                 {"q.txt", "p.txt"},
                                 {"r.txt", "q.txt"}}));
    EXPECT_EQ(temporary.load(), 3); // a.txt, b.txt and p.txt
    EXPECT_EQ(renames.load(), 8);
    EXPECT_TRUE(journalIsEmpty());
}

// A batch of thousands of items, some left as they are and some rotating
// their names among themselves: every changed item gets its new name with
// its contents, the record lists them in plan order with the identity each
// item had, and one undo brings back every old name.
TEST_F(RenameApplyTest, ALargeBatchKeepsOrderAndIdentities) {
    constexpr int count = 9000;
    QList<QUrl> urls;
    QHash<QUrl, QString> edited;
    QList<QPair<QByteArray, QByteArray>> expected; // old name, new name, of the changed items
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "f" + QByteArray::number(i).rightJustified(5, '0');
        urls.append(file(name));
        if (i % 7 == 0) continue; // unchanged
        // A few items take the next one's name (the last of them the
        // first's): a rotation through temporary names.
        static const QList<int> ring = {1, 2, 3, 4, 5, 6, 8, 9, 10};
        QByteArray to = "g" + name;
        if (const qsizetype at = ring.indexOf(i); at >= 0)
            to = "f" + QByteArray::number(ring.at((at + 1) % ring.size())).rightJustified(5, '0');
        edited.insert(urls.last(), QString::fromLatin1(to));
        expected.append({name, to});
    }
    const auto before = [&] {
        QHash<QByteArray, OperationRecord::ItemIdentity> out;
        for (const auto& [from, to] : expected) {
            struct stat st {};
            EXPECT_EQ(::lstat(dir.path(from).constData(), &st), 0);
            out.insert(from, {uint64_t(st.st_dev), uint64_t(st.st_ino)});
        }
        return out;
    }();
    const RenamePlan plan(urls, {}, edited);
    ASSERT_TRUE(plan.isValid()) << plan.problems().value(0).problem.value_or(QString()).toStdString();
    const auto record = plan.apply();

    const QList<Step> steps = record->steps();
    ASSERT_EQ(steps.size(), expected.size());
    const auto after = contents();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const auto& [from, to] = expected.at(i);
        EXPECT_EQ(steps.at(i), Step::renamed(dir.url(from), dir.url(to))) << from.constData();
        EXPECT_EQ(after.value(to), from) << to.constData();
        EXPECT_EQ(record->identity(dir.url(to)), before.value(from)) << to.constData();
    }
    EXPECT_EQ(after.size(), count);
    EXPECT_TRUE(journalIsEmpty());

    Undoer::undo(*record, trash);
    const auto undone = contents();
    EXPECT_EQ(undone.size(), count);
    for (auto it = undone.cbegin(); it != undone.cend(); ++it)
        EXPECT_EQ(it.key(), it.value());
}

TEST_F(RenameApplyTest, ChangesOnlyWhatChangesAndCaseAlone) {
    file("keep.txt");
    const RenamePlan plan({file("notes.txt"), dir.url("keep.txt")},
                          {RenameStep::changeCase(RenameStep::CaseStyle::title)});
    ASSERT_EQ(plan.entries.at(1).newName, "Keep.txt");
    const RenamePlan partial({dir.url("notes.txt"), dir.url("keep.txt")}, {},
                             {{dir.url("notes.txt"), "Notes.txt"}});
    const auto record = partial.apply();
    EXPECT_EQ(record->steps(), QList<Step>{Step::renamed(dir.url("notes.txt"), dir.url("Notes.txt"))});
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"Notes.txt", "keep.txt"}));
    EXPECT_EQ(record->results(), QList<QUrl>{dir.url("Notes.txt")});
}

TEST_F(RenameApplyTest, InvalidPlansTouchNothing) {
    const auto thrown = [](const RenamePlan& plan) -> QString {
        try {
            plan.apply();
        } catch (const OperationError& e) {
            EXPECT_EQ(e.code(), OperationError::Code::badName);
            return e.text();
        }
        return "nothing thrown";
    };
    file("b.txt");
    EXPECT_EQ(thrown(manual({{"a.txt", "x:y.txt"}, {"b.txt", "c.txt"}})), "A name can't contain “:”.");
    EXPECT_EQ(thrown(RenamePlan()), "Nothing would change.");
    EXPECT_EQ(thrown(manual({{"a.txt", "a.txt"}})), "Nothing would change.");
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"a.txt", "b.txt"}));
}

TEST_F(RenameApplyTest, AFailureMidPlanPutsEverythingBack) {
    struct C {
        const char* label;
        std::function<void()> arrange;
        const char* message;
        int error;
    };
    const std::vector<C> cases = {
        {"an item that can't take its new name", [] { failRenameOnto("c.txt", EACCES); },
         "“c.txt”: Permission denied", EACCES},
        {"a target made after the plan", [this] { dir.writeFile("c.txt", "other"); }, "“c.txt”: File exists",
         EEXIST},
        {"an item gone after the plan", [this] { ::unlink(dir.path("b.txt").constData()); },
         "“b.txt”: No such file or directory", ENOENT},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.label);
        for (const QByteArray& n : namesIn(dir.path()))
            ::unlink(dir.path(n).constData());
        const RenamePlan plan = manual({{"a.txt", "b.txt"}, {"b.txt", "c.txt"}, {"d.txt", "a.txt"}});
        ASSERT_TRUE(plan.isValid());
        c.arrange();
        const auto before = contents();
        try {
            plan.apply();
            ADD_FAILURE() << "nothing thrown";
        } catch (const OperationError& e) {
            EXPECT_EQ(e.code(), OperationError::Code::system);
            EXPECT_EQ(e.text(), QString::fromUtf8(c.message));
            EXPECT_EQ(e.errorNumber(), c.error);
        }
        FileCalls::setFaultHook({});
        EXPECT_EQ(contents(), before);
        EXPECT_TRUE(journalIsEmpty());
    }
}

// A batch whose journal entry can't be written renames nothing and says
// why, instead of blaming one of the items.
TEST_F(RenameApplyTest, AJournalThatCantBeWrittenRenamesNothingAndSaysSo) {
    const QByteArray blocked = journal.writeFile("not-a-folder", "x");
    OperationJournal::setDirectory(FileUrl::fromPath(blocked + "/Journal", true));
    const RenamePlan plan = manual({{"a.txt", "b.txt"}, {"b.txt", "c.txt"}});
    ASSERT_TRUE(plan.isValid());
    const auto before = contents();
    try {
        plan.apply();
        ADD_FAILURE() << "nothing thrown";
    } catch (const OperationError& e) {
        EXPECT_EQ(e.code(), OperationError::Code::system);
        EXPECT_EQ(e.text(), "The rename's journal couldn't be written (Not a directory).");
        EXPECT_EQ(e.errorNumber(), ENOTDIR);
    }
    EXPECT_EQ(contents(), before);
}

// A folder and an item inside it, both renamed: the plan says so before
// anything is touched.
TEST_F(RenameApplyTest, AFolderAndItsOwnItemAreRefusedBeforeAnythingMoves) {
    dir.writeFile("Trip/1.jpg", "one");
    const RenamePlan plan({dir.url("Trip", true), dir.url("Trip/1.jpg")}, {},
                          {{dir.url("Trip", true), "Trip 2024"}, {dir.url("Trip/1.jpg"), "first.jpg"}});
    EXPECT_FALSE(plan.isValid());
    try {
        plan.apply();
        ADD_FAILURE() << "nothing thrown";
    } catch (const OperationError& e) {
        EXPECT_EQ(e.code(), OperationError::Code::badName);
        EXPECT_TRUE(e.text().startsWith("“1.jpg” is inside “Trip”")) << e.text().toStdString();
    }
    EXPECT_EQ(readFile(dir.path("Trip/1.jpg")), "one");
    EXPECT_TRUE(journalIsEmpty());
}

TEST_F(RenameApplyTest, OneUndoReversesTheWholePlanAndRedoRepeatsIt) {
    file("d.txt");
    const auto record = manual({{"a.txt", "b.txt"}, {"b.txt", "c.txt"}, {"c.txt", "a.txt"}}).apply();
    const auto renamed = contents();
    const Undoer::Outcome undone = Undoer::undo(*record, trash);
    EXPECT_TRUE(undone.result.failures.isEmpty());
    EXPECT_EQ(undone.result.restored, (QList<QUrl>{dir.url("a.txt"), dir.url("b.txt"), dir.url("c.txt")}));
    EXPECT_EQ(contents(),
              named({{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {"c.txt", "c.txt"}, {"d.txt", "d.txt"}}));
    EXPECT_EQ(undone.inverse->kind(), OperationRecord::Kind::batchRename);

    const Undoer::Outcome redone = Undoer::undo(*undone.inverse, trash);
    EXPECT_TRUE(redone.result.failures.isEmpty());
    EXPECT_EQ(contents(), renamed);
    EXPECT_TRUE(journalIsEmpty());
}

TEST_F(RenameApplyTest, UndoLeavesEverythingWhenOneNameCantGoBack) {
    const auto record = manual({{"a.txt", "b.txt"}, {"b.txt", "c.txt"}}).apply();
    dir.writeFile("a.txt", "newcomer");
    const auto before = contents();
    const Undoer::Outcome undone = Undoer::undo(*record, trash);
    EXPECT_EQ(undone.result.failures.size(), 2);
    EXPECT_TRUE(undone.result.restored.isEmpty());
    EXPECT_EQ(undone.result.failures.first().reason, "“a.txt”: File exists");
    EXPECT_EQ(contents(), before);

    // An item replaced since the rename is left alone.
    // (The renamed item is kept elsewhere, so that its inode is not reused.)
    test::TempDir elsewhere;
    ::unlink(dir.path("a.txt").constData());
    ASSERT_EQ(::rename(dir.path("c.txt").constData(), elsewhere.path("c.txt").constData()), 0);
    dir.writeFile("c.txt", "impostor");
    const Undoer::Outcome second = Undoer::undo(*record, trash);
    ASSERT_EQ(second.result.failures.size(), 1);
    EXPECT_EQ(second.result.failures.first().url, dir.url("c.txt"));
    EXPECT_EQ(contents(), named({{"a.txt", "a.txt"}, {"c.txt", "impostor"}}));
}

TEST_F(RenameApplyTest, NamesThatAreNotTextKeepTheirBytes) {
    const QByteArray raw("caf\xe9.txt");
    const RenamePlan plan({file(raw), file("b\xff")}, {RenameStep::add("x-", false)});
    const auto record = plan.apply();
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"x-b\xff", "x-caf\xe9.txt"}));
    EXPECT_EQ(readFile(dir.path("x-caf\xe9.txt")), raw);
    Undoer::undo(*record, trash);
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"b\xff", raw}));
}

// Every byte a name may hold (but "/", and ":" which new names may not
// hold), alone and in sequences that are not text or that URLs escape, goes
// through a plan, its renames and their undo as it is.
TEST_F(RenameApplyTest, EveryByteOfANameSurvivesTheRenameAndItsUndo) {
    QList<QByteArray> names;
    for (int b = 1; b < 256; ++b)
        if (b != '/' && b != ':') names.append("n" + QByteArray(1, char(b)) + "z");
    names += QList<QByteArray>{"caf\xc3\xa9",
                               "e\xcc\x81",
                               "\xc0\xaf",
                               "\xed\xa0\x80",
                               "\xef\xbb\xbf",
                               "\xf4\x90\x80\x80",
                               "\xe2\x80\x8f",
                               "\xc2\xa0",
                               "%41",
                               "%",
                               "%%2F",
                               "a%2Fb",
                               "#frag?q=1",
                               "tab\there",
                               "line\nbreak",
                               "\xef\x9e\x80",
                               "\xe2\x84\xaa.txt",
                               "trailing ",
                               " leading",
                               "\x7f\x80\xff"};
    QList<QUrl> urls;
    for (const QByteArray& name : names)
        urls.append(file(name));
    const RenamePlan plan(urls, {RenameStep::add("x-", false)});
    ASSERT_TRUE(plan.isValid()) << plan.problems().value(0).problem.value_or(QString()).toStdString();
    const auto record = plan.apply();
    QList<QByteArray> renamed;
    for (const QByteArray& name : names)
        renamed.append("x-" + name);
    std::sort(renamed.begin(), renamed.end());
    EXPECT_EQ(namesIn(dir.path()), renamed);
    const QList<Step> steps = record->steps();
    ASSERT_EQ(steps.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        EXPECT_EQ(steps.at(i), Step::renamed(dir.url(names.at(i)), dir.url("x-" + names.at(i))))
            << names.at(i).toHex().constData();
        EXPECT_EQ(readFile(dir.path("x-" + names.at(i))), names.at(i)) << names.at(i).toHex().constData();
    }
    Undoer::undo(*record, trash);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(namesIn(dir.path()), names);
}

// An entry the caller changed after the plan was made is renamed as it now reads.
TEST_F(RenameApplyTest, AnEntryChangedAfterThePlanIsRenamedAsItNowReads) {
    RenamePlan plan({file("a.txt"), file("b.txt")}, {RenameStep::add("x-", false)});
    plan.entries[0].newName = QStringLiteral("other.txt");
    plan.entries[1].url = file("c.txt");
    plan.apply();
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"b.txt", "other.txt", "x-b.txt"}));
}

// A new name that another item of the batch holds in another spelling (ASCII
// letters, accented letters, a sign that folds to a plain letter) takes the
// temporary step, so that it works where the folder ignores case.
TEST_F(RenameApplyTest, HeldNamesAreComparedIgnoringCase) {
    struct Case {
        QByteArray held; // renamed away from
        QByteArray heldTo;
        QByteArray mover; // takes `held` in another spelling
        QByteArray moverTo;
    };
    const QList<Case> cases = {
        {"y.txt", "z.txt", "x.txt", "Y.txt"},
        {"\xc3\xa9t\xc3\xa9", "summer", "a", "\xc3\x89T\xc3\x89"},
        {"k.txt", "m.txt", "b.txt", "\xe2\x84\xaa.txt"},
        {"\xe2\x84\xaa"
         "2",
         "q2", "b2", "K2"},
    };
    for (const Case& c : cases) {
        test::TempDir here;
        here.writeFile(c.held, c.held);
        here.writeFile(c.mover, c.mover);
        std::atomic<int> temporary = 0;
        FileCalls::setFaultHook([&](FileCalls::Call call, const char* target) {
            if (call == FileCalls::Call::renameNoReplace &&
                FileUrl::lastPathComponent(target).startsWith(".kestrove-rename-"))
                ++temporary;
            return 0;
        });
        const RenamePlan plan({here.url(c.held), here.url(c.mover)}, {},
                              {{here.url(c.held), FileName::decode(c.heldTo)},
                               {here.url(c.mover), FileName::decode(c.moverTo)}});
        ASSERT_TRUE(plan.isValid()) << c.mover.constData();
        plan.apply();
        FileCalls::setFaultHook({});
        EXPECT_EQ(temporary.load(), 1) << c.mover.constData();
        EXPECT_EQ(readFile(here.path(c.moverTo)), c.mover) << c.mover.constData();
        EXPECT_EQ(readFile(here.path(c.heldTo)), c.held) << c.mover.constData();
    }
}

// A run cut short between any two renames (the process dies) is put right by
// the journal's recovery: each item under its old name or its new one, never
// under a temporary name, and no content lost.
TEST_F(RenameApplyTest, RecoveryAfterACrashBetweenSteps) {
    const QList<QPair<QByteArray, QString>> cycle = {
        {"a.txt", "b.txt"}, {"b.txt", "c.txt"}, {"c.txt", "a.txt"}};
    for (int stopAfter = 1; stopAfter < 6; ++stopAfter) {
        SCOPED_TRACE(stopAfter);
        for (const QByteArray& n : namesIn(dir.path()))
            ::unlink(dir.path(n).constData());
        const RenamePlan plan = manual(cycle);
        ASSERT_TRUE(
            diesAfterRename(stopAfter, [&](const std::function<void()>& after) { plan.apply(after); }));
        // Every temporary name on disk is one the journal noted.
        const auto unfinished = OperationJournal::unfinished(journal.path());
        ASSERT_EQ(unfinished.size(), 1);
        QSet<QByteArray> noted;
        for (const auto& r : unfinished.first().renames)
            noted.insert(r.temporary);
        EXPECT_EQ(noted.size(), 3);
        bool anyTemporary = false;
        for (const QByteArray& n : namesIn(dir.path())) {
            if (!n.startsWith(".kestrove-rename-")) continue;
            anyTemporary = true;
            EXPECT_TRUE(noted.contains(n)) << n.constData();
        }
        EXPECT_TRUE(anyTemporary);

        const auto recovery = test::launchRecovery();
        EXPECT_EQ(recovery.entries.size(), 1);
        EXPECT_FALSE(test::hasTemporaryNames(dir.path()));
        EXPECT_TRUE(journalIsEmpty());
        const auto after = contents();
        EXPECT_EQ(after.keys(), (QList<QByteArray>{"a.txt", "b.txt", "c.txt"}));
        QList<QByteArray> kept = after.values();
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (QList<QByteArray>{"a.txt", "b.txt", "c.txt"}));
        // Each item is under its old name or its new one.
        for (const auto& [from, to] : cycle) {
            const QByteArray at = after.key(from);
            EXPECT_TRUE(at == from || at == to.toUtf8()) << from.constData() << " is at " << at.constData();
        }
    }
}

// Recovery settles a cut-short batch as one step: past its first phase (every
// item off its old name) it is completed and recorded for undo, before that
// it is rolled back; never a mix.
TEST_F(RenameApplyTest, RecoveryCompletesOrRollsBackTheWholeBatch) {
    const QList<QPair<QByteArray, QString>> cycle = {
        {"a.txt", "b.txt"}, {"b.txt", "c.txt"}, {"c.txt", "a.txt"}, {"d.txt", "e.txt"}};
    for (int stopAfter = 1; stopAfter < 8; ++stopAfter) {
        SCOPED_TRACE(stopAfter);
        for (const QByteArray& n : namesIn(dir.path()))
            ::unlink(dir.path(n).constData());
        const RenamePlan plan = manual(cycle);
        ASSERT_TRUE(
            diesAfterRename(stopAfter, [&](const std::function<void()>& after) { plan.apply(after); }));

        const auto recovery = test::launchRecovery();
        EXPECT_TRUE(recovery.failures.isEmpty());
        EXPECT_TRUE(journalIsEmpty());
        const bool completed = stopAfter >= 4;
        if (completed) {
            EXPECT_EQ(
                contents(),
                named({{"b.txt", "a.txt"}, {"c.txt", "b.txt"}, {"a.txt", "c.txt"}, {"e.txt", "d.txt"}}));
            ASSERT_EQ(recovery.records.size(), 1);
            EXPECT_EQ(recovery.records.first()->steps().size(), 4);
            // The record undoes the batch like one made by a finished run.
            const Undoer::Outcome undone = Undoer::undo(*recovery.records.first(), trash);
            EXPECT_TRUE(undone.result.failures.isEmpty());
        } else {
            EXPECT_TRUE(recovery.records.isEmpty());
        }
        EXPECT_EQ(contents(),
                  named({{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {"c.txt", "c.txt"}, {"d.txt", "d.txt"}}));
    }
}

// A batch large enough to be journalled in several growing parts, its run
// gone after some renames: in the first part, at a part's end, in a later
// part, and after the last rename. Each time the entry on disk lists every
// item its run may have renamed, and recovery rolls the whole batch back,
// or completes it once every item has its new name.
TEST_F(RenameApplyTest, ALargeBatchCutShortInAnyPartIsSettledWhole) {
    constexpr int count = 3000;
    QList<QUrl> urls;
    QHash<QUrl, QString> edited;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "f" + QByteArray::number(i).rightJustified(5, '0');
        urls.append(file(name));
        edited.insert(urls.last(), QString::fromLatin1("g" + name));
    }
    const RenamePlan plan(urls, {}, edited);
    ASSERT_TRUE(plan.isValid());
    for (const int stopAfter : {1, 256, 700, 2500, count}) {
        SCOPED_TRACE(stopAfter);
        ASSERT_TRUE(
            diesAfterRename(stopAfter, [&](const std::function<void()>& after) { plan.apply(after); }));

        const auto unfinished = OperationJournal::unfinished(journal.path());
        ASSERT_EQ(unfinished.size(), 1);
        const QList<OperationJournal::Entry::Rename>& noted = unfinished.first().renames;
        ASSERT_GE(noted.size(), stopAfter);
        for (qsizetype i = 0; i < noted.size(); ++i) {
            const QByteArray name = "f" + QByteArray::number(i).rightJustified(5, '0');
            ASSERT_EQ(noted.at(i).from, dir.url(name));
            ASSERT_EQ(noted.at(i).to, dir.url("g" + name));
            ASSERT_NE(noted.at(i).inode, 0u);
        }

        const auto recovery = test::launchRecovery();
        EXPECT_TRUE(recovery.failures.isEmpty());
        EXPECT_TRUE(journalIsEmpty());
        const bool completed = stopAfter == count;
        EXPECT_EQ(recovery.records.size(), completed ? 1 : 0);
        const QList<QByteArray> names = namesIn(dir.path());
        ASSERT_EQ(names.size(), count);
        for (const QByteArray& name : names)
            ASSERT_TRUE(name.startsWith(completed ? "gf" : "f")) << name.constData();
        // Back to the old names for the next case (the record undoes a completed batch).
        if (completed) {
            EXPECT_TRUE(Undoer::undo(*recovery.records.first(), trash).result.failures.isEmpty());
        }
        for (const QByteArray& name : namesIn(dir.path()))
            ASSERT_TRUE(name.startsWith("f")) << name.constData();
    }
}

// A folder renamed with its own child (a plan refuses that, the engine
// below it doesn't): cut short after the first phase, the child's temporary
// name lies inside the folder's temporary name. Recovery reaches it once the
// folder is back and leaves no temporary name.
TEST_F(RenameApplyTest, RecoveryReachesAnItemInsideARenamedFolder) {
    // Names swap inside F, and F swaps with G: every item takes a temporary
    // name, F's own after its items'.
    dir.writeFile("F/c.txt", "child c");
    dir.writeFile("F/d.txt", "child d");
    dir.writeFile("G/g.txt", "g");
    const QList<RenameApply::Move> moves{{dir.url("F/c.txt"), dir.url("F/d.txt")},
                                         {dir.url("F/d.txt"), dir.url("F/c.txt")},
                                         {dir.url("F", true), dir.url("G", true)},
                                         {dir.url("G", true), dir.url("F", true)}};
    ASSERT_TRUE(diesAfterRename(
        3, [&](const std::function<void()>& after) { RenameApply::renameAll(moves, after); }));
    ASSERT_TRUE(test::hasTemporaryNames(dir.path()));

    const auto recovery = test::launchRecovery();
    EXPECT_TRUE(recovery.failures.isEmpty());
    EXPECT_TRUE(journalIsEmpty());
    EXPECT_EQ(namesIn(dir.path()), (QList<QByteArray>{"F", "G"}));
    EXPECT_EQ(namesIn(dir.path("F")), (QList<QByteArray>{"c.txt", "d.txt"}));
    EXPECT_EQ(readFile(dir.path("F/c.txt")), "child c");
    EXPECT_EQ(readFile(dir.path("F/d.txt")), "child d");
    EXPECT_EQ(namesIn(dir.path("G")), QList<QByteArray>{"g.txt"});
}

// An item that can go neither back nor forward keeps the entry, with a
// failure that says so; once its way is free the next launch settles it.
TEST_F(RenameApplyTest, ARecoveryThatFailsKeepsItsEntryForTheNextLaunch) {
    // A swap: a.txt takes its temporary name first.
    const RenamePlan plan = manual({{"a.txt", "b.txt"}, {"b.txt", "a.txt"}});
    ASSERT_TRUE(diesAfterRename(1, [&](const std::function<void()>& after) { plan.apply(after); }));
    // Another program took its old name; its new one is still b.txt's.
    dir.writeFile("a.txt", "other a");

    const auto failed = test::launchRecovery();
    ASSERT_EQ(failed.failures.size(), 1);
    EXPECT_EQ(failed.failures.first().url, dir.url("a.txt"));
    EXPECT_TRUE(failed.failures.first().reason.contains(QStringLiteral("temporary name")))
        << failed.failures.first().reason.toStdString();
    EXPECT_EQ(OperationJournal::unfinished(journal.path()).size(), 1);
    EXPECT_TRUE(test::hasTemporaryNames(dir.path()));

    ::unlink(dir.path("b.txt").constData());
    const auto settled = test::launchRecovery();
    EXPECT_TRUE(settled.failures.isEmpty());
    ASSERT_EQ(settled.records.size(), 1);
    EXPECT_EQ(contents(), named({{"a.txt", "other a"}, {"b.txt", "a.txt"}}));
    EXPECT_TRUE(journalIsEmpty());
}
