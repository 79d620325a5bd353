// The Rename page's model: modes, numbering width, the steps each mode
// makes, the date cache, the AI pass and its stop, and apply on disk.
#include "DeskTestSupport.h"
#include "OperationChangesTestSupport.h"
#include "Operations/OperationCenter.h"
#include "Tools/Rename/BulkRenameModel.h"
#include "UndoSteps.h"
#include "common/TestSupport.h"
#include "platform/FileCalls.h"
#include "platform/FileUrl.h"

#include <QMutex>
#include <QUndoStack>
#include <atomic>
#include <gtest/gtest.h>
#include <limits>

using namespace kestrove;
using namespace kestrove::test;
using Mode = BulkRenameModel::Mode;

namespace {

// The file readers with the date reader and the suggester in the test's hands.
struct BulkRenameTestReaders : BulkRenameModel::Readers {
    // An empty function leaves the base class's reading of the real file in force. The model calls
    // this away from the test's thread, so a function that writes to captured state needs a lock,
    // as the counting one further down has.
    std::function<std::optional<Date>(const QUrl&, RenameStep::DateSource)> dateReader;
    std::function<std::optional<QString>(const QUrl&, Date)> suggester;

    std::optional<Date> date(const QUrl& url, RenameStep::DateSource source) const override {
        // A function that is set answers alone: when it returns nullopt, that is the answer, and
        // the real file isn't tried after it.
        return dateReader ? dateReader(url, source) : Readers::date(url, source);
    }
    std::optional<QString> suggestion(const QUrl& url, Date created) const override {
        return suggester ? suggester(url, created) : Readers::suggestion(url, created);
    }
};

// Each test gets its own temporary folder and its own readers, but the undo manager behind
// OperationCenter::shared() is common to all of them. Hence TearDown clears it, and tests compare
// its count with the count before.
class BulkRenameModelTest : public ::testing::Test {
protected:
    TempDir dir;
    AnsweringDesk desk;
    // A reference into `desk`, so it has to stay declared after it. A refused apply shows up here
    // as one more beep.
    int& beeps = desk.beeps;
    QList<QUrl> asked; // files the suggester was asked about
    // Keyed by the file's last name component. A name that isn't in the table is suggested
    // "Suggested"; a name stored with nullopt stands for a file the suggester found nothing for.
    QHash<QString, std::optional<QString>> answers;
    std::shared_ptr<BulkRenameTestReaders> readers = std::make_shared<BulkRenameTestReaders>();

    void SetUp() override {
        readers->suggester = [this](const QUrl& url, Date) -> std::optional<QString> {
            asked.append(url);
            // value() falls back to "Suggested" only for a missing key, so a stored nullopt comes
            // through as it is.
            return answers.value(FileUrl::lastComponent(url), QStringLiteral("Suggested"));
        };
    }
    void TearDown() override { OperationCenter::shared().undoManager().clear(); }
    // Makes real one-byte files and returns their URLs in the order given. Names are passed on as
    // bytes, which lets a test use a name that isn't valid UTF-8.
    QList<QUrl> files(std::initializer_list<const char*> names) {
        QList<QUrl> urls;
        for (const char* name : names) {
            dir.writeFile(name, "x");
            urls << dir.url(name);
        }
        return urls;
    }
    // URLs with no files behind them, for tests that look only at numbering, steps or the
    // expression check. A count of 0 gives an empty list.
    static QList<QUrl> fakeFiles(qsizetype count) {
        QList<QUrl> urls;
        for (qsizetype i = 0; i < count; ++i)
            urls << FileUrl::fromPath("/nowhere/f" + QByteArray::number(i) + ".txt");
        return urls;
    }
    // Works the plan out on the spot and takes every entry, so a file that keeps its name is
    // listed under that name too.
    static QStringList newNames(const BulkRenameModel& model) {
        QStringList names;
        for (const RenamePlan::Entry& entry : model.plan().entries)
            names << entry.newName;
        return names;
    }
};

} // namespace

TEST_F(BulkRenameModelTest, ModesKeepTheirRawValuesAndPickerOrder) {
    QStringList raws;
    for (Mode mode : BulkRenameModel::allModes()) {
        raws << BulkRenameModel::toString(mode);
        // The round trip shows that the two conversions agree; the list below then pins both the
        // strings and the order. Matching is exact: another case or an empty string gives no mode.
        EXPECT_EQ(BulkRenameModel::modeFromString(raws.last()), mode);
    }
    EXPECT_EQ(raws, QStringList({"pattern", "replace", "number", "changeCase", "date", "ai"}));
    EXPECT_FALSE(BulkRenameModel::modeFromString("Pattern"));
    EXPECT_FALSE(BulkRenameModel::modeFromString(""));
}

TEST_F(BulkRenameModelTest, NewModelChangesNothingAndRefusesToApply) {
    BulkRenameModel model(files({"IMG_1.jpg", "IMG_2.jpg"}), readers);
    EXPECT_EQ(model.mode, Mode::pattern);
    EXPECT_EQ(model.pattern, "{name}");
    EXPECT_EQ(newNames(model), QStringList({"IMG_1.jpg", "IMG_2.jpg"}));
    // "{name}" gives each file the name it already has, and a plan that changes nothing isn't
    // valid. That is why apply refuses here with a beep and never sets `renaming`.
    EXPECT_FALSE(model.plan().isValid());
    EXPECT_FALSE(model.apply());
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(model.renaming);
    EXPECT_TRUE(exists(dir.path("IMG_1.jpg")));
}

TEST_F(BulkRenameModelTest, NumberingWidthFollowsTheLastNumber) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t start, step, digits;
        qsizetype files;
        int64_t width;
    };
    // With digits at -1 the width is that of the last number: 1, 1 and 12 files end at 12, so 2;
    // 0, 10 and 11 files end at 100, so 3; -5, 1 and 3 files end at -3, so 1, as the minus sign
    // isn't counted. Digits of 0 or more are taken as given, even when the last number is longer
    // (2 for 100 files). No files still gives width 1.
    const Case cases[] = {
        {1, 1, -1, 12, 2},   {1, 1, -1, 9, 1},     {0, 10, -1, 11, 3},  {-5, 1, -1, 3, 1},
        {1, 1, -1, 100, 3},  {1, 1, 2, 100, 2},    {1, 1, 0, 5, 0},     {7, 1, -1, 0, 1},
        {max, 1, -1, 3, 19}, {min, -1, -1, 3, 19}, {1, max, -1, 4, 19}, // held at the limits
    };
    for (const Case& c : cases) {
        BulkRenameModel model(fakeFiles(c.files), readers);
        model.start = c.start;
        model.step = c.step;
        model.digits = c.digits;
        const RenameStep::Numbering numbering = model.numbering();
        EXPECT_EQ(numbering.digits, c.width) << c.start << " " << c.step << " " << c.files;
        // Holding at the limits touches only the width: start and step come back exactly as they
        // were set, even where the last number would overflow.
        EXPECT_EQ(numbering.start, c.start);
        EXPECT_EQ(numbering.step, c.step);
    }
}

TEST_F(BulkRenameModelTest, EachModeMakesItsOneStep) {
    BulkRenameModel model(fakeFiles(2), readers);
    model.separator = "_";
    model.place = RenameStep::NumberPlace::instead;
    model.mode = Mode::number;
    // std::get throws when the step holds something else, so this also checks that number mode
    // makes a Number step.
    const auto number = std::get<RenameStep::Number>(model.steps().first().value);
    EXPECT_EQ(number.separator, QString()); // instead of the name: no separator
    // The separator is left out while the step is made and stays in the model, so it is back as
    // soon as the place changes.
    model.place = RenameStep::NumberPlace::before;
    EXPECT_EQ(std::get<RenameStep::Number>(model.steps().first().value).separator, "_");

    const std::pair<Mode, RenameStep::Case> kinds[] = {{Mode::pattern, RenameStep::Case::pattern},
                                                       {Mode::replace, RenameStep::Case::replace},
                                                       {Mode::changeCase, RenameStep::Case::changeCase},
                                                       {Mode::date, RenameStep::Case::addDate}};
    for (const auto& [mode, kind] : kinds) {
        model.mode = mode;
        // An ASSERT, because first() on the next line must not be called on an empty list.
        ASSERT_EQ(model.steps().size(), 1);
        EXPECT_EQ(model.steps().first().kind(), kind);
    }
    model.mode = Mode::ai;
    // The AI mode's names come from the stored suggestions, so there is no step to make.
    EXPECT_TRUE(model.steps().isEmpty());
}

TEST_F(BulkRenameModelTest, RegexProblemOnlyForAnInvalidExpressionInReplaceMode) {
    struct Case {
        Mode mode;
        bool regex;
        const char* find;
        bool problem;
    };
    // The same unclosed group is a problem only with replace mode and `regex` both on. As plain
    // text, or in another mode, it is fine, and an empty search text is no problem even as an
    // expression.
    const Case cases[] = {
        {Mode::replace, true, "IMG_(\\d+", true},   {Mode::replace, true, "IMG_(\\d+)", false},
        {Mode::replace, false, "IMG_(\\d+", false}, {Mode::replace, true, "", false},
        {Mode::pattern, true, "IMG_(\\d+", false},
    };
    for (const Case& c : cases) {
        BulkRenameModel model(fakeFiles(1), readers);
        model.mode = c.mode;
        model.regex = c.regex;
        model.find = c.find;
        model.matchCase = true;
        EXPECT_EQ(model.regexProblem().has_value(), c.problem) << c.find;
        // The text is read only where a problem is expected, since an empty optional must not be
        // dereferenced.
        if (c.problem) {
            EXPECT_EQ(*model.regexProblem(), "That pattern isn't a valid regular expression.");
        }
    }
}

TEST_F(BulkRenameModelTest, DatesAreReadOnceOnAWorkerAndWaitedFor) {
    QHash<QString, int> reads;
    // The reader runs on a worker while the test's thread owns `reads`, so both sides take this
    // lock.
    QMutex lock;
    readers->dateReader = [&](const QUrl& url, RenameStep::DateSource source) -> std::optional<Date> {
        const QMutexLocker locked(&lock);
        // The key joins source and file, such as "taken|a.jpg", so that a second read for the same
        // source can be told from the first read for another.
        ++reads[RenameStep::toString(source) + u'|' + FileUrl::lastComponent(url)];
        // A file without the date is not asked again either.
        if (FileUrl::lastComponent(url) == u"b.jpg") return std::nullopt;
        return Date::fromUnix(86400.0 * 200); // mid 1970 in every time zone
    };
    BulkRenameModel model(files({"a.jpg", "b.jpg"}), readers);
    model.setMode(Mode::date);
    model.dateSource = RenameStep::DateSource::taken;
    model.dateFormat = "yyyy";
    // The first plan asks for the dates; nothing is renamed until they are in.
    model.plan();
    // plan() returns without waiting for the reader. Until the dates are in, apply is refused with
    // a beep, as it is for a plan that changes nothing.
    EXPECT_TRUE(model.datesPending());
    EXPECT_FALSE(model.apply());
    EXPECT_EQ(beeps, 1);
    ASSERT_TRUE(waitFor([&] { return !model.datesPending(); }));
    EXPECT_EQ(model.plan().entries.first().newName, "1970 a.jpg");
    model.plan();
    // Dates are kept per source: switching from taken to modified brings one more read of each
    // file, while the repeated plan() before it brings none.
    model.dateSource = RenameStep::DateSource::modified;
    model.plan();
    ASSERT_TRUE(waitFor([&] { return !model.datesPending(); }));
    model.plan();
    EXPECT_FALSE(model.datesPending());
    const QMutexLocker locked(&lock);
    // A count of 0 would mean a date was never asked for, and 2 that it wasn't remembered. b.jpg
    // has to show 1 as well, although its answer was nullopt.
    for (const char* key : {"taken|a.jpg", "taken|b.jpg", "modified|a.jpg", "modified|b.jpg"})
        EXPECT_EQ(reads.value(QString::fromUtf8(key)), 1) << key;
}

// Names that differ only in bytes that aren't UTF-8 each get their own date.
TEST_F(BulkRenameModelTest, DatesOfNamesThatArentUTF8AreKeptApart) {
    readers->dateReader = [](const QUrl& url, RenameStep::DateSource) -> std::optional<Date> {
        // Compares the raw bytes, because E9 and E8 on their own aren't valid UTF-8 and a decoder
        // that replaces such bytes would make the two names equal.
        const bool first = FileUrl::lastComponentBytes(url) == "caf\xE9.jpg";
        // 3653 days are ten years with the three leap days of 1972, 1976 and 1980, so the second
        // date falls on the same day of the year as the first.
        return Date::fromUnix(86400.0 * (first ? 200 : 200 + 3653)); // mid 1970, mid 1980
    };
    BulkRenameModel model(files({"caf\xE9.jpg", "caf\xE8.jpg"}), readers);
    model.setMode(Mode::date);
    model.dateSource = RenameStep::DateSource::taken;
    model.dateFormat = "yyyy";
    model.plan();
    ASSERT_TRUE(waitFor([&] { return !model.datesPending(); }));
    // A byte that can't be decoded is carried in the name as the character U+F700 plus the byte:
    // E9 becomes U+F7E9. The two new names therefore stay distinct too.
    EXPECT_EQ(newNames(model),
              QStringList({QStringLiteral("1970 caf\uF7E9.jpg"), QStringLiteral("1980 caf\uF7E8.jpg")}));
}

TEST_F(BulkRenameModelTest, SuggestionsAreFittedToFileNames) {
    // A slash becomes "-" and a colon " -", so "a/b:c" turns into "a-b -c". Spaces and tabs at the
    // ends go. The file's last extension is added: ".gz" for photo.tar.gz, and nothing for a file
    // without one.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"2024-03 Invoice: March/April", "x.pdf", "2024-03 Invoice - March-April.pdf"},
        {" \tTrip notes \t", "notes", "Trip notes"},
        {"a/b:c", "photo.tar.gz", "a-b -c.gz"},
    };
    for (const auto& [suggestion, file, expected] : cases)
        EXPECT_EQ(BulkRenameModel::fittedSuggestion(suggestion, FileUrl::fromPath(QByteArray("/t/") + file)),
                  expected);
}

TEST_F(BulkRenameModelTest, EnteringAIStartsOnePassForTheModel) {
    const QList<QUrl> urls = files({"scan.pdf", "empty.pdf"});
    answers.insert("scan.pdf", QStringLiteral("2024-03 Invoice: March/April"));
    // Stored as nullopt on purpose: leaving the name out of the table would give it the fixture's
    // "Suggested".
    answers.insert("empty.pdf", std::nullopt);
    BulkRenameModel model(urls, readers);
    model.setMode(Mode::ai);
    // setMode() only starts the pass and returns, so the state of a running pass can be checked
    // before waitFor lets it finish.
    EXPECT_TRUE(model.suggesting);
    EXPECT_TRUE(model.hasSuggestionTask());
    // While the pass runs nothing is applied, whatever the mode.
    model.setMode(Mode::changeCase);
    EXPECT_FALSE(model.apply());
    EXPECT_EQ(beeps, 1);
    model.setMode(Mode::ai); // back while running: no second pass
    ASSERT_TRUE(waitFor([&] { return !model.suggesting; }));
    EXPECT_FALSE(model.hasSuggestionTask());
    // Equal lists mean that each file was asked about once and in the model's order, so coming
    // back to the AI mode added no second pass.
    EXPECT_EQ(asked, urls);
    // Counts the files that were read, so the one without a suggestion is included.
    EXPECT_EQ(model.suggestedCount, 2);
    EXPECT_EQ(model.suggestion(urls[0]), "2024-03 Invoice - March-April.pdf");
    EXPECT_EQ(model.suggestion(urls[1]), "empty.pdf"); // no suggestion: its own name
    EXPECT_EQ(newNames(model), QStringList({"2024-03 Invoice - March-April.pdf", "empty.pdf"}));

    model.setMode(Mode::pattern);
    model.setMode(Mode::ai); // after a finished pass: none again
    // Gives a pass started by mistake the time to reach the suggester; checked at once, the count
    // could be right by chance.
    runFor(50);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(model.suggesting);
}

TEST_F(BulkRenameModelTest, StoppingKeepsTheFileBeingReadAndStartsNoNewPass) {
    const QList<QUrl> urls = files({"a.pdf", "b.pdf", "c.pdf"});
    BulkRenameModel model(urls, readers);
    model.setMode(Mode::ai);
    // Stopping takes effect between files: the answer for a.pdf is still stored, and b.pdf and
    // c.pdf are never asked about.
    model.stopSuggestions(); // while the first file is being read
    ASSERT_TRUE(waitFor([&] { return !model.suggesting; }));
    EXPECT_EQ(model.suggested.size(), 1);
    EXPECT_EQ(model.suggested.value(urls[0]), "Suggested.pdf");
    EXPECT_EQ(model.suggestedCount, 1);
    model.setMode(Mode::pattern);
    // A stopped pass counts as the model's one pass, so entering the mode again doesn't take up
    // the remaining files.
    model.setMode(Mode::ai);
    runFor(50);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(model.suggesting);

    // With no files the pass has nothing to read, and `suggesting` must still end up false.
    BulkRenameModel none({});
    none.setMode(Mode::ai);
    ASSERT_TRUE(waitFor([&] { return !none.suggesting; }));
    EXPECT_TRUE(none.suggested.isEmpty());
}

TEST_F(BulkRenameModelTest, EditingOneSuggestionChangesThatFileOnly) {
    const QList<QUrl> urls = files({"a.txt", "b.txt"});
    BulkRenameModel model(urls, readers);
    // Assigning the field only changes the mode; it is setMode() that starts a pass on entering
    // AI.
    model.mode = Mode::ai; // no pass: names come only from edits
    EXPECT_EQ(model.suggestion(urls[1]), "b.txt");
    int changes = 0;
    QObject::connect(&model, &BulkRenameModel::changed, [&] { ++changes; });
    model.setSuggestion(urls[0], "Letter"); // taken verbatim, without an extension
    // The same name a second time emits no `changed`, which keeps the count at 1.
    model.setSuggestion(urls[0], "Letter");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model.suggested.size(), 1);
    EXPECT_EQ(newNames(model), QStringList({"Letter", "b.txt"}));
    // Other modes ignore the suggestions.
    model.mode = Mode::pattern;
    // The edit stays stored in `suggested`; it is just not used for the names outside the AI mode.
    EXPECT_EQ(newNames(model), QStringList({"a.txt", "b.txt"}));
}

TEST_F(BulkRenameModelTest, ApplyRenamesAsOneUndoStep) {
    const QList<QUrl> urls = files({"a.txt", "b.txt"});
    BulkRenameModel model(urls, readers);
    // set() also starts working out a new plan, which a plain assignment to the field doesn't do
    // here. Apply needs that plan finished, hence the wait.
    model.set(model.pattern, QStringLiteral("Trip {n}"));
    ASSERT_TRUE(waitFor([&] { return !model.planPending(); }));
    // Empty until onApplied is called, so that "not finished yet" and "finished with a failure"
    // can be told apart.
    std::optional<bool> ended;
    model.onApplied = [&](bool ok) { ended = ok; };
    QUndoStack& undo = OperationCenter::shared().undoManager();
    const int before = undo.count();
    ASSERT_TRUE(model.apply());
    EXPECT_TRUE(model.renaming);
    EXPECT_FALSE(model.apply()); // one at a time
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); }));
    EXPECT_TRUE(*ended);
    EXPECT_FALSE(model.renaming);
    EXPECT_FALSE(model.failure);
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>({"Trip 1.txt", "Trip 2.txt"}));
    // Both files are in one step, so a single undo below brings both names back.
    EXPECT_EQ(undo.count(), before + 1);
    test::undoStep(OperationCenter::shared());
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>({"a.txt", "b.txt"}));
}

// Rename works out its plan afresh; a field changed before that plan is in
// renames nothing, and the model is ready for the next apply.
TEST_F(BulkRenameModelTest, AFieldChangedBeforeTheApplysPlanIsInRenamesNothing) {
    const QList<QUrl> urls = files({"a.txt", "b.txt"});
    BulkRenameModel model(urls, readers);
    EXPECT_FALSE(model.apply()); // no plan yet
    EXPECT_EQ(beeps, 1);
    model.set(model.pattern, QStringLiteral("Trip {n}"));
    ASSERT_TRUE(waitFor([&] { return !model.planPending(); }));
    std::optional<bool> ended;
    model.onApplied = [&](bool ok) { ended = ok; };
    ASSERT_TRUE(model.apply());
    // Nothing runs the event loop between apply() and this change, so the field differs by the
    // time the apply's own plan arrives.
    model.set(model.pattern, QStringLiteral("Walk {n}"));
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); }));
    // apply() had already returned true, so the refusal arrives through onApplied, together with
    // the second beep; the first came from the apply without a plan.
    EXPECT_FALSE(*ended);
    EXPECT_EQ(beeps, 2);
    EXPECT_FALSE(model.renaming);
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>({"a.txt", "b.txt"}));
    ASSERT_TRUE(waitFor([&] { return !model.planPending(); }));
    ASSERT_TRUE(model.shownPlan());
    // The plan for the newer pattern is still worked out and shown, so the dropped apply costs the
    // user nothing but another press.
    EXPECT_EQ(model.shownPlan()->entries.first().newName, "Walk 1.txt");
}

TEST_F(BulkRenameModelTest, FailedApplySaysWhyAndChangesNothing) {
    const QList<QUrl> urls = files({"a.txt", "b.txt"});
    BulkRenameModel model(urls, readers);
    model.set(model.pattern, QStringLiteral("New {n}"));
    ASSERT_TRUE(waitFor([&] { return !model.planPending(); }));
    // The file goes only after the plan is in: apply therefore starts, and the failure comes from
    // the rename itself.
    ASSERT_TRUE(removeTree(dir.path("b.txt"))); // gone since the page opened
    std::optional<bool> ended;
    model.onApplied = [&](bool ok) { ended = ok; };
    ASSERT_TRUE(model.apply());
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); }));
    EXPECT_FALSE(*ended);
    ASSERT_TRUE(model.failure);
    // Only the two ends are compared, the file's name and the closing sentence; the reason between
    // them is left open.
    EXPECT_TRUE(model.failure->startsWith("“b.txt”: ")) << model.failure->toStdString();
    EXPECT_TRUE(model.failure->endsWith(" Nothing was changed.")) << model.failure->toStdString();
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>({"a.txt"}));
    EXPECT_FALSE(model.renaming);

    // The next successful apply clears the failure.
    dir.writeFile("b.txt", "x");
    // `ended` still holds the false from the failed apply, and without the reset the next wait on
    // it would return at once.
    ended.reset();
    ASSERT_TRUE(waitFor([&] { return !model.planPending(); }));
    ASSERT_TRUE(model.apply());
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); }));
    EXPECT_TRUE(*ended);
    EXPECT_FALSE(model.failure);
}

// Stop on the rename's progress row while the files take their temporary
// names: each file is back under its old name, nothing is recorded, and the
// page says the rename stopped.
TEST_F(BulkRenameModelTest, StopOnTheProgressRowPutsEveryFileBack) {
    const QList<QUrl> urls = files({"a.txt", "b.txt", "c.txt", "d.txt"});
    BulkRenameModel model(urls, readers);
    model.set(model.pattern, QStringLiteral("Trip {n}"));
    ASSERT_TRUE(waitFor([&] { return !model.planPending(); }));
    WorkerGate gate;
    std::atomic<int> renames{0};
    FileCalls::setFaultHook([&](FileCalls::Call call, const char*) {
        // The worker is held at the third rename, with four files still to be dealt with as a
        // whole. The counter equals 3 only once, so the renames that put the files back aren't
        // held. Returning 0 lets each call go ahead.
        if (call == FileCalls::Call::renameNoReplace && ++renames == 3) gate.arrive();
        return 0;
    });
    // The hook refers to `gate` and `renames`. This guard is declared after them and so is
    // destroyed first, which takes the hook away before they are gone, even when an ASSERT leaves
    // the test early.
    struct Unhook {
        ~Unhook() { FileCalls::setFaultHook({}); }
    } unhook;
    std::optional<bool> ended;
    model.onApplied = [&](bool ok) { ended = ok; };
    OperationCenter& center = OperationCenter::shared();
    const int steps = center.undoManager().count();
    const qsizetype recorded = center.history().size();

    ASSERT_TRUE(model.apply());
    ASSERT_TRUE(waitFor([&] { return gate.arrived(); }));
    // Stop is clicked while the worker is held. Released first, it could finish the rename before
    // the click arrived.
    EXPECT_TRUE(clickStopOfProgressRow(center, QStringLiteral("Renaming 4 items")));
    gate.release();
    ASSERT_TRUE(waitFor([&] { return ended.has_value(); }));
    EXPECT_FALSE(*ended);
    EXPECT_EQ(namesIn(dir.path()), QList<QByteArray>({"a.txt", "b.txt", "c.txt", "d.txt"}));
    // Compared with the numbers taken before the apply, because the undo stack and the history are
    // shared by the whole program.
    EXPECT_EQ(center.undoManager().count(), steps);
    EXPECT_EQ(center.history().size(), recorded);
    ASSERT_TRUE(model.failure);
    EXPECT_TRUE(model.failure->startsWith(QStringLiteral("The rename was stopped.")))
        << model.failure->toStdString();
}
